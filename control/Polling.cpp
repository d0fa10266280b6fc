// The measurement polling cycle: handlers of the main window.
//
// A tick sends its channel's read command and shows, on that channel's
// gauge, the unit's answer to this very command (PollTracker tells it from
// earlier replies and set-point confirmations). All its waits share one
// deadline, so a silent unit costs TickAnswerLimitMs per tick and no more.
// A tick never starts inside another: TimerReadTimer returns at once while
// PollBusy is set.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "connection/commlog/CommLog.h"
#include "connection/comview.h"
#include "control/Commands.h"
#include "control/base/IntText.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <optional>

std::int32_t PollState = FirstPollState;
bool PollBusy = false;

namespace {

std::string lastLogLine()
{
    return ViewCom ? commLog().lastLine() : std::string();
}

} // namespace

void TForm1::ConnectPollingHandlers()
{
    Connect(TimerRead, &QTimer::timeout, this, &TForm1::TimerReadTimer);
    Connect(ILLed1, &TLed::clicked, this, &TForm1::ILLed1Click);
    Connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    Connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
}

void TForm1::ILLed1Click()
{
    if (TimerRead->isActive())
        TimerRead->stop();
    else
        TimerRead->start();
    ILLed1->setValue(TimerRead->isActive());
}

PollingPause::PollingPause(TForm1 &form)
    : form_(form)
{
    form_.TimerRead->stop();
}

PollingPause::~PollingPause()
{
    if (form_.ILLed1->value())
        form_.TimerRead->start();
}

void TForm1::Button7Click()
{
    ILLed1Click();
}

void TForm1::Button8Click()
{
    TimerReadTimer();
}

void TForm1::waitWhileLastLine(std::string_view text, const QDeadlineTimer &deadline)
{
    while (lastLogLine() == text && !deadline.hasExpired())
        Application->HandleMessage();
}

void TForm1::TimerReadTimer()
{
    // A timer event inside this tick's own waits, or while received bytes
    // are held by a report box: no answer could come.
    if (PollBusy || ReceptionHeld)
        return;
    // Replies out of step with the commands: no read goes out until the unit
    // owes nothing more or the line has been silent long enough.
    if (Poll.resyncing()) {
        const bool quiet = !LastReceived.isValid() || LastReceived.hasExpired(ResyncQuietMs);
        if (!Poll.finishResync(quiet))
            return;
        CutPartialReply();
    }
    PollBusy = true;

    bool advance = true;
    std::optional<EConvertError> failure;
    std::int64_t failedLine = -1;

    const Channel *channel = channelForPollState(PollState);
    if (channel && SendCommand(channel->readCommand, PollTracker::Command::Read)) {
        Poll.arm();
        // A precise deadline, and a wake-up that is re-armed should it fire
        // before it: a coarse timer may fire early, and then nothing else
        // wakes a wait on a silent line.
        TickDeadline = QDeadlineTimer(TickAnswerLimitMs, Qt::PreciseTimer);
        TickWake->start(TickAnswerLimitMs);

        for (std::string_view text : PollWaitTexts)
            waitWhileLastLine(text, TickDeadline);
        while (!Poll.answered() && !Poll.lost() && !TickDeadline.hasExpired())
            Application->HandleMessage();

        if (Poll.answered()) {
            ReadingText = latin1(readingText(Poll.answer()));
            Label4->setText(ReadingText);
            if (!ReadingText.isEmpty()) {
                const QByteArray reading = ReadingText.toLatin1();
                try {
                    const std::int32_t r =
                        readingValue(std::string_view(reading.constData(), std::size_t(reading.size())));
                    ChannelGauges[std::size_t(channel - Channels.data())]->setValue(channelValue(*channel, r));
                } catch (const EConvertError &error) {
                    failure = error;
                    failedLine = Poll.answerIndex();
                    advance = false; // the next tick reads this channel again
                }
            }
        }
    }
    // A refused send, a lost link or a missed deadline end the tick as a
    // completed one, without a reading.

    Poll.disarm();
    TickWake->stop();
    if (advance)
        PollState = nextPollState(PollState);
    PollBusy = false;
    // Changes held back during the tick go out with the positions of now.
    SendOwedSetPoints();

    // Last, with the tick over. Qt does not re-enter a timer's handler, so
    // polling rests while the report is up; a reply line is reported once at
    // most, and failures while a box is up or soon after one are counted.
    if (failure && (failedLine < 0 || failedLine != ReportedLine)) {
        ReportedLine = failedLine;
        const bool show = ConversionReports.failure(ReportGate::Clock::now());
        ShowHeldReports();
        if (show) {
            ScopeExit dismissed([this] { ConversionReports.dismissed(ReportGate::Clock::now()); });
            // As the message loop shows any error a handler raises.
            TApplication::ShowException(Exception(QString::fromLocal8Bit(failure->what())));
        }
    }
}

void TForm1::WakeTickAtDeadline()
{
    if (!PollBusy || TickDeadline.hasExpired())
        return;
    const qint64 ns = TickDeadline.remainingTimeNSecs();
    TickWake->start(int(std::max<qint64>(1, (ns + 999999) / 1000000)));
}
