#include "control/PollTracker.h"

#include "control/protocol/Commands.h"

#include <algorithm>

bool isSetPointConfirmation(std::string_view reply)
{
    return reply == ReplyLaser1Set || reply == ReplyLaser2Set;
}

void PollTracker::connectStarted(bool workerStarted)
{
    if (workerStarted)
        workers_.started();
    reset();
}

void PollTracker::sendAccepted(Command kind)
{
    if (owed_.size() >= MaxOwed && !owed_.front().mine) {
        owed_.pop_front();
        ++writtenOff_;
    }
    owed_.push_back({kind, false, false, false});
}

void PollTracker::linkOpened()
{
    workers_.opened();
}

void PollTracker::linkSent()
{
    // Blocks are written in the order they were accepted.
    const auto it = std::find_if(owed_.begin(), owed_.end(), [](const Owed &o) { return !o.written; });
    if (it != owed_.end())
        it->written = true;
}

void PollTracker::linkClosed()
{
    if (!workers_.current())
        return;
    reset();
}

void PollTracker::reset()
{
    owed_.clear();
    resyncing_ = false;
    if (phase_ == Phase::AwaitingReply)
        phase_ = Phase::Lost;
}

void PollTracker::replyCompleted(std::string_view reply, std::int64_t logIndex)
{
    if (!workers_.current())
        return;
    if (isSetPointConfirmation(reply)) {
        const auto it = std::find_if(owed_.begin(), owed_.end(),
                                     [](const Owed &o) { return o.written && o.kind == Command::SetPoint; });
        if (it != owed_.end())
            owed_.erase(it);
        return;
    }
    // What the unit answers to the service commands is its own affair, and
    // it may answer nothing: a reading that follows one of them and a later
    // read on the line answers the read.
    std::int32_t value = 0;
    const bool reading = tryReadingValue(readingText(reply), value);
    for (auto it = owed_.begin(); it != owed_.end() && it->written;) {
        const bool readLater =
            std::any_of(std::next(it), owed_.end(), [](const Owed &o) { return o.written && o.kind == Command::Read; });
        if (it->kind == Command::Other && reading && readLater) {
            it = owed_.erase(it);
            ++writtenOff_;
            continue;
        }
        answerEntry(it, reply, logIndex);
        return;
    }
    // Nothing was asked: the reply is only logged.
}

void PollTracker::fragmentCompleted()
{
    if (!workers_.current())
        return;
    // Junk cut off by a silence must not end a tick whose answer may follow.
    const auto it = std::find_if(owed_.begin(), owed_.end(), [](const Owed &o) { return o.written; });
    if (it != owed_.end() && !it->mine)
        owed_.erase(it);
}

void PollTracker::answerEntry(std::deque<Owed>::iterator it, std::string_view reply, std::int64_t logIndex)
{
    if (it->mine) {
        answer_ = std::string(reply);
        answerIndex_ = logIndex;
        phase_ = Phase::Answered;
    } else if (it->overdue) {
        // Late, or the replies have slipped behind the commands: either way
        // no reading until the two are in step again.
        ++lateReplies_;
        resyncing_ = true;
    }
    owed_.erase(it);
}

void PollTracker::arm()
{
    answer_.clear();
    answerIndex_ = -1;
    if (owed_.empty()) {
        phase_ = Phase::Idle;
        return;
    }
    // Our own block is the last one accepted.
    owed_.back().kind = Command::Read;
    owed_.back().mine = true;
    phase_ = Phase::AwaitingReply;
}

void PollTracker::disarm()
{
    for (Owed &o : owed_) {
        if (o.mine) {
            o.mine = false;
            o.overdue = true;
        }
    }
    phase_ = Phase::Idle;
}

bool PollTracker::owesReply() const
{
    return std::any_of(owed_.begin(), owed_.end(), [](const Owed &o) { return o.written; });
}

bool PollTracker::finishResync(bool lineQuiet)
{
    if (!resyncing_)
        return true;
    if (owesReply()) {
        if (!lineQuiet)
            return false;
        const auto written = std::count_if(owed_.begin(), owed_.end(), [](const Owed &o) { return o.written; });
        writtenOff_ += std::uint64_t(written);
        owed_.erase(std::remove_if(owed_.begin(), owed_.end(), [](const Owed &o) { return o.written; }), owed_.end());
    }
    resyncing_ = false;
    return true;
}
