/*
 * Builds the "AB0…" command texts and turns replies back into numbers. Set points and manual reads
 * are computed as one decimal code whose ten-thousands digit selects the laser or channel, while
 * polled reads take their text straight from the Channels table. A reply goes through readingText,
 * then readingValue or tryReadingValue, and shownValue scales the result for display. The
 * functions keep no state.
 */
#include "control/protocol/Commands.h"

#include "base/IntText.h"

#include <algorithm>
#include <cstdint>

namespace {

// The codes are 32-bit signed integers whose arithmetic wraps; unsigned
// arithmetic gives the same bits without undefined behaviour.
std::int32_t wrap(std::uint32_t bits)
{
    return static_cast<std::int32_t>(bits);
}

std::uint32_t bits(std::int32_t value)
{
    return static_cast<std::uint32_t>(value);
}

std::string codeCommand(std::int32_t code)
{
    return "AB0" + IntToStr(code);
}

} // namespace

bool isErrorReply(std::string_view line)
{
    return line == ReplyError;
}

// Laser 1 at position 250 gives 10000 + 2500, so "AB012500". A position of 1000 or more carries
// into the laser digit.
std::string setPointCommand(std::int32_t laser, std::int32_t position)
{
    return codeCommand(wrap(10000u * bits(laser) + 10u * bits(position)));
}

std::string setPointCommandTenths(std::int32_t laser, std::int32_t tenths)
{
    return codeCommand(wrap(10000u * bits(laser) + bits(tenths)));
}

std::string setCommandFromEdit(std::string_view text)
{
    const std::int32_t v = StrToInt(text);
    return codeCommand(wrap(10u * bits(v) + 10000u));
}

const Channel *channelForPollState(std::int32_t pollState)
{
    for (const Channel &channel : Channels) {
        if (channel.pollState == pollState)
            return &channel;
    }
    return nullptr;
}

std::string_view readCommand(std::int32_t pollState)
{
    const Channel *channel = channelForPollState(pollState);
    return channel ? channel->readCommand : std::string_view();
}

// Digit 8, the last row, wraps to 3; a value outside the cycle is just incremented, so 0 gives 1.
std::int32_t nextPollState(std::int32_t pollState)
{
    const std::int32_t next = wrap(bits(pollState) + 1u);
    return next == LastPollState + 1 ? FirstPollState : next;
}

// Radio item 2 gives 50000, the number in ILD2's "AB050000".
std::int32_t manualReadCode(std::int32_t radioIndex)
{
    return wrap(bits(radioIndex) * 10000u + 30000u);
}

std::string manualReadCommand(std::int32_t code)
{
    return codeCommand(code);
}

const Channel *channelForReadCode(std::int32_t code)
{
    for (const Channel &channel : Channels) {
        if (manualReadCode(channel.radioIndex) == code)
            return &channel;
    }
    return nullptr;
}

std::string readingText(std::string_view line)
{
    return std::string(line.substr(0, 4));
}

// Accepts leading blanks and one sign, then digits only, so a trailing space fails. `value` is
// written only on success.
bool tryReadingValue(std::string_view reading, std::int32_t &value)
{
    std::size_t i = 0;
    while (i < reading.size() && (reading[i] == ' ' || reading[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < reading.size() && (reading[i] == '+' || reading[i] == '-'))
        negative = reading[i++] == '-';
    if (i == reading.size())
        return false;
    std::int64_t magnitude = 0;
    for (; i < reading.size(); ++i) {
        if (reading[i] < '0' || reading[i] > '9')
            return false;
        magnitude = magnitude * 10 + (reading[i] - '0');
        // Lets 2147483648 through for the negative minimum, and stops long digit runs before the
        // 64-bit sum can overflow.
        if (magnitude > std::int64_t(INT32_MAX) + 1)
            return false;
    }
    if (!negative && magnitude > INT32_MAX)
        return false;
    value = std::int32_t(negative ? -magnitude : magnitude);
    return true;
}

std::int32_t readingValue(std::string_view reading)
{
    std::int32_t value = 0;
    if (!tryReadingValue(reading, value))
        throw EConvertError(reading);
    return value;
}

// A channel with no factors returns the raw reading; PDH turns 1000 into 397.6125.
double channelValue(const Channel &channel, std::int32_t reading)
{
    double value = reading;
    for (std::int32_t i = 0; i < channel.factorCount; ++i)
        value *= channel.factors[std::size_t(i)];
    return value;
}

double shownValue(const Channel &channel, std::int32_t reading)
{
    return std::clamp(channelValue(channel, reading), DisplayMinimum, DisplayMaximum);
}
