#pragma once

// The trend's memory: for each channel of the table (in its order) the
// readings against the steady clock, the breaks in its line, and the
// set-point changes.
//
// Memory stays bounded however long the program runs:
// - the last hour (FullResolution) of each channel is kept reading by
//   reading, at most MaxFinePoints of them (an hour at 55 readings/s; a
//   faster channel folds its oldest readings early);
// - older readings are folded into one min/max pair per BucketWidth (10 s),
//   so nothing drawn at a wide span loses its peaks;
// - what is older than a day (Retention) is dropped, readings and marks.
// "Now" for all of it is the newest time appended, so a quiet link ages
// nothing. At most ~3.4 MB a channel, ~21 MB for six; at the unit's real
// rate (a reading every 275 ms) well under 1 MB.
//
// A line breaks before a reading that came more than staleAfter after the
// channel's previous one (by default StaleAfter, when the main window dims
// its display), and before the first reading of every channel after gap().
// A folded break starts a bucket of its own, so the old part of the line
// keeps its breaks too; that adds at most one bucket per break.

#include "control/UnitStream.h"
#include "control/protocol/Channels.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace trend {

using Time = control::SteadyTime;
using Duration = std::chrono::steady_clock::duration;

inline constexpr std::size_t ChannelCount = Channels.size();
inline constexpr std::chrono::seconds FullResolution{3600};
inline constexpr std::chrono::seconds BucketWidth{10};
inline constexpr std::chrono::seconds Retention{24 * 3600};
inline constexpr std::size_t MaxFinePoints = 200000;
inline constexpr std::size_t MaxMarks = 20000;

// One reading, or one folded bucket (its middle and its range).
struct Sample
{
    Time at;
    float min = 0;
    float max = 0; // equal to min for a reading
    bool breakBefore = false; // no line from the sample before
};

// A set-point handed to the link.
struct Mark
{
    Time at;
    int laser = 1;
    int position = 0;
};

class TrendSeries
{
public:
    explicit TrendSeries(Duration staleAfter = StaleAfter);

    // Readings of one channel come in time order; an earlier time is taken
    // as the channel's last one. A channel outside the table is ignored.
    void append(std::size_t channel, Time at, double value);
    // The link closed: every channel's next reading starts a new line.
    void gap();
    void mark(Time at, int laser, int position);
    void clear();

    Duration staleAfter() const { return staleAfter_; }
    // The oldest and newest time held, readings and marks; none when empty.
    std::optional<Time> first() const;
    std::optional<Time> last() const { return newest_; }

    // Calls f(const Sample &) in time order for the samples of a channel in
    // [from, to], with the one before and the one after, so a line can be
    // drawn into and out of the range.
    template <class F>
    void visit(std::size_t channel, Time from, Time to, F &&f) const;
    // The sample nearest in time to `at`; none when the channel is empty.
    std::optional<Sample> nearest(std::size_t channel, Time at) const;

    const std::deque<Mark> &marks() const { return marks_; }

    std::size_t fineCount(std::size_t channel) const { return stores_.at(channel).fine.size(); }
    std::size_t bucketCount(std::size_t channel) const { return stores_.at(channel).buckets.size(); }
    // The bytes of the points and marks held (the containers' own slack not
    // counted; it is a few per cent).
    std::size_t memoryBytes() const;

private:
    struct Fine
    {
        Time at;
        float value;
        bool breakBefore;
    };
    struct Bucket
    {
        Time first; // of the readings folded in
        Time last;
        float min;
        float max;
        bool breakBefore;
    };
    struct Store
    {
        std::deque<Fine> fine;
        std::deque<Bucket> buckets;
        bool breakNext = false;
    };

    void age(Time now);
    static void fold(Store &store);
    static Sample sample(const Store &store, std::size_t index);
    // Index, over buckets then readings, of the first sample at or after t.
    static std::size_t lowerIndex(const Store &store, Time t);

    std::array<Store, ChannelCount> stores_;
    std::deque<Mark> marks_;
    Duration staleAfter_;
    std::optional<Time> newest_;
};

template <class F>
void TrendSeries::visit(std::size_t channel, Time from, Time to, F &&f) const
{
    if (channel >= ChannelCount)
        return;
    const Store &store = stores_[channel];
    const std::size_t size = store.buckets.size() + store.fine.size();
    std::size_t i = lowerIndex(store, from);
    if (i > 0)
        --i;
    for (; i < size; ++i) {
        const Sample s = sample(store, i);
        f(s);
        if (s.at > to)
            break;
    }
}

} // namespace trend
