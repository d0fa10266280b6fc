/*
 * Converts between log bytes and Unicode text: bytesToText maps byte by byte, while textToLines
 * normalises, splits at line breaks and sends what is left through charToByte.
 */
#include "ui/widgets/ByteText.h"

namespace widgets {

namespace {
constexpr char32_t Pictures = 0x2400;
constexpr char32_t DelPicture = 0x2421;
} // namespace

QChar byteToChar(unsigned char byte)
{
    if (byte < 0x20)
        return QChar(char16_t(Pictures + byte));
    if (byte == 0x7F)
        return QChar(char16_t(DelPicture));
    return QChar(char16_t(byte));
}

char charToByte(char32_t code)
{
    // Raw control characters land here as well, so a pasted TAB (U+0009) and its picture (U+2409 -
    // U+2400 = 9) both give byte 0x09.
    if (code <= 0xFF)
        return char(code);
    if (code >= Pictures && code < Pictures + 0x20)
        return char(code - Pictures);
    if (code == DelPicture)
        return char(0x7F);
    return '?';
}

QString bytesToText(std::string_view bytes)
{
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar *out = text.data();
    for (char b : bytes)
        *out++ = byteToChar(static_cast<unsigned char>(b));
    return text;
}

std::vector<std::string> textToLines(const QString &text)
{
    // Composed form first, so that "e" + combining acute is the Latin-1 "é".
    const QString composed = text.normalized(QString::NormalizationForm_C);
    std::vector<std::string> lines(1);
    const qsizetype n = composed.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = composed[i].unicode();
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            if (c == u'\r' && i + 1 < n && composed[i + 1] == u'\n')
                ++i;
            lines.emplace_back();
            continue;
        }
        char32_t code = c;
        // A surrogate pair is taken as one code point, so an emoji becomes one '?' and not two; a
        // lone surrogate turns into U+FFFD, which also ends as '?'.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(composed[i + 1].unicode()))
            code = QChar::surrogateToUcs4(c, composed[++i].unicode());
        else if (QChar::isSurrogate(c))
            code = 0xFFFD;
        lines.back().push_back(charToByte(code));
    }
    return lines;
}

} // namespace widgets
