#include "control/PollTracker.h"

#include "control/Commands.h"

bool isSetPointConfirmation(std::string_view reply)
{
    return reply == ReplyLaser1Set || reply == ReplyLaser2Set;
}

void PollTracker::sendAccepted()
{
    ++inFlight_;
}

void PollTracker::linkSent()
{
    if (inFlight_ > 0)
        --inFlight_;
    if (phase_ != Phase::AwaitingSent)
        return;
    if (sentsAhead_ > 0)
        --sentsAhead_;
    else
        phase_ = Phase::AwaitingReply;
}

void PollTracker::connectStarted(bool workerStarted)
{
    if (workerStarted)
        ++workersStarted_;
    reset();
}

void PollTracker::linkOpened()
{
    ++workersOpened_;
}

void PollTracker::linkClosed()
{
    // Until the newest worker has opened, a LINK_CLOSED is an older one's.
    if (workersOpened_ < workersStarted_)
        return;
    reset();
}

void PollTracker::reset()
{
    inFlight_ = 0;
    sentsAhead_ = 0;
    if (phase_ == Phase::AwaitingSent || phase_ == Phase::AwaitingReply)
        phase_ = Phase::Lost;
}

void PollTracker::replyCompleted(std::string_view reply, std::int64_t logIndex)
{
    if (phase_ != Phase::AwaitingReply || isSetPointConfirmation(reply))
        return;
    answer_ = std::string(reply);
    answerIndex_ = logIndex;
    phase_ = Phase::Answered;
}

void PollTracker::arm()
{
    // Our own block is the last one counted.
    sentsAhead_ = inFlight_ > 0 ? inFlight_ - 1 : 0;
    answer_.clear();
    answerIndex_ = -1;
    phase_ = Phase::AwaitingSent;
}

void PollTracker::disarm()
{
    phase_ = Phase::Idle;
    sentsAhead_ = 0;
}
