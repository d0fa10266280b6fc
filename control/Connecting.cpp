// Connect, the start handshake and disconnect.

#include "control/UnitSession.h"

#include "base/NameText.h"

#include <chrono>
#include <thread>

namespace {

constexpr std::int32_t BaudRate = 19200;
constexpr std::int32_t NoParity = 0;
constexpr std::uint8_t DataBits = 8;
// The longest block the link takes (255 bytes) at 19200 Bd, and room.
constexpr std::chrono::milliseconds StopCommandWait{250};

} // namespace

std::int32_t UnitSession::ConectExecute(std::string_view port)
{
    return connect(port, true);
}

std::int32_t UnitSession::reconnect(std::string_view port)
{
    return connect(port, false);
}

std::int32_t UnitSession::connect(std::string_view port, bool byOperator)
{
    // An empty name asks for a port with an empty name, which fails.
    const std::string name(port);
    const std::int32_t result = link_.openPort(name.c_str(), BaudRate, NoParity, DataBits, false);
    const bool started = result == SerialEngine::OPEN_OK;
    if (!started && !byOperator)
        return result;
    connectByOperator_ = byOperator;
    connectPort_ = name;
    handshakeReason_.clear();
    linkLost_ = false;
    // This connection is ready only once its own handshake passes: one lost
    // before says nothing about it.
    DeviceReady = false;
    // Counted before any further link event is applied (WorkerCount).
    Handshake.beginConnect(started);
    Poll.connectStarted(started);
    if (started)
        workers_.started();
    closeRequested_ = false;
    // A new connection starts with no characters of an old one, and with
    // no count of reports held back on the old one.
    cutPartialReply();
    ConversionReports.forgetHeld();
    BadCommandReports.forgetHeld();
    showHeldReports();
    sendText(StartRequest);
    // A name's bytes need not be text.
    screen_.setStatusPanel(1, base::escapeName(name) + " 19200 Bd");
    screen_.setHandshakeTimer(true);
    // The bars show what this connection hands to the unit.
    screen_.clearSetPoint(1);
    screen_.clearSetPoint(2);
    return result;
}

// Judged by the handshake tracker, never by the log's last line; an answer
// on a link that failed before the judgement makes no connection.
void UnitSession::TiStartTimer()
{
    if (Handshake.passed() && !linkLost_) {
        DeviceReady = true;
        screen_.setHandshakeTimer(false);
        tellLink(control::LinkState::HandshakePassed);
    }
    RecievDataExecute();
}

void UnitSession::RecievDataExecute()
{
    if (DeviceReady) {
        screen_.showConnected(true);
        return;
    }
    screen_.setStatusPanel(0, PanelSyncFailed);
    screen_.setStatusPanel(1, {});
    // Before the box: no second tick can come while it is up.
    screen_.setHandshakeTimer(false);
    // The one place the reason of a failed handshake is made: whatever tells
    // it (the listeners, the status bar, a note on the log's line) takes it
    // from here. RxText still holds what came of a reply not yet whole.
    handshakeReason_ = Handshake.passed() ? "the link to " + connectPort_ + " was lost after the unit answered"
                                          : Handshake.failureReason(connectPort_, RxText);
    // The log's last line carries it as a note: its bytes stay the mailbox's.
    if (const CommLog::Index last = Log.lineCount() - 1; last >= 0) {
        std::string note(Log.noteAt(last));
        note += note.empty() ? "handshake failed: " : "; handshake failed: ";
        note += handshakeReason_;
        Log.setNote(last, note);
    }
    tellLink(control::LinkState::HandshakeFailed);
    // A reconnect's failure is the reconnect's to report and retry; a box
    // nobody asked for would only stand in the way.
    if (connectByOperator_)
        screen_.messageBox(SyncErrorMessage, WarningCaption);
}

void UnitSession::DisconectExecute()
{
    // A disconnect ends the judging of a handshake still pending: no verdict,
    // and no box, comes after it.
    screen_.setHandshakeTimer(false);
    // The engine writes what is queued before it closes the port, so the
    // unit gets the stop command. A block still being written (the last
    // read, a set-point) makes the link refuse it: a laser left driven is
    // worse than a short wait for that block's few milliseconds.
    const auto giveUp = std::chrono::steady_clock::now() + StopCommandWait;
    while (!sendText(StopCommand) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    screen_.showConnected(false);
    DeviceReady = false;
    closeRequested_ = true;
    link_.closePort();
}
