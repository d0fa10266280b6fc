// The profile-file reader and writer on arbitrary file bytes, names and values:
// the text functions of IniText.h, and TIniFile over a real file holding the
// same bytes.
//
// Input: section, key, value, a second section and key (each ended by
// "\" and any other character, "\\" is a backslash), then the file content.

#include "app/inifile/IniFile.h"
#include "app/inifile/IniText.h"
#include "fuzz/Check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// The blanks IniText trims around names and values.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string mapped(std::string_view s, char (*f)(char))
{
    std::string out(s);
    for (char &c : out)
        c = f(c);
    return out;
}

bool sameName(std::string_view a, std::string_view b)
{
    return mapped(trimmed(a), lower) == mapped(trimmed(b), lower);
}

// What a read gives for a value written as given.
std::string readBack(std::string_view written)
{
    written = written.substr(0, written.find_first_of(std::string_view("\r\n\0", 3)));
    std::string_view v = trimmed(written);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v.substr(0, IniMaxValueLength));
}

std::size_t count(std::string_view s, char c)
{
    std::size_t n = 0;
    for (char x : s)
        n += x == c;
    return n;
}

// One folder per process, on tmpfs where there is one, so that the writes'
// fsync costs little.
struct Scratch
{
    std::string folder;
    std::string file;
    Scratch()
    {
        const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder = std::string(base) + "/tamor-fuzz-inifile.XXXXXX";
        FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
        file = folder + "/tamor.INI";
    }
    ~Scratch()
    {
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
    }
};

void putFile(const std::string &path, const std::string &content)
{
    ::unlink(path.c_str());
    if (content.empty())
        return; // an empty input stands for a missing file
    std::ofstream f(path, std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    FUZZ_CHECK(f.good());
}

std::optional<std::string> fileContent(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void checkRead(const std::string &content, const std::string &section, const std::string &key)
{
    const std::optional<std::string> value = iniReadValue(content, section, key);
    if (value) {
        FUZZ_CHECK(value->size() <= IniMaxValueLength);
        FUZZ_CHECK(value->find('\n') == std::string::npos);
        FUZZ_CHECK(value->find('\0') == std::string::npos);
    }
    // Names match without regard to ASCII case or surrounding blanks.
    FUZZ_CHECK(iniReadValue(content, mapped(section, upper), mapped(key, lower)) == value);
    FUZZ_CHECK(iniReadValue(content, " " + section + "\t", "\t" + key + " ") == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string section = in.ConsumeRandomLengthString();
    const std::string key = in.ConsumeRandomLengthString();
    const std::string value = in.ConsumeRandomLengthString();
    const std::string otherSection = in.ConsumeRandomLengthString();
    const std::string otherKey = in.ConsumeRandomLengthString();
    const std::string content = in.ConsumeRemainingBytesAsString();

    checkRead(content, section, key);
    checkRead(content, otherSection, otherKey);
    const std::optional<std::string> before = iniReadValue(content, section, key);

    // The file layer reads what the text layer reads.
    static const Scratch scratch;
    const std::string &path = scratch.file;
    putFile(path, content);
    TIniFile ini(path);
    const std::string fallback = "\x01"
                                 "default";
    FUZZ_CHECK(ini.ReadString(section, key, fallback) == before.value_or(fallback));
    const std::int32_t untouched = 0x5A5A5A5A;
    std::int32_t asInt = untouched;
    if (before)
        TryStrToInt(*before, asInt);
    FUZZ_CHECK(ini.ReadInteger(section, key, untouched) == asInt);

    const bool valid = iniIsValidSectionName(section) && iniIsValidKeyName(key);
    if (!valid) {
        bool refused = false;
        try {
            ini.WriteString(section, key, value);
        } catch (const std::invalid_argument &) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        FUZZ_CHECK(fileContent(path) == (content.empty() ? std::nullopt : std::optional(content)));
        return 0;
    }

    const std::string after = iniWriteValue(content, section, key, value);

    // A value written is read back as the read rules give it.
    FUZZ_CHECK(iniReadValue(after, section, key) == readBack(value));
    // Writing the same again changes nothing.
    FUZZ_CHECK(iniWriteValue(after, section, key, value) == after);
    // A stored value reads back exactly; one refused holds what no line can.
    if (const std::optional<std::string> stored = iniStoredValue(value))
        FUZZ_CHECK(iniReadValue(iniWriteValue(content, section, key, *stored), section, key) == value);
    else
        FUZZ_CHECK(value.size() > IniMaxValueLength
                   || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos);
    // Every line but the one written is kept byte for byte.
    std::size_t head = 0;
    while (head < content.size() && head < after.size() && content[head] == after[head])
        ++head;
    std::size_t tail = 0;
    while (tail < content.size() - head && tail < after.size() - head
           && content[content.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    FUZZ_CHECK(std::string_view(content).substr(head, content.size() - head - tail).find('\n')
               == std::string_view::npos);
    FUZZ_CHECK(count(after, '\n') >= count(content, '\n'));
    // Every other entry reads as before.
    if (!(sameName(otherSection, section) && sameName(otherKey, key)))
        FUZZ_CHECK(iniReadValue(after, otherSection, otherKey) == iniReadValue(content, otherSection, otherKey));

    // The file holds what the text layer writes.
    ini.WriteString(section, key, value);
    FUZZ_CHECK(fileContent(path) == after);
    FUZZ_CHECK(ini.ReadString(section, key, fallback) == readBack(value));
    return 0;
}
