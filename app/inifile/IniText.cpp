/*
 * Works on settings text held in memory, without building a model of it. Reading and writing share
 * one walk: forEachLine cuts the text into lines, headerName is tried on a line first, and keyLine
 * only on what is no header and lies inside the wanted section. The walk stops at the key or at
 * the header that ends the section. iniWriteValue merely notes offsets during the walk and then
 * splices the new line between untouched pieces of the old content, which is how the other bytes
 * survive.
 */
#include "app/inifile/IniText.h"

#include <cstring>

namespace {

// A line feed is absent because forEachLine has already split on it; a carriage return counts, so
// extra ones before a line end are trimmed.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Changes only A to Z and ignores the locale, so the bytes of UTF-8 names are compared exactly.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// One line: [begin, contentEnd) is its text, [contentEnd, end) its line end
// ("\n", "\r\n", or nothing for a last line without one).
struct Line
{
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

// Calls f(line) for each line in order until f returns false.
template <class F>
void forEachLine(std::string_view s, F f)
{
    std::size_t pos = 0;
    while (pos < s.size()) {
        const void *nl = std::memchr(s.data() + pos, '\n', s.size() - pos);
        Line line;
        if (nl) {
            line.end = static_cast<std::size_t>(static_cast<const char *>(nl) - s.data()) + 1;
            line.contentEnd = line.end - 1;
            // For "a\r\n" at position 0, end is 3 and contentEnd drops from 2 to 1. The test
            // against pos keeps an empty line from looking at a byte before its own start.
            if (line.contentEnd > pos && s[line.contentEnd - 1] == '\r')
                --line.contentEnd;
        } else {
            line.end = s.size();
            line.contentEnd = s.size();
        }
        line.begin = pos;
        // A UTF-8 byte order mark is not part of the first line's text.
        if (pos == 0 && s.substr(0, 3) == "\xEF\xBB\xBF")
            line.begin = 3;
        if (!f(line))
            return;
        pos = line.end;
    }
}

std::size_t skipBlanks(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// The section name when the line is a header.
std::optional<std::string_view> headerName(std::string_view text)
{
    const std::size_t i = skipBlanks(text);
    if (i == text.size() || text[i] != '[')
        return std::nullopt;
    // Without the "]" the line goes on to keyLine, so "[a=1" inside a section is a key named "[a".
    const std::size_t close = text.find(']', i + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(text.substr(i + 1, close - i - 1));
}

struct KeyLine
{
    std::string_view name; // trimmed
    std::string_view rawValue;
};

// The key and its untrimmed value when the line is a key line (the caller has
// already ruled out a header).
std::optional<KeyLine> keyLine(std::string_view text)
{
    const std::size_t i = skipBlanks(text);
    if (i == text.size() || text[i] == ';')
        return std::nullopt;
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos)
        return std::nullopt;
    // Only the first "=" separates: "a = b=c" gives the name "a" and the raw value " b=c".
    return KeyLine{trim(text.substr(i, eq - i)), text.substr(eq + 1)};
}

std::string valueAsRead(std::string_view raw)
{
    // The order matters: blanks outside the quotes go first, those inside stay, and the length
    // limit applies to what is left after the quotes are gone. The size test keeps a lone quote
    // from serving as both ends of a pair.
    std::string_view v = trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    v = v.substr(0, v.find('\0'));
    return std::string(v.substr(0, IniMaxValueLength));
}

bool hasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

std::optional<std::string> iniReadValue(std::string_view content, std::string_view section, std::string_view key)
{
    section = trim(section);
    key = trim(key);
    std::optional<std::string> result;
    bool inSection = false;
    forEachLine(content, [&](const Line &line) {
        const std::string_view text = content.substr(line.begin, line.contentEnd - line.begin);
        if (const auto name = headerName(text)) {
            if (inSection)
                return false; // the first section of that name has ended
            inSection = sameName(*name, section);
            return true;
        }
        if (inSection) {
            if (const auto k = keyLine(text); k && sameName(k->name, key)) {
                result = valueAsRead(k->rawValue);
                return false;
            }
        }
        return true;
    });
    return result;
}

bool iniIsValidSectionName(std::string_view section)
{
    section = trim(section);
    return !section.empty() && !hasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

bool iniIsValidKeyName(std::string_view key)
{
    key = trim(key);
    // The empty test must come first, since front() on an empty view is undefined.
    return !key.empty() && !hasLineBreakOrNul(key) && key.find('=') == std::string_view::npos && key.front() != '['
           && key.front() != ';';
}

std::optional<std::string> iniStoredValue(std::string_view value)
{
    // The limit is checked without the added quotes, because valueAsRead removes them before it
    // cuts; a value of exactly IniMaxValueLength characters still fits when quoted.
    if (hasLineBreakOrNul(value) || value.size() > IniMaxValueLength)
        return std::nullopt;
    const bool quoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    // A value that already has quotes gets a second pair: 'a' is stored as "'a'", and reading
    // removes just the outer one.
    if (!value.empty() && (isBlank(value.front()) || isBlank(value.back()) || quoted))
        return '"' + std::string(value) + '"';
    return std::string(value);
}

// The value is written as given, without quotes for outer blanks; iniStoredValue produces the text
// that preserves those.
std::string iniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                          std::string_view value)
{
    section = trim(section);
    key = trim(key);
    value = value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));

    std::string_view eol = "\n";
    if (const std::size_t nl = content.find('\n'); nl != std::string_view::npos && nl > 0 && content[nl - 1] == '\r')
        eol = "\r\n";

    bool inSection = false;
    bool sectionFound = false;
    std::size_t insertAt = 0; // end of the header or of the section's last key line
    std::optional<Line> keyFound;
    std::string_view keySpelling;
    forEachLine(content, [&](const Line &line) {
        const std::string_view text = content.substr(line.begin, line.contentEnd - line.begin);
        if (const auto name = headerName(text)) {
            if (inSection)
                return false;
            if (sameName(*name, section)) {
                inSection = sectionFound = true;
                insertAt = line.end;
            }
            return true;
        }
        if (inSection) {
            if (const auto k = keyLine(text)) {
                if (sameName(k->name, key)) {
                    keyFound = line;
                    keySpelling = k->name;
                    return false;
                }
                // Only key lines move the insertion point, so blank lines and comments after the
                // last key stay below the new one. In "[a]\nx=1\n\n[b]\n" it stops at 8, before
                // the empty line.
                insertAt = line.end;
            }
        }
        return true;
    });

    std::string out;
    out.reserve(content.size() + section.size() + key.size() + value.size() + 8);
    auto appendKeyLine = [&](std::string_view name) {
        out += name;
        out += '=';
        out += value;
    };

    if (keyFound) {
        // begin lies after a byte order mark, so the mark is copied here, and resuming at
        // contentEnd retains the old line end. Setting top to 7 turns "  Top = 5\r\n" into
        // "Top=7\r\n".
        out += content.substr(0, keyFound->begin);
        appendKeyLine(keySpelling);
        out += content.substr(keyFound->contentEnd);
        return out;
    }

    // The new line must start a line of its own.
    const std::size_t at = sectionFound ? insertAt : content.size();
    // A content of just "[a]" puts the insertion at 3, after "]", so a line end must come first or
    // the key would become part of the header line. Empty content needs none.
    const bool needLineEnd = at > 0 && content[at - 1] != '\n';

    if (sectionFound) {
        out += content.substr(0, insertAt);
        if (needLineEnd)
            out += eol;
        appendKeyLine(key);
        out += eol;
        out += content.substr(insertAt);
        return out;
    }

    out += content;
    if (needLineEnd)
        out += eol;
    out += '[';
    out += section;
    out += ']';
    out += eol;
    appendKeyLine(key);
    out += eol;
    return out;
}
