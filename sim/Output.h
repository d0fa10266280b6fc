#pragma once

// Bytes on their way out to the line, each with the time it may go. Paced,
// each character is due one character time at 19200 Bd after the one before
// it, on absolute deadlines, so late wake-ups do not add up. Line noise
// (floods) drowns any answer due while it lasts. Times are nanoseconds on the
// monotonic clock.

#include "sim/UnitModel.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace sim {

// One character at 19200 Bd: start bit, eight data bits, stop bit.
inline constexpr std::int64_t CharNs = 10 * 1'000'000'000LL / 19200;

class Output
{
public:
    // The noise of floods comes from `noise`.
    explicit Output(UnitModel &noise)
        : noise_(noise)
    { }

    // Queues bytes to go from `start` on, after what is queued; false when
    // they would go while noise is on the line, and are lost in it.
    bool add(std::string bytes, std::int64_t start, bool paced);
    // Line noise for `ms` at the line rate from `start` on. Unpaced, the
    // same count at once, up to a limit: beyond what a terminal buffers it
    // only holds back replies.
    void flood(int ms, std::int64_t start, bool paced);

    // Drops everything queued, noise too.
    void clear();
    bool empty() const { return runs_.empty(); }
    // When the next byte is due, if any is queued.
    std::optional<std::int64_t> nextDue() const;

    // Writes what is due by `now` to `fd`; false when the line failed.
    // `blocked` tells whether the line took less than was due.
    bool flush(int fd, std::int64_t now, bool &blocked);

private:
    // Kept as runs, not bytes, and noise is made only as it goes out, so a
    // long flood costs no memory.
    struct Run
    {
        std::string bytes; // a reply; empty for noise
        std::int64_t count = 0;
        std::int64_t sent = 0;
        std::int64_t base = 0; // paced, byte i is due at base + (i + 1) character times; else all at base
        bool paced = false;
        bool noise = false;
    };

    void addRun(std::string bytes, std::int64_t count, std::int64_t start, bool paced);
    static std::int64_t dueAt(const Run &r, std::int64_t i);
    static std::int64_t dueCount(const Run &r, std::int64_t now);
    void consume(std::int64_t n);

    UnitModel &noise_;
    std::deque<Run> runs_;
    std::int64_t lastDue_ = 0;
    std::int64_t noiseUntil_ = 0; // until when noise is going out; 0 for none
};

} // namespace sim
