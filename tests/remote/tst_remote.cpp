// The remote interface's protocol: a Client fed lines as a socket would
// feed them. The command table, its errors and the bad input run over an
// instrument that records what it is asked, standing where the window set
// would; the end-to-end case runs a Client over the real session and the
// set-point guard against tamor-unit, as the window set would.

#include "tests/support/LinkHarness.h"
#include "tests/support/SimulatedUnit.h"

#include "control/SetPointGuard.h"
#include "control/UnitSession.h"
#include "remote/Client.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using remote::Access;
using remote::Link;

// Sent bare as well as in quotes, so it must hold no blank, quote, comma or semicolon. wrongTokens
// derives a shorter and a longer string from it.
const std::string Token = "5f0c9e1a";
const QByteArray TokenBytes = QByteArray::fromStdString(Token);
const std::string Peer = "127.0.0.1:40312";
// 12:30:00.234 local under the test's fixed zone, UTC+01:30.
const control::WallTime WallBase = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + 11h + 234ms;
// WallBase is 11:00:00.234 UTC, and the 90 minutes that initTestCase sets through TZ make it
// 12:30. Changing either one also changes the later times written out in
// dataReadOrderBoundAndLost.
const QByteArray WallBaseText = "2026-12-22T12:30:00.234+01:30";

// Each of these is a whole SYST:ERR? answer without its line end, because errors() compares lines
// as received. An error with more detail puts it after a semicolon inside the quotes, so those
// cases spell out their own text.
const QByteArray Syntax = "-102,\"Syntax error\"";
const QByteArray NotAllowed = "-108,\"Parameter not allowed\"";
const QByteArray Missing = "-109,\"Missing parameter\"";
const QByteArray Undefined = "-113,\"Undefined header\"";
const QByteArray Protected = "-203,\"Command protected\"";
const QByteArray OutOfRange = "-222,\"Data out of range\"";
const QByteArray Illegal = "-224,\"Illegal parameter value\"";
const QByteArray Stale = "-230,\"Data corrupt or stale\"";
const QByteArray NotConnected = "-240,\"Not connected\"";
const QByteArray Overflow = "-350,\"Queue overflow\"";
// The answer of an empty queue, which also ends the loop in errors().
const QByteArray NoError = "0,\"No error\"";

// Stands where the window set would: answers from fixed state, records
// every call that would change the unit or the program.
class RecordingInstrument : public remote::Instrument
{
public:
    Link state = Link::Ready;
    // Independent of done: *OPC? has to wait while a handshake is pending even if the set-points
    // have settled.
    bool pending = false;
    bool lamp = false;
    bool done = true;
    // An entry left empty is a channel never read. MEAS? then queues the stale error, and
    // MEAS:ALL? leaves the field blank.
    std::array<std::optional<remote::Latest>, Channels.size()> latests;
    // In tenths of a percent: laser 1 up to 80.0, laser 2 up to 100.0 and a slew of 10.0 a second,
    // as the LIM? rows print them.
    control::Limits guardLimits{{800, 1000}, 100};
    // In the order received. Queries leave no trace here, so a row with an empty list also proves
    // that a refused command never got as far as the instrument.
    QByteArrayList calls;

    RecordingInstrument()
    {
        // The first channel is fresh and the second is marked stale and five seconds older, so the
        // rows can tell the two apart. The value 12.3456 has more digits than its channel shows
        // and must come out as 12.35.
        latests[0] = remote::Latest{1.234, WallBase, false};
        latests[1] = remote::Latest{12.3456, WallBase - 5s, true};
    }

    std::string version() const override { return "3.10"; }
    std::string portName() const override { return "/dev/serial/by-id/usb-Tamor-if00"; }
    Link link() const override { return state; }
    bool handshakePending() const override { return pending; }
    void connect(std::optional<std::string> port) override
    {
        // Records whether a port was named, but leaves state alone: a row's link stays what its
        // setup made it, whatever CONN or DISC it sends.
        calls << (port ? "connect " + QByteArray::fromStdString(*port) : QByteArray("connect"));
    }
    void disconnect() override { calls << "disconnect"; }
    bool polling() const override { return lamp; }
    void setPolling(bool on) override
    {
        // Kept as well as recorded, so that POLL? later in the same chain reads the new state
        // back.
        lamp = on;
        calls << "setPolling " + QByteArray::number(on);
    }
    std::optional<remote::Latest> latest(std::size_t channel) const override { return latests.at(channel); }
    // The guard's verdicts, without its ramp.
    control::SetPointGuard::Verdict setLaser(int laser, int tenths) override
    {
        // Recorded before the verdict, so a request that is then refused still shows in calls, for
        // example "setLaser 1 801".
        calls << "setLaser " + QByteArray::number(laser) + " " + QByteArray::number(tenths);
        // Lasers count from 1 and the array from 0. The limit is judged before the link, so a
        // value too high on a closed link gives OutOfRange and not NotReady.
        if (tenths > guardLimits.maxTenths[std::size_t(laser - 1)])
            return control::SetPointGuard::Verdict::OutOfRange;
        if (state != Link::Ready)
            return control::SetPointGuard::Verdict::NotReady;
        return control::SetPointGuard::Verdict::Accepted;
    }
    bool settled() const override { return done; }
    control::Limits limits() const override { return guardLimits; }
    // The size is passed along because a string_view need not end in a NUL.
    void note(std::string_view text) override { calls << "note " + QByteArray(text.data(), qsizetype(text.size())); }
};

// One connection and what it answered, at a steady time the test moves.
struct Connection
{
    explicit Connection(Access access = Access::Loopback, std::string token = Token)
        : client(instrument, access, std::move(token), Peer)
    { }

    QByteArray send(const QByteArray &bytes)
    {
        std::string out;
        // Takes the verdict of this call alone, so a test that sends several times must look at
        // alive after the send it cares about.
        alive = client.receive(bytes.toStdString(), out, now);
        return QByteArray::fromStdString(out);
    }
    QByteArray resume()
    {
        std::string out;
        alive = client.resume(out, now);
        return QByteArray::fromStdString(out);
    }
    // The error queue, read through the protocol; it leaves the connection
    // authorized.
    QByteArrayList errors()
    {
        QByteArrayList found;
        // A network connection without rights would refuse SYST:ERR? and queue one more error.
        // This sends Token, so a connection made with another token would get a -203 added to what
        // is read.
        send(QByteArray::fromStdString("SYST:AUTH " + Token + "\n"));
        // One pass more than the queue can hold, which leaves room for the final "No error" after
        // a full queue and still ends the loop if that answer never comes.
        for (std::size_t i = 0; i <= remote::ErrorQueueSize; ++i) {
            const QByteArray line = send("SYST:ERR?\n").trimmed();
            if (line.isEmpty() || line == NoError)
                break;
            found << line;
        }
        return found;
    }

    // Declared before client, which is constructed with it and goes on asking it, so it must be
    // built first and destroyed last.
    RecordingInstrument instrument;
    remote::Client client;
    // Moves only when a test assigns it, so the ten seconds of *OPC? pass without waiting.
    control::SteadyTime now = control::SteadyTime{} + 1h;
    bool alive = true;
};

// What a row of commands_data starts from. The defaults are a loopback connection without the
// token on a ready link.
struct Setup
{
    Access access = Access::Loopback;
    bool token = false; // SYST:AUTH first, on a line of its own
    Link link = Link::Ready;
};

const Setup Loopback{};
const Setup LoopbackAuthorized{Access::Loopback, true};
// No token in advance: a row that needs rights on the network sends SYST:AUTH itself.
const Setup Network{Access::Network};
const Setup LoopbackClosed{Access::Loopback, true, Link::Closed};

} // namespace

// Must stand at global scope, outside the unnamed namespace. It lets QTest::addColumn and QFETCH
// carry the type.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(remote::Link)

// The screen the real session works behind, and the program's message loop
// with the set-point guard's timer and the server's resume of its client.
class LoopScreen : public UnitScreen
{
public:
    // What the displays would show, kept so that the answers to MEAS? can be compared with it.
    std::array<double, Channels.size()> shown{};
    bool connected = false;
    bool pollTimer = false;
    bool lamp = false;
    // Set while the handshake timer runs. SessionInstrument reports it as handshakePending, so
    // *OPC? waits as long as it holds a time.
    std::optional<Clock::time_point> handshakeDue;
    // Asked for by the session through wakeAt and used in handleMessage alone; run() does not look
    // at it.
    std::optional<Clock::time_point> wake;
    // Written by the callback given to the guard, empty when the guard wants no call.
    std::optional<control::SteadyTime> guardDue;
    std::vector<std::string> boxes;
    UnitSession *session = nullptr;
    control::SetPointGuard *guard = nullptr;
    // Called at the end of each turn of run(), also when nothing happened in it, so that a waiting
    // *OPC? can notice the state of things or the passing of time.
    std::function<void()> everyTurn;

    void showChannel(std::size_t channel, double value) override { shown[channel] = value; }
    void showReadingText(std::string_view) override { }
    void appendManualReading(std::string_view) override { }
    void showSetPoint(int, int) override { }
    void clearSetPoint(int) override { }
    void showSetPointWanted(int, int) override { }
    void setStatusPanel(int, std::string_view, std::string_view) override { }
    void showConnected(bool on) override { connected = on; }
    void setPollTimer(bool running) override { pollTimer = running; }
    bool pollTimerRunning() const override { return pollTimer; }
    void showLamp(bool lit) override { lamp = lit; }
    bool lampLit() const override { return lamp; }
    void setHandshakeTimer(bool running) override
    {
        // Starting again replaces the deadline with a full wait from now; stopping empties it and
        // so ends the pending state as well.
        handshakeDue =
            running ? std::optional(Clock::now() + std::chrono::milliseconds(HandshakeWaitMs)) : std::nullopt;
    }
    void messageBox(std::string_view text, std::string_view) override { boxes.emplace_back(text); }
    void showError(std::string_view message) override { boxes.emplace_back(message); }
    void wakeAt(std::optional<Clock::time_point> when) override { wake = when; }
    Clock::time_point timeNow() const override { return Clock::now(); }
    void handleMessage() override
    {
        // Waits until the session's wake time, but three seconds at most, so a lost message cannot
        // hang the test.
        const auto until = wake ? std::min(*wake, Clock::now() + 3s) : Clock::now() + 3s;
        // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and a busy loop until
        // the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        // A wake time already past gives a negative rest, which becomes 0: take what is there
        // without waiting.
        if (auto message = harness::Inbox::take(int(std::max<long long>(0, left))))
            session->applyLinkEvent(*message);
    }

    // Until done() holds or span has passed.
    bool run(Clock::duration span, const std::function<bool()> &done)
    {
        const auto end = Clock::now() + span;
        // The first poll comes one full interval after run() starts, and each call of run() counts
        // anew.
        auto nextTick = Clock::now() + std::chrono::milliseconds(PollIntervalMs);
        // The condition is looked at before the deadline, so one met in the last turn still counts
        // as success.
        while (!done()) {
            const auto now = Clock::now();
            if (now >= end)
                return false;
            // One thing is done per turn, the timers ahead of the messages, so a steady flow of
            // messages cannot hold up a timer that is due.
            if (handshakeDue && now >= *handshakeDue) {
                // Emptied before the call, so that a deadline set during it is not wiped out
                // afterwards.
                handshakeDue.reset();
                session->TiStartTimer();
            } else if (pollTimer && now >= nextTick) {
                session->TimerReadTimer();
                // Counted from the end of the poll, so ticks missed in a slow turn are not made up
                // in a burst.
                nextTick = Clock::now() + std::chrono::milliseconds(PollIntervalMs);
            } else if (guardDue && now >= *guardDue) {
                // As with the handshake: the guard may ask for its next step from within advance,
                // and that new time has to survive.
                guardDue.reset();
                guard->advance(now);
            } else if (auto message = harness::Inbox::take(10)) {
                // The short wait keeps the loop from spinning and also bounds how late a timer can
                // be noticed, about 10 ms.
                session->applyLinkEvent(*message);
            }
            if (everyTurn)
                everyTurn();
        }
        return true;
    }
};

// The program as the window set shows it to the interface, over the real
// session and guard; and the server's share: readings to its client.
class SessionInstrument : public remote::Instrument, public control::Listener
{
public:
    SessionInstrument(UnitSession &session, LoopScreen &screen, control::SetPointGuard &guard, std::string port)
        : session_(session)
        , screen_(screen)
        , guard_(guard)
        , port_(std::move(port))
    { }

    // Set after construction, because the client needs the instrument first. It is null until
    // then, and reading() allows for that.
    remote::Client *client = nullptr;
    std::vector<std::string> notes;
    // Set from linkChanged and not from disconnect(), so waiting for it means waiting for the
    // session's own report of the close.
    bool closedByOperator = false;
    std::array<std::optional<control::Reading>, Channels.size()> readings;

    std::string version() const override { return "3.10"; }
    std::string portName() const override { return port_; }
    Link link() const override
    {
        // Asked first, as a ready unit also has its port open. An open port without a finished
        // handshake is Connected, and lost_ matters only once the port is closed.
        if (session_.DeviceReady)
            return Link::Ready;
        if (open_)
            return Link::Connected;
        return lost_ ? Link::Lost : Link::Closed;
    }
    bool handshakePending() const override { return screen_.handshakeDue.has_value(); }
    std::string handshakeReason() const override { return session_.handshakeReason(); }
    void connect(std::optional<std::string> port) override
    {
        // Without a port in the command the configured one is used. A failed open leaves both
        // flags false, so the link reads Closed and not Lost.
        open_ = session_.ConectExecute(port.value_or(port_)) == SerialEngine::OPEN_OK;
        lost_ = false;
    }
    void disconnect() override
    {
        session_.stopPolling();
        session_.DisconectExecute();
        // Set here without waiting for linkChanged, so that LINK? in the same line as DISC can
        // already answer CLOSED.
        open_ = false;
    }
    bool polling() const override { return screen_.lamp; }
    void setPolling(bool on) override
    {
        // switchPolling changes over from whatever is set, so it may be called only on a
        // difference. Without this check a second POLL ON would turn polling off.
        if (on != screen_.lamp)
            session_.switchPolling();
    }
    std::optional<remote::Latest> latest(std::size_t channel) const override
    {
        const auto &r = readings.at(channel);
        if (!r)
            return std::nullopt;
        // A reading from before the last close is stale however young it is. After a reconnect
        // closedAt_ stays set, but new readings are later than it and count as fresh again.
        const bool closedSince = closedAt_ && r->received < *closedAt_;
        return remote::Latest{r->value, r->receivedWall, closedSince || Clock::now() - r->received > StaleAfter};
    }
    control::SetPointGuard::Verdict setLaser(int laser, int tenths) override
    {
        return guard_.request(laser, tenths, Clock::now());
    }
    bool settled() const override { return guard_.settled(); }
    control::Limits limits() const override { return guard_.limits(); }
    void note(std::string_view text) override { notes.emplace_back(text); }

    void reading(const control::Reading &r) override
    {
        readings.at(r.channel) = r;
        // The stored copy drops command and reply, which nothing here reads back; the client below
        // is handed the full reading.
        readings.at(r.channel)->command = {};
        readings.at(r.channel)->reply = {};
        if (client)
            client->reading(r);
    }
    void linkChanged(control::LinkState state, control::SteadyTime at) override
    {
        // Other states are ignored here: opening is tracked in connect() and readiness is read
        // from the session.
        if (state == control::LinkState::ClosedByOperator || state == control::LinkState::ClosedByFailure) {
            // From here on the readings received earlier count as stale in latest().
            closedAt_ = at;
            open_ = false;
            // A failure makes link() answer Lost, the operator's close Closed. The two exclude
            // each other, so closedByOperator is simply the opposite.
            lost_ = state == control::LinkState::ClosedByFailure;
            closedByOperator = !lost_;
        }
    }

private:
    UnitSession &session_;
    LoopScreen &screen_;
    control::SetPointGuard &guard_;
    std::string port_;
    bool open_ = false;
    bool lost_ = false;
    std::optional<control::SteadyTime> closedAt_;
};

// Qt Test pairs a slot with the one named after it plus _data and runs it once for each row that
// one adds. The table tests build a new Connection for each row, so no rights, errors or calls
// carry over.
class TestRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void errorQueueBounded();
    void wrongTokens();
    void dataReadOrderBoundAndLost();
    void opcHoldsTheLinesBehindIt_data();
    void opcHoldsTheLinesBehindIt();
    void opcInputBounded();
    void operatorTakesOver();
    void badInput_data();
    void badInput();
    void laserThroughTheGuardToTheUnit();
    void failedConnectSaysWhy();
};

void TestRemote::initTestCase()
{
    // A zone with a half-hour offset and no daylight saving, as the recorder's test.
    qputenv("TZ", "XST-01:30");
    // Makes the C library read TZ again. POSIX counts the offset westward, so "-01:30" means an
    // hour and a half ahead of UTC.
    tzset();
}

void TestRemote::commands_data()
{
    // The columns must match the QFETCH names and types in commands(). An empty output means that
    // no answer line comes at all, not even a bare line end.
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArrayList>("errors"); // the queue afterwards
    QTest::addColumn<QByteArrayList>("calls"); // of the instrument

    // Built from the port name and version that RecordingInstrument gives.
    const QByteArray idn = "Tamor,Tamor,/dev/serial/by-id/usb-Tamor-if00,3.10";
    // The note names the value in its normal form and the peer, so several spellings of 40.5 below
    // share it.
    const QByteArray note = "note LAS1 40.5 from 127.0.0.1:40312";
    // clang-format off
    // Queries, their short and long forms and case.
    QTest::newRow("*IDN?") << Loopback << QByteArray("*IDN?\n") << idn + "\n" << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("*idn? CR LF") << Loopback << QByteArray("*idn?\r\n") << idn + "\r\n" << QByteArrayList{} << QByteArrayList{};
    // An answer ends as its own line did, so mixed ends within one input are kept apart.
    QTest::newRow("each line its own end") << Loopback << QByteArray("LINK?\r\nPOLL?\nLINK?\r\n") << QByteArray("READY\r\n0\nREADY\r\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("SYST:ERR? empty") << Loopback << QByteArray("SYST:ERR?\n") << NoError + "\n" << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("system:error:next?") << Loopback << QByteArray("system:error:next?\n") << NoError + "\n" << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("SYST:VERS?") << Loopback << QByteArray("SYST:VERS?\n") << QByteArray("1999.0\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("MEAS? PDL") << Loopback << QByteArray("MEAS? PDL\n") << QByteArray("1.234\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("measure? pdl") << Loopback << QByteArray("measure? pdl\n") << QByteArray("1.234\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("MEAS? quoted") << Loopback << QByteArray("MEAS? \"PDL\"\n") << QByteArray("1.234\n") << QByteArrayList{} << QByteArrayList{};
    // A query that fails answers nothing; a client learns the reason from SYST:ERR?.
    QTest::newRow("MEAS? stale") << Loopback << QByteArray("MEAS? PDH\n") << QByteArray() << QByteArrayList{Stale} << QByteArrayList{};
    QTest::newRow("MEAS? never read") << Loopback << QByteArray("MEAS? ILD2\n") << QByteArray() << QByteArrayList{Stale} << QByteArrayList{};
    // A well-formed name that is not in the channel table is out of range, not a syntax error.
    QTest::newRow("MEAS? no such channel") << Loopback << QByteArray("MEAS? PDX\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    QTest::newRow("MEAS? no channel") << Loopback << QByteArray("MEAS?\n") << QByteArray() << QByteArrayList{Missing} << QByteArrayList{};
    QTest::newRow("MEAS? two channels") << Loopback << QByteArray("MEAS? PDL,PDH\n") << QByteArray() << QByteArrayList{NotAllowed} << QByteArrayList{};
    // Unlike MEAS?, this still gives the stale second channel. The time is that of the fresher
    // reading, WallBase, not the one five seconds older, and the four channels never read stay as
    // empty fields.
    QTest::newRow("MEAS:ALL?") << Loopback << QByteArray("MEAS:ALL?\n") << WallBaseText + ",1.234,12.35,,,,\n" << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("LINK? closed") << LoopbackClosed << QByteArray("LINK?\n") << QByteArray("CLOSED\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("LIM?") << Loopback << QByteArray("LIM?\n") << QByteArray("80.0,100.0,10.0\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("LIMit:LASer1?;LIM:LAS2?;LIM:SLEW?") << Loopback << QByteArray("LIMit:LASer1?;LIM:LAS2?;LIM:SLEW?\n") << QByteArray("80.0;100.0;10.0\n") << QByteArrayList{} << QByteArrayList{};
    // Only the query form exists. The row is authorized so that the refusal cannot come from a
    // lack of rights.
    QTest::newRow("limits are read-only") << LoopbackAuthorized << QByteArray("LIM:LAS1 50\n") << QByteArray() << QByteArrayList{Undefined} << QByteArrayList{};
    QTest::newRow("*OPC? settled") << Loopback << QByteArray("*OPC?\n") << QByteArray("1\n") << QByteArrayList{} << QByteArrayList{};
    // A closed link alone is no failure: with nothing outstanding *OPC? answers 1. A link that
    // ends during the wait gives 0, as opcHoldsTheLinesBehindIt shows.
    QTest::newRow("*OPC? closed, nothing asked") << LoopbackClosed << QByteArray("*OPC?\n") << QByteArray("1\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("*OPC") << Loopback << QByteArray("*OPC\n") << QByteArray() << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("LAS1? none sent") << Loopback << QByteArray("LAS1?\n") << QByteArray("-\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("undefined header") << Loopback << QByteArray("MEAS:FOO?\n") << QByteArray() << QByteArrayList{Undefined} << QByteArrayList{};
    // A word is taken in its short or its full form; "SYSTE" lies between SYST and SYSTEM and is
    // neither.
    QTest::newRow("no short form but the capitals") << Loopback << QByteArray("SYSTE:ERR?\n") << QByteArray() << QByteArrayList{Undefined} << QByteArrayList{};
    QTest::newRow("query form of a command") << Loopback << QByteArray("DISC?\n") << QByteArray() << QByteArrayList{Undefined} << QByteArrayList{};
    QTest::newRow("blank line") << Loopback << QByteArray(" \t\n\n") << QByteArray() << QByteArrayList{} << QByteArrayList{};

    // Chains: one answer line, ';' between; an error drops its own part only.
    QTest::newRow("chain") << Loopback << QByteArray("*IDN?;LINK?\n") << idn + ";READY\n" << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("chain, blanks and colons") << Loopback << QByteArray("  :LINK? ;\t:POLL?  \n") << QByteArray("READY;0\n") << QByteArrayList{} << QByteArrayList{};
    QTest::newRow("chain, trailing ;") << Loopback << QByteArray("LINK?;\n") << QByteArray("READY\n") << QByteArrayList{} << QByteArrayList{};
    // The failed parts leave no gap: four queries give two answers, 1.234 and READY. A client
    // therefore cannot match answers to queries by position once an error has occurred.
    QTest::newRow("chain, errors in it") << Loopback << QByteArray("FOO?;MEAS? PDL;MEAS? PDX;LINK?\n") << QByteArray("1.234;READY\n") << QByteArrayList{Undefined, OutOfRange} << QByteArrayList{};
    // The quoted semicolon does not split the line. The whole of P;DL is looked up as one channel,
    // which gives a single error, and LINK? still runs.
    QTest::newRow("chain, ; in quotes") << Loopback << QByteArray("MEAS? \"P;DL\";LINK?\n") << QByteArray("READY\n") << QByteArrayList{OutOfRange} << QByteArrayList{};
    // *CLS removes the error of FOO before it and leaves that of BAR after it.
    QTest::newRow("*CLS in a chain") << Loopback << QByteArray("FOO;*CLS;BAR\n") << QByteArray() << QByteArrayList{Undefined} << QByteArrayList{};
    // The open quote takes in the rest of the line, LINK? included, so there is one error and no
    // READY.
    QTest::newRow("quote left open") << Loopback << QByteArray("MEAS? \"PDL;LINK?\n") << QByteArray() << QByteArrayList{Syntax} << QByteArrayList{};
    QTest::newRow("empty parameter") << Loopback << QByteArray("MEAS? PDL,\n") << QByteArray() << QByteArrayList{Syntax} << QByteArrayList{};

    // Changes need the token, on loopback too.
    QTest::newRow("LAS1 without the token") << Loopback << QByteArray("LAS1 40.5\n") << QByteArray() << QByteArrayList{Protected} << QByteArrayList{};
    QTest::newRow("CONN without the token") << Loopback << QByteArray("CONN\n") << QByteArray() << QByteArrayList{Protected} << QByteArrayList{};
    QTest::newRow("DISC without the token") << Loopback << QByteArray("DISC\n") << QByteArray() << QByteArrayList{Protected} << QByteArrayList{};
    QTest::newRow("POLL ON without the token") << Loopback << QByteArray("POLL ON\n") << QByteArray() << QByteArrayList{Protected} << QByteArrayList{};
    // Rights won by one part of a chain hold for the next part of the same line.
    QTest::newRow("the token in the chain") << Loopback << "SYST:AUTH " + TokenBytes + ";LAS1 40.5\n" << QByteArray() << QByteArrayList{} << QByteArrayList{"setLaser 1 405", note};
    QTest::newRow("the token quoted") << Loopback << "SYSTEM:AUTHENTICATE '" + TokenBytes + "';POLL ON\n" << QByteArray() << QByteArrayList{} << QByteArrayList{"setPolling 1", "note POLL ON from 127.0.0.1:40312"};
    QTest::newRow("SYST:AUTH without a token") << Loopback << QByteArray("SYST:AUTH\n") << QByteArray() << QByteArrayList{Missing} << QByteArrayList{};
    // On a network connection everything but SYST:AUTH needs it.
    QTest::newRow("network *IDN?") << Network << QByteArray("*IDN?\n") << QByteArray() << QByteArrayList{Protected} << QByteArrayList{};
    // Each part is refused for itself, hence two errors. *CLS is refused too, so it cannot clear
    // the first.
    QTest::newRow("network LINK?;*CLS") << Network << QByteArray("LINK?;*CLS\n") << QByteArray() << QByteArrayList{Protected, Protected} << QByteArrayList{};
    QTest::newRow("network after the token") << Network << "SYST:AUTH " + TokenBytes + ";LINK?\n" << QByteArray("READY\n") << QByteArrayList{} << QByteArrayList{};

    // The changes.
    QTest::newRow("LAS1 40.5;LAS1?") << LoopbackAuthorized << QByteArray("LAS1 40.5;LAS1?\n") << QByteArray("40.5\n") << QByteArrayList{} << QByteArrayList{"setLaser 1 405", note};
    // The set-points are kept per laser: LAS1? still answers "-" after laser 2 was set.
    QTest::newRow("LASer2 40") << LoopbackAuthorized << QByteArray("LASer2 40;LAS2?;LAS1?\n") << QByteArray("40.0;-\n") << QByteArrayList{} << QByteArrayList{"setLaser 2 400", "note LAS2 40.0 from 127.0.0.1:40312"};
    QTest::newRow("LAS1 +40.50") << LoopbackAuthorized << QByteArray("LAS1 +40.50\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"setLaser 1 405", note};
    QTest::newRow("LAS1 405e-1") << LoopbackAuthorized << QByteArray("LAS1 405E-1\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"setLaser 1 405", note};
    // Half a percent is 5 tenths, and the note writes it with its leading zero.
    QTest::newRow("LAS1 .5") << LoopbackAuthorized << QByteArray("LAS1 .5\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"setLaser 1 5", "note LAS1 0.5 from 127.0.0.1:40312"};
    // Negative zero counts as zero and not as a value below the range; the sign is gone from the
    // note.
    QTest::newRow("LAS1 -0") << LoopbackAuthorized << QByteArray("LAS1 -0.0\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"setLaser 1 0", "note LAS1 0.0 from 127.0.0.1:40312"};
    // 40.55 would be 405.5 tenths. It is refused and not rounded, and the instrument is not asked.
    QTest::newRow("LAS1 finer than a tenth") << LoopbackAuthorized << QByteArray("LAS1 40.55\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    QTest::newRow("LAS1 below 0") << LoopbackAuthorized << QByteArray("LAS1 -0.1\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    // Sent to laser 2, whose limit is 100.0. The empty calls show that the client itself refuses
    // what lies above 100, before the guard has a say.
    QTest::newRow("LAS1 above 100") << LoopbackAuthorized << QByteArray("LAS2 100.1\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    // Too large for a double but written as a number, so it is out of range and not a syntax
    // error. NaN and -INF below are treated alike.
    QTest::newRow("LAS1 1e999") << LoopbackAuthorized << QByteArray("LAS1 1e999\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    QTest::newRow("LAS1 NaN") << LoopbackAuthorized << QByteArray("LAS1 NaN\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    QTest::newRow("LAS1 -INF") << LoopbackAuthorized << QByteArray("LAS1 -INF\n") << QByteArray() << QByteArrayList{OutOfRange} << QByteArrayList{};
    QTest::newRow("LAS1 no number") << LoopbackAuthorized << QByteArray("LAS1 forty\n") << QByteArray() << QByteArrayList{Syntax} << QByteArrayList{};
    QTest::newRow("LAS1 trailing junk") << LoopbackAuthorized << QByteArray("LAS1 40.5%\n") << QByteArray() << QByteArrayList{Syntax} << QByteArrayList{};
    QTest::newRow("LAS1 exponent without digits") << LoopbackAuthorized << QByteArray("LAS1 4e\n") << QByteArray() << QByteArrayList{Syntax} << QByteArrayList{};
    QTest::newRow("LAS1 alone") << LoopbackAuthorized << QByteArray("LAS1\n") << QByteArray() << QByteArrayList{Missing} << QByteArrayList{};
    // Within 0 to 100, so the instrument is asked, and its limit of 800 tenths refuses 801. A
    // refused request leaves no note and LAS1? stays at "-".
    QTest::newRow("LAS1 beyond the guard's limit") << LoopbackAuthorized << QByteArray("LAS1 80.1;LAS1?\n") << QByteArray("-\n") << QByteArrayList{OutOfRange} << QByteArrayList{"setLaser 1 801"};
    // 400 tenths pass the limit, so the closed link decides the verdict, and NotReady becomes
    // -240.
    QTest::newRow("LAS1 while closed") << LoopbackClosed << QByteArray("LAS1 40\n") << QByteArray() << QByteArrayList{NotConnected} << QByteArrayList{"setLaser 1 400"};
    QTest::newRow("POLL ON;POLL?") << LoopbackAuthorized << QByteArray("POLL ON;POLL?\n") << QByteArray("1\n") << QByteArrayList{} << QByteArrayList{"setPolling 1", "note POLL ON from 127.0.0.1:40312"};
    // The call is passed on although polling is already off; the client does not compare with the
    // present state.
    QTest::newRow("poll 0") << LoopbackAuthorized << QByteArray("poll 0\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"setPolling 0", "note POLL OFF from 127.0.0.1:40312"};
    // A word that is neither a state nor a number known to POLL is an illegal value, not a syntax
    // error.
    QTest::newRow("POLL maybe") << LoopbackAuthorized << QByteArray("POLL maybe\n") << QByteArray() << QByteArrayList{Illegal} << QByteArrayList{};
    QTest::newRow("CONN port") << LoopbackAuthorized << QByteArray("CONN /dev/ttyUSB1\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"connect /dev/ttyUSB1", "note CONN /dev/ttyUSB1 from 127.0.0.1:40312"};
    QTest::newRow("CONNECT") << LoopbackAuthorized << QByteArray("CONNECT\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"connect", "note CONN from 127.0.0.1:40312"};
    QTest::newRow("DISConnect") << LoopbackAuthorized << QByteArray("disconnect\n") << QByteArray() << QByteArrayList{} << QByteArrayList{"disconnect", "note DISC from 127.0.0.1:40312"};
    // The surplus parameter stops the command altogether: no disconnect is recorded.
    QTest::newRow("DISC with a parameter") << LoopbackAuthorized << QByteArray("DISC now\n") << QByteArray() << QByteArrayList{NotAllowed} << QByteArrayList{};
    // clang-format on
}

// One line or a few in, the answer out, then the error queue read back and
// the calls the instrument got.
void TestRemote::commands()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArrayList, errors);
    QFETCH(QByteArrayList, calls);

    Connection c(setup.access);
    c.instrument.state = setup.link;
    // On a line of its own, so that the input under test starts with the rights already in place.
    // A right token gives no answer.
    if (setup.token)
        QCOMPARE(c.send(QByteArray::fromStdString("SYST:AUTH " + Token + "\n")), QByteArray());
    QCOMPARE(c.send(input), output);
    QVERIFY(c.alive);
    // Compared before errors() sends its own lines, so the list holds just what the input caused.
    QCOMPARE(c.instrument.calls, calls);
    QCOMPARE(c.errors(), errors);
}

// The queue keeps its oldest errors; the last place tells that some were
// lost; *CLS empties it.
void TestRemote::errorQueueBounded()
{
    Connection c;
    // A different error comes first, so that the check can tell whether the oldest is kept.
    c.send("MEAS? PDX\n");
    c.send(QByteArray("FOO\n").repeated(int(remote::ErrorQueueSize) + 5));
    QByteArrayList expected{OutOfRange};
    // With a queue of N, N + 6 errors were raised. Expected are the first one, N - 2 of the next
    // kind and the overflow entry in the last place, N in all.
    for (std::size_t i = 1; i + 1 < remote::ErrorQueueSize; ++i)
        expected << Undefined;
    expected << Overflow;
    QCOMPARE(c.errors(), expected);

    c.send("FOO\n*CLS\n");
    QCOMPARE(c.errors(), QByteArrayList{});
}

// A wrong token is -203 like any refusal, and rights stay as they were; the
// fifth on one connection cuts it off.
void TestRemote::wrongTokens()
{
    Connection c(Access::Network);
    // One character short here and one too many below: a comparison that stops at the end of the
    // shorter text would let one of them through.
    const QByteArray almost = QByteArray::fromStdString("SYST:AUTH " + Token.substr(0, Token.size() - 1) + "\n");
    const QByteArray longer = QByteArray::fromStdString("SYST:AUTH " + Token + "0\n");
    // Wrong tokens one to three. LINK? is refused as well, since this network connection has no
    // rights yet.
    QCOMPARE(c.send(almost + longer + "SYST:AUTH ''\n" + "LINK?\n"), QByteArray());
    QVERIFY(c.alive);

    QCOMPARE(c.send(QByteArray::fromStdString("SYST:AUTH " + Token + ";LINK?\n")), QByteArray("READY\n"));
    // The fourth. The right token in between did not set the count back, and LINK? still answers
    // because a wrong token does not take rights away.
    QCOMPARE(c.send(almost + "LINK?\n"), QByteArray("READY\n"));
    QVERIFY(c.alive);
    // The fifth in all, although the connection is authorized.
    QCOMPARE(c.send(almost), QByteArray());
    QVERIFY(!c.alive);
    QCOMPARE(c.client.reason(), std::string("too many wrong tokens"));
    QCOMPARE(c.send("LINK?\n"), QByteArray());

    // With no token given to it, a connection cannot be opened at all.
    Connection none(Access::Loopback, "");
    QCOMPARE(none.send("SYST:AUTH ''\nSYST:AUTH \"\"\nLAS1 5\nLINK?\n"), QByteArray("READY\n"));
    // LAS1 5 was refused before it reached the instrument, while LINK? needs no token on loopback
    // and was answered.
    QVERIFY(none.instrument.calls.isEmpty());
}

// Every reading since the previous DATA:READ?, oldest first, in one line;
// beyond the bound the oldest go and DATA:LOST? counts them since connect.
void TestRemote::dataReadOrderBoundAndLost()
{
    Connection c;
    // With nothing to give, the answer is the bare count 0, without a separator after it.
    QCOMPARE(c.send("DATA:READ?;DATA:LOST?\n"), QByteArray("0;0\n"));

    // Channel, value and time all follow from the running number, so a reading can be recognized
    // in the answer. Number 2, for instance, is the third channel, value 2, two milliseconds after
    // WallBase.
    const auto feed = [&](std::size_t count, std::size_t from) {
        for (std::size_t i = from; i < from + count; ++i) {
            control::Reading r;
            r.channel = i % Channels.size();
            r.value = double(i % 4096);
            r.receivedWall = WallBase + std::chrono::milliseconds(i);
            c.client.reading(r);
        }
    };
    feed(3, 0);
    QCOMPARE(c.send("DATA:READ?\r\n"), "3;" + WallBaseText
                                           + ",PDL,0.000;2026-12-22T12:30:00.235+01:30,PDH,1.00;"
                                             "2026-12-22T12:30:00.236+01:30,ILD2,2.00\r\n");
    // The read before it took the readings out of the queue.
    QCOMPARE(c.send("DATA:READ?\n"), QByteArray("0\n"));

    const std::size_t extra = 7;
    // Seven more than the queue holds, numbered on from 3, so the seven oldest have to go.
    feed(remote::ReadingQueueSize + extra, 3);
    // Without the line end, which would otherwise stick to the last value.
    const QByteArray all = c.send("DATA:READ?\n").chopped(1);
    const QByteArrayList parts = all.split(';');
    // One part more than the readings, for the count in front.
    QCOMPARE(parts.size(), qsizetype(remote::ReadingQueueSize) + 1);
    QCOMPARE(parts[0], QByteArray::number(qulonglong(remote::ReadingQueueSize)));
    // The oldest kept is the first after those lost; the newest the last fed.
    const std::size_t first = 3 + extra;
    const std::size_t last = 3 + remote::ReadingQueueSize + extra - 1;
    // Name and value are compared but not the time. The channel names are used as C strings here,
    // so each must end in a NUL.
    QVERIFY2(
        parts[1].endsWith(QByteArray(",") + Channels[first % Channels.size()].name.data() + ","
                          + QByteArray::number(double(first % 4096), 'f', Channels[first % Channels.size()].decimals)),
        parts[1]);
    QVERIFY2(parts.last().endsWith(
                 QByteArray(",") + Channels[last % Channels.size()].name.data() + ","
                 + QByteArray::number(double(last % 4096), 'f', Channels[last % Channels.size()].decimals)),
             parts.last());
    QCOMPARE(c.send("DATA:LOST?\n"), QByteArray::number(qulonglong(extra)) + "\n");
    // The queue was emptied above, so one reading above its size loses exactly one and the count
    // goes from 7 to 8.
    feed(remote::ReadingQueueSize + 1, 0);
    // Asked twice, because asking must not set the count back.
    QCOMPARE(c.send("DATA:LOST?;DATA:LOST?\n"),
             QByteArray::number(qulonglong(extra + 1)) + ";" + QByteArray::number(qulonglong(extra + 1)) + "\n");
}

void TestRemote::opcHoldsTheLinesBehindIt_data()
{
    // When settles is false and the link stays Ready, only the passing of time can end the wait.
    QTest::addColumn<bool>("settles"); // or the link ends, or nothing
    QTest::addColumn<Link>("link");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArrayList>("errors");

    // clang-format off
    QTest::newRow("settled") << true << Link::Ready << 200 << QByteArray("1") << QByteArrayList{};
    QTest::newRow("link lost") << false << Link::Lost << 200 << QByteArray("0") << QByteArrayList{NotConnected};
    QTest::newRow("link closed") << false << Link::Closed << 200 << QByteArray("0") << QByteArrayList{NotConnected};
    // The limit itself, ten seconds. The test also checks that one millisecond earlier there is
    // still no answer.
    QTest::newRow("timed out") << false << Link::Ready << 10000 << QByteArray("0") << QByteArrayList{"-300,\"Device-specific error;*OPC? timed out: not settled within 10 s\""};
    // clang-format on
}

// *OPC? answers once the unit has confirmed everything (and no handshake
// is pending); meanwhile the rest of its line and the lines after it wait,
// and then run in order.
void TestRemote::opcHoldsTheLinesBehindIt()
{
    QFETCH(bool, settles);
    QFETCH(Link, link);
    QFETCH(int, afterMs);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArrayList, errors);

    Connection c;
    c.send(QByteArray::fromStdString("SYST:AUTH " + Token + "\n"));
    c.instrument.done = false;
    c.instrument.pending = true;
    const auto start = c.now;
    // Even the answer of LINK? ahead of *OPC? is held back, because the answers of one line go out
    // together.
    QCOMPARE(c.send("LINK?;*OPC?;POLL ON;POLL?\nLAS1 40.5;LAS1?\r\n"), QByteArray());
    QVERIFY(c.client.waiting());
    QCOMPARE(c.client.waitingSince(), std::optional(start));
    // A line arriving during the wait joins the end of those held.
    QCOMPARE(c.send("LINK?\n"), QByteArray());
    QCOMPARE(c.instrument.calls, QByteArrayList{});

    // Settled with the handshake still pending is not complete; nor is
    // anything before its time.
    c.instrument.done = true;
    c.now = start + 1ms;
    QCOMPARE(c.resume(), QByteArray());
    c.instrument.done = false;
    c.instrument.pending = false;
    c.now = start + std::chrono::milliseconds(afterMs) - 1ms;
    QCOMPARE(c.resume(), QByteArray());
    QVERIFY(c.client.waiting());

    c.now = start + std::chrono::milliseconds(afterMs);
    c.instrument.done = settles;
    c.instrument.state = link;
    // With the link gone, LAS1 40.5 is refused once it runs, so LAS1? has no set-point to show.
    const QByteArray laser = link == Link::Ready ? "40.5" : "-";
    const QByteArray linkText = link == Link::Ready ? "READY" : link == Link::Lost ? "LOST" : "CLOSED";
    // The first READY was found before the wait and stays even if the link has ended since. The
    // last LINK? runs after it and gives the new state. Each line keeps its own end.
    QCOMPARE(c.resume(), "READY;" + answer + ";1\n" + laser + "\r\n" + linkText + "\n");
    QVERIFY(!c.client.waiting());
    QVERIFY(c.alive);
    // Just the first three, as a note follows only when the link is ready and the set-point was
    // accepted.
    QCOMPARE(c.instrument.calls.mid(0, 3),
             (QByteArrayList{"setPolling 1", "note POLL ON from 127.0.0.1:40312", "setLaser 1 405"}));
    // Comes after the error of *OPC? itself, in the order in which the lines ran.
    if (link != Link::Ready)
        errors << NotConnected; // LAS1 40.5 after it
    QCOMPARE(c.errors(), errors);
    QCOMPARE(c.resume(), QByteArray());
}

// The operator's hand ends a client's ramp: the waiting *OPC? answers 0 and
// the client's queue says why; a connection that never set that laser hears
// nothing of it.
void TestRemote::operatorTakesOver()
{
    Connection c;
    Connection other;
    c.send(QByteArray::fromStdString("SYST:AUTH " + Token + "\n"));
    c.instrument.done = false;
    // 60.0 is within the limit and the link is ready, so the set-point is accepted and laser 1
    // becomes this connection's.
    QCOMPARE(c.send("LAS1 60;*OPC?\n"), QByteArray());
    QVERIFY(c.client.waiting());
    c.client.takenOver(2); // not this connection's laser
    QCOMPARE(c.resume(), QByteArray());
    c.client.takenOver(1);
    other.client.takenOver(1);
    // The instrument has still not settled; the takeover alone ends the wait.
    QCOMPARE(c.resume(), QByteArray("0\n"));
    QCOMPARE(c.errors(), QByteArrayList{"-221,\"Settings conflict;laser 1 taken over by the operator\""});
    QCOMPARE(other.errors(), QByteArrayList{});
    // The next *OPC? is judged afresh.
    c.instrument.done = true;
    QCOMPARE(c.send("*OPC?\n"), QByteArray("1\n"));
}

// Input piling up behind a waiting *OPC? is held up to a bound, whether it
// comes after the *OPC? or with it.
void TestRemote::opcInputBounded()
{
    const QByteArray lines = QByteArray("LINK?\n").repeated(1000);
    Connection c;
    c.instrument.done = false;
    QCOMPARE(c.send("*OPC?\n"), QByteArray());
    qsizetype sent = 0;
    // Each turn adds 6000 bytes. It also ends if the wait should stop by itself, and then the
    // check of alive fails.
    while (c.alive && c.client.waiting()) {
        c.send(lines);
        sent += lines.size();
    }
    QVERIFY(!c.alive);
    QVERIFY(sent > qsizetype(remote::MaxHeldBytes));
    QCOMPARE(c.client.reason(), std::string("too much input behind *OPC?"));
    c.instrument.done = true;
    // Settling after the cut brings nothing: the lines held are not run any more.
    QCOMPARE(c.resume(), QByteArray());

    Connection once;
    once.instrument.done = false;
    // 66,000 bytes behind *OPC? in a single call, which has to exceed MaxHeldBytes; a higher bound
    // needs more repeats. The line ahead of *OPC? is still answered.
    QCOMPARE(once.send("LINK?\n*OPC?\n" + lines.repeated(11)), QByteArray("READY\n"));
    QVERIFY(!once.alive);
    QCOMPARE(once.client.reason(), std::string("too much input behind *OPC?"));
}

void TestRemote::badInput_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("reason"); // of the cut, or empty
    QTest::addColumn<QByteArrayList>("errors");

    // The six bytes of "MEAS? " and the filling together make exactly MaxLineBytes, without the
    // line end.
    const QByteArray longest = "MEAS? " + QByteArray(qsizetype(remote::MaxLineBytes) - 6, 'x');
    // clang-format off
    QTest::newRow("1 MiB without a line end") << QByteArray(1 << 20, 'A') << QByteArray() << QByteArray("line too long") << QByteArrayList{};
    // CR and LF do not count towards the length. The line is read as usual and fails only because
    // no channel has such a name.
    QTest::newRow("the longest line") << longest + "\r\nLINK?\n" << QByteArray("READY\n") << QByteArray() << QByteArrayList{OutOfRange};
    QTest::newRow("one byte longer") << longest + "x\r\nLINK?\n" << QByteArray() << QByteArray("line too long") << QByteArrayList{};
    // The length of 19 is given because the NUL would otherwise end the literal after "LI". LINK?
    // before it is answered, POLL? after it is not.
    QTest::newRow("NUL") << QByteArray("LINK?\nLI\0NK?\nPOLL?\n", 19) << QByteArray("READY\n") << QByteArray("binary data") << QByteArrayList{};
    QTest::newRow("escape") << QByteArray("POLL?\n\x1b[A") << QByteArray("0\n") << QByteArray("binary data") << QByteArrayList{};
    QTest::newRow("DEL") << QByteArray("\x7f") << QByteArray() << QByteArray("binary data") << QByteArrayList{};
    QTest::newRow("TAB is a blank") << QByteArray("\tMEAS?\tPDL\t\n") << QByteArray("1.234\n") << QByteArray() << QByteArrayList{};
    // 0xCC opens a two-byte sequence, but a line end follows it. The damage stays within that
    // line, and LINK? runs.
    QTest::newRow("Latin-1") << QByteArray("MEAS? PD\xcc\nLINK?\n") << QByteArray("READY\n") << QByteArray() << QByteArrayList{Syntax};
    // C0 AF would be a slash in two bytes where one suffices. The next two rows encode U+D800 and
    // U+110000, neither of which UTF-8 allows.
    QTest::newRow("overlong UTF-8") << QByteArray("MEAS? \xc0\xaf\n") << QByteArray() << QByteArray() << QByteArrayList{Syntax};
    QTest::newRow("UTF-16 surrogate") << QByteArray("MEAS? \xed\xa0\x80\n") << QByteArray() << QByteArray() << QByteArrayList{Syntax};
    QTest::newRow("beyond U+10FFFF") << QByteArray("MEAS? \xf4\x90\x80\x80\n") << QByteArray() << QByteArray() << QByteArrayList{Syntax};
    QTest::newRow("truncated UTF-8") << QByteArray("MEAS? \xe2\x82\n") << QByteArray() << QByteArray() << QByteArrayList{Syntax};
    // C4 BD is U+013D, a proper character, so the text gets as far as the channel lookup and fails
    // there instead.
    QTest::newRow("valid UTF-8") << QByteArray("MEAS? PD\xc4\xbd\n") << QByteArray() << QByteArray() << QByteArrayList{OutOfRange};
    // A CR belongs to the line end only directly before the LF. In the second line one of the two
    // CRs is left over, so each line gives its own error.
    QTest::newRow("stray CR") << QByteArray("LINK?\rPOLL?\nLINK?\r\r\n") << QByteArray() << QByteArray() << QByteArrayList{Syntax, Syntax};
    // clang-format on
}

// Input that is no protocol: too long or binary cuts the connection off
// (after the lines before it), text that is not UTF-8 is one line's error.
// Fed in pieces of a TCP segment's size, as a socket would.
void TestRemote::badInput()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArrayList, errors);

    Connection c;
    QByteArray answered;
    // Stops at the cut, so most of the 1 MiB is never handed over.
    for (qsizetype at = 0; at < input.size() && c.alive; at += 1460)
        answered += c.send(input.mid(at, 1460));
    QCOMPARE(answered, output);
    QCOMPARE(QByteArray::fromStdString(c.client.reason()), reason);
    QCOMPARE(c.alive, reason.isEmpty());
    // The queue can be read only on a living connection. After a cut the errors column is not
    // compared, and any further line must stay unanswered.
    if (c.alive)
        QCOMPARE(c.errors(), errors);
    else
        QCOMPARE(c.send("LINK?\n"), QByteArray());
}

// The whole road: a client connects the real session to tamor-unit, waits
// for the handshake with *OPC?, sets laser 1 through the guard, which ramps
// it there over the link, and *OPC? answers once the unit has confirmed the
// last step; then polling, the readings as the displays show them, and the
// disconnect.
void TestRemote::laserThroughTheGuardToTheUnit()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedUnit unit({"--link", dir.filePath("unit"), "--seed", "7", "--verbose"});
    QVERIFY(unit.start());

    // The objects below hold on to the ones above them, so the order of declaration matters: they
    // are destroyed in reverse.
    SerialEngine engine;
    harness::UiSide ui(engine); // the link's messages into the inbox
    LoopScreen screen;
    UnitSession session(engine, screen);
    // Ten steps of 10 % a second: 0 to 40.5 is five steps.
    control::SetPointGuard guard(session, control::Limits{{900, 1000}, 1000},
                                 [&](std::optional<control::SteadyTime> due) { screen.guardDue = due; });
    SessionInstrument instrument(session, screen, guard, unit.path().toStdString());
    session.addListener(guard);
    session.addListener(instrument);
    screen.session = &session;
    screen.guard = &guard;

    remote::Client client(instrument, Access::Loopback, Token, Peer);
    // Closes the circle of client and instrument; from here on readings reach the client's queue.
    instrument.client = &client;
    std::string out;
    bool alive = true;
    // The call stands before "&& alive", so resume runs on each turn and a single false is
    // remembered to the end of the test.
    screen.everyTurn = [&] { alive = client.resume(out, Clock::now()) && alive; };
    const auto send = [&](const std::string &line) { alive = client.receive(line, out, Clock::now()) && alive; };
    const auto answered = [&] { return !client.waiting(); };
    // Empties out as it reads, so each comparison sees just the answers since the last one.
    const auto take = [&] { return QByteArray::fromStdString(std::exchange(out, {})); };

    // The real guard refuses while the unit is not ready.
    send("LAS1 40\nSYST:AUTH " + Token + ";LAS1 40;SYST:ERR?;SYST:ERR?;LINK?\n");
    QCOMPARE(take(), "-203,\"Command protected\";-240,\"Not connected\";CLOSED\n");

    // The handshake is still running when CONN returns. *OPC? holds LINK? back until it is over,
    // so the answer is READY and not CONNECTED.
    send("CONN;*OPC?;LINK?\r\n");
    QVERIFY(client.waiting());
    QVERIFY(screen.run(10s, answered));
    QCOMPARE(take(), QByteArray("1;READY\r\n"));

    send("LAS1 40.5;*OPC?;LAS1?\n");
    // Holds right after the send, before the loop has turned: the set-point is accepted at once
    // and reached over time.
    QVERIFY(guard.ramping(1));
    QVERIFY(client.waiting());
    QVERIFY(screen.run(10s, answered));
    QCOMPARE(take(), QByteArray("1;40.5\n"));
    QVERIFY(guard.settled());
    QCOMPARE(session.setPointWantedTenths(1), 405);
    // The last four digits are the tenths of each step: 10.0, 20.0, 30.0, 40.0 and then the rest
    // up to 40.5.
    for (const char *step : {"AB010100", "AB010200", "AB010300", "AB010400", "AB010405"})
        QVERIFY2(unit.logNext(step), step);
    // Only accepted changes are noted. The two refused LAS1 40 and the SYST:AUTH left nothing.
    QCOMPARE(instrument.notes, (std::vector<std::string>{"CONN from " + Peer, "LAS1 40.5 from " + Peer}));

    send("POLL ON\n");
    // Waits until each channel has been read at least once, as the comparisons below need a value.
    QVERIFY(screen.run(10s, [&] {
        return std::all_of(instrument.readings.begin(), instrument.readings.end(), [](const auto &r) { return r; });
    }));
    send("MEAS? PDL;MEAS? PLD1;POLL?\n");
    const QByteArrayList values = take().chopped(1).split(';');
    QCOMPARE(values.size(), 3);
    // Messages are handled only inside run(), so the displays cannot have moved on between the
    // answer and this comparison.
    QCOMPARE(values[0], QByteArray::number(screen.shown[0], 'f', Channels[0].decimals));
    QCOMPARE(values[1], QByteArray::number(screen.shown[5], 'f', Channels[5].decimals));
    QCOMPARE(values[2], QByteArray("1"));
    send("DATA:READ?\n");
    const QByteArrayList data = take().chopped(1).split(';');
    // The count and at least one reading for each of the six channels.
    QVERIFY(data.size() >= 7);
    QCOMPARE(data[0].toInt(), data.size() - 1);
    // Oldest first (one offset: the texts sort as the times), each a
    // channel of the table with its decimals.
    for (qsizetype i = 1; i < data.size(); ++i) {
        const QByteArrayList fields = data[i].split(',');
        QCOMPARE(fields.size(), 3);
        if (i > 1)
            QVERIFY2(data[i - 1].split(',')[0] <= fields[0], data[i]);
        const auto row = std::find_if(Channels.begin(), Channels.end(),
                                      [&](const Channel &channel) { return fields[1] == channel.name.data(); });
        QVERIFY2(row != Channels.end(), data[i]);
        // The digits after the point: for "1.234" that is 5 - 1 - 1 = 3.
        QCOMPARE(fields[2].size() - fields[2].indexOf('.') - 1, qsizetype(row->decimals));
    }

    send("DISC;LINK?\n");
    // The answer is already in out; this waits for the session to report the close, which is what
    // makes the readings stale for the next line.
    QVERIFY(screen.run(5s, [&] { return instrument.closedByOperator; }));
    QCOMPARE(take(), QByteArray("CLOSED\n"));
    send("*OPC?;MEAS? PDL\n");
    // The single 1 belongs to *OPC?. MEAS? PDL gives no answer, since its reading is from before
    // the close.
    QCOMPARE(take(), QByteArray("1\n"));
    QVERIFY(unit.logHas("AB120001"));
    QVERIFY(alive);
    QVERIFY(screen.boxes.empty());
}

// A connect whose handshake fails: *OPC? answers 0 and the queue's -240
// quotes the session's reason; a set-point refused after it says no more.
void TestRemote::failedConnectSaysWhy()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
    SimulatedUnit unit({"--no-pacing", "--bad-hello"});
    QVERIFY(unit.start());

    SerialEngine engine;
    harness::UiSide ui(engine);
    LoopScreen screen;
    UnitSession session(engine, screen);
    // Not added as a listener here: the test needs no ramp from it, only its refusal of LAS1 while
    // the unit is not ready.
    control::SetPointGuard guard(session, control::Limits{},
                                 [&](std::optional<control::SteadyTime> due) { screen.guardDue = due; });
    SessionInstrument instrument(session, screen, guard, unit.path().toStdString());
    session.addListener(instrument);
    screen.session = &session;
    screen.guard = &guard;
    remote::Client client(instrument, Access::Loopback, Token, Peer);
    std::string out;
    screen.everyTurn = [&] { client.resume(out, Clock::now()); };

    // All in one line, so *OPC? starts to wait before the loop has handled any message of the
    // handshake.
    client.receive("SYST:AUTH " + Token + ";CONN;*OPC?\n", out, Clock::now());
    QVERIFY(client.waiting());
    QVERIFY(screen.run(10s, [&] { return !client.waiting(); }));
    QCOMPARE(QByteArray::fromStdString(std::exchange(out, {})), QByteArray("0\n"));
    // The first entry comes from *OPC? and carries the reason; the second is the refusal of LAS1
    // 10, in its plain form.
    client.receive("LAS1 10;SYST:ERR?;SYST:ERR?\n", out, Clock::now());
    QCOMPARE(QByteArray::fromStdString(out),
             "-240,\"Not connected;the unit answered 'Warming up..' instead of 'Ready to go!'\";" + NotConnected
                 + "\n");
    QCOMPARE(screen.boxes, std::vector<std::string>{"Synchronization error"});
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because a class with Q_OBJECT is defined in this source file itself.
QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
