#pragma once

// What the unit says, as the session learns it: the seam for recording,
// plotting and remote use. Listeners are called on the UI thread, in the
// order things happened, from inside the session's handling; a listener must
// return promptly and may not call back into the session, except to remove
// itself (or another listener). The texts a listener gets are valid only
// during the call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace control {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A polling tick's reading, as its display shows it.
struct Reading
{
    std::size_t channel = 0; // row of the channel table
    std::string_view command; // the read command the tick sent
    std::string_view reply; // the unit's reply that answered it
    double value = 0; // after the channel's factors and the display's range
    // When the reply's last byte came in from the port.
    SteadyTime received;
    WallTime receivedWall;
};

// A set-point command the link accepted.
struct SetPoint
{
    int laser = 1; // 1 or 2
    int position = 0; // 0..100: the whole percent nearest to tenths
    int tenths = 0; // 0..1000, what the command carries
    SteadyTime sent;
    WallTime sentWall;
};

// Why a polling tick ended without a reading.
enum class Miss {
    Deadline, // no answer within the tick's bound
    LinkLost, // the link closed while the tick waited
    SendRefused, // the link did not take the read command
    NotANumber, // the answer's reading is not an integer
    Glued, // the answer came glued to other bytes: damaged, no reading
};

struct MissedTick
{
    std::size_t channel = 0;
    Miss why = Miss::Deadline;
    SteadyTime at;
};

enum class LinkState {
    Opened, // the worker of this connect has the port open
    HandshakePassed, // the unit answered the start request in time
    HandshakeFailed,
    ClosedByOperator, // Disconect, the close query, or a connect that replaced it
    ClosedByFailure, // the port went away or failed under the worker
};

class Listener
{
public:
    virtual ~Listener() = default;
    virtual void reading(const Reading &) { }
    virtual void setPointSent(const SetPoint &) { }
    // The unit confirmed a set-point of laser 1 or 2 ("Laser 1 set ").
    virtual void setPointConfirmed(int /*laser*/, SteadyTime) { }
    virtual void tickMissed(const MissedTick &) { }
    virtual void linkChanged(LinkState, SteadyTime) { }
};

} // namespace control
