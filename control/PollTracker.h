#pragma once

// Which command each reply of the unit answers, and so which reply is a
// polling tick's own. The unit answers every command once, in turn, and says
// nothing unasked: the tracker keeps the written commands still owed a reply,
// oldest first, and each complete reply answers the oldest, except that
//   - a set-point confirmation answers the oldest owed set-point, never a read;
//   - a reading never answers a service command that a later read followed;
//   - a fragment does not answer the read an armed tick waits for.
// A tick's answer is the reply to its own read while it waits; a tick that
// ends without it leaves the read overdue, and the first reply that answers
// an overdue read starts a resynchronisation.
//
// Fed by UnitSession on the UI thread, in the order it applies link events:
//   the connect, right after openPort:  connectStarted(openPort(...) == OPEN_OK)
//   every block sendBytes accepted:     sendAccepted(kind)
//   LINK_OPENED, LINK_SENT,
//   LINK_CLOSED:                        linkOpened(), linkSent(), linkClosed()
//   each reply framed:                  replyCompleted(reply, its log index)
//   each fragment cut:                  fragmentCompleted()
//   the tick:                           arm() right after its accepted send,
//                                       then answered()/lost(), disarm()
// Events of a worker that a connect replaced change nothing (WorkerCount).

#include "control/WorkerCount.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// How long the line must be silent, while a resynchronisation waits, before
// what is still owed is written off. Longer than the longest pause between
// two answers of a unit that still owes some: while ticks wait out their
// bound, commands go out at most PollIntervalMs + TickAnswerLimitMs apart.
inline constexpr int ResyncQuietMs = 500;

class PollTracker
{
public:
    enum class Command { Read, SetPoint, Other };

    // A connect: nothing accepted before it is written by the new worker, and
    // a tick waiting for an answer waits in vain. workerStarted is whether
    // its openPort started a worker.
    void connectStarted(bool workerStarted);
    void sendAccepted(Command kind = Command::Other);
    void linkOpened();
    void linkSent();
    // The current worker ended: the same as for a connect.
    void linkClosed();
    void replyCompleted(std::string_view reply, std::int64_t logIndex);
    void fragmentCompleted();

    // The tick's own command was just accepted (after its sendAccepted()).
    void arm();
    // The tick is over; a read it did not get the answer to is overdue.
    void disarm();

    bool answered() const { return phase_ == Phase::Answered; }
    // The answer cannot come any more: the link closed meanwhile.
    bool lost() const { return phase_ == Phase::Lost; }
    const std::string &answer() const { return answer_; }
    std::int64_t answerIndex() const { return answerIndex_; }

    // A written command still waits for its reply. When none does, what the
    // unit sends next can only answer a command not yet written.
    bool owesReply() const;
    // Replies were found out of step with the commands; no read should go out.
    bool resyncing() const { return resyncing_; }
    // Ends a resynchronisation when the unit owes nothing more or, with
    // lineQuiet (silent for ResyncQuietMs), by writing off what it owes.
    // True when none is in progress afterwards.
    bool finishResync(bool lineQuiet);

    // Replies that answered an overdue read, and owed commands written off.
    std::uint64_t lateReplies() const { return lateReplies_; }
    std::uint64_t writtenOff() const { return writtenOff_; }

    // Owed commands kept at most; older ones are written off (a unit silent
    // for a long time must not grow the list without end).
    static constexpr std::size_t MaxOwed = 64;

private:
    struct Owed
    {
        Command kind = Command::Other;
        bool written = false; // its LINK_SENT was applied
        bool overdue = false; // a read whose tick ended without it
        bool mine = false; // the read the armed tick waits for
    };
    void reset();
    // Removes the entry; an armed tick's own one becomes its answer or loss.
    void answerEntry(std::deque<Owed>::iterator it, std::string_view reply, std::int64_t logIndex);

    enum class Phase { Idle, AwaitingReply, Answered, Lost };
    Phase phase_ = Phase::Idle;
    std::deque<Owed> owed_; // accepted blocks, oldest first; written ones lead
    bool resyncing_ = false;
    std::string answer_;
    std::int64_t answerIndex_ = -1;
    WorkerCount workers_;
    std::uint64_t lateReplies_ = 0;
    std::uint64_t writtenOff_ = 0;
};

// Set-point confirmations never answer a read.
bool isSetPointConfirmation(std::string_view reply);
