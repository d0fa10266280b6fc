#pragma once

// The program's CSV files: RFC 4180 records ended by CRLF, "# " comment
// lines with the same line end, UTF-8 as given.

#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view CsvLineEnd = "\r\n";

// A field, quoted only when it holds a separator, a quote or a line break.
void appendCsvField(std::string &out, std::string_view field);
// A "# " line; line breaks in text become blanks.
void appendCsvComment(std::string &out, std::string_view text);

} // namespace base
