/*
 * Appends numbers and timestamps to the caller's string, leaving what it already holds. Integers
 * and fixed-point values are converted in a stack buffer, and a timestamp is joined from
 * zero-padded integers.
 */
#include "base/TextFormat.h"

#include <charconv>
#include <ctime>

namespace base {

void appendInteger(std::string &out, long long value, int width)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto n = end - digits; n < width; ++n)
        out += '0';
    out.append(digits, end);
}

// std::to_chars ignores the locale: the point stays '.' under a German one.
void appendFixed(std::string &out, double value, int decimals)
{
    // Room for the widest fixed double, 309 digits before the point.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // With so many decimals that the text does not fit the buffer, nothing is appended.
    if (ec == std::errc())
        out.append(text, end);
}

void appendLocalTime(std::string &out, std::chrono::system_clock::time_point time, bool milliseconds)
{
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, so the remainder below stays within 0 to 999
    // ms.
    const auto whole = floor<seconds>(time);
    const std::time_t t = system_clock::to_time_t(whole);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return;
    appendInteger(out, local.tm_year + 1900LL, 4);
    out += '-';
    appendInteger(out, local.tm_mon + 1, 2);
    out += '-';
    appendInteger(out, local.tm_mday, 2);
    out += 'T';
    appendInteger(out, local.tm_hour, 2);
    out += ':';
    appendInteger(out, local.tm_min, 2);
    out += ':';
    appendInteger(out, local.tm_sec, 2);
    if (milliseconds) {
        out += '.';
        appendInteger(out, duration_cast<std::chrono::milliseconds>(time - whole).count(), 3);
    }
    // Minutes east of UTC. The sign is written once and then removed: -12600 s is -210 minutes and
    // gives -03:30.
    long offset = local.tm_gmtoff / 60;
    out += offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    appendInteger(out, offset / 60, 2);
    out += ':';
    appendInteger(out, offset % 60, 2);
}

} // namespace base
