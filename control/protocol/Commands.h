#pragma once

// The unit's command set: every text the program sends and how the variable
// ones are built, the replies it recognises, the channels' read commands
// (from the channel table, Channels.h), and how a reading becomes the value
// its channel's display shows. Plain data and free functions; UnitSession
// sends them.
//
// A command goes to sendBytes as its characters, one byte each, with its
// length; nothing is added. Built commands are "AB0" and the decimal text of
// a 32-bit signed code; the arithmetic wraps like the unit's own 32-bit
// integers, and no range is checked, so an odd value gives an odd text of
// its own length (SET with -1 gives the seven bytes "AB09990").

#include "control/protocol/Channels.h"
#include "control/protocol/LinkTexts.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Fixed commands.
inline constexpr std::string_view StartRequest = "#"; // at connect
inline constexpr std::string_view StopCommand = "AB120001"; // at disconnect
inline constexpr std::string_view ServiceCommand = "ABff0001"; // "Send"
inline constexpr std::string_view InfoCommand = "AB0C0001"; // "Info"

// Replies of the unit; each is ReplyLength characters, blanks included.
inline constexpr std::string_view ReplyReady = "Ready to go!";
inline constexpr std::string_view ReplyLaser1Set = "Laser 1 set ";
inline constexpr std::string_view ReplyLaser2Set = "Laser 2 set ";
inline constexpr std::string_view ReplyError = "ERROR Switch";

// The message box of the reply check.
inline constexpr std::string_view BadCommandMessage = "Bad comand!";
inline constexpr std::string_view WarningCaption = "WARNING";

// The unit's error answer: exact, case-sensitive, whole text.
bool isErrorReply(std::string_view line);

// A laser's set-point is a position in percent, the sliders' scale. The
// command carries tenths of a percent, the unit's resolution; the sliders
// move in whole percents.
inline constexpr std::int32_t SetPointMinimum = 0;
inline constexpr std::int32_t SetPointMaximum = 100;
inline constexpr std::int32_t TenthsPerPercent = 10;
inline constexpr std::int32_t SetPointMaximumTenths = SetPointMaximum * TenthsPerPercent;

// Set-point of laser 1 or 2 at position 0..100:
// "AB0" + decimal of 10000 × laser + 10 × position ("AB010370" for 1, 37).
std::string setPointCommand(std::int32_t laser, std::int32_t position);
// The same in tenths of a percent, 0..1000: "AB010405" for 1, 405.
std::string setPointCommandTenths(std::int32_t laser, std::int32_t tenths);
// The whole percent nearest to a position in tenths (halves up).
constexpr std::int32_t nearestPercent(std::int32_t tenths)
{
    return (tenths + TenthsPerPercent / 2) / TenthsPerPercent;
}

// SET: "AB0" + decimal of 10 × StrToInt(text) + 10000. Throws EConvertError
// ("'<text>' is not a valid integer value") before anything is built.
std::string setCommandFromEdit(std::string_view text);

// The channel polled at pollState; null outside FirstPollState..LastPollState.
const Channel *channelForPollState(std::int32_t pollState);
// Its read command; empty outside that range.
std::string_view readCommand(std::int32_t pollState);
// The state after a tick: one more, and FirstPollState again after
// LastPollState.
std::int32_t nextPollState(std::int32_t pollState);

// Manual READ: the code of a radio item is 30000 + 10000 × index (wrapping),
// and its command "AB0" + the code's decimal.
std::int32_t manualReadCode(std::int32_t radioIndex);
std::string manualReadCommand(std::int32_t code);
// The channel a code reads (30000 PDL, 40000 PDH, ...); null for any other
// code, which leaves ChannelLabel as it was.
const Channel *channelForReadCode(std::int32_t code);

// The texts a polling tick waits out, one wait each, in this order.
inline constexpr std::array<std::string_view, 6> PollWaitTexts{ReplyReady,   LineDataSent,   ReplyLaser1Set,
                                                               LineDataSent, ReplyLaser2Set, LineDataSent};

// A reading is the first four characters of a line (all of it when shorter).
std::string readingText(std::string_view line);
// Its integer, read as the unit writes it: leading blanks (space, tab), at
// most one "+" or "-", then decimal digits to the end. Never hexadecimal
// ("$10", "x1F", "0x1F" are refused), unlike StrToInt. Throws EConvertError
// ("'<reading>' is not a valid integer value") for anything else.
std::int32_t readingValue(std::string_view reading);
// readingValue without the throw: false, and value left alone, when it throws.
bool tryReadingValue(std::string_view reading, std::int32_t &value);
// The value given to the channel's display.
double channelValue(const Channel &channel, std::int32_t reading);
// The value the display then shows: channelValue within its range.
double shownValue(const Channel &channel, std::int32_t reading);
