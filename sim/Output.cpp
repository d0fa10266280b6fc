/*
 * Queues outgoing bytes as timed runs and writes them once their deadlines have passed. addRun
 * starts a run no earlier than the last deadline already queued, so deadlines never go backwards
 * along the queue and flush can stop at the first run with nothing due. flush copies due bytes
 * without marking them sent; consume does that afterwards, for just the bytes the descriptor took.
 */
#include "sim/Output.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace sim {

namespace {

// At most this much is made and written at once.
constexpr std::int64_t Chunk = 16384;
constexpr std::int64_t MaxUnpacedFlood = 65536;

} // namespace

bool Output::add(std::string bytes, std::int64_t start, bool paced)
{
    if (start < noiseUntil_)
        return false;
    // Counted before the move below, since the arguments of a call may be evaluated in any order.
    const auto n = static_cast<std::int64_t>(bytes.size());
    addRun(std::move(bytes), n, start, paced);
    return true;
}

void Output::flood(int ms, std::int64_t start, bool paced)
{
    std::int64_t count = std::int64_t{ms} * 192 / 100; // 1.92 characters a millisecond
    if (!paced)
        count = std::min(count, MaxUnpacedFlood);
    addRun({}, count, start, paced);
}

void Output::clear()
{
    runs_.clear();
    // With lastDue_ back at 0, the next run is not held behind the deadlines of dropped bytes.
    lastDue_ = 0;
    noiseUntil_ = 0;
}

std::optional<std::int64_t> Output::nextDue() const
{
    if (runs_.empty())
        return std::nullopt;
    return dueAt(runs_.front(), runs_.front().sent);
}

bool Output::flush(int fd, std::int64_t now, bool &blocked)
{
    blocked = false;
    for (;;) {
        std::string chunk;
        for (const Run &r : runs_) {
            const std::int64_t room = Chunk - static_cast<std::int64_t>(chunk.size());
            const std::int64_t n = std::min(dueCount(r, now) - r.sent, room);
            if (n <= 0)
                break;
            if (r.noise)
                chunk += noise_.junk(static_cast<int>(n));
            else
                chunk.append(r.bytes, static_cast<std::size_t>(r.sent), static_cast<std::size_t>(n));
            if (r.sent + n < r.count)
                break; // the rest of this run is not due yet, or the chunk is full
        }
        if (chunk.empty())
            return true;

        std::size_t done = 0;
        while (done < chunk.size()) {
            const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked = true;
                break;
            }
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        // After a short write only the written part moves on; unsent reply bytes stay queued and
        // are copied again.
        consume(static_cast<std::int64_t>(done));
        // Noise made but not written is dropped; the next is as good.
        if (blocked)
            return true;
    }
}

void Output::addRun(std::string bytes, std::int64_t count, std::int64_t start, bool paced)
{
    if (count <= 0)
        return;
    Run r;
    r.noise = bytes.empty();
    r.bytes = std::move(bytes);
    r.count = count;
    r.base = std::max(start, lastDue_);
    r.paced = paced;
    // Two paced characters from base 0 are due at 520833 and 1041666 ns; lastDue_ becomes 1041666,
    // so the first character of a paced run queued behind them is due at 1562499.
    lastDue_ = std::max(lastDue_, paced ? r.base + count * CharNs : r.base);
    if (r.noise)
        noiseUntil_ = lastDue_;
    runs_.push_back(std::move(r));
}

std::int64_t Output::dueAt(const Run &r, std::int64_t i)
{
    return r.paced ? r.base + (i + 1) * CharNs : r.base;
}

// How many bytes of the run are due by `now`.
std::int64_t Output::dueCount(const Run &r, std::int64_t now)
{
    if (now < dueAt(r, 0))
        return 0;
    if (!r.paced)
        return r.count;
    // The inverse of dueAt: 1000000 ns after base one character is due, the second following at
    // 1041666.
    return std::min(r.count, (now - r.base) / CharNs);
}

void Output::consume(std::int64_t n)
{
    while (n > 0) {
        // Fetched anew on each pass, as pop_front ends the life of the run it referred to.
        Run &r = runs_.front();
        const std::int64_t k = std::min(n, r.count - r.sent);
        r.sent += k;
        n -= k;
        if (r.sent == r.count)
            runs_.pop_front();
    }
}

} // namespace sim
