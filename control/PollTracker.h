#pragma once

// Which reply answers a polling tick's read command. The tick's answer is
// the first complete reply, other than a set-point confirmation, that comes
// after the LINK_SENT of the tick's own command. The engine holds one block
// at a time, but the LINK_SENT of an earlier block may still be on its way
// to the UI thread when the next block is accepted, so the tracker counts
// the blocks handed to the link whose LINK_SENT has not been applied yet.
//
// Fed by the UI side in the order it applies link events:
//   ConectExecute, right after openPort: connectStarted(openPort(...) == OPEN_OK)
//   every block sendBytes accepted:  sendAccepted()
//   LINK_OPENED, LINK_SENT,
//   LINK_CLOSED:                     linkOpened(), linkSent(), linkClosed()
//   each reply framed:               replyCompleted(reply, its log index)
//   the tick:                        arm() right after its accepted send,
//                                    then answered()/lost(), disarm()
//
// A connect made while a worker runs replaces it, and the replaced worker's
// LINK_CLOSED is applied after the connect has already sent its start
// request to the new one. Workers are counted as the handshake counts them
// (each reports LINK_OPENED first and LINK_CLOSED last), so such a late
// LINK_CLOSED does not wipe the count of the new worker's blocks.

#include <cstdint>
#include <string>
#include <string_view>

class PollTracker
{
public:
    // A connect: nothing accepted before it is written by the new worker, and
    // a tick waiting for an answer waits in vain. workerStarted is whether
    // its openPort started a worker.
    void connectStarted(bool workerStarted);
    void sendAccepted();
    void linkOpened();
    void linkSent();
    // The current worker ended: the same as for a connect. Ignored for the
    // worker that a connect replaced.
    void linkClosed();
    void replyCompleted(std::string_view reply, std::int64_t logIndex);

    // The tick's own command was just accepted (after its sendAccepted()).
    void arm();
    void disarm();

    bool answered() const { return phase_ == Phase::Answered; }
    // The answer cannot come any more: the link closed meanwhile.
    bool lost() const { return phase_ == Phase::Lost; }
    const std::string &answer() const { return answer_; }
    std::int64_t answerIndex() const { return answerIndex_; }

private:
    void reset();

    enum class Phase { Idle, AwaitingSent, AwaitingReply, Answered, Lost };
    Phase phase_ = Phase::Idle;
    std::int64_t inFlight_ = 0;  // accepted blocks whose LINK_SENT is not applied
    std::int64_t sentsAhead_ = 0; // LINK_SENTs of earlier blocks still to come
    std::string answer_;
    std::int64_t answerIndex_ = -1;
    std::uint64_t workersStarted_ = 0;
    std::uint64_t workersOpened_ = 0;
};

// Set-point confirmations never answer a read.
bool isSetPointConfirmation(std::string_view reply);
