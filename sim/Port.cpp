/*
 * Opens the line, as a pseudo-terminal or a device, and tracks who uses it and whether output got
 * through. Both open functions fill a Port step by step; on failure they set the error text and
 * return null, and the destructor closes whatever was open by then. Afterwards a non-negative
 * slave_ marks a pseudo-terminal. The user count moves only when readWatch collects inotify
 * notices, so connected() is as fresh as the last such call.
 */
#include "sim/Port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

std::string sysError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

bool makeRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    // cfmakeraw leaves stop bits and hardware flow control as they were, so they are cleared here.
    // CSIZE is a mask and must be cleared before CS8 is set.
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With a minimum of one byte, an empty non-blocking read fails with EAGAIN instead of
    // returning 0, which Simulator::readPort takes for a hangup.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

} // namespace

std::unique_ptr<Port> Port::openPty(std::string &error)
{
    std::unique_ptr<Port> p(new Port);
    p->fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd_ < 0 || grantpt(p->fd_) != 0 || unlockpt(p->fd_) != 0) {
        error = sysError("pseudo-terminal");
        return nullptr;
    }
    char name[128];
    if (ptsname_r(p->fd_, name, sizeof name) != 0) {
        error = sysError("ptsname");
        return nullptr;
    }
    p->path_ = name;
    p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->slave_ < 0) {
        error = sysError(p->path_);
        return nullptr;
    }
    if (!makeRaw(p->slave_)) {
        error = sysError("raw mode on " + p->path_);
        return nullptr;
    }
    // Our own descriptor is open before the watch starts, so only other
    // programs are counted.
    p->watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (p->watch_ < 0 || inotify_add_watch(p->watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        error = sysError("watching " + p->path_);
        return nullptr;
    }
    return p;
}

std::unique_ptr<Port> Port::openDevice(const std::string &path, std::string &error)
{
    std::unique_ptr<Port> p(new Port);
    p->path_ = path;
    p->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p->fd_ < 0) {
        error = sysError(path);
        return nullptr;
    }
    if (!isatty(p->fd_)) {
        error = path + ": not a terminal";
        return nullptr;
    }
    if (!makeRaw(p->fd_)) {
        error = sysError("line settings on " + path);
        return nullptr;
    }
    ioctl(p->fd_, TIOCEXCL);
    tcflush(p->fd_, TCIOFLUSH);
    return p;
}

Port::~Port()
{
    close();
}

bool Port::readWatch()
{
    if (watch_ < 0)
        return false;
    const int before = users_;
    bool left = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(watch_, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
            if (e->mask & IN_OPEN)
                ++users_;
            // IN_CLOSE matches closes of both read-only and writable descriptors. The check on
            // users_ keeps the count from going below zero.
            if ((e->mask & IN_CLOSE) && users_ > 0 && --users_ == 0)
                left = true;
            i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // A program that came back within the same batch keeps what it set.
    if (left && users_ == 0)
        lastUserLeft();
    // An open and close in one batch leave the count at 0 both before and after, yet left still
    // reports the visit. A second program joining, 1 to 2, is not reported.
    return left || (before == 0) != (users_ == 0);
}

void Port::lastUserLeft()
{
    // A real port forgets exclusive use and unread input at its last close.
    // With our descriptor open the pseudo-terminal has no last close, so do
    // it here, or the next program could not open the line.
    ioctl(slave_, TIOCNXCL);
    tcflush(slave_, TCIFLUSH);
}

bool Port::outputDelivered() const
{
    int pending = 0;
    // Bytes the program has not read yet still count as input waiting at the slave end. A failed
    // query counts as delivered, so a caller does not wait on it.
    if (slave_ >= 0)
        return ioctl(slave_, FIONREAD, &pending) != 0 || pending == 0;
    return fd_ < 0 || ioctl(fd_, TIOCOUTQ, &pending) != 0 || pending == 0;
}

void Port::close()
{
    // Decided before the loop resets slave_. A second call, as from the destructor after an
    // explicit close, finds every descriptor at -1 and does nothing.
    const bool device = slave_ < 0;
    if (device && fd_ >= 0)
        ioctl(fd_, TIOCNXCL);
    for (int *fd : {&watch_, &slave_, &fd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace sim
