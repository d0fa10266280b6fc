/*
 * Cuts the byte stream into lines, lines into commands and commands into header and parameters,
 * and matches headers against patterns whose capitals mark the short form. LineReader keeps the
 * unread bytes between calls; the functions after it hold no state. The command from nextCommand()
 * and the header from parseCommand() are views into the text given, which must outlive them.
 * closingQuote() decides for both splits where a quoted string ends, so a ';' or ',' inside quotes
 * separates nothing.
 */
#include "remote/Command.h"

#include "base/Utf8.h"

#include <array>

namespace remote {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Takes an unsigned char so that bytes from 0x80 up count as text here; whether they form valid
// UTF-8 is for isLineText() to say, once the line is whole.
bool isBinary(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
}

// The end of a quoted string that opens at text[at], or npos when it stays
// open; a doubled quote is one quote inside.
std::size_t closingQuote(std::string_view text, std::size_t at)
{
    const char quote = text[at];
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        // For "a""b" the quote at 2 is followed by another, so i skips both and the closing one is
        // found at 5.
        if (text[i] != quote)
            continue;
        if (i + 1 < text.size() && text[i + 1] == quote)
            ++i;
        else
            return i;
    }
    return std::string_view::npos;
}

std::optional<std::string> parameter(std::string_view text)
{
    text = trimBlanks(text);
    if (text.empty())
        return std::nullopt;
    if (text[0] != '"' && text[0] != '\'')
        return std::string(text);
    // The closing quote must be the last character: a string with text behind it or left open is
    // refused. An empty quoted string is a valid parameter, an empty unquoted one is not.
    if (closingQuote(text, 0) != text.size() - 1)
        return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        value += text[i];
        if (text[i] == text[0])
            ++i;
    }
    return value;
}

// One node of a header against one of a pattern: "LASer1" takes "LAS1" and
// "laser1", not "LAS" or "LASE1".
bool matchNode(std::string_view pattern, std::string_view node)
{
    auto suffixAt = [](std::string_view word) {
        std::size_t at = word.size();
        while (at > 0 && isDigit(word[at - 1]))
            --at;
        return at;
    };
    const std::size_t patternSuffix = suffixAt(pattern);
    const std::size_t nodeSuffix = suffixAt(node);
    if (pattern.substr(patternSuffix) != node.substr(nodeSuffix))
        return false;
    const std::string_view word = pattern.substr(0, patternSuffix);
    const std::string_view given = node.substr(0, nodeSuffix);
    // The short form is the pattern's leading part up to its first lower-case letter, CONN for
    // CONNect. Lengths in between match neither form, so CONNE is refused.
    std::size_t shortLength = 0;
    while (shortLength < word.size() && upper(word[shortLength]) == word[shortLength])
        ++shortLength;
    return !given.empty() && (equalsNoCase(given, word) || equalsNoCase(given, word.substr(0, shortLength)));
}

struct PatternNode
{
    std::string_view word;
    bool optional = false;
};

// A pattern in the table must not have more nodes than this, because matchHeader() stops
// collecting there; a header with more matches nothing.
constexpr std::size_t MaxNodes = 8;

// Pattern nodes from pi and header nodes from hi; the trees are shallow.
bool matchFrom(const std::array<PatternNode, MaxNodes> &pattern, std::size_t patternCount,
               const std::array<std::string_view, MaxNodes> &header, std::size_t headerCount, std::size_t pi,
               std::size_t hi)
{
    if (pi == patternCount)
        return hi == headerCount;
    const bool here = hi < headerCount && matchNode(pattern[pi].word, header[hi])
                      && matchFrom(pattern, patternCount, header, headerCount, pi + 1, hi + 1);
    // An optional node may be passed over without using up a header node: SYST:ERR runs out before
    // [:NEXT] and still matches.
    return here || (pattern[pi].optional && matchFrom(pattern, patternCount, header, headerCount, pi + 1, hi));
}

} // namespace

void LineReader::append(std::string_view bytes)
{
    // Only once the taken part outweighs the rest: a byte moves a bounded
    // number of times however the bytes are cut up.
    if (start_ > 0 && start_ >= held()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// scanned_ stays between calls, so a line that comes in pieces is not searched again from its
// start. TooLong and Binary take nothing, and a further call gives the same result.
LineReader::Result LineReader::take(std::string &line, bool &crlf)
{
    for (; start_ + scanned_ < buffer_.size(); ++scanned_) {
        const char c = buffer_[start_ + scanned_];
        if (c == '\n') {
            crlf = scanned_ > 0 && buffer_[start_ + scanned_ - 1] == '\r';
            const std::size_t length = scanned_ - (crlf ? 1 : 0);
            if (length > MaxLineBytes)
                return Result::TooLong;
            line.assign(buffer_, start_, length);
            start_ += scanned_ + 1;
            scanned_ = 0;
            return Result::Line;
        }
        if (isBinary(static_cast<unsigned char>(c)))
            return Result::Binary;
        // One byte more may still be the CR of the line end.
        if (scanned_ > MaxLineBytes)
            return Result::TooLong;
    }
    return Result::More;
}

bool isLineText(std::string_view line)
{
    return line.find('\r') == std::string_view::npos && base::isUtf8(line);
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string_view> nextCommand(std::string_view line, std::size_t &pos)
{
    // pos ends one past the size, which tells a finished line from one with an empty last command:
    // "a;" gives a, then an empty command with pos at 2, then nothing.
    if (pos > line.size())
        return std::nullopt;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ';') {
        if (line[end] == '"' || line[end] == '\'') {
            end = closingQuote(line, end);
            // An open quote takes the rest of the line into this command, so a ';' behind it
            // starts no other.
            if (end == std::string_view::npos)
                end = line.size() - 1;
        }
        ++end;
    }
    const std::string_view command = trimBlanks(line.substr(pos, end - pos));
    pos = end + 1;
    return command;
}

std::optional<Command> parseCommand(std::string_view text)
{
    text = trimBlanks(text);
    std::size_t headerEnd = 0;
    while (headerEnd < text.size() && !isBlank(text[headerEnd]))
        ++headerEnd;
    Command command;
    command.header = text.substr(0, headerEnd);
    if (!command.header.empty() && command.header.front() == ':')
        command.header.remove_prefix(1);
    if (command.header.empty())
        return std::nullopt;
    const std::string_view rest = trimBlanks(text.substr(headerEnd));
    std::size_t from = 0;
    while (!rest.empty()) {
        std::size_t end = from;
        while (end < rest.size() && rest[end] != ',') {
            if (rest[end] == '"' || rest[end] == '\'') {
                end = closingQuote(rest, end);
                if (end == std::string_view::npos)
                    return std::nullopt;
            }
            ++end;
        }
        auto value = parameter(rest.substr(from, end - from));
        if (!value)
            return std::nullopt;
        command.parameters.push_back(std::move(*value));
        // Ending only here makes a trailing comma an error: for "1," the loop goes round once
        // more, and parameter() refuses the empty text.
        if (end == rest.size())
            break;
        from = end + 1;
    }
    return command;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

bool matchHeader(std::string_view pattern, std::string_view header)
{
    // Names with a star have no short form and no nodes, so the '?' is simply compared with the
    // rest.
    if (pattern.starts_with('*') || header.starts_with('*'))
        return equalsNoCase(pattern, header);
    const bool query = pattern.ends_with('?');
    if (header.ends_with('?') != query)
        return false;
    if (query) {
        pattern.remove_suffix(1);
        header.remove_suffix(1);
    }

    std::array<PatternNode, MaxNodes> patternNodes;
    std::size_t patternCount = 0;
    while (!pattern.empty() && patternCount < MaxNodes) {
        PatternNode node;
        if (pattern.starts_with("[:")) {
            const std::size_t close = pattern.find(']');
            node = {pattern.substr(2, close - 2), true};
            pattern.remove_prefix(close == std::string_view::npos ? pattern.size() : close + 1);
        } else {
            if (pattern.starts_with(':'))
                pattern.remove_prefix(1);
            // npos is the largest value, so min() gives the nearer of the two marks even if one is
            // absent.
            const std::size_t end = std::min(pattern.find(':'), pattern.find('['));
            node = {pattern.substr(0, end), false};
            pattern.remove_prefix(end == std::string_view::npos ? pattern.size() : end);
        }
        patternNodes[patternCount++] = node;
    }

    std::array<std::string_view, MaxNodes> headerNodes;
    std::size_t headerCount = 0;
    for (std::size_t from = 0;;) {
        if (headerCount == MaxNodes)
            return false;
        const std::size_t end = header.find(':', from);
        // An empty node, as in SYST::ERR, is kept here and later refused by matchNode().
        headerNodes[headerCount++] = header.substr(from, end == std::string_view::npos ? end : end - from);
        if (end == std::string_view::npos)
            break;
        from = end + 1;
    }
    return matchFrom(patternNodes, patternCount, headerNodes, headerCount, 0, 0);
}

std::optional<bool> parseBoolean(std::string_view text)
{
    if (equalsNoCase(text, "ON") || text == "1")
        return true;
    if (equalsNoCase(text, "OFF") || text == "0")
        return false;
    return std::nullopt;
}

} // namespace remote
