#pragma once

// Tells the link events of the current worker from those of workers that a
// connect replaced. The engine runs workers one after another, each reports
// LINK_OPENED first and LINK_CLOSED last, and every connect whose openPort
// answered OPEN_OK started one. So the newest worker's events begin with the
// LINK_OPENED that brings the opened count up to the started one; whatever is
// applied before it (a queued reply, the replaced worker's LINK_CLOSED) is an
// older worker's. A connect must count before any further event is applied.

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
    // Workers started so far: the newest one's number, counting from 1.
    std::uint64_t newest() const { return started_; }

private:
    std::uint64_t started_ = 0;
    std::uint64_t opened_ = 0;
};
