// Throughput and latency of the serial engine on a pseudo-terminal.
//
// The peer (the pty master, played here) writes bytes; the engine reads them
// one at a time. As in the program, the link callback only hands each event
// to a consumer thread, which takes the byte and calls rxRelease(). Prints
// its figures; asserts nothing.
//
//   bench-engine [bytes] [latency-samples]

#include "serial/SerialEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long> allocations{0};

// The hand-over from the worker to the consumer: a fixed ring, so the
// benchmark itself allocates nothing while bytes flow.
class Consumer
{
public:
    void push(std::uint8_t byte)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ring_[head_++ % Size] = byte;
        }
        ready_.notify_one();
    }
    bool pop(std::uint8_t *byte)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return tail_ != head_ || stop_; });
        if (tail_ == head_)
            return false;
        *byte = ring_[tail_++ % Size];
        return true;
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        ready_.notify_all();
    }

private:
    static constexpr std::size_t Size = 64;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint8_t ring_[Size] = {};
    std::size_t head_ = 0, tail_ = 0;
    bool stop_ = false;
};

Consumer byteQueue;
Clock::time_point receivedAt;

// For comparison only: the callback releases at once, without a hand-over.
std::atomic<bool> releaseInCallback{false};
long directTarget = 0;
std::atomic<long> directCount{0};
std::mutex directMutex;
std::condition_variable directDone;

std::int32_t onLinkEvent(SerialEngine *engine, std::int32_t event)
{
    if (event != LINK_RECEIVED)
        return 0;
    if (releaseInCallback) {
        engine->rxRelease();
        if (++directCount == directTarget) {
            std::lock_guard<std::mutex> lock(directMutex);
            directDone.notify_all();
        }
        return 0;
    }
    receivedAt = Clock::now();
    byteQueue.push(engine->rxData()[0]);
    return 0;
}

// Writes count bytes to the master as fast as the pty takes them.
std::thread startWriter(int master, const std::vector<std::uint8_t> &block, long count, std::atomic<bool> &go)
{
    return std::thread([master, &block, count, &go] {
        while (!go)
            std::this_thread::yield();
        long done = 0;
        while (done < count) {
            const ssize_t n = ::write(master, block.data() + done, std::size_t(std::min(4096L, count - done)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
    });
}

// Every wait ends by a deadline: a byte that has not come within ByteBound
// is a stall, told as one and never taken for a slow figure.
constexpr auto ByteBound = std::chrono::seconds(2);

// Ends the process at once: the threads that stalled cannot be joined.
[[noreturn]] void stalled(const char *what, long done, long of)
{
    std::fprintf(stderr, "bench-engine: stalled %s: %ld of %ld bytes within the bound\n", what, done, of);
    std::fflush(stdout);
    std::_Exit(1);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Two threads handing a turn back and forth through a condition variable:
// the cost of waking a sleeping thread on this machine, for comparison.
double handOverRoundTripUs(int rounds)
{
    std::mutex m;
    std::condition_variable c;
    int turn = 0;
    const auto start = Clock::now();
    std::thread peer([&] {
        for (int i = 0; i < rounds; ++i) {
            std::unique_lock<std::mutex> lock(m);
            c.wait(lock, [&] { return turn == 1; });
            turn = 0;
            c.notify_all();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        std::unique_lock<std::mutex> lock(m);
        turn = 1;
        c.notify_all();
        c.wait(lock, [&] { return turn == 0; });
    }
    peer.join();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

} // namespace

void *operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char **argv)
{
    const long bytes = argc > 1 ? std::atol(argv[1]) : 500000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 20000;

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 1;
    }
    const char *slave = ::ptsname(master);

    static SerialEngine engine;
    engine.setEventCallback(&onLinkEvent);
    const std::int32_t opened = engine.openPort(slave, 19200, 0, 8, false);
    if (opened != 0) {
        std::fprintf(stderr, "openPort(%s) = %d\n", slave, opened);
        return 1;
    }

    // Throughput: the peer writes as fast as the pty takes it.
    std::atomic<long> consumed{0};
    std::atomic<long> mismatches{0};
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::thread consumer([&] {
        std::uint8_t byte;
        long n = 0;
        while (byteQueue.pop(&byte)) {
            if (n < bytes && byte != std::uint8_t(n * 31 + 7))
                ++mismatches;
            ++n;
            engine.rxRelease();
            {
                std::lock_guard<std::mutex> lock(doneMutex);
                consumed = n;
            }
            doneSignal.notify_all();
        }
    });

    std::vector<std::uint8_t> block(static_cast<std::size_t>(bytes));
    for (long i = 0; i < bytes; ++i)
        block[std::size_t(i)] = std::uint8_t(i * 31 + 7);

    std::atomic<bool> go{false};
    std::thread writer = startWriter(master, block, bytes, go);
    const long allocationsBefore = allocations.load();
    const auto start = Clock::now();
    go = true;
    {
        std::unique_lock<std::mutex> lock(doneMutex);
        long seen = -1;
        while (!doneSignal.wait_for(lock, ByteBound, [&] { return consumed >= bytes; })) {
            if (consumed == seen)
                stalled("while the bytes flowed", consumed, bytes);
            seen = consumed;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long allocationsDuring = allocations.load() - allocationsBefore;
    writer.join();

    // Latency: one byte at a time, from the peer's write to LINK_RECEIVED.
    std::vector<double> latencies;
    latencies.reserve(std::size_t(samples));
    const std::uint8_t probe[1] = {0x55};
    for (int i = 0; i < samples; ++i) {
        const long before = consumed;
        const auto sent = Clock::now();
        if (::write(master, probe, 1) != 1)
            break;
        std::unique_lock<std::mutex> lock(doneMutex);
        if (!doneSignal.wait_until(lock, sent + ByteBound, [&] { return consumed > before; }))
            stalled("on a single byte", i, samples);
        latencies.push_back(std::chrono::duration<double, std::micro>(receivedAt - sent).count());
    }

    // The engine alone: released inside the callback, no thread hand-over.
    // Safe to switch now: the consumer has answered every byte so far.
    directTarget = bytes;
    releaseInCallback = true;
    std::atomic<bool> goDirect{false};
    std::thread directWriter = startWriter(master, block, bytes, goDirect);
    const auto directStart = Clock::now();
    {
        std::unique_lock<std::mutex> lock(directMutex);
        goDirect = true;
        long seen = -1;
        while (!directDone.wait_for(lock, ByteBound, [] { return directCount >= directTarget; })) {
            if (directCount == seen)
                stalled("with the release in the callback", directCount, directTarget);
            seen = directCount;
        }
    }
    const double directSeconds = std::chrono::duration<double>(Clock::now() - directStart).count();
    directWriter.join();

    engine.closePort();
    byteQueue.stop();
    consumer.join();
    ::close(master);

    std::printf("bench-engine: serial engine on a pseudo-terminal, one rxRelease per byte from a consumer thread\n");
    std::printf("throughput:   %ld bytes in %.3f s = %.0f bytes/s (%ld wrong bytes)\n", bytes, seconds,
                double(bytes) / seconds, mismatches.load());
    std::printf("allocations:  %ld while the bytes flowed\n", allocationsDuring);
    std::printf(
        "engine alone: %.0f bytes/s with rxRelease inside the callback (no hand-over; not how the UI answers)\n",
        double(bytes) / directSeconds);
    if (!latencies.empty()) {
        std::printf(
            "latency:      peer write to LINK_RECEIVED over %zu bytes: median %.1f us, p99 %.1f us, max %.1f us\n",
            latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
            *std::max_element(latencies.begin(), latencies.end()));
    }
    std::printf("reference:    condition-variable hand-over between two threads: %.1f us per round trip\n",
                handOverRoundTripUs(20000));
    return 0;
}
