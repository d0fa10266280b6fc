// The main window's construction, its settings, closing, and the handlers
// that forward to the session.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"
#include "app/inifile/IniText.h"
#include "ui/Help.h"
#include "ui/MqttControl.h"
#include "ui/PortFailure.h"
#include "ui/Reconnect.h"
#include "ui/Recording.h"
#include "ui/WindowPlaces.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/scan/ScanWindow.h"
#include "ui/trend/Trend.h"
#include "ui/widgets/RadioGroup.h"
#include "ui/widgets/TLed.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <cstdio>

SerialEngine SerialLink;
TForm1 *Form1 = nullptr;

namespace {

// In the file its Caption key stands between Left and InitMax.
constexpr WindowPlace FormPlace{"Form", true};

} // namespace

void postLinkEvent(const LinkMessage &message)
{
    TApplication *application = Application;
    if (!application)
        return;
    application->PostMessage([message] {
        if (Form1)
            Form1->applyLinkEvent(message);
        else if (message.code == LINK_RECEIVED)
            SerialLink.rxRelease(); // nobody to apply it; keep the engine reading
    });
}

TForm1::TForm1()
    : Session(SerialLink, *this)
    , Guard(Session, control::Limits{}, [this](std::optional<control::SteadyTime> at) { scheduleGuardStep(at); })
    , Scanner(Session, Guard, [this](std::optional<control::SteadyTime> at) { scheduleScanStep(at); })
{
    createLayout();
    createRecordingAndReconnect();
    createRemote();
    createScan();
    connectHandlers();
    readSettings();
    // Last step: from here on every link event reaches applyLinkEvent.
    setLinkPoster(postLinkEvent);
    SerialLink.setEventCallback(LinkEventHandler);
}

TForm1::~TForm1()
{
    // No link event may reach this window once it is gone.
    setLinkPoster(nullptr);
    delete manualWindow;
    if (Form1 == this)
        Form1 = nullptr;
}

// Place and window state, caption and port, each falling back to its default.
void TForm1::readSettings()
{
    const TIniFile settings = openSettings();
    FormPlace.read(*this, settings, {.top = mainWindowTop(screenHeight()), .left = mainWindowLeft(screenWidth())});
    setWindowTitle(fromSettingsText(settings.ReadString("Form", "Caption", "Tamor v.3.10")));
    // The bytes as they stand in the file: a port's name is a file name.
    settingsPort_ = PortBytes(settings.ReadString("COMPORT", "Com", "COM1"));
    PortName = settingsPort_;
    Reconnect1->setChecked(settings.ReadBool("Reconnect", "Automatic", false));
    Reconnect->setEnabled(Reconnect1->isChecked());
    readRemoteSettings(settings);
    readScanSettings(settings);
}

void TForm1::FormClose(TCloseAction &)
{
    {
        // A refused write throws and ends the handler there.
        TIniFile settings = openSettings();
        FormPlace.writePosition(*this, settings);
        settings.WriteString("Form", "Caption", settingsText(windowTitle()));
        FormPlace.writeMaximized(*this, settings);
        writePort(settings);
    }
    // Saves the log window's place whether it is shown or not; the trend
    // and scan windows save their own when they close, so only open ones
    // here (an unused one leaves the file as it was).
    if (ViewCom)
        ViewCom->Close();
    if (Trend && Trend->isVisible())
        Trend->Close();
    if (Scan && Scan->isVisible())
        Scan->Close();
}

// The operator's choice in the port dialog; not --port's, nor a remote
// client's, which are for the run. Without a choice the file keeps its
// port byte for byte, and one without gets the port the run started with.
void TForm1::writePort(TIniFile &settings)
{
    const bool chosen = SetCom && SetCom->portChosen();
    // No value holds a line break: "\n" stands for none.
    if (!chosen && settings.ReadString("COMPORT", "Com", "\n") != "\n")
        return;
    const PortBytes port = chosen ? SetCom->chosenPort() : settingsPort_;
    if (const std::optional<std::string> stored = iniStoredValue(port.bytes())) {
        settings.WriteString("COMPORT", "Com", *stored);
        return;
    }
    // The file keeps the port it had.
    const QByteArray line = QStringLiteral("tamor: the port %1 is not saved; the settings file keeps its own: %2\n")
                                .arg(port.text(), unsavedPortReason(port))
                                .toLocal8Bit();
    std::fputs(line.constData(), stderr);
}

void TForm1::Exit1Click()
{
    // The close query runs the whole shutdown; the close event, and with it
    // the saving of the settings, does not run on this road.
    CloseQuery();
}

void TForm1::ComPort1Click()
{
    if (SetCom)
        SetCom->Show();
}

void TForm1::CommuncationView1Click()
{
    if (ViewCom)
        ViewCom->Show();
}

void TForm1::Contents1Click()
{
    const QStringList places = manualPlacesToTry ? manualPlacesToTry() : manualPlaces();
    for (const QString &place : places) {
        if (!manualWindow)
            manualWindow = new TManual;
        if (manualWindow->open(place)) {
            manualWindow->Show();
            return;
        }
    }
    TApplication::MessageBox(QStringLiteral("The manual was not found. Looked for:\n")
                                 + QDir::toNativeSeparators(places.join(QLatin1Char('\n'))),
                             QStringLiteral("Contents"), MB_OK | MB_ICONWARNING);
}

// Headless the box is a line on standard error, and answers at once.
void TForm1::About1Click()
{
    QMessageBox box;
    box.setObjectName(QStringLiteral("About"));
    box.setWindowTitle(QStringLiteral("About Tamor"));
    box.setIcon(QMessageBox::Information);
    box.setTextFormat(Qt::PlainText);
    box.setText(aboutText());
    box.setStandardButtons(QMessageBox::Ok);
    TApplication::execBox(box);
}

void TForm1::FormCloseQuery(bool &)
{
    // Every road out ends a recording cleanly and waits for no device.
    Recording->stop();
    Reconnect->cancel();
    TimerRead->stop();
    // Returns once the engine's worker has ended, or after its wait ran out.
    DisconectExecute();
    // After the unit's stop command and the link's last status: then
    // "offline", within a second.
    if (Mqtt)
        Mqtt->stop();
    // Headless, nobody watches the count: the program ends with the port
    // closed.
    if (TApplication::headless())
        Application->Terminate();
    else if (Form2)
        Form2->ShowModal();
}

void TForm1::applyLinkEvent(const LinkMessage &message)
{
    Session.applyLinkEvent(message);
}

// The window's handlers, each a forward into the session with what it needs
// of the controls.

void TForm1::connectHandlers()
{
    connectGuarded(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connectGuarded(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connectGuarded(TiStart, &QTimer::timeout, this, &TForm1::TiStartTimer);
    connectGuarded(TimerRead, &QTimer::timeout, this, &TForm1::TimerReadTimer);
    connectGuarded(ILLed1, &TLed::clicked, this, &TForm1::ILLed1Click);
    connectGuarded(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connectGuarded(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connectGuarded(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    connectGuarded(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    connectGuarded(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connectGuarded(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connectGuarded(RadioGroup1, &TRadioGroup::itemClicked, this, [this] { RadioGroup1Click(RadioGroup1); });
    connectGuarded(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connectGuarded(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

void TForm1::Button1Click()
{
    ConectExecute(Button1);
}

void TForm1::Button2Click()
{
    Session.stopPolling();
    Reconnect->cancel();
    Recording->stop();
    DisconectExecute(Button2);
}

void TForm1::ConectExecute(QObject *)
{
    Reconnect->cancel();
    // The log window only flashes up: the main window keeps the keyboard.
    if (ViewCom)
        ViewCom->ShowInactive();
    const std::int32_t result = Session.ConectExecute(PortName.bytes());
    if (ViewCom)
        ViewCom->Hide();
    portFailed_ = result != SerialEngine::OPEN_OK;
    if (!portFailed_) {
        NoticePanel->clear();
        Reconnect->connected(PortName);
    } else {
        // Besides the handshake's verdict: why, in words.
        const QString why = portFailureText(PortName.text(), result, Session.openError());
        NoticePanel->setText(why);
        NoticePanel->setToolTip(why);
        noteLine(why);
    }
}

void TForm1::TiStartTimer()
{
    Session.TiStartTimer();
}

void TForm1::RecievDataExecute(QObject *)
{
    Session.RecievDataExecute();
}

void TForm1::DisconectExecute(QObject *)
{
    Session.DisconectExecute();
}

void TForm1::DecodeExecute(QObject *)
{
    Session.DecodeExecute();
}

void TForm1::TimerReadTimer()
{
    Session.TimerReadTimer();
    showStaleDisplays();
}

void TForm1::ILLed1Click()
{
    Session.switchPolling();
    // A display goes stale only from here on.
    if (TimerRead->isActive())
        lastReading_.fill(Clock::now());
}

void TForm1::Button7Click()
{
    ILLed1Click();
}

void TForm1::Button8Click()
{
    TimerReadTimer();
}

// The operator's hand wins over a remote ramp.
void TForm1::TrackBar1Change()
{
    Scanner.operatorMoved(1);
    if (Guard.operatorMoved(1))
        remoteTakenOver(1);
    Session.setPoint(1, TrackBar1->value());
}

void TForm1::TrackBar2Change()
{
    Scanner.operatorMoved(2);
    if (Guard.operatorMoved(2))
        remoteTakenOver(2);
    Session.setPoint(2, TrackBar2->value());
}

void TForm1::Button5Click()
{
    Session.setCommand(Edit1->text().toLatin1().toStdString());
}

void TForm1::Button6Click()
{
    Session.manualRead(RadioGroup1->ItemIndex());
}

void TForm1::RadioGroup1Click(QObject *)
{
    Session.chooseManualChannel(RadioGroup1->ItemIndex());
}

void TForm1::Button3Click()
{
    Session.sendService();
}

void TForm1::Button4Click()
{
    Session.sendInfo();
}
