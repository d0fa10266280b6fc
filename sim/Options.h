#pragma once

// tamor-unit's command line: what it plays on, and the faults and timing it
// starts with.

#include "sim/Control.h"
#include "sim/UnitModel.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

struct Options
{
    std::string link; // a symlink to make to the pseudo-terminal
    std::string device; // a serial device instead of a pseudo-terminal
    std::optional<std::uint64_t> seed; // of the noise; random without it
    long unplugAfter = -1; // frames answered before the unplug; -1 for never
    bool verbose = false;
    bool timestamps = false; // the verbose log's lines start with the wall-clock time
    LineTiming timing;
    Faults faults;
};

// Nothing when the program runs; else its exit code, after the usage text
// (--help, on standard output) or a complaint on standard error.
std::optional<int> parseOptions(int argc, char **argv, Options &o);

} // namespace sim
