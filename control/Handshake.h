#pragma once

// The start handshake judged on this connection alone. The check passes
// exactly when the unit answered "Ready to go!" to this connect's start
// request: the first complete reply after the start request was written, on
// the worker this connect started. Lines of earlier connections, a late
// reply or "Disonnected !" of the worker this connect replaced, and text the
// operator typed into the log never decide it.
//
// The tracker is fed by the UI side as it applies link events, in the order
// it applies them, never by reading the log:
//   ConectExecute:            beginConnect(openPort(...) == OPEN_OK), right
//                             after openPort, before any further event is applied
//   LINK_OPENED, LINK_SENT,
//   LINK_CLOSED:              linkOpened(), linkSent(), linkClosed()
//   each reply framed:        replyCompleted(reply)
//   the handshake timer:      passed()
//
// Which worker an event belongs to follows from the engine's order: workers
// run one after another, each reports LINK_OPENED first and LINK_CLOSED
// last, and every connect whose openPort succeeded started exactly one. So
// this connect's events begin with the LINK_OPENED whose number equals the
// number of workers started so far; anything applied before it (a queued
// reply or the LINK_CLOSED of the worker it replaced) is an older worker's.
//
// Replies are framed by count, and the characters of a reply left incomplete
// by an earlier connection are kept; the first reply of a new connection
// then holds old bytes and new ones and cannot read "Ready to go!" when the
// unit really sent it, so such a handshake fails, as the link is out of step.
// A reply completed before the start request was written cannot answer it
// and is passed over.

#include "control/WorkerCount.h"

#include <cstdint>
#include <string_view>

// The message box of a failed handshake.
inline constexpr std::string_view SyncErrorMessage = "Synchronization error";

class HandshakeTracker
{
public:
    // A connect: forgets the outcome of the previous one. workerStarted is
    // whether its openPort started a worker (returned OPEN_OK).
    void beginConnect(bool workerStarted);

    void linkOpened();
    void linkSent();
    void linkClosed();
    void replyCompleted(std::string_view reply);

    // The unit answered this connect's start request with "Ready to go!".
    bool passed() const { return phase_ == Phase::Passed; }

private:
    enum class Phase {
        NoConnect, // no connect yet, or its openPort started no worker
        AwaitingOpened, // older workers' events may still come in
        AwaitingSent, // this worker is open; the start request not yet written
        AwaitingReply, // the start request is on the line
        Passed,
        Failed,
    };
    Phase phase_ = Phase::NoConnect;
    WorkerCount workers_;
};
