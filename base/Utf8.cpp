/*
 * Decodes UTF-8 one sequence at a time. The first byte sets the length and the least value allowed
 * for it, and each further byte adds six bits. isUtf8 steps through a text by the returned
 * lengths.
 */
#include "base/Utf8.h"

namespace base {

// at must lie inside text. value may be overwritten even when 0 is returned.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t &value)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
        value = c;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if ((c & 0xe0) == 0xc0) {
        length = 2;
        value = c & 0x1f;
        least = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        length = 3;
        value = c & 0x0f;
        least = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        length = 4;
        value = c & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3f);
    }
    // The bytes C0 AF decode to 0x2f, below the 0x80 that two bytes must reach, so they are
    // refused.
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

bool isUtf8(std::string_view text)
{
    char32_t value = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = decodeUtf8(text, i, value);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

} // namespace base
