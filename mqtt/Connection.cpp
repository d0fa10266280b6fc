/*
 * Publishes a station's status, readings, set-points, scan and command replies to an MQTT broker,
 * and passes commands from its cmd topic to the owner. The owner's calls store or queue under
 * publishMutex, while one network thread connects, runs libmosquitto's loop and retries after a
 * growing wait. The library's callbacks just note what they saw; session() acts on the notes once
 * the loop returns. News for the owner goes back through the Post function given at construction.
 * start() comes first, and stop(), also run by the destructor, ends the thread and silences calls
 * already posted.
 */
#include "mqtt/Connection.h"

#include "mqtt/Payload.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <netdb.h>

namespace mqtt {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// MQTT lets a broker drop a client silent for one and a half keep-alive times, here 22.5 s, and
// publish its will.
constexpr int KeepAliveSeconds = 15;
// One mosquitto_loop waits at most this long: how late the thread sees a stop.
constexpr int LoopSliceMs = 100;
constexpr std::chrono::milliseconds FirstBackOff = 1s;
constexpr std::chrono::milliseconds LongestBackOff = 30s;
// A broker that took the connection but has not answered it by then is given up.
constexpr std::chrono::milliseconds ConnackLimit = 10s;

// mosquitto_lib_init is not thread-safe, so all Connections of the process share one call.
std::once_flag libraryReady;

std::string errnoText(int err)
{
    // strerror(0) would read as success in the middle of a failure message.
    return err != 0 ? std::strerror(err) : "unknown error";
}

// Shared by the owner and the network thread, and held by shared_ptr because a thread that stop()
// had to detach can outlive the Connection. mutex guards the state and the stop flags,
// publishMutex the outgoing values, postMutex the Post function. No method here takes one of the
// three while holding another; keep it so, or a lock order is needed.
struct Core : std::enable_shared_from_this<Core>
{
    Core(Settings s, Connection::Post p, Events &e)
        : settings(std::move(s))
        , prefix("tamor/" + settings.station + "/")
        , events(e)
        , post(std::move(p))
    { }
    ~Core()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Owner and thread.
    void deliver(std::function<void(Events &)> call);
    void setStatus(State state, std::string reason, std::chrono::milliseconds retryIn = {});
    bool stopRequested();
    bool send(std::string_view topic, std::string_view payload, bool retain, bool countWhenAway);
    bool sendLocked(std::string_view topic, std::string_view payload, bool retain, bool countWhenAway);
    std::string statusPayload(std::string_view state) const; // under publishMutex

    // Network thread.
    void run();
    // Failed means the broker never accepted this attempt, so the back-off keeps growing;
    // WasConnected starts it afresh.
    enum class Ended { Failed, WasConnected, Stopped };
    Ended session(std::string &reason);
    void connected();
    void disconnected();
    void take(std::string_view payload, bool retained, WallTime at);
    void stopConnected();
    std::string failure(int rc, int err);

    // Must stay declared before prefix, which is built from its station: members are initialised
    // in declaration order. Being const, it is read by both threads without a lock.
    const Settings settings;
    const std::string prefix; // tamor/<station>/
    Events &events;
    mosquitto *mosq = nullptr;

    // The Post function, until stop() returns; open is read by the posted calls.
    std::mutex postMutex;
    Connection::Post post;
    std::atomic<bool> open{true};

    std::mutex mutex;
    std::condition_variable wake; // the thread's back-off, and stop()'s wait for its end
    Status state;
    bool stopping = false;
    bool finished = false;
    Clock::time_point stopBy;

    // What is published, from either thread. While not connected the owner
    // never calls into libmosquitto: the thread alone connects.
    std::mutex publishMutex;
    bool isConnected = false;
    std::uint64_t queued = 0; // since the connection began
    std::atomic<std::uint64_t> written{0}; // on_publish, same span
    // Messages refused by sendLocked() or still unwritten when a connection ended. Unlike queued
    // and written, it is not reset at a connect.
    std::atomic<std::uint64_t> dropped{0};
    // The latest retained values, sent again at every connect.
    std::string link;
    std::string port;
    struct SetPoint
    {
        WallTime t;
        int tenths = 0;
    };
    // Indexed by laser - 1. Empty until the first publishSetPoint(), so a connect announces no
    // value that nobody gave.
    std::optional<SetPoint> setPoints[2];
    std::optional<std::string> scan;

    // Network thread only: what the callbacks saw in the last mosquitto_loop.
    struct Incoming
    {
        std::string payload;
        bool retained = false;
        WallTime at;
    };
    std::vector<Incoming> inbox;
    std::optional<int> connack;
    std::optional<int> lost; // on_disconnect's code
    // errno as it was inside on_disconnect, since later library code may change it before
    // mosquitto_loop returns.
    int lostErrno = 0;
    std::string tlsError;
    std::optional<std::string> subscribed; // the SUBACK: empty, or why cmd was refused
    // Lets the network thread test for a connection without taking publishMutex.
    bool connectedNow = false;
};

} // namespace

struct Connection::Impl
{
    std::shared_ptr<Core> core;
    std::thread thread;
    bool started = false;
};

// The Post function is called under postMutex, so stop() cannot take it away in the middle. It has
// to queue the call, not run it in place: a call that led to stop() would lock postMutex a second
// time. A posted call keeps the core alive and tests open again when it runs, because stop() may
// have come in between.
void Core::deliver(std::function<void(Events &)> call)
{
    std::lock_guard lock(postMutex);
    if (!open || !post)
        return;
    post([self = shared_from_this(), call = std::move(call)] {
        if (self->open)
            call(self->events);
    });
}

// Once a stop is requested nothing is changed or reported, so a late failure cannot overwrite the
// Stopped that stop() sets. The copy is delivered after mutex is released.
void Core::setStatus(State newState, std::string reason, std::chrono::milliseconds retryIn)
{
    Status copy;
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        state.state = newState;
        state.reason = std::move(reason);
        state.retryIn = retryIn;
        copy = state;
    }
    copy.dropped = dropped;
    deliver([copy](Events &e) { e.statusChanged(copy); });
}

bool Core::stopRequested()
{
    std::lock_guard lock(mutex);
    return stopping;
}

bool Core::send(std::string_view topic, std::string_view payload, bool retain, bool countWhenAway)
{
    std::lock_guard lock(publishMutex);
    return sendLocked(topic, payload, retain, countWhenAway);
}

// Under publishMutex.
bool Core::sendLocked(std::string_view topic, std::string_view payload, bool retain, bool countWhenAway)
{
    // Readings and replies count as dropped while away. Status, set-points and scan do not, as
    // connected() sends their stored values later.
    if (!isConnected) {
        if (countWhenAway)
            ++dropped;
        return false;
    }
    const std::uint64_t done = written;
    // The network thread may write a packet before ++queued has run, so written can be ahead.
    // Without the first test, 5 queued and 6 written would wrap to a huge difference and look
    // full. With 40 queued and 35 written, 5 are waiting.
    if (queued > done && queued - done >= Connection::MaxUnsent) {
        ++dropped;
        return false;
    }
    const std::string name = prefix + std::string(topic);
    // Threaded: this only queues the packet and rings the loop's socket pair.
    if (mosquitto_publish_v5(mosq, nullptr, name.c_str(), int(payload.size()), payload.data(), 0, retain, nullptr)
        != MOSQ_ERR_SUCCESS) {
        ++dropped;
        return false;
    }
    ++queued;
    return true;
}

std::string Core::statusPayload(std::string_view word) const
{
    return statusJson(word, settings.version, port, link);
}

std::string Core::failure(int rc, int err)
{
    if ((rc == MOSQ_ERR_TLS || err == EPROTO) && !tlsError.empty())
        return "TLS failure: " + tlsError;
    switch (rc) {
    // After a failed lookup libmosquitto leaves getaddrinfo's code in errno, hence gai_strerror
    // and not strerror.
    case MOSQ_ERR_EAI: return std::string("host not found: ") + gai_strerror(err);
    case MOSQ_ERR_ERRNO: return errnoText(err);
    case MOSQ_ERR_TLS: return "TLS failure";
    case MOSQ_ERR_CONN_LOST: return "connection lost";
    case MOSQ_ERR_KEEPALIVE: return "connection lost: the broker did not answer within the keep-alive time";
    default: break;
    }
    // MQTT 5 failure codes start at 0x80, above the library's own error numbers, so one int can
    // carry either.
    if (rc >= 0x80)
        return std::string("disconnected by the broker: ") + mosquitto_reason_string(rc);
    return mosquitto_strerror(rc);
}

void Core::run()
{
    std::chrono::milliseconds backOff = FirstBackOff;
    std::string reason;
    while (!stopRequested()) {
        // The last failure's reason stays visible while the next attempt runs.
        setStatus(State::Connecting, reason);
        const Ended ended = session(reason);
        if (ended == Ended::Stopped || stopRequested())
            break;
        if (ended == Ended::WasConnected)
            backOff = FirstBackOff;
        setStatus(State::Waiting, reason, backOff);
        std::unique_lock lock(mutex);
        wake.wait_for(lock, backOff, [this] { return stopping; });
        // Failures in a row wait 1, 2, 4, 8, 16 and then 30 s, as 32 is cut to LongestBackOff. A
        // session that had connected brings the next wait back to 1 s.
        backOff = std::min(backOff * 2, LongestBackOff);
    }
    {
        // Under mutex, so that stop() cannot miss the change between testing finished and going to
        // sleep.
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
}

Core::Ended Core::session(std::string &reason)
{
    {
        // The lock is for link and port, which the owner writes. The will travels in the CONNECT,
        // so it is set before connecting and keeps the link and port of that moment, whatever
        // publishStatus() sends later.
        std::lock_guard lock(publishMutex);
        const std::string will = statusPayload("lost");
        mosquitto_will_set_v5(mosq, (prefix + "status").c_str(), int(will.size()), will.data(), 1, true, nullptr);
    }
    if (settings.broker.tls) {
        // A CA file of one's own replaces the system's certificates. This is done at each attempt,
        // so a file missing now can be found at the next.
        const bool own = !settings.caFile.empty();
        const int rc = own ? mosquitto_tls_set(mosq, settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr)
                           : mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            reason = own ? settings.caFile + ": the CA file cannot be read" : "TLS cannot be set up";
            return Ended::Failed;
        }
    }
    // Otherwise the TLS text of an earlier attempt could be given as the reason for this one.
    tlsError.clear();
    errno = 0;
    // Asynchronous: the TCP connect and the TLS handshake go on in the loop,
    // which sees a stop every slice; only the name lookup blocks here.
    int rc = mosquitto_connect_bind_async(mosq, settings.broker.host.c_str(), settings.broker.port, KeepAliveSeconds,
                                          nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        reason = failure(rc, errno);
        return Ended::Failed;
    }
    // Notes left by an earlier attempt would be taken for this one's; an old lost would end the
    // session in the first pass.
    connectedNow = false;
    connack.reset();
    lost.reset();
    inbox.clear();
    // The limit also covers the TCP connect and the TLS handshake, which go on in the loop below.
    const Clock::time_point answerBy = Clock::now() + ConnackLimit;
    bool wasConnected = false;
    for (;;) {
        errno = 0;
        rc = mosquitto_loop(mosq, LoopSliceMs, 1);
        const int err = lost ? lostErrno : errno;
        // The order of these steps matters. The CONNACK comes first, because replies to commands
        // from the same pass need isConnected. Messages come before the test for a loss, so a
        // command that arrived just before the connection broke still reaches the owner.
        if (connack) {
            const int code = *connack;
            connack.reset();
            if (code != 0) {
                reason = std::string("refused by the broker: ") + mosquitto_reason_string(code);
                mosquitto_disconnect(mosq);
                return Ended::Failed;
            }
            connected();
            wasConnected = true;
        }
        for (const Incoming &message : inbox)
            take(message.payload, message.retained, message.at);
        inbox.clear();
        if (subscribed) {
            // With commands, connected once they can come.
            setStatus(State::Connected, subscribed->empty() ? "" : "commands refused by the broker: " + *subscribed);
            subscribed.reset();
        }
        if (stopRequested()) {
            if (connectedNow)
                stopConnected();
            disconnected();
            return Ended::Stopped;
        }
        if (rc != MOSQ_ERR_SUCCESS || lost) {
            // The broker's own code says most: with lost 0x8B and rc MOSQ_ERR_CONN_LOST, the
            // reason is the text of 0x8B. Otherwise a real loop error such as MOSQ_ERR_KEEPALIVE
            // wins. After success or MOSQ_ERR_NO_CONN, which explain nothing, on_disconnect's code
            // is used if there is one.
            const bool byBroker = lost && *lost >= 0x80;
            const bool loopFailed = rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN;
            reason = failure(byBroker || !loopFailed ? lost.value_or(rc) : rc, err);
            disconnected();
            return wasConnected ? Ended::WasConnected : Ended::Failed;
        }
        if (!connectedNow && Clock::now() > answerBy) {
            reason = "no answer from the broker within 10 s";
            mosquitto_disconnect(mosq);
            return Ended::Failed;
        }
    }
}

void Core::connected()
{
    connectedNow = true;
    {
        // In this order, before anything the owner offers from now on.
        std::lock_guard lock(publishMutex);
        // Has to precede the sends below, which sendLocked() refuses while it is false.
        isConnected = true;
        queued = 0;
        written = 0;
        sendLocked("status", statusPayload("online"), true, false);
        for (int laser = 1; laser <= 2; ++laser) {
            // publishSetPoint() stores and sends under this same lock, so an older value cannot
            // follow a newer one to the broker.
            if (const auto &point = setPoints[laser - 1])
                sendLocked("setpoint/" + std::to_string(laser), setPointJson(point->t, point->tenths), true, false);
        }
        if (scan)
            sendLocked("scan", *scan, true, false);
    }
    // Cleared before the request, so that session() reports on this connection's SUBACK.
    subscribed.reset();
    if (settings.commands)
        mosquitto_subscribe_v5(mosq, nullptr, (prefix + "cmd").c_str(), 1, 0, nullptr);
    else
        setStatus(State::Connected, {});
}

void Core::disconnected()
{
    connectedNow = false;
    std::lock_guard lock(publishMutex);
    isConnected = false;
    const std::uint64_t done = written;
    // Packets libmosquitto still held are gone with the connection.
    if (queued > done)
        dropped += queued - done;
    queued = 0;
    written = 0;
}

// A refused command is answered here if its id could be read. An accepted one is not: the owner
// answers it through Connection::reply().
void Core::take(std::string_view payload, bool retained, WallTime at)
{
    CommandVerdict verdict;
    if (settings.commands) {
        verdict = parseCommand(payload, retained, at);
    } else {
        verdict.reason = "commands are off";
    }
    if (verdict.command) {
        deliver([command = std::move(*verdict.command)](Events &e) { e.command(command); });
        return;
    }
    if (!verdict.id.empty())
        send("reply", replyJson(verdict.id, false, verdict.reason), false, true);
    deliver([id = verdict.id, reason = verdict.reason](Events &e) { e.commandIgnored(id, reason); });
}

// "offline" and a clean DISCONNECT (no will) after what is already queued,
// waiting for them to be written until shortly before stop()'s bound.
void Core::stopConnected()
{
    {
        std::lock_guard lock(publishMutex);
        // Sent under the same lock that clears isConnected, so nothing of the owner's can be
        // queued behind "offline" and replace it as the retained status.
        sendLocked("status", statusPayload("offline"), true, false);
        isConnected = false;
    }
    Clock::time_point by;
    {
        // One more mosquitto_loop may take a whole slice. With a timeout of 2000 ms the last one
        // starts before 1900 ms, which leaves stop() a chance to see the thread finish.
        std::lock_guard lock(mutex);
        by = stopBy - std::chrono::milliseconds(LoopSliceMs);
    }
    mosquitto_disconnect_v5(mosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    lost.reset();
    while (!lost && Clock::now() < by) {
        if (mosquitto_loop(mosq, LoopSliceMs, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

Connection::Connection(Settings settings, Post post, Events &events)
    : impl_(std::make_unique<Impl>())
{
    impl_->core = std::make_shared<Core>(std::move(settings), std::move(post), events);
}

Connection::~Connection()
{
    stop();
}

// Works once per Connection, as started is not cleared. A failure before the thread exists is
// reported as Stopped and not retried. Options and callbacks are set before the thread starts, so
// it sees them without a lock.
void Connection::start()
{
    Core &core = *impl_->core;
    {
        std::lock_guard lock(core.mutex);
        if (impl_->started)
            return;
        impl_->started = true;
    }
    if (!validStation(core.settings.station)) {
        core.setStatus(State::Stopped, "the station name cannot stand in a topic");
        return;
    }
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    // Without a client id the library requires a clean session. The broker then keeps no
    // subscription, which is why connected() subscribes at each connect.
    core.mosq = mosquitto_new(nullptr, true, &core);
    if (!core.mosq) {
        core.setStatus(State::Stopped, "no MQTT client: " + errnoText(errno));
        return;
    }
    mosquitto_int_option(core.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(core.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    // The owner publishes while the network thread is inside mosquitto_loop, so the library must
    // be told to expect two threads.
    mosquitto_threaded_set(core.mosq, true);
    if (!core.settings.username.empty())
        mosquitto_username_pw_set(core.mosq, core.settings.username.c_str(),
                                  core.settings.password.empty() ? nullptr : core.settings.password.c_str());

    mosquitto_connect_v5_callback_set(core.mosq, [](mosquitto *, void *self, int rc, int, const mosquitto_property *) {
        static_cast<Core *>(self)->connack = rc;
    });
    mosquitto_disconnect_v5_callback_set(core.mosq, [](mosquitto *, void *self, int rc, const mosquitto_property *) {
        auto *core = static_cast<Core *>(self);
        core->lostErrno = errno;
        core->lost = rc;
    });
    // At QoS 0 this comes when the packet has been written to the socket, which does not mean the
    // broker has it.
    mosquitto_publish_v5_callback_set(core.mosq, [](mosquitto *, void *self, int, int, const mosquitto_property *) {
        ++static_cast<Core *>(self)->written;
    });
    mosquitto_message_v5_callback_set(core.mosq, [](mosquitto *, void *self, const mosquitto_message *message,
                                                    const mosquitto_property *) {
        auto *core = static_cast<Core *>(self);
        if (message->topic != core->prefix + "cmd")
            return;
        // Copied because the library frees the message after the callback. The arrival time is
        // taken here, before any wait in inbox.
        core->inbox.push_back(
            {std::string(static_cast<const char *>(message->payload), std::size_t(std::max(0, message->payloadlen))),
             message->retain, std::chrono::system_clock::now()});
    });
    mosquitto_subscribe_v5_callback_set(core.mosq, [](mosquitto *, void *self, int, int count, const int *granted,
                                                      const mosquitto_property *) {
        // A granted QoS of 1 leaves subscribed empty; 0x87 gives the text of that code. An answer
        // without any code counts as 0x80.
        const bool refused = count < 1 || granted[0] >= 0x80;
        static_cast<Core *>(self)->subscribed = refused ? mosquitto_reason_string(count < 1 ? 0x80 : granted[0]) : "";
    });
    // The library's own log is left unprinted; only the text of a TLS
    // failure is kept for the reason.
    mosquitto_log_callback_set(core.mosq, [](mosquitto *, void *self, int level, const char *text) {
        const std::string_view line = text ? text : "";
        if (level == MOSQ_LOG_ERR && line.starts_with("OpenSSL Error")) {
            // Keeps what follows the last colon, such as "certificate verify failed". Without a
            // colon, npos + 1 is 0 and the whole line is kept.
            const std::size_t colon = line.rfind(':');
            static_cast<Core *>(self)->tlsError = std::string(line.substr(colon + 1));
        }
    });
    impl_->thread = std::thread([core = impl_->core] { core->run(); });
}

// Waits at most about timeout for the thread. A second call, such as the destructor's, finds no
// thread to wait for and changes nothing more.
void Connection::stop(std::chrono::milliseconds timeout)
{
    Core &core = *impl_->core;
    bool ended = true;
    if (impl_->thread.joinable()) {
        std::unique_lock lock(core.mutex);
        core.stopping = true;
        core.stopBy = Clock::now() + timeout;
        core.wake.notify_all();
        ended = core.wake.wait_until(lock, core.stopBy, [&] { return core.finished; });
    }
    if (impl_->thread.joinable()) {
        // A thread still in a name lookup holds its own share of the core and
        // ends by itself; it posts nothing more.
        if (ended)
            impl_->thread.join();
        else
            impl_->thread.detach();
    }
    // Outlives both locks below, so whatever the Post function owns is destroyed with no mutex
    // held.
    Post gone;
    {
        std::lock_guard lock(core.postMutex);
        core.open = false;
        gone = std::move(core.post);
        core.post = nullptr;
    }
    std::lock_guard lock(core.mutex);
    // Needed when there was no thread and the first block was skipped. The reason is left as it
    // was, so status() can still tell why a start failed.
    core.stopping = true;
    core.state.state = State::Stopped;
    core.state.retryIn = {};
}

void Connection::publishStatus(LinkWord link, std::string_view port)
{
    Core &core = *impl_->core;
    std::lock_guard lock(core.publishMutex);
    // Stored even while away: the next will and the next connect use these values.
    core.link = std::string(linkWordText(link));
    core.port = std::string(port);
    core.sendLocked("status", core.statusPayload("online"), true, false);
}

void Connection::publishReading(WallTime t, std::string_view channel, double value, int decimals)
{
    impl_->core->send("reading", readingJson(t, channel, value, decimals), false, true);
}

void Connection::publishSetPoint(int laser, WallTime t, int tenths)
{
    // Any other number would index outside setPoints.
    if (laser != 1 && laser != 2)
        return;
    Core &core = *impl_->core;
    std::lock_guard lock(core.publishMutex);
    core.setPoints[laser - 1] = Core::SetPoint{t, tenths};
    core.sendLocked("setpoint/" + std::to_string(laser), setPointJson(t, tenths), true, false);
}

void Connection::publishScan(std::string_view json)
{
    Core &core = *impl_->core;
    std::lock_guard lock(core.publishMutex);
    core.scan = std::string(json);
    core.sendLocked("scan", json, true, false);
}

void Connection::reply(std::string_view id, bool ok, std::string_view error)
{
    impl_->core->send("reply", replyJson(id, ok, error), false, true);
}

Status Connection::status() const
{
    Core &core = *impl_->core;
    Status copy;
    {
        std::lock_guard lock(core.mutex);
        copy = core.state;
    }
    // Read afresh, because the count in the stored state is not kept up to date.
    copy.dropped = core.dropped;
    return copy;
}

const Settings &Connection::settings() const
{
    return impl_->core->settings;
}

} // namespace mqtt
