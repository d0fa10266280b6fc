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
#include "app/inifile/IntText.h"
#include "connection/commlog/CommLog.h"
#include "connection/comview.h"
#include "control/Commands.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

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
    // A timer event inside this tick's own waits.
    if (PollBusy)
        return;
    PollBusy = true;

    bool advance = true;
    std::optional<EConvertError> failure;
    std::int64_t failedLine = -1;

    const Channel *channel = channelForPollState(PollState);
    if (channel && SendCommand(channel->readCommand)) {
        Poll.arm();
        const QDeadlineTimer deadline(TickAnswerLimitMs);
        TickWake->start();

        for (std::string_view text : PollWaitTexts)
            waitWhileLastLine(text, deadline);
        while (!Poll.answered() && !Poll.lost() && !deadline.hasExpired())
            Application->HandleMessage();

        if (Poll.answered()) {
            ReadingText = latin1(readingText(Poll.answer()));
            Label4->setText(ReadingText);
            if (!ReadingText.isEmpty()) {
                const QByteArray reading = ReadingText.toLatin1();
                try {
                    const std::int32_t r = readingValue(std::string_view(reading.constData(), std::size_t(reading.size())));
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
    // polling rests while the report is up; a tick run by hand meanwhile
    // cannot open a second one, and a reply line is reported once at most.
    if (failure && !ReportOpen && (failedLine < 0 || failedLine != ReportedLine)) {
        ReportedLine = failedLine;
        ReportOpen = true;
        struct Close
        {
            bool &open;
            ~Close() { open = false; }
        } close{ReportOpen};
        // As the message loop shows any error a handler raises.
        TApplication::ShowException(Exception(QString::fromLocal8Bit(failure->what())));
    }
}
