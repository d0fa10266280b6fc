#pragma once

// A name the system holds as bytes (a Linux file name need not be UTF-8),
// shown as readable text and read back from it.
//
// escapeName keeps UTF-8 text as it is and writes a backslash as "\\", a
// line feed, carriage return and tab as "\n", "\r", "\t", and every other
// control character and every byte that is not UTF-8 as "\xhh".
// unescapeName undoes exactly these and keeps any other backslash as it
// stands; "\x00" stays as written, since no name holds a NUL. So
// unescapeName(escapeName(b)) == b for every b without a NUL.

#include <string>
#include <string_view>

namespace base {

std::string escapeName(std::string_view bytes);
std::string unescapeName(std::string_view text);

// The length of the well-formed UTF-8 sequence at the start of s (shortest
// form, no surrogates, at most U+10FFFF); 0 when s starts with none.
std::size_t utf8SequenceLength(std::string_view s);

} // namespace base
