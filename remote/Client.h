#pragma once

// One connection of the remote interface: its bytes in, its answers out, its
// own error queue, its rights and its queue of readings for DATA:READ?.
// Knows no socket: the server hands it what arrived and sends what it
// answers. Lines of text, SCPI style (docs/remote.md).
//
// Bounded whatever the client does: a line longer than MaxLineBytes, bytes
// that are not text, or input piling up behind a waiting *OPC? cut the
// connection off with a reason; the reading queue keeps the newest
// ReadingQueueSize and counts the rest as lost.

#include "control/UnitStream.h"
#include "remote/Instrument.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace remote {

inline constexpr std::size_t MaxLineBytes = 64 * 1024;
inline constexpr std::size_t ReadingQueueSize = 16384;
inline constexpr std::size_t ErrorQueueSize = 32;

enum class Access {
    Loopback, // queries free, changes after SYST:AUTH
    Network, // every command after SYST:AUTH
};

class Client
{
public:
    Client(Instrument &instrument, Access access, std::string token, std::string peer);

    // What arrived. Answers, each ending with the line end its command came
    // with, are appended to out. Answers false once the client is to be cut
    // off; reason() says why.
    bool receive(std::string_view bytes, std::string &out);
    // The program's state changed (a confirmation, the link, a ramp's end):
    // a waiting *OPC? may answer now, and the commands after it run.
    bool resume(std::string &out);
    // Waits for the unit (a *OPC?), and since when.
    bool waiting() const;
    const std::string &reason() const;
    const std::string &peer() const;

    // A reading for DATA:READ?.
    void reading(const control::Reading &reading);
    ...
};

} // namespace remote
