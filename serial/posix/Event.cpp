#include "serial/posix/Event.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace serial {

namespace {

void signalFd(int fd)
{
    const std::uint64_t one = 1;
    ssize_t n;
    do
        n = ::write(fd, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void drainFd(int fd)
{
    std::uint64_t count;
    ssize_t n;
    do
        n = ::read(fd, &count, sizeof count);
    while (n < 0 && errno == EINTR);
}

} // namespace

// Doorbells of ended threads, for the next threads that wait.
struct DoorbellPool
{
    std::mutex mutex;
    std::vector<Doorbell *> free;

    Doorbell *take()
    {
        {
            std::lock_guard lock(mutex);
            if (!free.empty()) {
                Doorbell *bell = free.back();
                free.pop_back();
                return bell;
            }
        }
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto *bell = new Doorbell;
        bell->fd_ = fd;
        return bell;
    }

    void give(Doorbell *bell)
    {
        std::lock_guard lock(mutex);
        free.push_back(bell);
    }

    static DoorbellPool &instance()
    {
        // Never destroyed: threads may end after static destruction began.
        static auto *pool = new DoorbellPool;
        return *pool;
    }
};

namespace {

struct ThreadDoorbell
{
    Doorbell *bell = nullptr;
    bool tried = false;
    ~ThreadDoorbell()
    {
        if (bell)
            DoorbellPool::instance().give(bell);
    }
};

thread_local ThreadDoorbell threadDoorbell;

} // namespace

Doorbell *Doorbell::ofThisThread()
{
    // A thread that got no descriptor once does not try again each wait.
    if (!threadDoorbell.tried) {
        threadDoorbell.tried = true;
        threadDoorbell.bell = DoorbellPool::instance().take();
    }
    return threadDoorbell.bell;
}

void Doorbell::ring()
{
    if (!rung_.exchange(true))
        signalFd(fd_);
}

void Doorbell::clear()
{
    drainFd(fd_);
    rung_.store(false);
}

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
    if (state_.exchange(true))
        return;
    if (Doorbell *bell = bell_.load())
        bell->ring();
    if (sleepers_.load() > 0 && fd_ >= 0)
        signalFd(fd_);
}

bool Event::attach(Doorbell *bell)
{
    Doorbell *none = nullptr;
    return bell_.compare_exchange_strong(none, bell);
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
    drainFd(fd_);
}

} // namespace serial
