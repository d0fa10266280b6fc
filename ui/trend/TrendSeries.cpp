/*
 * Keeps a bounded history of time-stamped values per channel in two stages: recent readings one by
 * one in fine, older ones as min/max buckets. append and mark advance newest_, and age then folds
 * or drops whatever has become too old against it. Lookups use one index that runs over the
 * buckets first and the fine readings after them, which works because a channel's times do not run
 * backwards. sample and lowerIndex hide that join from nearest and visit.
 */
#include "ui/trend/TrendSeries.h"

namespace trend {

TrendSeries::TrendSeries(Duration staleAfter)
    : staleAfter_(staleAfter)
{ }

void TrendSeries::append(std::size_t channel, Time at, double value)
{
    if (channel >= ChannelCount)
        return;
    Store &store = stores_[channel];
    // The flag set by gap() is used up by this reading, so the readings after it join the new
    // line.
    bool breakBefore = store.breakNext;
    store.breakNext = false;
    if (!store.fine.empty()) {
        const Time previous = store.fine.back().at;
        // An earlier time is raised to the previous one, because the binary searches in lowerIndex
        // need times in order.
        at = std::max(at, previous);
        breakBefore = breakBefore || at - previous > staleAfter_;
    } else if (!store.buckets.empty()) {
        // With no fine reading left, the last bucket still tells when the channel last had a
        // value, so a long silence still makes a break.
        const Time previous = store.buckets.back().last;
        at = std::max(at, previous);
        breakBefore = breakBefore || at - previous > staleAfter_;
    }
    store.fine.push_back({at, static_cast<float>(value), breakBefore});
    if (store.fine.size() > MaxFinePoints)
        fold(store);
    if (!newest_ || at > *newest_)
        newest_ = at;
    age(*newest_);
}

void TrendSeries::gap()
{
    for (Store &store : stores_)
        store.breakNext = true;
}

void TrendSeries::mark(Time at, int laser, int position)
{
    if (!marks_.empty())
        at = std::max(at, marks_.back().at);
    marks_.push_back({at, laser, position});
    if (marks_.size() > MaxMarks)
        marks_.pop_front();
    if (!newest_ || at > *newest_)
        newest_ = at;
    age(*newest_);
}

void TrendSeries::clear()
{
    for (Store &store : stores_)
        store = Store{};
    marks_.clear();
    newest_.reset();
}

std::optional<Time> TrendSeries::first() const
{
    std::optional<Time> oldest;
    const auto take = [&](Time t) {
        if (!oldest || t < *oldest)
            oldest = t;
    };
    for (const Store &store : stores_) {
        // Buckets are older than the fine readings of the same channel, so those count just when
        // there is no bucket.
        if (!store.buckets.empty())
            take(store.buckets.front().first);
        else if (!store.fine.empty())
            take(store.fine.front().at);
    }
    if (!marks_.empty())
        take(marks_.front().at);
    return oldest;
}

void TrendSeries::age(Time now)
{
    const Time fineFrom = now - FullResolution;
    const Time keepFrom = now - Retention;
    // Folding comes before dropping: after a long silence a reading can pass into a bucket and out
    // again in the same call. A bucket goes once its last reading is too old, so a kept one may
    // start slightly before keepFrom.
    for (Store &store : stores_) {
        while (!store.fine.empty() && store.fine.front().at < fineFrom)
            fold(store);
        while (!store.buckets.empty() && store.buckets.front().last < keepFrom)
            store.buckets.pop_front();
    }
    while (!marks_.empty() && marks_.front().at < keepFrom)
        marks_.pop_front();
}

// Moves the oldest reading into its bucket. Buckets are whole multiples of
// BucketWidth on the steady clock, so folding early or late gives the same.
void TrendSeries::fold(Store &store)
{
    const Fine f = store.fine.front();
    store.fine.pop_front();
    // Whole seconds divided by the width: 12.7 s and 19 s both give slot 1, 20 s gives slot 2.
    const auto slot = std::chrono::floor<std::chrono::seconds>(f.at.time_since_epoch()) / BucketWidth;
    if (!store.buckets.empty()) {
        Bucket &b = store.buckets.back();
        if (std::chrono::floor<std::chrono::seconds>(b.first.time_since_epoch()) / BucketWidth == slot
            && !f.breakBefore) {
            b.last = f.at;
            b.min = std::min(b.min, f.value);
            b.max = std::max(b.max, f.value);
            return;
        }
    }
    store.buckets.push_back({f.at, f.at, f.value, f.value, f.breakBefore});
}

Sample TrendSeries::sample(const Store &store, std::size_t index)
{
    if (index < store.buckets.size()) {
        const Bucket &b = store.buckets[index];
        return {b.first + (b.last - b.first) / 2, b.min, b.max, b.breakBefore};
    }
    const Fine &f = store.fine[index - store.buckets.size()];
    return {f.at, f.value, f.value, f.breakBefore};
}

std::size_t TrendSeries::lowerIndex(const Store &store, Time t)
{
    // For a time between the last bucket's middle and the first reading, the bucket search below
    // ends at buckets.size(), which is that reading's index.
    if (!store.fine.empty() && store.fine.front().at <= t) {
        const auto it =
            std::lower_bound(store.fine.begin(), store.fine.end(), t, [](const Fine &f, Time x) { return f.at < x; });
        return store.buckets.size() + static_cast<std::size_t>(it - store.fine.begin());
    }
    // Buckets are in order of their middles as well as of their ends.
    const auto it = std::lower_bound(store.buckets.begin(), store.buckets.end(), t,
                                     [](const Bucket &b, Time x) { return b.first + (b.last - b.first) / 2 < x; });
    return static_cast<std::size_t>(it - store.buckets.begin());
}

std::optional<Sample> TrendSeries::nearest(std::size_t channel, Time at) const
{
    if (channel >= ChannelCount)
        return std::nullopt;
    const Store &store = stores_[channel];
    const std::size_t size = store.buckets.size() + store.fine.size();
    if (size == 0)
        return std::nullopt;
    const std::size_t i = lowerIndex(store, at);
    if (i == size)
        return sample(store, size - 1);
    const Sample after = sample(store, i);
    if (i == 0)
        return after;
    const Sample before = sample(store, i - 1);
    // A tie goes to the earlier sample: for 10 s, samples at 8 s and 12 s give the one at 8 s.
    return at - before.at <= after.at - at ? before : after;
}

std::size_t TrendSeries::memoryBytes() const
{
    std::size_t bytes = marks_.size() * sizeof(Mark);
    for (const Store &store : stores_)
        bytes += store.fine.size() * sizeof(Fine) + store.buckets.size() * sizeof(Bucket);
    return bytes;
}

} // namespace trend
