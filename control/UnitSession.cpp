#include "control/UnitSession.h"

#include "base/ScopeExit.h"
#include "control/LogNotes.h"

#include <algorithm>

UnitSession::UnitSession(SerialEngine &link, UnitScreen &screen)
    : link_(link)
    , screen_(screen)
{ }

void UnitSession::applyLinkEvent(const LinkMessage &message)
{
    if (message.code == LINK_RECEIVED)
        applyReceived(message);
    else
        applyStatus(message);
}

void UnitSession::applyReceived(const LinkMessage &message)
{
    // The engine reads on only after this release, which follows the whole
    // handling of the byte: a reply check that stops on its message box
    // keeps reception paused, and a failing one still releases.
    ScopeExit release([this] { link_.rxRelease(); });
    const bool held = receptionHeld_;
    receptionHeld_ = true;
    ScopeExit resume([this, held] { receptionHeld_ = held; });
    lastReceived_ = screen_.timeNow();
    // The first byte after a reply says whether the reply came alone.
    if (heldReply_)
        settleHeldReply(replyEndBefore(message.quietMs));
    for (const FramedText &piece : frameReceived(RxText, message.data.data(), message.count, message.quietMs)) {
        if (!piece.complete) {
            appendFragment(piece.text);
            continue;
        }
        const std::string &reply = piece.text;
        const std::int64_t index = appendLogLine(reply);
        if (piece.end == ReplyEnd::Held)
            heldReply_ = HeldReply{index, message.received};
        // Before the reply check: its message box runs a message loop in
        // which the handshake timer and the polling timer may tick.
        Handshake.replyCompleted(reply);
        const bool answered = Poll.answered();
        Poll.replyCompleted(reply, index);
        if (!answered && Poll.answered()) {
            answerReceived_ = message.received;
            answerEnd_ = piece.end;
        }
        if (!listeners_.empty() && (reply == ReplyLaser1Set || reply == ReplyLaser2Set)) {
            const int laser = reply == ReplyLaser1Set ? 1 : 2;
            tell([&](control::Listener &listener) { listener.setPointConfirmed(laser, message.received); });
        }
        if (index >= 0)
            DecodeExecute();
    }
}

void UnitSession::settleHeldReply(ReplyEnd end)
{
    if (heldReply_ && Poll.answered() && Poll.answerIndex() == heldReply_->line)
        answerEnd_ = end;
    heldReply_.reset();
}

void UnitSession::applyStatus(const LinkMessage &message)
{
    // What is left of a reply when the link closes never completes; a
    // command that goes out while no reply is owed cannot be answered by the
    // characters already here either.
    if (message.code == LINK_CLOSED || (message.code == LINK_SENT && !Poll.owesReply()))
        cutPartialReply();

    const LinkStatusUpdate update = linkStatusUpdate(message.code);
    const std::string note = message.code == LINK_SENT ? sentBlockNote() : std::string();
    if (!update.logLine.empty())
        appendLogLine(update.logLine, note);
    if (!update.panel0.empty())
        screen_.setStatusPanel(0, update.panel0);
    if (update.clearPanel1)
        screen_.setStatusPanel(1, {});
    switch (message.code) {
    case LINK_OPENED:
        // Nothing is cleared here: blocks accepted since the connect (the
        // start request) belong to this worker and still get their LINK_SENT.
        Handshake.linkOpened();
        Poll.linkOpened();
        workers_.opened();
        if (workers_.current()) {
            reportedOpen_ = true;
            tellLink(control::LinkState::Opened);
        }
        break;
    case LINK_SENT:
        Handshake.linkSent();
        Poll.linkSent();
        // The link is free again: a set-point it refused goes now.
        sendOwedSetPoints();
        break;
    case LINK_CLOSED:
        Handshake.linkClosed();
        Poll.linkClosed();
        if (reportedOpen_) {
            // A worker that a connect replaced was closed by that connect.
            const bool asked = closeRequested_ || !workers_.current();
            reportedOpen_ = false;
            if (!asked) {
                // Nothing would answer: polling stops rather than sending
                // into a closed link, and the lamp says so. Polling that ran
                // under a lit lamp is wanted back; a dark lamp (a loss during
                // a reconnect) forgets nothing.
                pollingWanted_ = pollingWanted_ || screen_.lampLit();
                linkLost_ = true;
                screen_.setPollTimer(false);
                screen_.showLamp(false);
            } else if (closeRequested_)
                pollingWanted_ = false; // Disconect or the close
            tellLink(asked ? control::LinkState::ClosedByOperator : control::LinkState::ClosedByFailure);
        }
        break;
    default: break; // modem events are never asked for
    }
}

void UnitSession::DecodeExecute()
{
    LastReply = Log.lastLine();
    if (!isErrorReply(LastReply))
        return;
    // A unit that refuses everything must not keep the operator in boxes.
    const bool show = BadCommandReports.failure(screen_.timeNow());
    showHeldReports();
    if (!show)
        return;
    ScopeExit dismissed([this] { BadCommandReports.dismissed(screen_.timeNow()); });
    screen_.messageBox(BadCommandMessage, WarningCaption);
}

// Every block the program hands to the link goes through here, so the
// reply matching learns of each one it accepted.
bool UnitSession::sendCommand(std::string_view command, PollTracker::Command kind)
{
    TxCommand = command;
    const bool accepted = sendText(TxCommand, kind);
    // Whether or not the link took it.
    TxCommand.clear();
    return accepted;
}

bool UnitSession::sendText(std::string_view text, PollTracker::Command kind)
{
    const bool accepted =
        link_.sendBytes(reinterpret_cast<const std::uint8_t *>(text.data()), std::int32_t(text.size()));
    if (accepted) {
        Poll.sendAccepted(kind);
        // A worker closed before writing leaves its blocks here: bounded.
        if (sentBlocks_.size() >= PollTracker::MaxOwed)
            sentBlocks_.pop_front();
        sentBlocks_.push_back({std::string(text), workers_.newest()});
    }
    return accepted;
}

std::string UnitSession::sentBlockNote()
{
    // The engine writes the blocks in turn, one worker after another; a
    // replaced worker's blocks it never wrote are dropped at the first event
    // of the newest.
    const bool current = workers_.current();
    const std::uint64_t newest = workers_.newest();
    while (current && !sentBlocks_.empty() && sentBlocks_.front().worker < newest)
        sentBlocks_.pop_front();
    if (sentBlocks_.empty() || (current != (sentBlocks_.front().worker == newest)))
        return {};
    std::string note = control::commandNote(sentBlocks_.front().text);
    sentBlocks_.pop_front();
    return note;
}

void UnitSession::noteReply(std::int64_t index, std::string_view reply, std::string_view note)
{
    if (index >= 0 && Log.lineView(index) == reply)
        Log.setNote(index, note);
}

void UnitSession::cutPartialReply()
{
    const std::string partial = ::cutPartialReply(RxText);
    if (!partial.empty())
        appendFragment(partial);
}

// A cut reply stays in the log as it was received; it is no reading and the
// reply check does not look at it.
void UnitSession::appendFragment(const std::string &fragment)
{
    appendLogLine(fragment);
    Handshake.fragmentCompleted(fragment);
    Poll.fragmentCompleted();
}

std::int64_t UnitSession::appendLogLine(std::string_view line, std::string_view note)
{
    Log.appendLine(line, note);
    return Log.lineCount() - 1;
}

void UnitSession::showHeldReports()
{
    const std::uint64_t conversions = ConversionReports.held();
    const std::uint64_t badCommands = BadCommandReports.held();
    // The gate forgets what it held with a connection.
    if (conversions == 0)
        gluedHeld_ = 0;
    const std::uint64_t glued = std::min(gluedHeld_, conversions);
    if (conversions + badCommands == 0) {
        screen_.setStatusPanel(2, {});
        return;
    }
    screen_.setStatusPanel(2, "+" + std::to_string(conversions + badCommands),
                           "Reports not shown since the last box: " + std::to_string(conversions - glued)
                               + " readings not a number, "
                               + (glued ? std::to_string(glued) + " replies glued to other bytes, " : std::string())
                               + std::to_string(badCommands) + " \"Bad comand!\"");
}

void UnitSession::addListener(control::Listener &listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void UnitSession::removeListener(control::Listener &listener)
{
    const auto it = std::find(listeners_.begin(), listeners_.end(), &listener);
    if (it == listeners_.end())
        return;
    // While listeners are being told, the slot is emptied and dropped after.
    if (telling_ > 0)
        *it = nullptr;
    else
        listeners_.erase(it);
}

void UnitSession::tellLink(control::LinkState state)
{
    if (listeners_.empty())
        return;
    const Clock::time_point now = screen_.timeNow();
    tell([&](control::Listener &listener) { listener.linkChanged(state, now); });
}
