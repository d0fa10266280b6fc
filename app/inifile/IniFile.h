#pragma once

// TIniFile: the settings file, a Windows profile file (format: IniText.h).
//
// The object keeps nothing but the path: every read opens and reads the file
// afresh, and every write is in the file when the call returns.
//
// Reads never fail: a missing or unreadable file (no permission, a directory,
// a device or pipe at the path, a read error), section or key gives the
// default. Nothing but a regular file is opened, so no call waits on a pipe
// or a device at the path: it is neither read nor written.
//
// Writes keep every other byte of the file. The new content goes to a
// temporary file in the same folder, which is flushed to disk and renamed over
// the old one, so a crash leaves either the old or the new file, never a
// mixture; the old file's permission bits, owner and group are kept. A new
// file gets LF line ends and the usual 0666-minus-umask permissions.
//
// The file is rewritten in place instead, from the first changed byte on,
// where the folder refuses the temporary file or the rename but the file is
// writable, and where a replacement would give someone else's file (or its
// group) to the writer or part the file from its other hard links.
//
// A symbolic link is followed: its target is rewritten and the link stays. A
// file the caller may not write (a read-only file, even in a writable folder)
// or cannot read is not replaced. Every refusal throws EIniFileException.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/IntText.h"

// A write the file system refused. what() is "Unable to write to <path>",
// the path as given to the TIniFile.
class EIniFileException : public std::runtime_error
{
public:
    explicit EIniFileException(const std::string &path);
};

class TIniFile
{
public:
    explicit TIniFile(std::string fileName);

    const std::string &FileName() const { return fileName_; }

    // The stored text (at most 2047 characters) or the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    // The stored text as an integer (StrToInt rules, "0x..." hexadecimal), or
    // the default when absent or not an integer.
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    // Read as an integer with the default 1 or 0; anything but 0 is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // The value is written up to its first line break or NUL. Names that could
    // not be read back as written (empty, with line breaks, a "]" in a section
    // name, a "=" in a key name) throw std::invalid_argument.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

private:
    std::string fileName_;
};
