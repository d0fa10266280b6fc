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
//   each fragment cut:                  fragmentCompleted(fragment)
//   the handshake timer:                passed(), failureReason(...)

#include "control/WorkerCount.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The message box of a failed handshake.
inline constexpr std::string_view SyncErrorMessage = "Synchronization error";

namespace control {

// Bytes of the unit in double quotes, readable whatever they hold: quote and
// backslash escaped, CR, LF and tab as \r \n \t, other control and 8-bit
// bytes as \xNN; more than maxBytes are cut, with "..." after the quote.
std::string quotedBytes(std::string_view bytes, std::size_t maxBytes = 48);

} // namespace control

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
    void fragmentCompleted(std::string_view fragment);

    // The unit answered this connect's start request with "Ready to go!".
    bool passed() const { return phase_ == Phase::Passed; }
    // The unit's answer to this connect's start request; empty while none
    // has come (or none can).
    const std::string &answer() const { return answer_; }
    // Why this connect's handshake has not passed (yet), in words for the
    // operator; empty once it passed. port names the port as the connect
    // gave it, pending the characters of a reply still being assembled
    // (RxText), which count as part of the answer.
    std::string failureReason(std::string_view port, std::string_view pending) const;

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
    // Characters after the start request that made no whole reply, and
    // whether this worker's link closed before a reply came.
    std::string partial_;
    bool closed_ = false;
    WorkerCount workers_;
};
