// The Data menu, the recording and the automatic reconnect, what the
// command line asked for, and the stale displays: the main window as a
// listener of the session's stream.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "control/log/CommLog.h"
#include "ui/CommandLine.h"
#include "ui/Reconnect.h"
#include "ui/Recording.h"
#include "ui/scan/ScanWindow.h"
#include "ui/trend/Trend.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>

void TForm1::createRecordingAndReconnect()
{
    Recording = new RecordingControl(this, RecordingPanel);
    Reconnect = new Reconnector(
        Session, [this](const QString &text) { noteLine(text); }, this);
    // In this order: the file gets a reading before anything else reacts,
    // and a lost link is told before the wait for the device begins.
    Session.addListener(Recording->recorder());
    Session.addListener(*this);
    Session.addListener(*Recording);
    Session.addListener(*Reconnect);
    connect(Recording, &RecordingControl::recordingChanged, this, [this](bool on) {
        StartRecording1->setEnabled(!on);
        StopRecording1->setEnabled(on);
    });
    // Polling goes on if the operator had it on, however many losses and
    // failed handshakes came between.
    connect(Reconnect, &Reconnector::reconnected, this, [this] {
        if (Session.pollingWanted() && !TimerRead->isActive())
            ILLed1Click();
    });
    connect(Reconnect, &Reconnector::notice, this, [this](const QString &text, const QString &detail) {
        NoticePanel->setText(text);
        NoticePanel->setToolTip(detail);
    });
    connectGuarded(StartRecording1, &QAction::triggered, this, &TForm1::StartRecording1Click);
    connectGuarded(StopRecording1, &QAction::triggered, this, &TForm1::StopRecording1Click);
    connectGuarded(Trend1, &QAction::triggered, this, &TForm1::Trend1Click);
    connectGuarded(Scan1, &QAction::triggered, this, &TForm1::Scan1Click);
    connectGuarded(Reconnect1, &QAction::triggered, this, &TForm1::Reconnect1Click);
}

void TForm1::StartRecording1Click()
{
    Recording->startAsking(PortName.text());
}

void TForm1::StopRecording1Click()
{
    Recording->stop();
}

void TForm1::Trend1Click()
{
    if (Trend)
        Trend->Show();
}

void TForm1::Scan1Click()
{
    if (Scan)
        Scan->Show();
}

void TForm1::Reconnect1Click()
{
    Reconnect->setEnabled(Reconnect1->isChecked());
    TIniFile settings = openSettings();
    settings.WriteBool("Reconnect", "Automatic", Reconnect1->isChecked());
}

void TForm1::applyStartOptions(const StartOptions &options)
{
    if (options.reconnect) {
        Reconnect1->setChecked(true);
        Reconnect->setEnabled(true);
    }
    // For this run; otherwise as the settings file keeps it.
    if (options.remote)
        startRemote(*options.remote, options.remoteNetwork);
    else if (Remote1->isChecked())
        startRemote(remoteEndpoint_, remoteNetwork_);
    startMqtt(options);
    scanAtHandshake_ = options.scan;
    pollAtHandshake_ = options.poll;
    recordAtHandshake_ = options.record;
    if (options.connect)
        QTimer::singleShot(0, this, [this] { guard([this] { ConectExecute(Button1); }); });
}

void TForm1::noteLine(const QString &text)
{
    Log.appendLine(text.toUtf8().toStdString());
    Recording->comment(text);
    // Headless, the log is seen nowhere else.
    if (TApplication::headless())
        TApplication::printLine(text);
}

void TForm1::reading(const control::Reading &reading)
{
    lastReading_[reading.channel] = reading.received;
    lastShown_[reading.channel] = ShownReading{reading.received, reading.receivedWall};
    ChannelGauges[reading.channel]->setStale(false);
}

void TForm1::linkChanged(control::LinkState state, control::SteadyTime)
{
    using control::LinkState;
    switch (state) {
    case LinkState::HandshakePassed:
        NoticePanel->clear();
        if (recordAtHandshake_) {
            Recording->start(*recordAtHandshake_, PortName.text());
            recordAtHandshake_.reset();
        }
        if (pollAtHandshake_ && !TimerRead->isActive()) {
            pollAtHandshake_ = false;
            Session.switchPolling();
        }
        // From the loop: the scan's first set-point goes into the session.
        if (scanAtHandshake_)
            QTimer::singleShot(0, this, [this] { guard([this] { startScanOfCommandLine(); }); });
        break;
    case LinkState::ClosedByFailure: {
        const QString text = QStringLiteral("The connection to the unit was lost: the cable was pulled or the adapter "
                                            "failed.");
        NoticePanel->setText(QStringLiteral("Connection lost"));
        NoticePanel->setToolTip(text);
        // Conect again at once: its connect replaces what is left of the
        // failed worker. Disconect stays, to give up a reconnect's wait.
        Button1->setEnabled(true);
        // The log already says "Disonnected !"; a recording marks the gap.
        Recording->comment(text);
        if (TApplication::headless())
            TApplication::printLine(text);
        showStaleDisplays(true);
        if (!Reconnect->enabled())
            Recording->stop();
        break;
    }
    case LinkState::ClosedByOperator: showStaleDisplays(true); break;
    case LinkState::HandshakeFailed: {
        // Beside the box: why, in words. A port that did not open has said
        // why in the panel already; a reconnect's notice follows this one.
        const QString why = QFile::decodeName(QByteArray::fromStdString(Session.handshakeReason()));
        if (!portFailed_) {
            NoticePanel->setText(why);
            NoticePanel->setToolTip(why);
        }
        noteEvent(QStringLiteral("Handshake failed: ") + why);
        // A scan of the command line that cannot start ends the program.
        if (scanAtHandshake_) {
            scanAtHandshake_.reset();
            QTimer::singleShot(0, this, [this] {
                noteEvent(QStringLiteral("The scan was not started: the unit did not answer the start request"));
                endAfterScan(false);
            });
        }
        break;
    }
    default: break;
    }
}

void TForm1::showStaleDisplays(bool linkClosed)
{
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (linkClosed || now - lastReading_[i] > StaleAfter)
            ChannelGauges[i]->setStale(true);
    }
}
