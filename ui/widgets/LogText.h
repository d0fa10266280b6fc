#pragma once

// The communication log as a saved text: one line per log line, its arrival
// time (ISO 8601, local, to the millisecond), a tab, its bytes, and after
// another tab its note when it has one. The line's bytes outside printable
// ASCII, and the backslash, are written \xHH and \\; so are a note's
// controls and backslashes, its UTF-8 staying as it is. The tab and the line
// end only ever separate.

#include "control/log/CommLog.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace widgets {

class LogText
{
public:
    // Appends line `index` of `log`, with its '\n'.
    void append(std::string &out, const CommLog &log, CommLog::Index index);

    // With `keepUtf8`, bytes from 0x80 on are kept.
    static void appendEscaped(std::string &out, std::string_view bytes, bool keepUtf8 = false);

private:
    // The local time text of the last second seen, split where the
    // milliseconds go: a log's lines come many to a second.
    std::int64_t second_ = INT64_MIN;
    std::string date_;
    std::string offset_;
};

} // namespace widgets
