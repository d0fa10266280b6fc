#pragma once

// Opening a path only as a regular file, so that the open never waits: a
// FIFO without a reader would hold open(2) for good, and a terminal or a
// serial port would be opened with its side effects. Anything but a regular
// file (or a new one) is refused, before any open, with its reason.
// Symbolic links are followed. Plain C++, any thread.

#include <string>

#include <sys/types.h>

namespace base {

struct OpenedFile
{
    int fd = -1; // blocking, close-on-exec, not a controlling terminal; -1 when refused
    // errno of the failed call; EISDIR for a directory, as open(2) answers a
    // write there; 0 for anything else that is not a regular file.
    int error = 0;
    std::string reason; // "not a regular file: a FIFO", or strerror(error); empty when opened
};

// "not a regular file: a FIFO" (a device, a socket) for what mode
// describes, "Is a directory" for a directory; empty for a regular file.
std::string notRegularReason(mode_t mode);

// open(2) with flags (the access mode, O_CREAT, O_TRUNC, O_EXCL, O_APPEND)
// and mode for a new file. The path is looked at first; the descriptor is
// looked at again after the open, which cannot wait itself (O_NONBLOCK, then
// cleared), so that a FIFO put there in between is refused too.
OpenedFile openRegularFile(const std::string &path, int flags, mode_t mode = 0666);

} // namespace base
