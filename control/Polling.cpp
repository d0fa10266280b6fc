// The measurement polling cycle. A tick sends its channel's read command and
// shows, on that channel's display, the unit's answer to this very command
// (PollTracker tells it from other replies), once the answer is known to
// have come alone (BurstQuietMs). All its waits share one deadline, so a
// silent unit costs TickAnswerLimitMs a tick and no more.

#include "control/UnitSession.h"

#include "base/ScopeExit.h"
#include "control/LogNotes.h"

#include <algorithm>
#include <chrono>

void UnitSession::switchPolling()
{
    screen_.setPollTimer(!screen_.pollTimerRunning());
    screen_.showLamp(screen_.pollTimerRunning());
    pollingWanted_ = screen_.pollTimerRunning();
}

void UnitSession::stopPolling()
{
    screen_.setPollTimer(false);
    pollingWanted_ = false;
}

UnitSession::PollingPause::PollingPause(UnitScreen &screen)
    : screen_(screen)
{
    screen_.setPollTimer(false);
}

UnitSession::PollingPause::~PollingPause()
{
    if (screen_.lampLit())
        screen_.setPollTimer(true);
}

bool UnitSession::tickExpired() const
{
    return screen_.timeNow() >= tickDeadline_;
}

void UnitSession::waitWhileLastLine(std::string_view text)
{
    while (Log.lastLine() == text && !tickExpired())
        screen_.handleMessage();
}

// Decided by the next byte (applyReceived), or here by a quiet line: the
// worker's time since the answer's last character, and nothing received
// since. A healthy answer is followed by nothing until the next command,
// which goes only after this, so a slow UI only makes the wait longer.
void UnitSession::waitForAnswerEnd()
{
    using std::chrono::steady_clock;
    const steady_clock::time_point decideAt = answerReceived_ + std::chrono::milliseconds(BurstQuietMs);
    // The screen's clock may run apart from the worker's.
    screen_.wakeAt(std::min(tickDeadline_, screen_.timeNow() + (decideAt - steady_clock::now())));
    bool wakeForIt = true;
    while (answerEnd_ == ReplyEnd::Held && !tickExpired()) {
        if (steady_clock::now() >= decideAt) {
            if (link_.rxQuiet()) {
                settleHeldReply(ReplyEnd::Whole);
                break;
            }
            // A byte is on its way; its message wakes the wait.
            if (wakeForIt)
                screen_.wakeAt(tickDeadline_);
            wakeForIt = false;
        }
        screen_.handleMessage();
    }
}

void UnitSession::TimerReadTimer()
{
    // A timer event inside this tick's own waits, or while received bytes
    // are held by a report box: no answer could come.
    if (PollBusy || receptionHeld_)
        return;
    // Replies out of step with the commands: no read goes out until the unit
    // owes nothing more or the line has been silent long enough.
    if (Poll.resyncing()) {
        const bool quiet =
            !lastReceived_ || screen_.timeNow() - *lastReceived_ >= std::chrono::milliseconds(ResyncQuietMs);
        if (!Poll.finishResync(quiet))
            return;
        cutPartialReply();
    }
    PollBusy = true;

    bool advance = true;
    std::optional<std::string> failure;
    bool glued = false;
    std::int64_t failedLine = -1;
    std::optional<control::Miss> missed;

    const Channel *channel = channelForPollState(PollState);
    const std::size_t row = channel ? std::size_t(channel - Channels.data()) : 0;
    if (channel && !sendCommand(channel->readCommand, PollTracker::Command::Read))
        missed = control::Miss::SendRefused;
    else if (channel) {
        Poll.arm();
        // One deadline for all the waits; the screen makes sure a wait that
        // sleeps wakes by then even on a silent line.
        tickDeadline_ = screen_.timeNow() + std::chrono::milliseconds(TickAnswerLimitMs);
        screen_.wakeAt(tickDeadline_);
        ScopeExit unwake([this] { screen_.wakeAt(std::nullopt); });

        for (std::string_view text : PollWaitTexts)
            waitWhileLastLine(text);
        while (!Poll.answered() && !Poll.lost() && !tickExpired())
            screen_.handleMessage();
        if (Poll.answered())
            waitForAnswerEnd();

        if (Poll.answered() && answerEnd_ == ReplyEnd::Damaged) {
            // Logged as received, never shown: the display keeps its value.
            failure = gluedReplyReport(Poll.answer());
            glued = true;
            failedLine = Poll.answerIndex();
            advance = false; // the next tick reads this channel again
            missed = control::Miss::Glued;
        } else if (Poll.answered() && answerEnd_ == ReplyEnd::Whole) {
            ReadingText = readingText(Poll.answer());
            screen_.showReadingText(ReadingText);
            if (!ReadingText.empty()) {
                try {
                    const std::int32_t r = readingValue(ReadingText);
                    screen_.showChannel(row, channelValue(*channel, r));
                    noteReply(Poll.answerIndex(), Poll.answer(), control::readingNote(*channel, r));
                    if (!listeners_.empty()) {
                        const control::Reading reading{
                            row,
                            channel->readCommand,
                            Poll.answer(),
                            shownValue(*channel, r),
                            answerReceived_,
                            std::chrono::system_clock::now()
                                - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::steady_clock::now() - answerReceived_)};
                        tell([&](control::Listener &listener) { listener.reading(reading); });
                    }
                } catch (const EConvertError &error) {
                    failure = error.what();
                    failedLine = Poll.answerIndex();
                    advance = false; // the next tick reads this channel again
                    missed = control::Miss::NotANumber;
                }
            }
        } else // no answer, or one whose end the deadline came before
            missed = Poll.lost() ? control::Miss::LinkLost : control::Miss::Deadline;
    }
    // A refused send, a lost link or a missed deadline end the tick as a
    // completed one, without a reading.
    if (failure)
        noteReply(failedLine, Poll.answer(), *failure);

    Poll.disarm();
    if (advance)
        PollState = nextPollState(PollState);
    PollBusy = false;
    if (missed && !listeners_.empty()) {
        const control::MissedTick miss{row, *missed, screen_.timeNow()};
        tell([&](control::Listener &listener) { listener.tickMissed(miss); });
    }
    // Changes held back during the tick go out with the positions of now.
    sendOwedSetPoints();

    // Last, with the tick over. A timer does not re-enter its handler, so
    // polling rests while the report is up; a reply line is reported once at
    // most, and the gate counts failures while a box is up or soon after.
    if (failure && (failedLine < 0 || failedLine != reportedLine_))
        reportConversionFailure(*failure, failedLine, glued);
}

void UnitSession::reportConversionFailure(std::string_view message, std::int64_t line, bool glued)
{
    reportedLine_ = line;
    const bool show = ConversionReports.failure(screen_.timeNow());
    if (show)
        gluedHeld_ = 0;
    else if (glued)
        ++gluedHeld_;
    showHeldReports();
    if (!show)
        return;
    ScopeExit dismissed([this] { ConversionReports.dismissed(screen_.timeNow()); });
    // As the message loop shows any error a handler raises.
    screen_.showError(message);
}
