#pragma once

// The benchmarks' wait on the program's message loop: HandleMessage until a
// condition holds or a deadline has passed. The deadline is looked at after
// every message, and one precise wake-up is due at it, armed again should it
// come before: a coarse timer may fire early, and a loop that then slept on
// with nothing due would make a phase longer by whatever the next timer of
// the program is away. No other timer of the bench wakes the loop, so a wait
// the program leaves unended shows in the figures as a stall.

#include "app/Application.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace bench {

template <class Condition>
void runUntil(std::chrono::steady_clock::time_point deadline, Condition condition)
{
    using Clock = std::chrono::steady_clock;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!condition()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return;
        if (!wake.isActive()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wake.start(int(std::max<std::int64_t>(1, left)));
        }
        Application->HandleMessage();
    }
}

template <class Condition>
void runFor(double ms, Condition condition)
{
    const auto span =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms));
    runUntil(std::chrono::steady_clock::now() + span, condition);
}

inline void runFor(double ms)
{
    runFor(ms, [] { return false; });
}

} // namespace bench
