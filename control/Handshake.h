#pragma once

// The start handshake, judged on this connection's own events: it passes
// exactly when the first complete reply after this connect's start request
// was written, on the worker this connect started (WorkerCount), is
// "Ready to go!". Lines of earlier connections, a replaced worker's late
// reply or "Disonnected !", and text typed into the log never decide it.
//
// Fed by UnitSession on the UI thread, in the order it applies link events,
// never from the log:
//   the connect, right after openPort:  beginConnect(openPort(...) == OPEN_OK)
//   LINK_OPENED, LINK_SENT,
//   LINK_CLOSED:                        linkOpened(), linkSent(), linkClosed()
//   each reply framed:                  replyCompleted(reply)
//   the handshake timer:                passed()

#include "control/WorkerCount.h"

#include <cstdint>
#include <string>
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
    // The unit's answer to this connect's start request; empty while none
    // has come (or none can).
    const std::string &answer() const { return answer_; }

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
    std::string answer_;
    WorkerCount workers_;
};
