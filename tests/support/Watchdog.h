#pragma once

// Wakes the UI thread only if the test's loop has not come round for a
// stall's length: a wait that nothing of the program ends. The end-to-end
// tests pump HandleMessage themselves and call alive() each time round.

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class Watchdog
{
public:
    using Clock = std::chrono::steady_clock;

    explicit Watchdog(int stallMs = 3000)
        : stallMs_(stallMs)
        , thread_([this] { run(); })
    { }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void alive()
    {
        std::lock_guard lock(mutex_);
        last_ = Clock::now();
    }
    bool stalled() const { return stalled_; }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            changed_.wait_for(lock, std::chrono::milliseconds(stallMs_ / 4));
            if (!stop_ && Clock::now() - last_ > std::chrono::milliseconds(stallMs_)) {
                stalled_ = true;
                last_ = Clock::now();
                QCoreApplication::postEvent(qApp, new QEvent(QEvent::User));
            }
        }
    }
    const int stallMs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Clock::time_point last_ = Clock::now();
    bool stop_ = false;
    std::atomic<bool> stalled_{false};
    std::thread thread_;
};
