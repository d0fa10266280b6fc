// StrToInt, TryStrToInt and IntToStr on arbitrary text, against an
// independent reading of the rules in IntText.h.

#include "base/IntText.h"
#include "fuzz/Check.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool isDec(char c)
{
    return c >= '0' && c <= '9';
}
bool isHex(char c)
{
    return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value the documented form gives, or nothing when the text is not of it.
std::optional<std::int32_t> expected(std::string_view t)
{
    std::size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    std::string_view rest = t.substr(i);

    bool hex = true;
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        rest.remove_prefix(2);
    else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
        rest.remove_prefix(1);
    else
        hex = false;
    if (rest.empty())
        return std::nullopt;
    for (char c : rest)
        if (!(hex ? isHex(c) : isDec(c)))
            return std::nullopt;

    // from_chars reports values beyond 64 bits as out of range.
    std::int64_t v = 0;
    const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), v, hex ? 16 : 10);
    if (err != std::errc() || end != rest.data() + rest.size())
        return std::nullopt;
    if (hex) {
        if (v > 0xFFFFFFFFll)
            return std::nullopt;
        const auto pattern = static_cast<std::uint32_t>(v);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    if (negative)
        v = -v;
    if (v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

void checkIntToStr(std::int32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    const std::string text = IntToStr(value);
    FUZZ_CHECK(text == buf);
    std::int32_t back = 0;
    FUZZ_CHECK(TryStrToInt(text, back) && back == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<std::int32_t> want = expected(text);

    // A failed conversion leaves the value alone.
    const std::int32_t untouched = 0x5A5A5A5A;
    std::int32_t got = untouched;
    const bool ok = TryStrToInt(text, got);
    FUZZ_CHECK(ok == want.has_value());
    FUZZ_CHECK(got == (ok ? *want : untouched));

    try {
        const std::int32_t v = StrToInt(text);
        FUZZ_CHECK(ok && v == *want);
    } catch (const EConvertError &e) {
        FUZZ_CHECK(!ok);
        // what() is a C string: it can only be compared up to a NUL of the text.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        FUZZ_CHECK(e.what() == message.substr(0, message.find('\0')));
    }

    if (ok)
        checkIntToStr(*want);
    if (size >= 4) {
        std::int32_t raw;
        std::memcpy(&raw, data, sizeof raw);
        checkIntToStr(raw);
    }
    return 0;
}
