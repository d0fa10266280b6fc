#pragma once

// Keeps a stream of failures of one kind from trapping the operator in
// message boxes. One box at a time; once it is dismissed, failures of the
// same kind within ReportQuietMs are only counted, and the next box opens
// for the first failure after that.

#include <chrono>
#include <cstdint>
#include <optional>

// Long enough to reach Disconect between two boxes of a unit that fails on
// every reply, short enough that a fault that comes back is reported again.
inline constexpr int ReportQuietMs = 10000;

class ReportGate
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ReportGate(std::chrono::milliseconds quiet = std::chrono::milliseconds(ReportQuietMs))
        : quiet_(quiet)
    { }

    // A failure at now. True: open the box now, then call dismissed() when
    // it is closed. False: it was counted.
    bool failure(Clock::time_point now)
    {
        if (open_ || (dismissedAt_ && now - *dismissedAt_ < quiet_)) {
            ++held_;
            return false;
        }
        open_ = true;
        held_ = 0;
        return true;
    }
    void dismissed(Clock::time_point now)
    {
        open_ = false;
        dismissedAt_ = now;
    }

    // A new start (a connection): what was counted is forgotten.
    void forgetHeld() { held_ = 0; }

    // Failures counted since the last box opened.
    std::uint64_t held() const { return held_; }

private:
    std::chrono::milliseconds quiet_;
    bool open_ = false;
    std::optional<Clock::time_point> dismissedAt_;
    std::uint64_t held_ = 0;
};
