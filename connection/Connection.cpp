// Connect, the start handshake and disconnect: handlers of the main window.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "connection/comview.h"
#include "control/Commands.h"
#include "serial/link/LinkTexts.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {

constexpr std::int32_t BaudRate = 19200;
constexpr std::int32_t NoParity = 0;
constexpr std::uint8_t DataBits = 8;

} // namespace

void TForm1::ConnectHandlers()
{
    Connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Connect(TiStart, &QTimer::timeout, this, &TForm1::TiStartTimer);
}

void TForm1::Button1Click()
{
    ConectExecute(Button1);
}

void TForm1::Button2Click()
{
    TimerRead->stop();
    DisconectExecute(Button2);
}

// The lines of the handshake come in while the UI thread handles messages
// during the timer's wait; nothing here waits for them.
void TForm1::ConectExecute(QObject *)
{
    if (ViewCom)
        ViewCom->Show();
    // An empty PortName asks for a port with an empty name, which fails.
    const QByteArray name = QFile::encodeName(PortName);
    const bool started =
        SerialLink.openPort(name.constData(), BaudRate, NoParity, DataBits, false) == SerialEngine::OPEN_OK;
    // Before any further link event is applied: the tracker counts workers
    // to tell this connection's events from those of the one it replaced.
    Handshake.beginConnect(started);
    Poll.connectStarted(started);
    // A new connection starts with no characters of an old one, and with
    // no count of reports held back on the old one.
    CutPartialReply();
    ConversionReports.forgetHeld();
    BadCommandReports.forgetHeld();
    ShowHeldReports();
    SendText(StartRequest);
    StatusPanels[1]->setText(PortName + QStringLiteral(" 19200 Bd"));
    TiStart->start();
    if (ViewCom)
        ViewCom->Hide();
}

// The unit must have answered this connect's start request with
// "Ready to go!"; lines of earlier connections or typed into the log do not
// count.
void TForm1::TiStartTimer()
{
    if (Handshake.passed()) {
        DeviceReady = true;
        TiStart->stop();
    }
    RecievDataExecute(TiStart);
}

void TForm1::RecievDataExecute(QObject *)
{
    if (DeviceReady) {
        Button1->setEnabled(false);
        Button2->setEnabled(true);
        return;
    }
    StatusPanels[0]->setText(latin1(PanelSyncFailed));
    StatusPanels[1]->clear();
    // Before the box: no second tick can come while it is up.
    TiStart->stop();
    TApplication::MessageBox(latin1(SyncErrorMessage), latin1(WarningCaption), MB_OK | MB_ICONERROR);
}

void TForm1::DisconectExecute(QObject *)
{
    // The engine writes what is queued before it closes the port, so the
    // unit gets the stop command.
    SendText(StopCommand);
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    DeviceReady = false;
    SerialLink.closePort();
}
