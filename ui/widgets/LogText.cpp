/*
 * Builds saved log rows by appending to the caller's string. The formatted second is kept between
 * calls, so one object passed over consecutive lines formats the local time only when the second
 * changes.
 */
#include "ui/widgets/LogText.h"

#include "base/TextFormat.h"

#include <chrono>

namespace widgets {

void LogText::appendEscaped(std::string &out, std::string_view bytes, bool keepUtf8)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        // A signed char would make bytes from 0x80 on negative, failing the range tests and
        // indexing Hex out of bounds.
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            // Doubled so that a literal \x41 in the data, written \\x41, differs from an escaped
            // byte.
            out += "\\\\";
        } else if ((b >= 0x20 && b < 0x7F) || (keepUtf8 && b >= 0x80)) {
            out += c;
        } else {
            out += "\\x";
            out += Hex[b >> 4];
            out += Hex[b & 0xF];
        }
    }
}

void LogText::append(std::string &out, const CommLog &log, CommLog::Index index)
{
    const CommLog::Millis ms = log.timeAt(index);
    // Floor division: a time before 1970 still has its milliseconds 0..999.
    const std::int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (second != second_) {
        std::string whole;
        base::appendLocalTime(whole, std::chrono::system_clock::time_point(std::chrono::seconds(second)), false);
        // 2026-12-22T12:34:56 and +01:00
        const std::size_t split = std::min<std::size_t>(whole.size(), 19);
        date_ = whole.substr(0, split);
        offset_ = whole.substr(split);
        second_ = second;
    }
    out += date_;
    out += '.';
    // For ms = -1, second is -1, leaving 999.
    base::appendInteger(out, ms - second * 1000, 3);
    out += offset_;
    out += '\t';
    appendEscaped(out, log.lineView(index));
    if (const std::string_view note = log.noteAt(index); !note.empty()) {
        out += '\t';
        appendEscaped(out, note, true);
    }
    out += '\n';
}

} // namespace widgets
