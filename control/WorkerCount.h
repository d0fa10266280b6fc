#pragma once

// Tells the link events of the current worker from those of a worker that a
// connect replaced. Workers run one after another; each reports LINK_OPENED
// first and LINK_CLOSED last, and every connect whose openPort succeeded
// started exactly one. So the current worker's events begin with the
// LINK_OPENED whose number equals the number of workers started; anything
// applied before it (a queued reply, the LINK_CLOSED of the replaced worker)
// is an older worker's.

#include <cstdint>

class WorkerCount
{
public:
    // A connect's openPort started a worker.
    void started() { ++started_; }
    // A LINK_OPENED was applied.
    void opened() { ++opened_; }
    // The newest worker has opened: the events applied now are its own.
    bool current() const { return opened_ >= started_; }

private:
    std::uint64_t started_ = 0;
    std::uint64_t opened_ = 0;
};
