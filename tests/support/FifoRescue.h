#pragma once

// Ends a wait on a FIFO that a test provokes on purpose: unless dismissed
// within afterMs, it opens the FIFO at both ends (O_RDWR, which Linux grants
// at once) and closes it again, and so every 50 ms until it is dismissed.
// That releases an open(2) waiting there for a partner; a read after it then
// sees the end of the data, a write fails with EPIPE (SIGPIPE is ignored
// from then on). A regression fails the test by its bound instead of hanging
// it.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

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
    }
    FifoRescue(const FifoRescue &) = delete;
    FifoRescue &operator=(const FifoRescue &) = delete;

    // Whether something waited on the FIFO for the whole bound.
    bool rescued() const { return rescued_; }

private:
    void run(int afterMs)
    {
        std::unique_lock lock(mutex_);
        auto wait = std::chrono::milliseconds(afterMs);
        while (!changed_.wait_for(lock, wait, [this] { return done_; })) {
            if (!rescued_)
                ::signal(SIGPIPE, SIG_IGN);
            rescued_ = true;
            const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            // The next open may wait again.
            wait = std::chrono::milliseconds(50);
        }
    }

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};
