#include "app/inifile/IniFile.h"

#include "app/inifile/IniText.h"
#include "base/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    { }
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports whether the close itself succeeded.
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

enum class ReadStatus { Ok, Missing, Failed };

// The whole content of a regular file. Anything else at the path (a pipe
// that would hold the open, a device) is refused without being opened.
ReadStatus readRegularFile(const std::string &path, std::string &content, struct stat &st)
{
    const base::OpenedFile opened = base::openRegularFile(path, O_RDONLY);
    Fd fd(opened.fd);
    if (fd.get() < 0)
        return opened.error == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    if (::fstat(fd.get(), &st) != 0)
        return ReadStatus::Failed;
    try {
        content.clear();
        // Files under /proc report size 0; read to the end regardless.
        content.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ReadStatus::Failed;
            }
            content.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc &) {
        content.clear();
        content.shrink_to_fit();
        return ReadStatus::Failed;
    }
    return ReadStatus::Ok;
}

bool writeAll(int fd, const char *data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the file they name, so that the target is
// rewritten and the link stays. A loop ends after 40 links and the path is
// left for the later system calls to refuse.
std::string followLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0)
                return path;
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        path = !target.empty() && target.front() == '/' ? target : folderOf(path) + "/" + target;
    }
    return path;
}

// The process's umask without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    mode_t mask = 022;
    if (std::FILE *f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

void syncFolder(const std::string &folder)
{
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

enum class ReplaceStatus { Done, NotPossible, Failed };

// Writes the content to a temporary file beside the target and renames it
// over the target. NotPossible: the target is untouched, because the folder
// refused the temporary file or the rename, or because a replacement would
// change the file's owner or break its hard links.
ReplaceStatus replaceAtomically(const std::string &target, const std::string &content, const struct stat *old)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = folderOf(target);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";

    // A new file under this name would part it from the file's other hard
    // links.
    if (old && old->st_nlink > 1)
        return ReplaceStatus::NotPossible;

    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return ReplaceStatus::NotPossible;

    if (old) {
        // A replacement must not hand someone else's file (or its group) to
        // us. Owner first: a change of owner clears the set-id bits.
        if (::fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
            fd.reset();
            ::unlink(temp.c_str());
            return ReplaceStatus::NotPossible;
        }
    }
    bool ok = ::fchmod(fd.get(), old ? old->st_mode & 07777 : 0666 & ~currentUmask()) == 0;
    ok = ok && writeAll(fd.get(), content.data(), content.size(), 0);
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return ReplaceStatus::Failed;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return ReplaceStatus::NotPossible;
    }
    syncFolder(folder);
    return ReplaceStatus::Done;
}

// The fallback where only the file is writable. The bytes before the first
// change are left alone, the rest goes in one write where the system allows,
// and the space is reserved first so that a full disk fails before anything
// is changed. A power failure during the write can still leave a mixture.
bool rewriteInPlace(const std::string &target, const std::string &before, const std::string &after)
{
    Fd fd(base::openRegularFile(target, O_WRONLY).fd);
    if (fd.get() < 0)
        return false;
    if (after.size() > before.size()
        && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(after.size())) != 0 && errno == ENOSPC)
        return false;
    const auto firstChange = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), after.begin(), after.end()).second - after.begin());
    bool ok =
        writeAll(fd.get(), after.data() + firstChange, after.size() - firstChange, static_cast<off_t>(firstChange));
    if (ok && after.size() < before.size())
        ok = ::ftruncate(fd.get(), static_cast<off_t>(after.size())) == 0;
    ok = ok && ::fsync(fd.get()) == 0;
    return fd.close() && ok;
}

} // namespace

EIniFileException::EIniFileException(const std::string &path)
    : std::runtime_error("Unable to write to " + path)
{ }

TIniFile::TIniFile(std::string fileName)
    : fileName_(std::move(fileName))
{ }

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const
{
    std::string content;
    struct stat st;
    if (readRegularFile(fileName_, content, st) == ReadStatus::Ok) {
        if (auto value = iniReadValue(content, section, key))
            return std::move(*value);
    }
    return std::string(defaultValue);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const
{
    // The "0x" prefix of texts longer than two characters is one of StrToInt's
    // own hexadecimal prefixes, so StrToInt covers the whole rule.
    std::int32_t value = defaultValue; // left alone when not an integer
    TryStrToInt(ReadString(section, key, ""), value);
    return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!iniIsValidSectionName(section) || !iniIsValidKeyName(key))
        throw std::invalid_argument("Invalid settings section or key name");

    const std::string target = followLinks(fileName_);
    std::string before;
    struct stat st;
    const ReadStatus read = readRegularFile(target, before, st);
    if (read == ReadStatus::Failed)
        throw EIniFileException(fileName_); // its content could not be kept
    const bool exists = read == ReadStatus::Ok;
    // A read-only file stays read-only even where its folder would allow a
    // replacement.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        throw EIniFileException(fileName_);

    std::string after;
    try {
        after = iniWriteValue(before, section, key, value);
    } catch (const std::bad_alloc &) {
        throw EIniFileException(fileName_);
    }

    switch (replaceAtomically(target, after, exists ? &st : nullptr)) {
    case ReplaceStatus::Done: return;
    case ReplaceStatus::Failed: throw EIniFileException(fileName_);
    case ReplaceStatus::NotPossible:
        if (exists && rewriteInPlace(target, before, after))
            return;
        throw EIniFileException(fileName_);
    }
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value)
{
    WriteString(section, key, IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}
