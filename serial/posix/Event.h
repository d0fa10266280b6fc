#pragma once

// Events for the worker's wait set: each one a kernel object (an eventfd) with
// its signal kept in an atomic, so setting an event costs a system call only
// while a waiter is asleep on it.

#include <atomic>

namespace os {

enum class EventReset { Automatic, Manual };

class Event
{
public:
    Event() = default;
    ~Event();
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Creates the event non-signalled. False when the kernel refuses (no file
    // descriptor left); the event then stays invalid.
    bool create(EventReset reset);
    void close();
    bool valid() const { return fd_ >= 0; }

    void set();
    void reset();
    bool isSet() const { return state_.load(); }

    // For the waits: takes the signal if present; an automatic-reset event
    // returns to non-signalled, a manual-reset one stays signalled.
    bool take();
    int fd() const { return fd_; }
    void addSleeper() { sleepers_.fetch_add(1); }
    void removeSleeper() { sleepers_.fetch_sub(1); }
    void drain();

private:
    int fd_ = -1;
    EventReset reset_ = EventReset::Automatic;
    std::atomic<bool> state_{false};
    std::atomic<int> sleepers_{0};
};

} // namespace os
