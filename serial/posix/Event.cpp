#include "serial/posix/Event.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace os {

Event::~Event()
{
    close();
}

bool Event::create(EventReset reset)
{
    close();
    reset_ = reset;
    state_.store(false);
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd_ >= 0;
}

void Event::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_.store(false);
}

void Event::set()
{
    // The state is stored before the sleepers are looked at, and a waiter
    // registers before it looks at the state: one of the two sees the other,
    // so a wake-up is never lost.
    if (!state_.exchange(true) && sleepers_.load() > 0 && fd_ >= 0) {
        const std::uint64_t one = 1;
        ssize_t n;
        do
            n = ::write(fd_, &one, sizeof one);
        while (n < 0 && errno == EINTR);
    }
}

void Event::reset()
{
    state_.store(false);
}

bool Event::take()
{
    if (!state_.load())
        return false;
    if (reset_ == EventReset::Manual)
        return true;
    return state_.exchange(false);
}

void Event::drain()
{
    std::uint64_t count;
    ssize_t n;
    do
        n = ::read(fd_, &count, sizeof count);
    while (n < 0 && errno == EINTR);
}

} // namespace os
