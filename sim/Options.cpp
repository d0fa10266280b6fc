/*
 * Reads the command line into an Options record. parseOptions() walks the arguments once, left to
 * right, and its value() and path() helpers take the argument after an option and step past it. An
 * empty result means the options were accepted; a number means stop, 0 after the help text and 2
 * after an error already reported on standard error. Options ahead of a bad one are stored by
 * then, so the record is complete only when the result is empty.
 */
#include "sim/Options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

// The ranges and names in this text are typed by hand, such as 1..60000 for MaxFloodMs, so they
// must be changed along with the constants and the parser.
constexpr const char *Usage = "Usage: tamor-unit [options]\n"
                              "Plays the two-laser tuning unit on a new pseudo-terminal (the default) or on a\n"
                              "serial device. The first line of output is the path a program opens.\n"
                              "\n"
                              "  --link PATH       make PATH a symlink to the pseudo-terminal; an existing\n"
                              "                    symlink is replaced, anything else is left alone\n"
                              "  --device PATH     play the unit on this serial device (19200 Bd 8N1, raw)\n"
                              "  --no-pacing       send replies at once instead of at 19200 Bd\n"
                              "  --delay MS        wait MS milliseconds before each answer\n"
                              "  --seed N          seed of the measurement noise\n"
                              "  --silent          take commands but answer nothing\n"
                              "  --bad-hello       answer \"#\" with \"Warming up..\"\n"
                              "  --error           answer every command with \"ERROR Switch\"\n"
                              "  --nul             put a NUL byte into every reply\n"
                              "  --drop            leave one byte out of every reply\n"
                              "  --garbage N       send N junk bytes ahead of every reply\n"
                              "  --unplug-after N  unplug once N frames (commands, \"#\", junk) are answered\n"
                              "  --verbose         log every command and answer on standard error\n"
                              "  --timestamps      with --verbose, start each line with the time the command's\n"
                              "                    last byte was taken, in ms since the epoch (CLOCK_REALTIME)\n"
                              "  --help            show this text\n"
                              "\n"
                              "Control commands on standard input, one a line, each answered \"ok ...\" or\n"
                              "\"bad ...\" on standard output (error/nul/drop without N hit the next reply,\n"
                              "skip the next command, which still acts but gets no answer):\n"
                              "  silent on|off, bad-hello on|off, error|nul|drop|skip [N|on|off], garbage N,\n"
                              "  burst N (junk now), flood MS (junk at the line rate for MS ms, 1..60000;\n"
                              "  answers due meanwhile are lost in it),\n"
                              "  delay MS, pacing on|off, unplug, quit\n"
                              "SIGINT and SIGTERM end it like quit.\n";

bool parseNumber(const char *s, long lo, long hi, long &out)
{
    char *end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old error left here
    // would refuse a good number.
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // end == s means there were no digits, and a byte other than the terminator at end means
    // trailing text, so "12x" fails.
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

std::optional<int> parseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Holds i by reference, so its ++i consumes the number. With "--delay" at 1 and "50" at 2,
        // i becomes 2 and the loop goes on at 3.
        auto value = [&](long lo, long hi, long &out) {
            if (i + 1 >= argc || !parseNumber(argv[i + 1], lo, hi, out)) {
                std::fprintf(stderr, "tamor-unit: %s needs a number %ld..%ld\n", a.c_str(), lo, hi);
                return false;
            }
            ++i;
            return true;
        };
        auto path = [&](std::string &out) {
            // An empty path is refused because the check after the loop takes an empty string as
            // "not given". Any other text is accepted, even one that looks like an option.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "tamor-unit: %s needs a path\n", a.c_str());
                return false;
            }
            out = argv[++i];
            return true;
        };
        long n = 0;
        // Ends the parse at once: options after it are not looked at, while a bad one before it
        // has already returned 2.
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == "--link") {
            if (!path(o.link))
                return 2;
        } else if (a == "--device") {
            if (!path(o.device))
                return 2;
        } else if (a == "--no-pacing") {
            o.timing.pacing = false;
        } else if (a == "--delay") {
            if (!value(0, MaxDelayMs, n))
                return 2;
            o.timing.delayMs = static_cast<int>(n);
        } else if (a == "--seed") {
            // The lower bound of 0 keeps negative numbers out, so the cast to unsigned cannot
            // wrap.
            if (!value(0, std::numeric_limits<long>::max(), n))
                return 2;
            o.seed = static_cast<std::uint64_t>(n);
        } else if (a == "--silent") {
            o.faults.silent = true;
        } else if (a == "--bad-hello") {
            o.faults.badHello = true;
        } else if (a == "--error") {
            // Sets the standing flag, so the fault lasts from the start, unlike the bare control
            // command, which sets a count of one.
            o.faults.error.always = true;
        } else if (a == "--nul") {
            o.faults.nul.always = true;
        } else if (a == "--drop") {
            o.faults.drop.always = true;
        } else if (a == "--garbage") {
            if (!value(0, MaxBurst, n))
                return 2;
            o.faults.garbage = static_cast<int>(n);
        } else if (a == "--unplug-after") {
            // Stored without a detour through n, since value() leaves its output alone when it
            // refuses the number.
            if (!value(1, std::numeric_limits<int>::max(), o.unplugAfter))
                return 2;
        } else if (a == "--verbose" || a == "-v") {
            o.verbose = true;
        } else if (a == "--timestamps") {
            o.timestamps = true;
        } else {
            std::fprintf(stderr, "tamor-unit: unknown option %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    // Checked after the loop so that the order of the two options does not matter.
    if (!o.link.empty() && !o.device.empty()) {
        std::fputs("tamor-unit: --link goes with a pseudo-terminal, not with --device\n", stderr);
        return 2;
    }
    return std::nullopt;
}

} // namespace sim
