/*
 * Turns the bytes of a name into text without raw control characters or broken UTF-8, and such
 * text back into bytes. escapeName advances by whole UTF-8 sequences, and unescapeName looks only
 * for backslashes. Doubling each literal backslash keeps a name that contains "\n" as two
 * characters distinct from one with a real line feed.
 */
#include "base/NameText.h"
#include "base/Utf8.h"

namespace base {
namespace {

void appendHex(std::string &out, unsigned char byte)
{
    constexpr std::string_view Digits = "0123456789abcdef";
    out += "\\x";
    out += Digits[byte >> 4];
    out += Digits[byte & 0x0F];
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::size_t utf8SequenceLength(std::string_view s)
{
    char32_t value = 0;
    return s.empty() ? 0 : decodeUtf8(s, 0, value);
}

std::string escapeName(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Unsigned, so that bytes from 0x80 up do not become negative in the comparisons and in
        // the digit lookup of appendHex.
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = utf8SequenceLength(bytes.substr(i));
        // U+0080..U+009F are control characters too.
        const bool c1Control = length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
        // Just one byte is escaped per pass: for 0xC2 0x85 this writes "\xc2", and the next pass
        // meets 0x85 on its own.
        if (length == 0 || c1Control) {
            appendHex(out, c);
            ++i;
        } else if (length > 1) {
            out += bytes.substr(i, length);
            i += length;
        } else {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    appendHex(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
        }
    }
    return out;
}

std::string unescapeName(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i++];
            continue;
        }
        const char next = text[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            out += next == '\\' ? '\\' : next == 'n' ? '\n' : next == 'r' ? '\r' : '\t';
            i += 2;
            continue;
        }
        const int high = next == 'x' && i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        const int low = high >= 0 && i + 3 < text.size() ? hexValue(text[i + 3]) : -1;
        // "\x41" gives 4 * 16 + 1 = 65, the letter A. Two zero digits are refused, so "\x00" stays
        // as four characters and no escape can put a NUL into the result.
        if (low >= 0 && (high | low) != 0) {
            out += static_cast<char>(high * 16 + low);
            i += 4;
            continue;
        }
        // Only the backslash is consumed; the characters after it are handled by the following
        // passes.
        out += text[i++]; // no escape: the backslash stands for itself
    }
    return out;
}

} // namespace base
