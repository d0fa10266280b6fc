#pragma once

// Events for the worker's wait set: each one a kernel object (an eventfd) with
// its signal kept in an atomic, so setting an event costs a system call only
// while a waiter is asleep on it.

#include <atomic>

namespace serial {

enum class EventReset { Automatic, Manual };

// A waiting thread sleeps on one doorbell of its own, whatever the number of
// events it waits for: each event it waits on points at the doorbell while
// the wait sleeps, and setting the event rings it. An event that another
// thread's doorbell holds already is waited on through its own descriptor.
class Doorbell
{
public:
    // The calling thread's doorbell; null when no descriptor could be made.
    // Doorbells are reused by later threads and never closed, so a late ring
    // after a wait has ended only costs its next owner one extra look.
    static Doorbell *ofThisThread();

    int fd() const { return fd_; }
    // Thread-safe. Writes the descriptor once until the owner clears it.
    void ring();
    // By the owner, after its sleep ended on the descriptor.
    void clear();

private:
    friend struct DoorbellPool;
    Doorbell() = default;

    int fd_ = -1;
    std::atomic<bool> rung_{false};
};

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
    // Makes set() ring bell until detached. False when another waiter's
    // doorbell is attached already.
    bool attach(Doorbell *bell);
    void detach() { bell_.store(nullptr); }

private:
    int fd_ = -1;
    EventReset reset_ = EventReset::Automatic;
    std::atomic<bool> state_{false};
    std::atomic<int> sleepers_{0};
    std::atomic<Doorbell *> bell_{nullptr};
};

} // namespace serial
