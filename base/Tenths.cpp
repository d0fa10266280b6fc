/*
 * Reads decimal text into an integer count of tenths without using floating point. The text
 * becomes a string of significant digits and a power of ten, so 40.50 is 4050 at -2. That power is
 * raised by one to count in tenths, and trailing zeros are dropped until it is no longer negative.
 * The caller's tenths is written only when the result is Valid.
 */
#include "base/Tenths.h"

#include <algorithm>
#include <string>

namespace base {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
               return upper(x) == upper(y);
           });
}

} // namespace

TenthsNumber parseTenths(std::string_view text, int maximum, int &tenths)
{
    bool negative = false;
    std::string_view rest = text;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    // NINF is compared with the whole text, so a sign in front of it gives NotANumber.
    if (equalsNoCase(rest, "INF") || equalsNoCase(rest, "INFINITY") || equalsNoCase(rest, "NAN")
        || equalsNoCase(text, "NINF"))
        return TenthsNumber::OutOfRange;

    // The significant digits and the power of ten they are to be read at.
    std::string digits;
    long long exponent = 0;
    std::size_t i = 0;
    bool anyDigit = false;
    for (; i < rest.size() && isDigit(rest[i]); ++i) {
        anyDigit = true;
        // Leading zeros are left out, so 0.05 gives the digit 5 at -2 and zero leaves digits
        // empty.
        if (!digits.empty() || rest[i] != '0')
            digits += rest[i];
    }
    if (i < rest.size() && rest[i] == '.') {
        for (++i; i < rest.size() && isDigit(rest[i]); ++i) {
            anyDigit = true;
            --exponent;
            if (!digits.empty() || rest[i] != '0')
                digits += rest[i];
        }
    }
    if (!anyDigit)
        return TenthsNumber::NotANumber;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
            negativeExponent = rest[i++] == '-';
        if (i == rest.size() || !isDigit(rest[i]))
            return TenthsNumber::NotANumber;
        long long power = 0;
        // The cap keeps a long exponent from overflowing while its remaining digits are still
        // consumed.
        for (; i < rest.size() && isDigit(rest[i]); ++i)
            power = std::min(power * 10 + (rest[i] - '0'), 1'000'000LL);
        exponent += negativeExponent ? -power : power;
    }
    if (i != rest.size())
        return TenthsNumber::NotANumber;

    // Zero is valid with either sign and any exponent: -0 and 0e999 both give 0.
    if (digits.empty()) {
        tenths = 0;
        return TenthsNumber::Valid;
    }
    if (negative)
        return TenthsNumber::OutOfRange;
    // In tenths: the digits times ten to the power shift.
    long long shift = exponent + 1;
    // 42.50 is 4250 at shift -1 and drops its last zero to give 425; 42.55 ends in 5 and is
    // refused. The first digit is never zero, so the loop returns before digits could run empty.
    while (shift < 0) {
        if (digits.back() != '0')
            return TenthsNumber::OutOfRange;
        digits.pop_back();
        ++shift;
    }
    // Nine digits fit an int, and this also bounds the multiplying loop below.
    if (digits.size() + std::size_t(shift) > 9)
        return TenthsNumber::OutOfRange;
    long long value = 0;
    for (char c : digits)
        value = value * 10 + (c - '0');
    for (; shift > 0; --shift)
        value *= 10;
    if (value > maximum)
        return TenthsNumber::OutOfRange;
    tenths = int(value);
    return TenthsNumber::Valid;
}

} // namespace base
