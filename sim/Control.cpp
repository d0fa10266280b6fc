/*
 * Turns one line of text into changes to the simulator's settings. control() splits the line into
 * words, checks the arguments and writes faults and timing straight into the caller's objects,
 * while things to do now, such as a burst or an unplug, go back in the result for the caller to
 * carry out. A refused command leaves the settings as they were, because number() and onOff()
 * write their output only on success.
 */
#include "sim/Control.h"

#include <charconv>
#include <vector>

namespace sim {

namespace {

// The views point into s, so they are good only as long as its text is.
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r')
            ++j;
        // Trailing blanks end the inner loops with j equal to i; no empty word is added for them.
        if (j > i)
            w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

bool number(std::string_view s, int lo, int hi, int &out)
{
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses trailing text: "12x" stops at the x and fails.
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool onOff(std::string_view s, bool &out)
{
    if (s == "on")
        out = true;
    else if (s == "off")
        out = false;
    else
        return false;
    return true;
}

} // namespace

ControlResult control(std::string_view line, UnitModel &unit, LineTiming &timing)
{
    ControlResult r;
    const auto w = words(line);
    if (w.empty())
        return r;

    // The text to glue is the rest of the line as it stands, blanks included.
    if (w[0] == "glue") {
        // Only blanks can come before the first word, so the first "glue" found is the command
        // itself.
        std::string_view text = line.substr(line.find("glue") + 4);
        if (text.ends_with('\r'))
            text.remove_suffix(1);
        // The size still counts the separating blank, so 2 to 65 here means 1 to 64 bytes of text.
        if (!text.starts_with(' ') || text.size() < 2 || text.size() > MaxGlue + 1) {
            r.ack = "bad glue: expected the text to glue, 1..64 bytes after one blank";
            return r;
        }
        text.remove_prefix(1);
        unit.faults.glue = text;
        r.ack = "ok glue " + std::string(text);
        return r;
    }

    // Rebuilt from the words, so the answer has single blanks and no carriage return.
    std::string text(w[0]);
    for (std::size_t i = 1; i < w.size(); ++i)
        (text += ' ') += w[i];
    auto bad = [&](const char *why) {
        r.action = ControlResult::None;
        r.ack = "bad " + text + ": " + why;
        return r;
    };
    r.ack = "ok " + text;

    const std::string_view cmd = w[0];
    const std::size_t args = w.size() - 1;
    Faults &f = unit.faults;

    if (cmd == "silent" || cmd == "bad-hello") {
        bool on = false;
        if (args != 1 || !onOff(w[1], on))
            return bad("expected on or off");
        (cmd == "silent" ? f.silent : f.badHello) = on;
    } else if (cmd == "error" || cmd == "nul" || cmd == "drop" || cmd == "skip") {
        Fault &fault = cmd == "error" ? f.error : cmd == "nul" ? f.nul : cmd == "drop" ? f.drop : f.skip;
        // "error" alone gives {1, false}, "error 3" gives {3, false} and "error on" gives {0,
        // true}. The whole record is replaced, so "error off" also drops a count still pending.
        Fault next{1, false};
        bool on = false;
        if (args > 1)
            return bad("expected a count, on or off");
        if (args == 1) {
            if (onOff(w[1], on))
                next = Fault{0, on};
            else if (!number(w[1], 1, 1000000, next.count))
                return bad("expected a count, on or off");
        }
        fault = next;
    } else if (cmd == "garbage") {
        if (args != 1 || !number(w[1], 0, MaxBurst, f.garbage))
            return bad("expected a byte count 0..4096");
    } else if (cmd == "burst") {
        if (args != 1 || !number(w[1], 1, MaxBurst, r.burst))
            return bad("expected a byte count 1..4096");
        r.action = ControlResult::Burst;
    } else if (cmd == "flood") {
        if (args != 1 || !number(w[1], 1, MaxFloodMs, r.floodMs))
            return bad("expected milliseconds 1..60000");
        r.action = ControlResult::Flood;
    } else if (cmd == "delay") {
        if (args != 1 || !number(w[1], 0, MaxDelayMs, timing.delayMs))
            return bad("expected milliseconds 0..60000");
    } else if (cmd == "pacing") {
        if (args != 1 || !onOff(w[1], timing.pacing))
            return bad("expected on or off");
    } else if (cmd == "unplug" || cmd == "quit") {
        if (args != 0)
            return bad("takes no argument");
        r.action = cmd == "unplug" ? ControlResult::Unplug : ControlResult::Quit;
    } else if (cmd == "help") {
        r.ack = std::string("ok commands: ") + ControlHelp;
    } else {
        return bad("unknown command");
    }
    return r;
}

} // namespace sim
