/*
 * Opens a path once stat has shown a regular file there, or nothing at all when O_CREAT may make
 * one. The type is checked again on the open descriptor, and both checks answer through the same
 * helpers, one for an errno and one for a file type. On success the caller owns the descriptor; a
 * refusal leaves none open.
 */
#include "base/RegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

OpenedFile failed(int err)
{
    return {-1, err, std::strerror(err)};
}

OpenedFile refused(mode_t mode)
{
    if (S_ISDIR(mode))
        return failed(EISDIR);
    return {-1, 0, notRegularReason(mode)};
}

} // namespace

std::string notRegularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    const char *what = S_ISFIFO(mode)                   ? ": a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? ": a device"
                       : S_ISSOCK(mode)                 ? ": a socket"
                                                        : "";
    return std::string("not a regular file") + what;
}

OpenedFile openRegularFile(const std::string &path, int flags, mode_t mode)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return refused(st.st_mode);
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
        return failed(errno);
    }

    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept aside because the stat below may overwrite errno.
        const int err = errno;
        // Something else appeared at the path since the look (ENXIO is a
        // FIFO without a reader): name it rather than the error.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return refused(st.st_mode);
        return failed(err);
    }

    // fstat asks about the descriptor itself, so a path replaced after the open cannot change the
    // answer.
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return refused(st.st_mode);
    } else {
        // Reads and writes of a regular file wait as usual from here on.
        const int status = ::fcntl(fd, F_GETFL);
        // F_SETFL replaces the status flags together, so the others, such as O_APPEND, are passed
        // back unchanged.
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            err = errno;
    }
    if (err != 0) {
        ::close(fd);
        return failed(err);
    }
    return {fd, 0, {}};
}

} // namespace base
