#pragma once

// Shared pieces of the serial tests: a pseudo-terminal pair whose master the
// test holds (it plays the unit), a recorder of link events, and small
// process inspections (open files, thread states, CPU time).

#include "serial/SerialEngine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fixtures {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The test's end of a pseudo-terminal; the engine opens the slave by path.
class PtyPair
{
public:
    PtyPair()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            slave_ = ::ptsname(master_);
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    const char *slave() const { return slave_.c_str(); }
    int master() const { return master_; }

    // Unplugging the unit.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    bool write(const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // Reads until count bytes have come or timeoutMs has passed.
    std::string read(std::size_t count, int timeoutMs)
    {
        std::string got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break; // no slave open: EIO
            got.append(buffer, std::size_t(n));
        }
        return got;
    }

private:
    int master_ = -1;
    std::string slave_;
};

struct Received
{
    std::int32_t code;
    std::int32_t count; // rxCount() at a LINK_RECEIVED
    std::uint8_t byte; // its byte
    std::int32_t quietMs = 0; // rxQuietMs() at a LINK_RECEIVED
};

// Collects the link events of one engine. Optionally answers every
// LINK_RECEIVED with rxRelease() at once, and can hold the worker inside one
// callback until the test lets it go.
class Recorder
{
public:
    explicit Recorder(SerialEngine &engine, bool autoRelease = true)
        : engine_(&engine)
        , autoRelease_(autoRelease)
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry()[engine_] = this;
        engine.setEventCallback(&Recorder::callback);
    }
    ~Recorder()
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(engine_);
    }

    // Holds the worker in the callback of the nth event with this code
    // (counting from 1) until release() is called.
    void holdAt(std::int32_t code, int nth = 1)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdCode_ = code;
        holdNth_ = nth;
        holding_ = false;
        released_ = false;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    bool waitHeld(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return holding_; });
    }
    bool holding()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_ && !released_;
    }
    pid_t workerTid()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return workerTid_;
    }

    std::vector<Received> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::int32_t> codes()
    {
        std::vector<std::int32_t> out;
        for (const Received &r : events())
            out.push_back(r.code);
        return out;
    }
    int count(std::int32_t code)
    {
        const auto all = codes();
        return int(std::count(all.begin(), all.end(), code));
    }
    std::string receivedBytes()
    {
        std::string out;
        for (const Received &r : events())
            if (r.code == LINK_RECEIVED)
                out.push_back(char(r.byte));
        return out;
    }
    // Waits until the nth event with this code has been recorded.
    bool waitFor(std::int32_t code, int nth = 1, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const Received &r : events_)
                seen += r.code == code;
            return seen >= nth;
        });
    }

    // Callbacks that found no recorder: an engine called back after its
    // recorder (and engine) were gone.
    static int &strayCalls()
    {
        static int calls = 0;
        return calls;
    }

private:
    static std::mutex &registryMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::map<SerialEngine *, Recorder *> &registry()
    {
        static std::map<SerialEngine *, Recorder *> r;
        return r;
    }

    static std::int32_t callback(SerialEngine *engine, std::int32_t code)
    {
        Recorder *recorder = nullptr;
        {
            std::lock_guard<std::mutex> lock(registryMutex());
            auto it = registry().find(engine);
            if (it == registry().end()) {
                ++strayCalls();
                return 0;
            }
            recorder = it->second;
        }
        recorder->record(engine, code);
        return 0;
    }

    void record(SerialEngine *engine, std::int32_t code)
    {
        Received r{code, 0, 0};
        if (code == LINK_RECEIVED) {
            r.count = engine->rxCount();
            r.byte = r.count > 0 ? engine->rxData()[0] : 0;
            r.quietMs = engine->rxQuietMs();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        workerTid_ = pid_t(::syscall(SYS_gettid));
        events_.push_back(r);
        int seen = 0;
        for (const Received &e : events_)
            seen += e.code == code;
        const bool hold = code == holdCode_ && seen == holdNth_;
        if (hold) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        } else {
            changed_.notify_all();
        }
        lock.unlock();
        // The engine may be gone once a held callback is let go.
        if (code == LINK_RECEIVED && autoRelease_ && !hold)
            engine->rxRelease();
    }

    SerialEngine *engine_;
    bool autoRelease_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> events_;
    std::int32_t holdCode_ = -1;
    int holdNth_ = 0;
    bool holding_ = false;
    bool released_ = false;
    pid_t workerTid_ = 0;
};

// How many descriptors of this process are open on path.
inline int openCount(const std::string &path)
{
    int found = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent *entry = ::readdir(dir)) {
        char link[300], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            found += path == target;
        }
    }
    ::closedir(dir);
    return found;
}

inline bool waitClosed(const std::string &path, int timeoutMs)
{
    const auto start = Clock::now();
    while (openCount(path) != 0) {
        if (msSince(start) > timeoutMs)
            return false;
        ::usleep(2000);
    }
    return true;
}

inline int threadCount()
{
    int n = 0;
    DIR *dir = ::opendir("/proc/self/task");
    while (dirent *entry = ::readdir(dir))
        n += entry->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

// Waits until thread tid sleeps in the kernel (a blocking wait), which tells
// that it has done everything before that wait.
inline bool waitSleeping(pid_t tid, int timeoutMs)
{
    const auto start = Clock::now();
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    while (msSince(start) < timeoutMs) {
        char text[512] = {};
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const ssize_t n = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            const char *end = n > 0 ? std::strrchr(text, ')') : nullptr;
            if (end && end[1] == ' ' && end[2] == 'S')
                return true;
        }
        ::usleep(1000);
    }
    return false;
}

inline pid_t currentTid()
{
    return pid_t(::syscall(SYS_gettid));
}

inline double processCpuMs()
{
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Opens the engine's default line: 19200 Bd, no parity, 8 bits, no modem events.
inline std::int32_t openLine(SerialEngine &engine, const char *name)
{
    return engine.openPort(name, 19200, 0, 8, false);
}

} // namespace fixtures
