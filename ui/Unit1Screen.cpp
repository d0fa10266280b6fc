// The screen the session works behind, and the timer that wakes the
// message loop at the session's wake time.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <chrono>

void TForm1::showChannel(std::size_t channel, double value)
{
    ChannelGauges[channel]->setValue(value);
}

void TForm1::showReadingText(std::string_view text)
{
    Label4->setText(latin1(text));
}

void TForm1::appendManualReading(std::string_view line)
{
    Memo1->appendPlainText(latin1(line));
}

void TForm1::showSetPoint(int laser, int position)
{
    (laser == 1 ? CGauge1 : CGauge2)->setProgress(position);
}

void TForm1::clearSetPoint(int laser)
{
    (laser == 1 ? CGauge1 : CGauge2)->clearProgress();
}

// A position asked for elsewhere moves the slider without moving it again.
void TForm1::showSetPointWanted(int laser, int position)
{
    QSlider *slider = laser == 1 ? TrackBar1 : TrackBar2;
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

void TForm1::setStatusPanel(int panel, std::string_view text, std::string_view toolTip)
{
    QLabel *label = StatusPanels[std::size_t(panel)];
    label->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    label->setToolTip(QString::fromUtf8(toolTip.data(), qsizetype(toolTip.size())));
}

void TForm1::showConnected(bool connected)
{
    Button1->setEnabled(!connected);
    Button2->setEnabled(connected);
}

void TForm1::setPollTimer(bool running)
{
    if (running)
        TimerRead->start();
    else
        TimerRead->stop();
}

bool TForm1::pollTimerRunning() const
{
    return TimerRead->isActive();
}

void TForm1::showLamp(bool lit)
{
    ILLed1->setValue(lit);
}

bool TForm1::lampLit() const
{
    return ILLed1->value();
}

void TForm1::setHandshakeTimer(bool running)
{
    if (running)
        TiStart->start();
    else
        TiStart->stop();
}

void TForm1::messageBox(std::string_view text, std::string_view caption)
{
    TApplication::MessageBox(latin1(text), latin1(caption), MB_OK | MB_ICONERROR);
}

void TForm1::showError(std::string_view message)
{
    TApplication::ShowException(Exception(QString::fromLocal8Bit(message.data(), qsizetype(message.size()))));
}

void TForm1::handleMessage()
{
    Application->HandleMessage();
}

void TForm1::wakeAt(std::optional<Clock::time_point> when)
{
    wakeTime_ = when;
    if (when)
        wakeAtWakeTime();
    else
        tickWake_->stop();
}

// A precise timer, re-armed should it fire before the wake time: a timer may
// fire early, and then nothing else wakes a wait on a silent line.
void TForm1::wakeAtWakeTime()
{
    if (!wakeTime_)
        return;
    const auto left = *wakeTime_ - Clock::now();
    if (left <= Clock::duration::zero())
        return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    tickWake_->start(int(std::max<std::int64_t>(1, ms)));
}

UnitScreen::Clock::time_point TForm1::timeNow() const
{
    return Clock::now();
}
