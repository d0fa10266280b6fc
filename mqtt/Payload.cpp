/*
 * Builds the JSON payloads that go to the broker and reads the flat JSON commands that come back.
 * Outgoing payloads grow by appending to one string, and text handed in by callers passes through
 * appendJsonString on its way. Incoming text goes from parseCommand through parseJsonObject to a
 * JsonReader, which returns a list of members with numbers still as text; parseCommand then looks
 * up and checks the members it needs, using parseIsoTime for the time stamp. A refusal comes back
 * as a reason or an empty optional. Nothing is kept between calls: the read position lives in a
 * JsonReader made for one parse.
 */
#include "mqtt/Payload.h"

#include "base/Utf8.h"

#include "base/Tenths.h"
#include "base/TextFormat.h"

#include <algorithm>
#include <cmath>

namespace mqtt {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Walks the text one decoded character at a time; a decoded length of 0 marks a bad sequence.
// Empty text counts as valid.
bool validUtf8(std::string_view text)
{
    char32_t value = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = base::decodeUtf8(text, i, value);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts once
// through its first byte: "é" is c3 a9 and counts 1. The count is right only for valid UTF-8,
// which the reader has checked before an id gets here.
std::size_t countCharacters(std::string_view text)
{
    return std::size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Expects a code point that is no surrogate and at most U+10FFFF; string() refuses lone surrogates
// before calling. Example: U+20AC takes the three-byte branch and becomes e2 82 ac.
void appendUtf8(std::string &out, char32_t value)
{
    if (value < 0x80) {
        out += char(value);
    } else if (value < 0x800) {
        out += char(0xc0 | (value >> 6));
        out += char(0x80 | (value & 0x3f));
    } else if (value < 0x10000) {
        out += char(0xe0 | (value >> 12));
        out += char(0x80 | ((value >> 6) & 0x3f));
        out += char(0x80 | (value & 0x3f));
    } else {
        out += char(0xf0 | (value >> 18));
        out += char(0x80 | ((value >> 12) & 0x3f));
        out += char(0x80 | ((value >> 6) & 0x3f));
        out += char(0x80 | (value & 0x3f));
    }
}

// Integer arithmetic keeps the value exact: 400 gives "40.0". The sign is written first because
// the quotient can lose it: for -5, tenths / 10 is 0, yet the result must be "-0.5".
void appendTenths(std::string &out, int tenths)
{
    if (tenths < 0) {
        out += '-';
        tenths = -tenths;
    }
    base::appendInteger(out, tenths / 10);
    out += '.';
    base::appendInteger(out, tenths % 10);
}

void appendMember(std::string &out, std::string_view key, std::string_view text)
{
    // A size above 1 means something already follows the opening brace, so a comma is due. This
    // works only when out holds a single object that began with "{".
    out += out.size() > 1 ? "," : "";
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, text);
}

// A recursive-descent reader over one text, used for one object() call. at_ is the next unread
// byte and never passes the end. The helpers return false once they have put the reason in
// reason_, and their callers then just give up; take, takeWord and digits set no reason, so their
// callers must.
class JsonReader
{
public:
    JsonReader(std::string_view text, std::string &reason)
        : text_(text)
        , reason_(reason)
    { }

    std::optional<JsonObject> object()
    {
        // The length is tested first, so an oversized payload costs no scan. The UTF-8 test covers
        // the whole text up front, which lets string() copy bytes of 0x80 and above without
        // looking at them.
        if (text_.size() > MaxPayloadBytes)
            return fail("longer than 4096 bytes");
        if (!validUtf8(text_))
            return fail("not valid UTF-8");
        JsonObject members;
        skipBlanks();
        if (!take('{'))
            return fail("not a JSON object");
        skipBlanks();
        if (!take('}')) {
            // Each round reads one member. After a comma the loop starts again and demands a
            // quote, so a trailing comma as in {"a":1,} is refused as a key that is not a string.
            for (;;) {
                skipBlanks();
                if (!take('"'))
                    return fail("a key that is not a string");
                std::string key;
                if (!string(key))
                    return std::nullopt;
                skipBlanks();
                if (!take(':'))
                    return fail("no ':' after a key");
                skipBlanks();
                JsonValue value;
                if (!this->value(value))
                    return std::nullopt;
                if (std::any_of(members.begin(), members.end(), [&](const auto &m) { return m.first == key; }))
                    return fail("a key given twice");
                members.emplace_back(std::move(key), std::move(value));
                skipBlanks();
                if (take('}'))
                    break;
                if (!take(','))
                    return fail("no ',' or '}' after a value");
            }
        }
        skipBlanks();
        if (at_ != text_.size())
            return fail("text after the object");
        return members;
    }

private:
    // Returns nullopt so that object() can fail in one statement; failed() does the same for the
    // bool helpers. The position is left out while nothing has been consumed, as for a payload
    // that is too long.
    std::nullopt_t fail(std::string_view what)
    {
        reason_ = std::string(what);
        if (at_ > 0 && at_ <= text_.size()) {
            reason_ += " at byte ";
            base::appendInteger(reason_, static_cast<long long>(at_));
        }
        return std::nullopt;
    }
    bool failed(std::string_view what)
    {
        fail(what);
        return false;
    }

    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Consumes the word only on a full match. substr shortens itself near the end of the text, so
    // a cut-off word simply compares unequal.
    bool takeWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    void skipBlanks()
    {
        while (at_ < text_.size()
               && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Chooses the kind from the first character; the caller has already skipped blanks. Whatever
    // follows the value is left to object(), so "truex" reads as true and then fails for want of a
    // comma or brace.
    bool value(JsonValue &value)
    {
        if (at_ == text_.size())
            return failed("no value");
        const char c = text_[at_];
        if (c == '"') {
            ++at_;
            value.kind = JsonValue::Kind::String;
            return string(value.text);
        }
        if (c == '{' || c == '[')
            return failed("a nested object or array");
        if (takeWord("true") || takeWord("false")) {
            value.kind = JsonValue::Kind::Boolean;
            value.boolean = c == 't';
            return true;
        }
        if (takeWord("null")) {
            value.kind = JsonValue::Kind::Null;
            return true;
        }
        if (c == '-' || isDigit(c)) {
            value.kind = JsonValue::Kind::Number;
            return number(value.text);
        }
        return failed("not a JSON value");
    }

    bool digits()
    {
        const std::size_t from = at_;
        while (at_ < text_.size() && isDigit(text_[at_]))
            ++at_;
        return at_ > from;
    }

    // Follows the JSON grammar but converts nothing: the text is kept as written, so "0.1" can
    // later be checked as exact tenths without passing through a double.
    bool number(std::string &text)
    {
        const std::size_t from = at_;
        take('-');
        // After a leading 0 no further digit may come, so "0.5" passes and "05" is refused.
        if (take('0')) {
            if (at_ < text_.size() && isDigit(text_[at_]))
                return failed("a number with a leading zero");
        } else if (!digits()) {
            return failed("a number without digits");
        }
        if (take('.') && !digits())
            return failed("a number without digits after its point");
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return failed("a number without digits in its exponent");
        }
        text.assign(text_.substr(from, at_ - from));
        return true;
    }

    // Reads exactly four hex digits as one UTF-16 unit. The length is checked once, before the
    // loop, so the reads inside need no test of their own.
    bool hex4(char32_t &unit)
    {
        if (at_ + 4 > text_.size())
            return failed("a \\u escape cut off");
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            const int digit = isDigit(c)             ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return failed("a \\u escape that is not hexadecimal");
            unit = unit * 16 + char32_t(digit);
        }
        return true;
    }

    // After the opening quote, up to and past the closing one.
    bool string(std::string &out)
    {
        for (;;) {
            if (at_ == text_.size())
                return failed("a string left open");
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // JSON allows control characters in a string only as escapes, so a raw newline or tab
            // ends the parse.
            if (static_cast<unsigned char>(c) < 0x20)
                return failed("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size())
                return failed("a string left open");
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                char32_t unit = 0;
                if (!hex4(unit))
                    return false;
                // A low surrogate may come only as the second half of a pair, which the branch
                // below consumes; met here, it has no partner.
                if (unit >= 0xdc00 && unit <= 0xdfff)
                    return failed("a lone low surrogate");
                if (unit >= 0xd800 && unit <= 0xdbff) {
                    char32_t low = 0;
                    if (!takeWord("\\u") || !hex4(low) || low < 0xdc00 || low > 0xdfff)
                        return failed("a high surrogate without its low one");
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, unit);
                break;
            }
            default: return failed("an unknown escape in a string");
            }
        }
    }

    std::string_view text_;
    // Refers to the caller's string, which must outlive the reader; it is left untouched when the
    // parse succeeds.
    std::string &reason_;
    std::size_t at_ = 0;
};

// A linear search that returns the first match, or null if the key is absent. The pointer points
// into the object and is valid only as long as that object is unchanged.
const JsonValue *member(const JsonObject &object, std::string_view key)
{
    for (const auto &[name, value] : object) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// Digits at text[at], exactly count of them.
bool fixedDigits(std::string_view text, std::size_t at, std::size_t count, int &value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!isDigit(text[at + k]))
            return false;
        value = value * 10 + (text[at + k] - '0');
    }
    return true;
}

void appendSeconds(std::string &out, std::chrono::milliseconds ms)
{
    base::appendFixed(out, double(ms.count()) / 1000.0, 1);
    out += " s";
}

} // namespace

std::string_view linkWordText(LinkWord link)
{
    switch (link) {
    case LinkWord::Ready: return "ready";
    case LinkWord::Connected: return "connected";
    case LinkWord::Closed: return "closed";
    case LinkWord::Lost: return "lost";
    }
    return "";
}

void appendJsonString(std::string &out, std::string_view text)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out += '"';
    char32_t value = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = base::decodeUtf8(text, i, value);
            if (length == 0) {
                // These are the three UTF-8 bytes of U+FFFD. Only one byte is skipped, so decoding
                // resumes at the very next one and a valid character after a bad byte survives.
                out += "\xef\xbf\xbd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += Hex[c >> 4];
                out += Hex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

std::string statusJson(std::string_view state, std::string_view version, std::string_view port, std::string_view link)
{
    std::string out = "{";
    appendMember(out, "state", state);
    appendMember(out, "version", version);
    appendMember(out, "port", port);
    appendMember(out, "link", link);
    out += '}';
    return out;
}

std::string readingJson(WallTime t, std::string_view channel, double value, int decimals)
{
    std::string out = "{\"t\":\"";
    base::appendLocalTime(out, t, true);
    out += '"';
    appendMember(out, "ch", channel);
    out += ",\"value\":";
    // JSON has no notation for NaN or infinity, so these become null. The clamp keeps the number
    // of decimals within 0 to 17 whatever the caller passes.
    if (std::isfinite(value))
        base::appendFixed(out, value, std::clamp(decimals, 0, 17));
    else
        out += "null";
    out += '}';
    return out;
}

std::string setPointJson(WallTime t, int tenths)
{
    std::string out = "{\"t\":\"";
    base::appendLocalTime(out, t, true);
    out += "\",\"percent\":";
    appendTenths(out, tenths);
    out += '}';
    return out;
}

std::string replyJson(std::string_view id, bool ok, std::string_view error)
{
    std::string out = "{";
    appendMember(out, "id", id);
    out += ok ? ",\"ok\":true" : ",\"ok\":false";
    // The error member appears only in a refusal; when ok is true, the error argument is ignored.
    if (!ok)
        appendMember(out, "error", error);
    out += '}';
    return out;
}

std::optional<JsonObject> parseJsonObject(std::string_view text, std::string &reason)
{
    return JsonReader(text, reason).object();
}

// Checks the fixed columns first, then an optional fraction, then a zone that must end the text. A
// time without a zone is refused, since it would not name one instant.
std::optional<WallTime> parseIsoTime(std::string_view text)
{
    using namespace std::chrono;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The order of the tests matters: each fixedDigits proves the text long enough for the substr
    // after it, which would throw if it started past the end. Once all have passed, the text holds
    // at least 19 bytes.
    if (!fixedDigits(text, 0, 4, year) || text.substr(4, 1) != "-" || !fixedDigits(text, 5, 2, month)
        || text.substr(7, 1) != "-" || !fixedDigits(text, 8, 2, day) || text.substr(10, 1) != "T"
        || !fixedDigits(text, 11, 2, hour) || text.substr(13, 1) != ":" || !fixedDigits(text, 14, 2, minute)
        || text.substr(16, 1) != ":" || !fixedDigits(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    nanoseconds fraction{0};
    if (text.substr(at, 1) == ".") {
        ++at;
        // The first fraction digit is worth 100,000,000 ns and each further one a tenth of that:
        // ".789" adds 700, 80 and 9 million ns, which is 789 ms. After nine digits the scale is 0,
        // so a tenth digit is refused rather than silently lost.
        long long scale = 100'000'000;
        const std::size_t from = at;
        for (; at < text.size() && isDigit(text[at]); ++at) {
            if (at - from == 9)
                return std::nullopt;
            fraction += nanoseconds((text[at] - '0') * scale);
            scale /= 10;
        }
        if (at == from)
            return std::nullopt;
    }
    minutes offset{0};
    if (text.substr(at) != "Z") {
        int offsetHours = 0, offsetMinutes = 0;
        // The zone must be exactly six bytes, such as +01:00. Testing the size first guards the
        // indexing that follows and also refuses trailing text.
        if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || !fixedDigits(text, at + 1, 2, offsetHours)
            || text[at + 3] != ':' || !fixedDigits(text, at + 4, 2, offsetMinutes) || offsetHours > 23
            || offsetMinutes > 59)
            return std::nullopt;
        offset = hours(offsetHours) + minutes(offsetMinutes);
        if (text[at] == '-')
            offset = -offset;
    }
    const year_month_day date{std::chrono::year(year), std::chrono::month(unsigned(month)),
                              std::chrono::day(unsigned(day))};
    // The years the clock holds, with room for an offset on either side.
    if (!date.ok() || year < 1900 || year > 2199 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second) + fraction;
    // An offset east of UTC is positive and is subtracted: 12:34 at +01:00 is 11:34 UTC. The cast
    // cuts the nanoseconds down to the clock's own tick.
    return time_point_cast<system_clock::duration>(local - offset);
}

// Checks in a fixed order: JSON, id, retained flag, time stamp, then the operation's own members.
// The first failure decides the reason. Members it doesn't know are passed over without complaint.
CommandVerdict parseCommand(std::string_view payload, bool retained, WallTime now)
{
    CommandVerdict verdict;
    std::string reason;
    const std::optional<JsonObject> object = parseJsonObject(payload, reason);
    if (!object) {
        verdict.reason = "malformed: " + reason;
        return verdict;
    }
    // Returns a copy of the verdict as it stands, so an id stored before the refusal goes with it,
    // while command stays empty.
    auto ignored = [&](std::string why) {
        verdict.reason = std::move(why);
        return verdict;
    };

    // The id first, so that every later refusal can be answered.
    const JsonValue *id = member(*object, "id");
    const bool usableId =
        id && id->kind == JsonValue::Kind::String && !id->text.empty() && countCharacters(id->text) <= MaxIdCharacters;
    if (usableId)
        verdict.id = id->text;
    // A broker hands a retained message to each new subscriber, so taking one could repeat an old
    // command after a reconnect. The test stands after the id is stored, so the sender can still
    // be answered.
    if (retained)
        return ignored("retained: a command is taken only as it is sent");
    if (!id)
        return ignored("malformed: no id");
    if (id->kind != JsonValue::Kind::String)
        return ignored("malformed: id is not a string");
    if (id->text.empty())
        return ignored("malformed: id is empty");
    if (!usableId)
        return ignored("malformed: id is longer than 64 characters");

    const JsonValue *ts = member(*object, "ts");
    if (!ts)
        return ignored("malformed: no ts");
    const std::optional<WallTime> sent =
        ts->kind == JsonValue::Kind::String ? parseIsoTime(ts->text) : std::optional<WallTime>();
    if (!sent)
        return ignored("malformed: ts is not an ISO 8601 time (2026-12-22T12:34:56.789+01:00)");
    // Positive when the command is old, negative when its sender's clock is ahead. The cast drops
    // fractions of a millisecond, so with a limit of 2000 an age of 2000.9 ms still passes.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - *sent);
    if (age > Connection::CommandMaxAge) {
        std::string why = "stale: ts is ";
        appendSeconds(why, age);
        return ignored(why + " old");
    }
    if (age < -Connection::CommandMaxAge) {
        std::string why = "stale: ts is ";
        appendSeconds(why, -age);
        return ignored(why + " ahead of this clock");
    }

    const JsonValue *op = member(*object, "op");
    if (!op)
        return ignored("malformed: no op");
    Command command;
    command.id = verdict.id;
    if (op->kind == JsonValue::Kind::String && op->text == "set") {
        command.op = Command::Op::Set;
        const JsonValue *laser = member(*object, "laser");
        int laserTenths = 0;
        if (!laser)
            return ignored("malformed: no laser");
        // The number is read in tenths, so lasers 1 and 2 arrive as 10 and 20; any other result is
        // refused, and dividing by 10 gives the laser back.
        if (laser->kind != JsonValue::Kind::Number
            || base::parseTenths(laser->text, 1000, laserTenths) != base::TenthsNumber::Valid
            || (laserTenths != 10 && laserTenths != 20))
            return ignored("malformed: laser is not 1 or 2");
        command.laser = laserTenths / 10;
        const JsonValue *percent = member(*object, "percent");
        if (!percent)
            return ignored("malformed: no percent");
        if (percent->kind != JsonValue::Kind::Number)
            return ignored("malformed: percent is not a number");
        // The limit of 1000 tenths is 100 percent. The text as written is parsed, so no binary
        // rounding comes between the payload and the set-point.
        if (base::parseTenths(percent->text, 1000, command.tenths) != base::TenthsNumber::Valid)
            return ignored("malformed: percent is not 0 to 100 in steps of 0.1");
    } else if (op->kind == JsonValue::Kind::String && op->text == "poll") {
        command.op = Command::Op::Poll;
        const JsonValue *on = member(*object, "on");
        if (!on)
            return ignored("malformed: no on");
        if (on->kind != JsonValue::Kind::Boolean)
            return ignored("malformed: on is not true or false");
        command.on = on->boolean;
    } else {
        return ignored("malformed: op is not \"set\" or \"poll\"");
    }
    // Set only here, after every check, so a filled command means a complete one; the reason is
    // then empty.
    verdict.command = std::move(command);
    return verdict;
}

} // namespace mqtt
