#include "base/Csv.h"

namespace base {

void appendCsvField(std::string &out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// A comment is one line whatever its text holds.
void appendCsvComment(std::string &out, std::string_view text)
{
    out += "# ";
    for (char c : text)
        out += (c == '\r' || c == '\n') ? ' ' : c;
    out += CsvLineEnd;
}

} // namespace base
