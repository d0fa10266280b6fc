#pragma once

// UTF-8 as every reader of outside text checks it: the remote interface's
// lines, the broker's payloads and station names, names shown as text.

#include <cstddef>
#include <string_view>

namespace base {

// The code point of the UTF-8 sequence at text[at] and its length; 0 when it
// is not valid UTF-8 (overlong, a surrogate, beyond U+10FFFF, cut off).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t &value);

// Every byte of text is part of a valid UTF-8 sequence.
bool isUtf8(std::string_view text);

} // namespace base
