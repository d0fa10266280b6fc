/*
 * Takes an existing token file after checking its owner, mode and form, or makes a new one from
 * the kernel's random bytes when nothing is at the path. Both roads end in a TokenFile that holds
 * either a token or the reason there is none. The comparison stands apart and works on two texts
 * in memory.
 */
#include "remote/Token.h"

#include "base/RegularFile.h"
#include "base/ScopeExit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace remote {

namespace {

constexpr std::size_t TokenBytes = 32;

bool wellFormed(const std::string &token)
{
    return token.size() == 2 * TokenBytes && std::all_of(token.begin(), token.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

TokenFile readToken(const std::string &path)
{
    TokenFile result;
    base::OpenedFile file = base::openRegularFile(path, O_RDONLY);
    if (file.fd < 0) {
        result.error = path + ": " + file.reason;
        return result;
    }
    const ScopeExit closed([&] { ::close(file.fd); });
    struct stat st
    {
    };
    // Asked of the open descriptor and not of the path, so the file judged is the one read below.
    // Any permission bit for group or others refuses it: 0640 fails, 0600 and 0400 pass.
    if (::fstat(file.fd, &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
        result.error = path + ": others may read it (it must be yours, mode 0600); not used";
        return result;
    }
    // Two bytes beyond the 64 digits leave room for CR LF; a 65th digit also lands here and then
    // fails the length check.
    char text[2 * TokenBytes + 2];
    ssize_t n = 0;
    do {
        n = ::read(file.fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    std::string token(text, std::size_t(std::max<ssize_t>(0, n)));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    if (!wellFormed(token)) {
        result.error = path + ": holds no token (64 hexadecimal digits); not used";
        return result;
    }
    result.token = token;
    return result;
}

} // namespace

TokenFile loadOrCreateToken(const std::string &path)
{
    struct stat st
    {
    };
    // lstat does not follow a symbolic link, so a dangling one counts as present and no token is
    // created through it.
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return readToken(path);

    TokenFile result;
    unsigned char bytes[TokenBytes];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.error = std::string("no random bytes: ") + std::strerror(errno);
            return result;
        }
        got += std::size_t(n);
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += Hex[b >> 4];
        token += Hex[b & 15];
    }
    // O_EXCL: a file made in between by someone else is never written.
    base::OpenedFile file = base::openRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (file.fd < 0) {
        result.error = path + ": " + file.reason;
        return result;
    }
    const std::string line = token + "\n";
    const bool written = ::write(file.fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(file.fd) == 0;
    // Kept here because close and unlink may change errno.
    const int err = errno;
    ::close(file.fd);
    // A partial file left behind would be refused at the next start, since an existing file is not
    // overwritten.
    if (!written) {
        ::unlink(path.c_str());
        result.error = path + ": " + std::strerror(err);
        return result;
    }
    result.token = token;
    result.created = true;
    return result;
}

bool sameToken(const std::string &a, const std::string &b)
{
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const std::string &longer = a.size() >= b.size() ? a : b;
    // Runs over the whole longer text with no early exit; a place past the shorter one's end
    // counts as 0.
    for (std::size_t i = 0; i < longer.size(); ++i)
        differ |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
    return differ == 0;
}

} // namespace remote
