#pragma once

// Numbers and times as the program writes them to files and to clients:
// locale-free, '.' as the decimal point.

#include <chrono>
#include <string>

namespace base {

// Decimal, zero-padded on the left to at least width digits.
void appendInteger(std::string &out, long long value, int width = 0);
// Fixed notation with the given digits after the point.
void appendFixed(std::string &out, double value, int decimals);
// Local time, ISO 8601 with the UTC offset: 2026-12-22T12:34:56.789+01:00
// (without ".789" unless milliseconds).
void appendLocalTime(std::string &out, std::chrono::system_clock::time_point time, bool milliseconds);

} // namespace base
