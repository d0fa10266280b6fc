/*
 * Puts log blocks and raw readings into words, keeping no state between calls. A block is compared
 * whole with the fixed commands, then with each channel's read command, and only then taken apart
 * as a set-point; the first match ends the search. A reading goes through the channel's own
 * scaling and decimals.
 */
#include "control/LogNotes.h"

#include "base/TextFormat.h"
#include "control/protocol/Commands.h"

#include <charconv>

namespace control {

namespace {

// What a fixed command asks, in the words of the window's buttons.
struct FixedCommand
{
    std::string_view text;
    std::string_view meaning;
};

constexpr FixedCommand FixedCommands[] = {
    {StartRequest, "start request"},
    {StopCommand, "stop"},
    {ServiceCommand, "Send"},
    {InfoCommand, "Info"},
};

// The code of a built command, "AB0" and a decimal; false for anything else.
bool builtCode(std::string_view block, std::int32_t &code)
{
    if (!block.starts_with("AB0") || block.size() == 3)
        return false;
    const char *first = block.data() + 3;
    const char *last = block.data() + block.size();
    const auto [end, ec] = std::from_chars(first, last, code);
    // Trailing characters or a number too large for 32 bits fail here; code may already be written
    // by then, so it counts only on true.
    return ec == std::errc() && end == last;
}

} // namespace

std::string commandNote(std::string_view block)
{
    std::string note(block);
    auto says = [&](std::string_view what) {
        note += " (";
        note += what;
        note += ')';
    };
    for (const FixedCommand &c : FixedCommands) {
        if (block == c.text) {
            says(c.meaning);
            return note;
        }
    }
    for (const Channel &c : Channels) {
        if (block == c.readCommand) {
            says("read " + std::string(c.name));
            return note;
        }
    }
    std::int32_t code = 0;
    // Below 10000 there is no laser digit; negative numbers, which from_chars accepts, end here
    // too.
    if (!builtCode(block, code) || code < 10000)
        return note;
    const std::int32_t laser = code / 10000;
    const std::int32_t tenths = code % 10000;
    // AB010400 gives 10400: laser 1, tenths 400. Rebuilding the command turns away other spellings
    // of the same number, such as AB0010400.
    if ((laser == 1 || laser == 2) && tenths <= SetPointMaximumTenths
        && block == setPointCommandTenths(laser, tenths)) {
        std::string what = "laser " + std::to_string(laser) + ", ";
        base::appendInteger(what, tenths / TenthsPerPercent);
        what += '.';
        base::appendInteger(what, tenths % TenthsPerPercent);
        what += " %";
        says(what);
    }
    return note;
}

std::string readingNote(const Channel &channel, std::int32_t reading)
{
    std::string note(channel.name);
    note += ' ';
    base::appendFixed(note, shownValue(channel, reading), channel.decimals);
    note += ' ';
    note += channel.unit;
    return note;
}

} // namespace control
