#pragma once

// The measured channels, one row each in polling order, and the polling
// cycle that reads them. Whatever counts, names, converts, shows, records or
// plots a channel takes it from this table.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

// One measured channel. A reading r is shown as r multiplied by the factors
// from left to right, in double, in the order listed.
struct Channel
{
    std::string_view name; // PDL
    std::string_view readCommand; // "AB030000"
    std::int32_t pollState; // channel digit of the read command, 3 in the first row
    std::string_view gauge; // name of its display on the main window
    std::string_view label; // ChannelLabel of a manual read, "PDL "
    std::int32_t radioIndex; // item of the channel radio group
    std::string_view radioCaption; // "2 PDL": one less than the channel digit
    std::int32_t factorCount;
    std::array<double, 4> factors;
    std::int32_t decimals; // digits its display shows after the point
    // Of the value shown, UTF-8: "µW" for a photodiode, "mA" for a current.
    std::string_view unit;
    // The caption above its display on the main window, as the layout has it
    // (the displays do not stand in table order). Two are wrong: ILD2's
    // names a photodiode, ILD1's the other laser. The name and the unit
    // are what the value is.
    std::string_view caption;
    // Its line in the trend, 0xRRGGBB; the colours are told apart by hue and
    // lightness, also on a grey print.
    std::uint32_t trendColour;
};

// Every channel's display shows values in this range; a value outside it
// shows as the nearest end.
inline constexpr double DisplayMinimum = 0;
inline constexpr double DisplayMaximum = 4095;

// In polling order.
inline constexpr std::array Channels{
    Channel{"PDL",
            "AB030000",
            3,
            "ILSegGaPDL",
            "PDL ",
            0,
            "2 PDL",
            4,
            {0.001, 1.0 / 8200, 1000, 708.68},
            3,
            "µW",
            "Fotodioda LD1 [uW]",
            0x1f77b4},
    Channel{
        "PDH", "AB040000", 4, "ILSegGaPDH", "PDH ", 1, "3 PDH", 1, {0.3976125}, 2, "µW", "Fotodioda H [uW]", 0xff7f0e},
    Channel{"ILD2", "AB050000", 5, "ILSegGaILD2", "ILD2 ", 2, "4 ILD2", 0, {}, 2, "mA", "Fotodioda L [uW]", 0x2ca02c},
    Channel{"PLD2", "AB060000", 6, "ILSegGaPLD2", "PLD2 ", 3, "5 PLD2", 0, {}, 1, "µW", "Fotodioda LD2", 0xd62728},
    Channel{"ILD1", "AB070000", 7, "ILSegGaILD1", "ILD1 ", 4, "6 ILD1", 0, {}, 1, "mA", "Proud LD2 [mA]", 0x9467bd},
    Channel{"PLD1",
            "AB080000",
            8,
            "ILSegGaPLD1",
            "PLD1 ",
            5,
            "7 PLD1",
            3,
            {0.001, 1.0 / 93.516, 1000},
            3,
            "mA",
            "Proud LD1 [mA]",
            0x8c564b},
};

// The rows are polled one after the other by their digit, and a manual read
// of radio item i reads digit FirstPollState + i.
inline constexpr std::int32_t FirstPollState = 3;
inline constexpr std::int32_t LastPollState = FirstPollState + std::int32_t(Channels.size()) - 1;

static_assert(
    [] {
        for (std::size_t i = 0; i < Channels.size(); ++i)
            if (Channels[i].pollState != FirstPollState + std::int32_t(i) || Channels[i].radioIndex != std::int32_t(i))
                return false;
        return true;
    }(),
    "rows in digit order from FirstPollState, radio items in row order");

// The polling timer: a tick every PollIntervalMs while polling is on.
inline constexpr int PollIntervalMs = 25;
// The handshake timer: its judgement this long after a connect.
inline constexpr int HandshakeWaitMs = 1500;
// How long one tick waits for its answer, all its waits together: ample for
// a prompt unit on a loaded machine, and all that a silent unit costs per
// channel. A set-point asked for during a tick waits at most this long.
inline constexpr int TickAnswerLimitMs = 250;

// A channel without a reading for this long is stale: its display dims and
// its trend line breaks. Two polling cycles when every tick waits out its
// bound.
inline constexpr std::chrono::milliseconds StaleAfter{2 * std::int64_t(Channels.size())
                                                      * (PollIntervalMs + TickAnswerLimitMs)};
