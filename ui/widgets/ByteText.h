#pragma once

// How the 8-bit bytes of log lines meet Unicode text: on screen, on the
// clipboard and from the keyboard.
//
// Each byte is one character, so a caret column is a byte offset:
//   0x00-0x1F  <->  U+2400-U+241F  control pictures (TAB, LF, CR, NUL, ...)
//   0x7F       <->  U+2421         the DEL picture
//   other      <->  U+0000+byte    ASCII and Latin-1
// The mapping is one-to-one both ways, so copied text pastes back to the same
// bytes. Typed or pasted characters outside it become '?', and line breaks
// (LF, CR LF, CR, U+2028, U+2029) separate lines.
//
// On screen the bytes that have no clear glyph of their own (controls, DEL,
// 0x80-0xA0 and the soft hyphen 0xAD) are drawn as a small box holding their
// two hex digits, so they are visible and never look like a line break.

#include <QChar>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace widgets {

QChar byteToChar(unsigned char byte);
// The byte a Unicode code point stands for; '?' when there is none.
char charToByte(char32_t code);

QString bytesToText(std::string_view bytes);
// The lines of `text`; always at least one (possibly empty) line.
std::vector<std::string> textToLines(const QString &text);

// Drawn as a hex box rather than as a character.
constexpr bool isBoxed(unsigned char byte)
{
    return byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD;
}

} // namespace widgets
