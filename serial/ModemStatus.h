#pragma once

// The link events of one completed modem-status wait.

#include <cstdint>

// Fills events with the link events for the event mask of a completed wait
// and the modem status read after it, ring first; returns how many (0 to 2).
int modemStatusEvents(std::uint32_t mask, std::uint32_t modemStatus, std::int32_t events[2]);
