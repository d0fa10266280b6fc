#pragma once

// Ends a wait on a FIFO that a test provokes on purpose: unless dismissed
// within afterMs, it opens the FIFO at both ends (O_RDWR, which Linux grants
// at once), which releases an open(2) waiting there for a partner. A
// regression then fails the test by its bound instead of hanging it.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoRescue
{
public:
    FifoRescue(std::string path, int afterMs)
        : path_(std::move(path))
        , thread_([this, afterMs] { run(afterMs); })
    { }
    ~FifoRescue()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // Whether something waited on the FIFO for the whole bound.
    bool rescued() const { return rescued_; }

private:
    void run(int afterMs)
    {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return done_; }))
            return;
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        rescued_ = true;
    }

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int fd_ = -1;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};
