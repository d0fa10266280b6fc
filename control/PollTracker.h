#pragma once

// Which reply answers a polling tick's read command. The tick's answer is
// the first complete reply, other than a set-point confirmation, that comes
// after the LINK_SENT of the tick's own command. The engine holds one block
// at a time, but the LINK_SENT of an earlier block may still be on its way
// to the UI thread when the next block is accepted, so the tracker counts
// the blocks handed to the link whose LINK_SENT has not been applied yet.
//
// Fed by the UI side in the order it applies link events:
//   every block sendBytes accepted:  sendAccepted()
//   LINK_SENT, LINK_OPENED/CLOSED:   linkSent(), linkReset()
//   each reply framed:               replyCompleted(reply, its log index)
//   the tick:                        arm() right after its accepted send,
//                                    then answered()/lost(), disarm()

#include <cstdint>
#include <string>
#include <string_view>

class PollTracker
{
public:
    void sendAccepted();
    void linkSent();
    // The link opened or closed: nothing sent before is still in flight,
    // and a tick waiting for its answer waits in vain.
    void linkReset();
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
    enum class Phase { Idle, AwaitingSent, AwaitingReply, Answered, Lost };
    Phase phase_ = Phase::Idle;
    std::int64_t inFlight_ = 0;  // accepted blocks whose LINK_SENT is not applied
    std::int64_t sentsAhead_ = 0; // LINK_SENTs of earlier blocks still to come
    std::string answer_;
    std::int64_t answerIndex_ = -1;
};

// Set-point confirmations never answer a read.
bool isSetPointConfirmation(std::string_view reply);
