#pragma once

// The notes the session gives lines of the communication log: what a "Data
// sent !" stands for, and what a reply became. Texts for people, never read
// back by the program.

#include "control/protocol/Channels.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace control {

// The block as written and what it asks: "AB010400 (laser 1, 40.0 %)",
// "AB030000 (read PDL)", "# (start request)"; the block alone when it is
// none of the unit's commands.
std::string commandNote(std::string_view block);
// A reading as the channel's display shows it, in the channel's unit:
// "PDL 708.680 µW".
std::string readingNote(const Channel &channel, std::int32_t reading);

} // namespace control
