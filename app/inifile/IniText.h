#pragma once

// The profile-file format on text in memory, without any file access.
//
// Format as the Windows profile functions read it:
// - Lines end in LF or CRLF; the last line may have no line end. A UTF-8 byte
//   order mark at the start is skipped (and kept on writes).
// - A header line is "[name]" after optional blanks; the name is the text up to
//   the first "]", without surrounding blanks, and anything after the "]" is
//   ignored. A "[" line without "]" is not a header.
// - A key line is "key=value": the key is the text before the first "=", the
//   value everything after it, both without surrounding blanks.
// - Lines starting with ";" (after blanks), blank lines, lines before the
//   first header and any other line are not understood; they are kept as they
//   are on every write.
// - Names match without regard to ASCII case. Where a section or a key occurs
//   more than once, only the first occurrence is read and written: a key is
//   looked up in the first section of its name only.
// - A value wrapped in one pair of matching quotes (' or ") is read without
//   them; a value is read up to a NUL byte and at most IniMaxValueLength
//   characters of it.

#include <optional>
#include <string>
#include <string_view>

// The profile functions read through a buffer of 2048 characters.
inline constexpr std::size_t IniMaxValueLength = 2047;

// The value of section/key as read, or nothing when the section or the key is
// absent. A key present with an empty value yields an empty text.
std::optional<std::string> iniReadValue(std::string_view content, std::string_view section, std::string_view key);

// A name that can be written and read back as the same name: not empty after
// trimming, no line breaks or NUL; a section name without "]", a key name
// without "=" and not starting with "[" or ";".
bool iniIsValidSectionName(std::string_view section);
bool iniIsValidKeyName(std::string_view key);

// The text to write so that value reads back as exactly value: value itself,
// or value in double quotes where the reading would take blanks or a pair of
// quotes from around it. Nothing when no text can hold it: a line break or
// NUL in it, or more than IniMaxValueLength characters.
std::optional<std::string> iniStoredValue(std::string_view value);

// The content with section/key set to value; every other byte is kept.
// - An existing key line (first occurrence) is rewritten as "key=value", the
//   key spelt as in the file, the line keeping its own line end.
// - A new key goes after the last key line of the first section of that name
//   (right after its header when it has no keys).
// - A new section goes at the end of the content.
// New lines use the content's first line end, LF when it has none.
// The value is cut at its first CR, LF or NUL, since a line cannot hold more;
// names must be valid (see above) or the result is unspecified.
std::string iniWriteValue(std::string_view content, std::string_view section, std::string_view key,
                          std::string_view value);
