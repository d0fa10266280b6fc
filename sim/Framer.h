#pragma once

// Framing of the bytes the unit receives. Commands come without terminators:
// "#" alone is a frame, and "A" starts a frame of eight bytes that must begin
// "AB". Bytes that fit no frame are one fault per burst, not one per byte.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using Millis = std::int64_t; // milliseconds on a monotonic clock

struct Command
{
    enum Op { Hello, SetLaser, Read, Stop, SelfTest, Info };
    Op op = Hello;
    int index = 0; // laser 1 or 2 for SetLaser, channel digit 3..8 for Read
    int arg = 0; // the four-digit argument
};

// The command an eight-byte frame holds, or nothing when the unit cannot
// parse it.
std::optional<Command> parseCommand(std::string_view frame);

struct Frame
{
    std::optional<Command> command; // empty: bytes the unit cannot use
    std::string bytes; // the frame, or the bytes that began the fault
};

class Framer
{
public:
    // A partial command with no further byte for this long is given up.
    static constexpr Millis DefaultTimeout = 500;

    explicit Framer(Millis timeout = DefaultTimeout)
        : timeout_(timeout)
    { }

    // Frames completed by these bytes, in order of arrival.
    std::vector<Frame> push(std::string_view bytes, Millis now);
    // Gives up a partial command whose time is out.
    std::vector<Frame> expire(Millis now);
    // When the partial command in hand times out, if there is one.
    std::optional<Millis> deadline() const;
    const std::string &partial() const { return partial_; }

private:
    void feed(char c, std::vector<Frame> &out);
    void junk(std::string bytes, std::vector<Frame> &out);
    void rescan(std::string_view tail, std::vector<Frame> &out);

    Millis timeout_;
    Millis lastByte_ = 0;
    std::string partial_;
    bool inJunk_ = false; // the current burst of unusable bytes is already reported
};

} // namespace sim
