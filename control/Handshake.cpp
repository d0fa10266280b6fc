#include "control/Handshake.h"

#include "control/protocol/Commands.h"

void HandshakeTracker::beginConnect(bool workerStarted)
{
    answer_.clear();
    if (!workerStarted) {
        phase_ = Phase::NoConnect;
        return;
    }
    workers_.started();
    phase_ = Phase::AwaitingOpened;
}

void HandshakeTracker::linkOpened()
{
    workers_.opened();
    if (phase_ == Phase::AwaitingOpened && workers_.current())
        phase_ = Phase::AwaitingSent;
}

void HandshakeTracker::linkSent()
{
    // The first block a new worker writes is the start request: the connect
    // sends it right after openPort, and the engine drops what came before.
    if (phase_ == Phase::AwaitingSent)
        phase_ = Phase::AwaitingReply;
}

void HandshakeTracker::linkClosed()
{
    // This worker ended before the unit answered: no answer can come now.
    if (phase_ == Phase::AwaitingSent || phase_ == Phase::AwaitingReply)
        phase_ = Phase::Failed;
}

void HandshakeTracker::replyCompleted(std::string_view reply)
{
    if (phase_ != Phase::AwaitingReply)
        return;
    answer_ = reply;
    phase_ = reply == ReplyReady ? Phase::Passed : Phase::Failed;
}
