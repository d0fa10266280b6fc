#pragma once

// One station's connection to an MQTT broker: publishes what the program
// reads and sets under tamor/<station>/, and hands the commands it takes to
// its owner. The network runs on a thread of its own (connect, TLS, the
// broker's loop, reconnect with back-off); no call of the owner's waits on
// the network. Every Events call comes on the owner's thread, through the
// Post function given at construction, in the order things happened.
//
// Nothing is queued without bound: a message offered while the broker is
// away, or while more than MaxUnsent messages are still unwritten, is
// dropped and counted. The retained ones (status, set-points, scan) are kept
// as the latest and go out again at every connect, so the broker's copy is
// never older than the last connect.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt {

using WallTime = std::chrono::system_clock::time_point;

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883, TLS).
struct Url
{
    bool tls = false;
    std::string host;
    int port = 1883;
};
// Empty with the reason when the text is not such a URL.
std::optional<Url> parseUrl(std::string_view text, std::string &reason);

// The password file's first line. Refused, with the reason, unless it is a
// regular file of ours that neither group nor others may read.
std::optional<std::string> readPasswordFile(const std::string &path, std::string &reason);

struct Settings
{
    Url broker;
    std::string station; // the topics' prefix is tamor/<station>/
    std::string username; // empty: none
    std::string password; // never logged, never in a reason
    std::string caFile; // for mqtts; empty: the system's CAs
    bool commands = false; // subscribe to cmd
    std::string version; // the program's, in the status payload
};

// A station name that may stand in a topic: not empty, no '/', '+', '#',
// NUL or control character, valid UTF-8.
bool validStation(std::string_view station);

enum class State {
    Connecting, // the first attempt, or one after a back-off
    Connected,
    Waiting, // the last attempt or the connection failed; retry after back-off
    Stopped,
};

struct Status
{
    State state = State::Stopped;
    std::string reason; // why the last attempt or connection failed
    std::uint64_t dropped = 0; // messages not published since start
    std::chrono::milliseconds retryIn{0}; // while Waiting
};

// The link's state in the status payload.
enum class LinkWord { Ready, Connected, Closed, Lost };

// A command taken from tamor/<station>/cmd.
struct Command
{
    enum class Op { Set, Poll };
    std::string id;
    Op op = Op::Set;
    int laser = 1; // Set: 1 or 2
    int tenths = 0; // Set: tenths of a percent, 0..1000
    bool on = false; // Poll
};

class Events
{
public:
    virtual ~Events() = default;
    virtual void statusChanged(const Status &) { }
    // A well-formed, fresh command. The owner answers it with reply().
    virtual void command(const Command &) { }
    // A message on cmd that was not taken: retained, stale, malformed, or
    // commands are off. Already answered on reply when it had an id.
    virtual void commandIgnored(std::string_view /*id*/, std::string_view /*reason*/) { }
};

class Connection
{
public:
    // How many published messages may wait unwritten before more are dropped.
    static constexpr std::size_t MaxUnsent = 1000;
    // A command whose ts is further than this from now is ignored.
    static constexpr std::chrono::milliseconds CommandMaxAge{2000};

    using Post = std::function<void(std::function<void()>)>;

    Connection(Settings settings, Post post, Events &events);
    // Publishes "offline" and disconnects, waiting for it at most a bound.
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Starts the network thread; the broker's last will is "lost". Once: a
    // stopped connection stays stopped.
    void start();
    // Publishes "offline" (retained), disconnects and ends the thread, waiting
    // at most timeout for the broker to take it. A thread still in a name
    // lookup then ends by itself. No Events call comes after it returns.
    void stop(std::chrono::milliseconds timeout = std::chrono::milliseconds{1000});

    // Retained; sent again at every reconnect with the latest values.
    void publishStatus(LinkWord link, std::string_view port);
    void publishReading(WallTime t, std::string_view channel, double value, int decimals);
    // Retained: the position last sent to the unit.
    void publishSetPoint(int laser, WallTime t, int tenths);
    // Retained: a JSON object the owner builds.
    void publishScan(std::string_view json);
    void reply(std::string_view id, bool ok, std::string_view error = {});

    Status status() const;
    const Settings &settings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mqtt
