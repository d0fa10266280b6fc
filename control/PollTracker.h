#pragma once

// Which command each reply of the unit answers, and so which reply is a
// polling tick's own. The unit answers every command in turn, once, in the
// order it got them; it says nothing unasked. So the tracker keeps the
// written commands whose reply is owed, oldest first, and each complete
// reply answers the oldest. A tick's answer is the reply that answers its
// own read command while the tick still waits for it.
//
// A reply that never comes: when a tick ends without its answer, its read
// stays owed as overdue, so a late answer still finds its own command and is
// never taken for a later tick's. Should the unit never answer it (a lost
// command, a unit that was silent), every later reply would answer the
// command before its own: the first reply that answers an overdue read
// therefore starts a resynchronisation. Ticks send nothing until the unit
// owes nothing more, or the line has been silent for ResyncQuietMs; then
// whatever is still owed is written off and polling goes on in step.
//
// Set-point confirmations ("Laser 1 set ", "Laser 2 set ") answer the oldest
// owed set-point and never a read. The unit may leave a service command
// unanswered: a reading is never taken for a service command's answer when
// a read was written after it. A fragment (a reply cut short) answers
// the oldest owed command unless that is the read a tick still waits for:
// junk cut off by a silence must not end a tick whose answer may follow.
//
// Fed by the UI side in the order it applies link events:
//   ConectExecute, right after openPort: connectStarted(openPort(...) == OPEN_OK)
//   every block sendBytes accepted:  sendAccepted(kind)
//   LINK_OPENED, LINK_SENT,
//   LINK_CLOSED:                     linkOpened(), linkSent(), linkClosed()
//   each reply framed:               replyCompleted(reply, its log index)
//   each fragment cut:               fragmentCompleted()
//   the tick:                        arm() right after its accepted send,
//                                    then answered()/lost(), disarm()
//
// A connect made while a worker runs replaces it, and the replaced worker's
// LINK_CLOSED is applied after the connect has already sent its start
// request to the new one. Workers are counted as the handshake counts them
// (each reports LINK_OPENED first and LINK_CLOSED last), so such a late
// LINK_CLOSED does not wipe what the new worker owes.

#include "control/WorkerCount.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

// How long the line must be silent, while a resynchronisation waits, before
// what is still owed is written off. Longer than the longest pause between
// two answers of a unit that still owes some: while ticks wait out their
// bound, commands go out at most 25 + 250 ms apart.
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
    // The current worker ended: the same as for a connect. Ignored for the
    // worker that a connect replaced.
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
