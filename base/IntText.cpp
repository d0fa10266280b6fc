/*
 * Converts between text and 32-bit integers. TryStrToInt does the parsing in one pass from left to
 * right: blanks, sign, prefix, digits. StrToInt adds only the throw. The result is stored as the
 * last step, so a failed parse leaves the caller's variable alone, which TIniFile::ReadInteger
 * uses to keep its default.
 */
#include "base/IntText.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string invalidIntegerText(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 32);
    message += '\'';
    message += text;
    message += "' is not a valid integer value";
    return message;
}

} // namespace

EConvertError::EConvertError(std::string_view text)
    : std::runtime_error(invalidIntegerText(text))
{ }

bool TryStrToInt(std::string_view text, std::int32_t &value)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Catches empty text as well as a bare sign or prefix, such as "-" or "0x".
    if (i == n)
        return false; // no digits at all

    std::uint32_t magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            // Above this bound the top four bits are in use and the shift would lose them. Leading
            // zeros do not count towards it.
            if (d < 0 || magnitude > 0x0FFFFFFFu)
                return false;
            magnitude = (magnitude << 4) | static_cast<std::uint32_t>(d);
        }
    } else {
        const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
        for (; i < n; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return false;
            const auto d = static_cast<std::uint32_t>(text[i] - '0');
            // Tested before multiplying, so the magnitude cannot wrap. With limit 2147483647 and a
            // last digit 8 the bound is 214748363, which refuses 2147483648; a last digit 7 gives
            // 214748364 and passes.
            if (magnitude > (limit - d) / 10)
                return false;
            magnitude = magnitude * 10 + d;
        }
    }
    // Unsigned negation and the conversion wrap modulo 2^32 (defined in C++20).
    value = static_cast<std::int32_t>(negative ? 0u - magnitude : magnitude);
    return true;
}

std::int32_t StrToInt(std::string_view text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(text);
    return value;
}

std::string IntToStr(std::int32_t value)
{
    return std::to_string(value);
}
