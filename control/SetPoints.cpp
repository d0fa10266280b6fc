// Set-points and the service commands: handlers of the main window.
//
// A slider change that cannot be handed to the link at once, because a tick
// is running or the link is still writing, is owed: it goes out when the
// tick ends or the link has written its block, with the slider's position
// of that moment. Each percentage bar shows the position last handed to the
// link for its laser.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "connection/commlog/CommLog.h"
#include "connection/comview.h"
#include "control/Commands.h"
#include "control/base/IntText.h"
#include "ui/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <thread>

std::int32_t ManualChannelCode = 30000;

void TForm1::ConnectSetPointHandlers()
{
    Connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    Connect(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    Connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    Connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    Connect(RadioGroup1, &TRadioGroup::itemClicked, this, [this] { RadioGroup1Click(RadioGroup1); });
    Connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    Connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::TrackBar1Change()
{
    SetPointChange(1);
}

void TForm1::TrackBar2Change()
{
    SetPointChange(2);
}

void TForm1::SetPointChange(int laser)
{
    SetPointOwed[std::size_t(laser - 1)] = true;
    // During a tick the change waits for its end.
    if (!PollBusy)
        SendSetPoint(laser);
}

// Polling is paused around the send; a refused block stays owed and the bar
// keeps the position the unit last got.
bool TForm1::SendSetPoint(int laser)
{
    QSlider *slider = laser == 1 ? TrackBar1 : TrackBar2;
    TCGauge *gauge = laser == 1 ? CGauge1 : CGauge2;
    const int position = slider->value();
    const PollingPause pause(*this);
    const bool accepted = SendCommand(setPointCommand(laser, position), PollTracker::Command::SetPoint);
    if (accepted) {
        SetPointOwed[std::size_t(laser - 1)] = false;
        gauge->setProgress(position);
    }
    return accepted;
}

void TForm1::SendOwedSetPoints()
{
    for (int laser = 1; laser <= 2; ++laser) {
        if (PollBusy || !SetPointOwed[std::size_t(laser - 1)])
            continue;
        // The link holds one block: the other laser waits for its LINK_SENT.
        if (!SendSetPoint(laser))
            return;
    }
}

void TForm1::Button5Click()
{
    const QByteArray text = Edit1->text().toLatin1();
    // Throws before anything is sent when the text is not a number.
    SendCommand(setCommandFromEdit(std::string_view(text.constData(), std::size_t(text.size()))),
                PollTracker::Command::SetPoint);
}

void TForm1::RadioGroup1Click(QObject *)
{
    ManualChannelCode = manualReadCode(RadioGroup1->ItemIndex());
    if (const Channel *channel = channelForReadCode(ManualChannelCode))
        ChannelLabel = latin1(channel->label);
}

// Takes the last line as it stood before the read: no message is handled
// between the send and the look at the log.
void TForm1::Button6Click()
{
    const PollingPause pause(*this);
    RadioGroup1Click(Button6);
    SendCommand(manualReadCommand(ManualChannelCode), PollTracker::Command::Read);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReadingText = latin1(readingText(ViewCom ? commLog().lastLine() : std::string()));
    Label4->setText(ReadingText);
    Memo1->appendPlainText(ChannelLabel + ReadingText);
}

void TForm1::Button3Click()
{
    SendText(ServiceCommand);
}

void TForm1::Button4Click()
{
    SendText(InfoCommand);
}
