#pragma once

// The conversation with the unit, with or without a window: connect, the
// start handshake and disconnect; the link events applied (framing into
// RxText, the log lines, the reply check); the polling tick; the set-points;
// the service commands. It talks to the link through the engine and to the
// operator through a UnitScreen, and tells its listeners what the unit says.
// Not thread-safe: every call comes on the UI thread.
//
// It owns the communication log, which is also the unit's reply mailbox, and
// each laser's wanted set-point; setPoint is the one way to set a laser. The
// handlers and the state they share keep the names they have on the main
// window, which forwards to them.

#include "base/IntText.h"
#include "base/ScopeExit.h"
#include "control/Handshake.h"
#include "control/PollTracker.h"
#include "control/ReportGate.h"
#include "control/UnitScreen.h"
#include "control/UnitStream.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "control/protocol/ReplyFraming.h"
#include "serial/LinkBridge.h"
#include "serial/SerialEngine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class UnitSession
{
public:
    using Clock = UnitScreen::Clock;

    UnitSession(SerialEngine &link, UnitScreen &screen);
    UnitSession(const UnitSession &) = delete;
    UnitSession &operator=(const UnitSession &) = delete;

    // Applies one link event, in the order the worker reported it.
    void applyLinkEvent(const LinkMessage &message);

    // Connect (port: the file name's bytes), the handshake's judgement and
    // its outcome, disconnect. The lines of the handshake come in while the
    // UI thread handles messages; nothing here waits for them.
    // Answers openPort's result (SerialEngine::OPEN_OK when a worker started).
    std::int32_t ConectExecute(std::string_view port);
    // A connect made by the program itself after the link failed: the same
    // as ConectExecute, except that a port that cannot be opened (yet) is
    // only answered, with no start request or handshake to judge, and that a
    // failed handshake is told to the listeners with no box.
    std::int32_t reconnect(std::string_view port);
    // Why the last open failed (SerialEngine::openError).
    std::int32_t openError() const { return link_.openError(); }
    void TiStartTimer();
    void RecievDataExecute();
    void DisconectExecute();
    // Why the last judged handshake failed, in words ("no answer from the
    // unit on /dev/ttyUSB0 within 1.5 s"); empty when it passed, and from
    // each connect until its judgement. Set before the listeners hear of
    // HandshakeFailed and before the box.
    const std::string &handshakeReason() const { return handshakeReason_; }
    // Looks at the reply just appended to the log for the unit's error answer.
    void DecodeExecute();

    // Sends a built command by way of TxCommand, which is empty again after.
    // Answers whether the link accepted it.
    bool sendCommand(std::string_view command, PollTracker::Command kind = PollTracker::Command::Other);
    // Hands a fixed text to the link as it is; answers whether it was taken.
    bool sendText(std::string_view text, PollTracker::Command kind = PollTracker::Command::Other);

    // One polling tick; returns at once inside another or while received
    // bytes are held by a report box.
    void TimerReadTimer();
    // The lamp: polling on when it is off, off when it is on; polling is
    // wanted from then on, or no longer.
    void switchPolling();
    // Disconect's: the polling timer stops and polling is no longer wanted.
    void stopPolling();

    // Laser 1 or 2 is wanted at position 0..100: it goes to the unit now, or
    // when the tick or the link's write in progress ends, with the wanted
    // position of that moment. Answers false, and changes nothing, for a
    // laser or position out of range.
    bool setPoint(int laser, int position);
    // The same in tenths of a percent, 0..1000; the slider shows the nearest
    // whole percent.
    bool setPointTenths(int laser, int tenths);
    // The position last asked for (0 until then), in whole percents (the
    // nearest) and in tenths.
    int setPointWanted(int laser) const { return nearestPercent(setPointWantedTenths(laser)); }
    int setPointWantedTenths(int laser) const { return wanted_[std::size_t(laser - 1)]; }
    // A set-point is owed to the unit: asked for and not yet handed to the
    // link.
    bool setPointOwed(int laser) const { return setPointOwed_[std::size_t(laser - 1)]; }
    // Sends what is owed, unless a tick runs.
    void sendOwedSetPoints();
    // Both lasers' wanted positions go to the unit again (after a reconnect
    // the unit must end where it was asked to be).
    void resendSetPoints();
    // The operator wants polling: switched on and since neither switched off
    // nor disconnected. A lost link never clears it, however often it is
    // lost again, so a reconnect can take polling up again.
    bool pollingWanted() const { return pollingWanted_; }
    // Polling was wanted when the link last ended by a failure, and still is.
    bool pollingBeforeLoss() const { return pollingWanted_; }
    // SET with the text of its field; throws EConvertError before anything
    // is sent when the text is not a number.
    void setCommand(std::string_view text);
    // The channel radio group and READ; the reading is taken from the log's
    // last line as it stood before the read.
    void chooseManualChannel(std::int32_t radioIndex);
    void manualRead(std::int32_t radioIndex);
    void sendService();
    void sendInfo();

    // Listeners of the reading stream; none is owned. Adding one twice adds
    // it once.
    void addListener(control::Listener &listener);
    void removeListener(control::Listener &listener);

    // The communication log: every link text and reply, in order. The reply
    // checks read the unit's latest answer from its last line. A "Data sent !"
    // carries the block written as its note, a reading the value it became,
    // a reply that made no reading why.
    CommLog Log;

    // The start handshake of the current connection succeeded.
    bool DeviceReady = false;
    // Channel digit of the next polling read, FirstPollState to LastPollState.
    std::int32_t PollState = FirstPollState;
    // A polling tick is in progress.
    bool PollBusy = false;
    // Read code of the channel chosen for READ.
    std::int32_t ManualChannelCode = 30000;

    // Received characters of the reply being assembled.
    std::string RxText;
    // The reply last examined by the reply check.
    std::string LastReply;
    // A built command between building and sending.
    std::string TxCommand;
    // First four characters of the last reading.
    std::string ReadingText;
    // Prefix text of the channel chosen for a manual read.
    std::string ChannelLabel;

    // Finds each tick's own answer among the link's events.
    PollTracker Poll;
    // Judges the start handshake on this connection's own events.
    HandshakeTracker Handshake;
    // The report boxes of a failed reading conversion (an answer that is
    // no number, or that came glued to other bytes) and of the unit's
    // error answer: one at a time, and after one is dismissed further
    // failures of its kind are counted in status panel 2 for ReportQuietMs.
    ReportGate ConversionReports;
    ReportGate BadCommandReports;

private:
    // Polling rests while a command of the operator's goes out: stops the
    // polling timer and, when it ends, starts it again (a new interval) if
    // the lamp is lit.
    class PollingPause
    {
    public:
        explicit PollingPause(UnitScreen &screen);
        ~PollingPause();
        PollingPause(const PollingPause &) = delete;
        PollingPause &operator=(const PollingPause &) = delete;

    private:
        UnitScreen &screen_;
    };

    std::int32_t connect(std::string_view port, bool byOperator);
    void applyReceived(const LinkMessage &message);
    void applyStatus(const LinkMessage &message);
    // One wait of a tick: handles messages while the log's last line is
    // text, until the tick's deadline.
    void waitWhileLastLine(std::string_view text);
    // The tick's last wait: until its answer is known to have come alone
    // or not, or the deadline.
    void waitForAnswerEnd();
    bool tickExpired() const;
    // The held reply's end is known; the tick's answer takes it.
    void settleHeldReply(ReplyEnd end);
    void reportConversionFailure(std::string_view message, std::int64_t line, bool glued);
    bool sendSetPoint(int laser);
    // The characters of a reply being assembled leave the log as a fragment.
    void cutPartialReply();
    void appendFragment(const std::string &fragment);
    void showHeldReports();
    std::int64_t appendLogLine(std::string_view line, std::string_view note = {});
    // The note of the "Data sent !" a LINK_SENT appends: the block it wrote.
    std::string sentBlockNote();
    // Notes the reply at log line `index`, unless the operator's edits have
    // put another line there.
    void noteReply(std::int64_t index, std::string_view reply, std::string_view note);

    template <class F>
    void tell(F &&f);
    void tellLink(control::LinkState state);

    SerialEngine &link_;
    UnitScreen &screen_;

    // Inside the handling of received bytes, reception is paused (the reply
    // check's box may be up): a tick could not get an answer, so none starts.
    bool receptionHeld_ = false;
    // When the last received byte was applied: the line's silence as the UI
    // side sees it, for ending a resynchronisation.
    std::optional<Clock::time_point> lastReceived_;
    Clock::time_point tickDeadline_;
    // When the tick's answer came in from the port, and whether it came
    // alone.
    Clock::time_point answerReceived_;
    ReplyEnd answerEnd_ = ReplyEnd::Held;
    // The last reply framed, while nothing has followed it: its log line
    // and when the worker took its last character.
    struct HeldReply
    {
        std::int64_t line = -1;
        Clock::time_point received;
    };
    std::optional<HeldReply> heldReply_;
    // Laser 1 and 2: the position wanted (tenths), and whether the unit has
    // been handed it yet.
    std::array<int, 2> wanted_{};
    std::array<bool, 2> setPointOwed_{};
    // The log line of the last reading reported as not an integer.
    std::int64_t reportedLine_ = -1;
    // Of the failures ConversionReports holds, those of glued answers.
    std::uint64_t gluedHeld_ = 0;

    // For the link states told to listeners: the workers, whether this
    // connect's worker has been reported open, and whether the operator
    // asked for the close.
    WorkerCount workers_;
    bool reportedOpen_ = false;
    bool closeRequested_ = false;
    // This connect's link failed: its handshake cannot pass any more.
    bool linkLost_ = false;
    bool pollingWanted_ = false;
    // The port the current connect opened, and the reason its handshake
    // failed.
    std::string connectPort_;
    std::string handshakeReason_;
    // The current connect is the operator's (Conect), not a reconnect: only
    // its failed handshake raises the box.
    bool connectByOperator_ = true;

    std::vector<control::Listener *> listeners_;
    int telling_ = 0;

    // Blocks the link accepted and has not reported written, oldest first,
    // with the worker they went to (WorkerCount::newest): for the notes.
    struct SentBlock
    {
        std::string text;
        std::uint64_t worker = 0;
    };
    std::deque<SentBlock> sentBlocks_;
};

template <class F>
void UnitSession::tell(F &&f)
{
    {
        ++telling_;
        ScopeExit told([this] { --telling_; });
        // By index: a listener may add another, which hears the next event.
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (listeners_[i])
                f(*listeners_[i]);
        }
    }
    if (telling_ == 0)
        std::erase(listeners_, nullptr);
}
