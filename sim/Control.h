#pragma once

// The simulator's control channel: one command per line on standard input,
// so a test can switch faults on in the middle of a session. Every
// non-empty line is answered with one line, "ok ..." or "bad ...".

#include "sim/UnitModel.h"

#include <string>
#include <string_view>

namespace sim {

struct LineTiming
{
    int delayMs = 0; // answer delay after the last byte of a command
    bool pacing = true; // characters at the 19200 Bd line rate
};

struct ControlResult
{
    enum Action { None, Burst, Flood, Unplug, Quit };
    Action action = None;
    int burst = 0; // junk bytes to send now, for Burst
    int floodMs = 0; // how long the line noise lasts, for Flood
    std::string ack; // the answer line; empty for an empty command
};

inline constexpr int MaxBurst = 4096;
inline constexpr std::size_t MaxGlue = 64;
inline constexpr int MaxDelayMs = 60000;
inline constexpr int MaxFloodMs = 60000;

ControlResult control(std::string_view line, UnitModel &unit, LineTiming &timing);

inline constexpr const char *ControlHelp =
    "silent on|off, bad-hello on|off, error|nul|drop|skip [N|on|off], garbage N, glue TEXT, burst N, "
    "flood MS, delay MS, pacing on|off, unplug, quit";

} // namespace sim
