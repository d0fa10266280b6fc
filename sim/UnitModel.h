#pragma once

// The unit as seen from its serial line: bytes in, twelve-character replies
// out, with the fault switches that tests turn on. Pure logic; time is
// passed in, so it runs without a port.

#include "sim/Framer.h"
#include "sim/Physics.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::string_view Ready = "Ready to go!";
inline constexpr std::string_view Laser1Set = "Laser 1 set ";
inline constexpr std::string_view Laser2Set = "Laser 2 set ";
inline constexpr std::string_view Error = "ERROR Switch";
inline constexpr std::string_view NotReady = "Warming up.."; // the wrong answer to "#"
inline constexpr std::string_view SelfTest = "Self test OK"; // "ABff0001"
inline constexpr std::string_view Info = "Sim unit 1.0"; // "AB0C0001"

// A fault that hits the next `count` replies (for skip: frames), or every one.
struct Fault
{
    int count = 0;
    bool always = false;

    bool armed() const { return always || count > 0; }
    bool take()
    {
        if (always)
            return true;
        if (count <= 0)
            return false;
        --count;
        return true;
    }
};

struct Faults
{
    bool silent = false; // frames are still applied, nothing is answered
    bool badHello = false; // "#" is answered with NotReady
    Fault error; // the frame is refused: "ERROR Switch", nothing applied
    Fault nul; // one character of the reply becomes a NUL byte
    Fault drop; // one character of the reply is left out
    Fault skip; // like silent, for a count of frames (any frame, "#" too)
    int garbage = 0; // junk bytes sent ahead of every reply
    std::string glue; // bytes sent ahead of the next reply only
};

struct Exchange
{
    std::string received; // the frame, or the bytes that began a fault
    std::string reply; // bytes to send, faults applied; empty for none
};

class UnitModel
{
public:
    explicit UnitModel(std::uint64_t seed = 1, Millis frameTimeout = Framer::DefaultTimeout);

    // One exchange per frame these bytes complete.
    std::vector<Exchange> receive(std::string_view bytes, Millis now);
    // Exchanges for a partial command given up at `now`.
    std::vector<Exchange> expire(Millis now);
    std::optional<Millis> deadline() const { return framer_.deadline(); }

    // A burst of line noise: any byte values.
    std::string junk(int n);

    Faults faults;
    Physics &physics() { return physics_; }
    const Physics &physics() const { return physics_; }

private:
    std::vector<Exchange> answerAll(std::vector<Frame> frames);
    std::string answer(const Frame &frame);

    Framer framer_;
    Physics physics_;
    std::mt19937_64 rng_;
};

// The reply to a read of channel 3..8: four digits, a blank, the channel name.
std::string readingReply(int channel, int value);

} // namespace sim
