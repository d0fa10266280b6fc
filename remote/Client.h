#pragma once

// One connection of the remote interface: its bytes in, its answers out, its
// own error queue, its rights and its queue of readings for DATA:READ?.
// Knows no socket: the server hands it what arrived and sends what it
// answers. Lines of text, SCPI style (docs/remote.md).
//
// Bounded whatever the client does: a line longer than MaxLineBytes, bytes
// that are not text, input piling up behind a waiting *OPC? or too many
// wrong tokens cut the connection off with a reason; the reading queue
// keeps the newest ReadingQueueSize and counts the rest as lost. Time comes
// in with every call; nothing here reads a clock.

#include "control/UnitStream.h"
#include "remote/Command.h"
#include "remote/Instrument.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

inline constexpr std::size_t ReadingQueueSize = 16384;
inline constexpr std::size_t ErrorQueueSize = 32;
// Input held while a *OPC? waits.
inline constexpr std::size_t MaxHeldBytes = MaxLineBytes;
inline constexpr int MaxWrongTokens = 5;
inline constexpr std::chrono::seconds OpcTimeout{10};

enum class Access {
    Loopback, // queries free, changes after SYST:AUTH
    Network, // every command after SYST:AUTH
};

class Client
{
public:
    // An empty token opens nothing: SYST:AUTH then always fails.
    Client(Instrument &instrument, Access access, std::string token, std::string peer);

    // What arrived. Answers, each ending with the line end its command came
    // with, are appended to out. Answers false once the client is to be cut
    // off; reason() says why, and out still holds what is to be sent first.
    bool receive(std::string_view bytes, std::string &out, control::SteadyTime now);
    // The program's state changed (a confirmation, the link, a ramp's end),
    // or time passed: a waiting *OPC? may answer now, and the commands after
    // it run. The server calls it on every change and on a timer while
    // waiting().
    bool resume(std::string &out, control::SteadyTime now);
    // Waits for the unit (a *OPC?), and since when.
    bool waiting() const { return waitingSince_.has_value(); }
    std::optional<control::SteadyTime> waitingSince() const { return waitingSince_; }
    const std::string &reason() const { return reason_; }
    const std::string &peer() const { return peer_; }

    // A reading for DATA:READ?.
    void reading(const control::Reading &reading);
    // The operator's hand ended a ramp of this laser: a connection that set
    // it learns so from its error queue, and a waiting *OPC? answers 0.
    void takenOver(int laser);

    // The error queue's SCPI texts, as the client would see them.
    struct Error
    {
        int code = 0;
        std::string_view text;
    };

private:
    struct Entry;
    // The command table's row for a header, or null.
    static const Entry *find(std::string_view header);

    void run(std::string &out);
    // The current line from its next command; its answer once all ran.
    void runLine(std::string &out);
    void execute(std::string_view text);
    void answer(std::string_view part);
    // detail, when given, follows the error's text after a ';'.
    void error(Error what, std::string_view detail = {});
    void cut(std::string_view why);
    // A waiting *OPC? answers if it can; true once it has.
    bool finishWait();
    void note(std::string_view what);

    // The handlers of the table: the answer of a query goes to answer.
    bool identify(const Command &command, int arg, std::string &answer);
    bool clearStatus(const Command &command, int arg, std::string &answer);
    bool operationComplete(const Command &command, int arg, std::string &answer);
    bool noOperation(const Command &command, int arg, std::string &answer);
    bool nextError(const Command &command, int arg, std::string &answer);
    bool systemVersion(const Command &command, int arg, std::string &answer);
    bool authenticate(const Command &command, int arg, std::string &answer);
    bool linkState(const Command &command, int arg, std::string &answer);
    bool connect(const Command &command, int arg, std::string &answer);
    bool disconnect(const Command &command, int arg, std::string &answer);
    bool setPolling(const Command &command, int arg, std::string &answer);
    bool polling(const Command &command, int arg, std::string &answer);
    bool measure(const Command &command, int arg, std::string &answer);
    bool measureAll(const Command &command, int arg, std::string &answer);
    bool readData(const Command &command, int arg, std::string &answer);
    bool lostData(const Command &command, int arg, std::string &answer);
    bool setLaser(const Command &command, int arg, std::string &answer);
    bool laser(const Command &command, int arg, std::string &answer);
    bool limits(const Command &command, int arg, std::string &answer);
    bool laserLimit(const Command &command, int arg, std::string &answer);
    bool slewLimit(const Command &command, int arg, std::string &answer);
    bool scanRun(const Command &command, int arg, std::string &answer);
    bool scanState(const Command &command, int arg, std::string &answer);
    bool scanFile(const Command &command, int arg, std::string &answer);
    bool scanControl(const Command &command, int arg, std::string &answer);

    Instrument &instrument_;
    Access access_;
    std::string token_;
    std::string peer_;
    bool authorized_ = false;
    int wrongTokens_ = 0;
    std::string reason_;
    control::SteadyTime now_{};

    LineReader input_;
    // The line being run: its text, where its next command starts, the
    // answers of its queries so far and its line end.
    std::optional<std::string> line_;
    std::size_t next_ = 0;
    std::string answers_;
    bool answered_ = false;
    bool crlf_ = false;
    std::optional<control::SteadyTime> waitingSince_;
    bool takenOver_ = false;
    // Since the last *OPC? answered: a set-point was taken, a connect asked.
    bool laserAsked_ = false;
    bool connectAsked_ = false;

    struct QueuedError
    {
        int code = 0;
        std::string text;
    };
    std::deque<QueuedError> errors_;

    // Compact: what DATA:READ? needs and no text.
    struct Stored
    {
        control::WallTime at;
        std::uint8_t channel = 0;
        double value = 0;
    };
    std::deque<Stored> readings_;
    std::uint64_t lost_ = 0;
    // The position this connection last sent each laser, tenths.
    std::array<std::optional<int>, 2> sent_;
};

} // namespace remote
