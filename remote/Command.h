#pragma once

// The remote interface's text without the program: lines out of a byte
// stream, the commands of a line, a command's header and parameters, SCPI's
// short and long forms, and the numbers a command takes. Needs nothing but
// the toolbox, so the fuzz target links it alone.

#include "base/Tenths.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace remote {

inline constexpr std::size_t MaxLineBytes = 64 * 1024;

// Lines out of a byte stream. A line ends with LF; a CR right before the LF
// is part of its end, which the answer repeats.
class LineReader
{
public:
    enum class Result {
        Line, // the next line was taken
        More, // no whole line yet
        TooLong, // more than MaxLineBytes before the line end
        Binary, // NUL or a control byte other than TAB, CR and LF: not text
    };

    void append(std::string_view bytes);
    // The next line, without its end. TooLong and Binary are final: the
    // bytes stay where they are.
    Result take(std::string &line, bool &crlf);
    // Bytes not taken yet.
    std::size_t held() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0; // the first byte not taken
    std::size_t scanned_ = 0; // bytes after start_ known to hold no line end
};

// Text a line may hold: valid UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF) and no CR, which only a line end may carry.
bool isLineText(std::string_view line);

// Space and TAB around a text dropped.
std::string_view trimBlanks(std::string_view text);

// The next command of a line from pos: up to a ';' outside quotes, blanks
// around it dropped; pos moves past the ';'. None once the line is used up.
std::optional<std::string_view> nextCommand(std::string_view line, std::size_t &pos);

struct Command
{
    std::string_view header; // as written, a leading ':' dropped
    std::vector<std::string> parameters; // quotes removed
};

// Header, then after blanks the parameters separated by ','; a parameter is
// a word or a quoted string ("..." or '...', the quote doubled inside).
// None for a syntax error: no header, an empty parameter, a quote left open
// or text after a closing quote.
std::optional<Command> parseCommand(std::string_view text);

// Whether header names the command of pattern. In a pattern the capitals
// are the short form and the whole word the long one, a digit at its end
// must be given, "[:NODE]" may be left out and '?' makes a query:
// "SYSTem:ERRor[:NEXT]?" takes "syst:err?", "SYSTEM:ERROR:NEXT?", ...
// Common commands ("*IDN?") match whole. Case does not matter.
bool matchHeader(std::string_view pattern, std::string_view header);

bool equalsNoCase(std::string_view a, std::string_view b);

// A percentage as a count of tenths, exactly (base/Tenths.h).
using Number = base::TenthsNumber;
using base::parseTenths;

// ON, OFF, 1 or 0.
std::optional<bool> parseBoolean(std::string_view text);

} // namespace remote
