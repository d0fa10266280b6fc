#pragma once

// The main window: two laser sliders with their percentage bars, a
// seven-segment display for each channel, the polling lamp, the connect and
// disconnect buttons, the status bar and the menu, and a group of service
// controls that is created hidden and never shown. The window reads its
// place, caption, port and automatic-reconnect switch from the settings file
// when it is built and writes all but the switch (saved when it is flipped)
// when its close command runs: the port as read, or the one the operator
// chose in the port dialog during the run. It applies the link events on
// the UI thread.

#include "app/Form.h"
#include "control/SetPointGuard.h"
#include "control/UnitSession.h"
#include "remote/Instrument.h"
#include "scan/Scan.h"
#include "serial/LinkBridge.h"
#include "serial/SerialEngine.h"
#include "ui/PortBytes.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QStatusBar;
class QTimer;
class RecordingControl;
struct StartOptions;
class MqttControl;
class Reconnector;
class RemoteControl;
class TIniFile;
class TCGauge;
class TLed;
class TManual;
class TRadioGroup;
class TSegmentGauge;

class TForm1 : public TForm, private UnitScreen, private control::Listener
{
    Q_OBJECT

public:
    TForm1();
    ~TForm1() override;

    // Visible controls.
    QLabel *Label1;
    TCGauge *CGauge1;
    QSlider *TrackBar1;
    QLabel *Label2;
    TCGauge *CGauge2;
    QSlider *TrackBar2;
    QLabel *Label3;
    QLabel *Label6;
    QLabel *Label8;
    TSegmentGauge *ILSegGaILD2;
    TSegmentGauge *ILSegGaPLD1;
    TSegmentGauge *ILSegGaILD1;
    TLed *ILLed1;
    QPushButton *Button1;
    QPushButton *Button2;
    QLabel *Label5;
    QLabel *Label7;
    QLabel *Label9;
    TSegmentGauge *ILSegGaPDH;
    TSegmentGauge *ILSegGaPDL;
    TSegmentGauge *ILSegGaPLD2;
    QStatusBar *StatusBar1;
    // The status bar's panels, left to right: 200, 100 and 50 pixels wide.
    std::array<QLabel *, 3> StatusPanels{};
    // Ours, right of them: what went wrong, in words, and the recording.
    QLabel *NoticePanel;
    QLabel *RecordingPanel;
    QLabel *RemotePanel;

    // Service controls, hidden for good.
    QLineEdit *Edit1;
    QPushButton *Button5;
    QPushButton *Button4;
    QLabel *Label4;
    QPushButton *Button6;
    TRadioGroup *RadioGroup1;
    QPlainTextEdit *Memo1;
    QPushButton *Button3;
    QPushButton *Button7;
    QPushButton *Button8;

    QMenuBar *MainMenu1;
    QMenu *File1;
    QAction *New1;
    QAction *Open1;
    QAction *Save1;
    QAction *SaveAs1;
    QAction *N2;
    QAction *Exit1;
    QMenu *Options1;
    QAction *ComPort1;
    QAction *CommuncationView1;
    QMenu *Help1;
    QAction *Contents1;
    QAction *About1;
    // Ours, beside the menus of the layout.
    QMenu *Data1;
    QAction *StartRecording1;
    QAction *StopRecording1;
    QAction *Trend1;
    QAction *Scan1;
    QAction *Reconnect1;
    QAction *Remote1;

    // Bound to no control or menu item; their handlers are called directly.
    QObject *ActionList1;
    QAction *Conect;
    QAction *RecievData;
    QAction *Disconect;
    QAction *Decode;

    // Handshake timer (HandshakeWaitMs) and polling timer (PollIntervalMs),
    // both off at start.
    QTimer *TiStart;
    QTimer *TimerRead;

    // Port to open at the next connect: the settings file's, --port's, the
    // port dialog's or a remote client's.
    PortBytes PortName;

    // The conversation with the unit. The handlers below forward to it, and
    // its state is reachable here under the names it has always had.
    UnitSession Session;
    CommLog &Log = Session.Log;
    bool &DeviceReady = Session.DeviceReady;
    std::int32_t &PollState = Session.PollState;
    bool &PollBusy = Session.PollBusy;
    std::int32_t &ManualChannelCode = Session.ManualChannelCode;
    std::string &RxText = Session.RxText;
    std::string &LastReply = Session.LastReply;
    std::string &TxCommand = Session.TxCommand;
    std::string &ReadingText = Session.ReadingText;
    std::string &ChannelLabel = Session.ChannelLabel;
    PollTracker &Poll = Session.Poll;
    HandshakeTracker &Handshake = Session.Handshake;
    ReportGate &ConversionReports = Session.ConversionReports;
    ReportGate &BadCommandReports = Session.BadCommandReports;

    // The display of each row of the channel table, in its order.
    std::array<TSegmentGauge *, Channels.size()> ChannelGauges{};

    // Applies one link event, on the UI thread, in the order the worker
    // reported it.
    void applyLinkEvent(const LinkMessage &message);

    // Connect, the handshake check and its outcome, disconnect.
    void ConectExecute(QObject *Sender = nullptr);
    void TiStartTimer();
    void RecievDataExecute(QObject *Sender = nullptr);
    void DisconectExecute(QObject *Sender = nullptr);
    void Button1Click();
    void Button2Click();
    void DecodeExecute(QObject *Sender = nullptr);

    // Measurement polling: one tick per TimerRead event, the lamp and the
    // hidden "Start read" switch it, "Button8" runs one tick by hand.
    void TimerReadTimer();
    void ILLed1Click();
    void Button7Click();
    void Button8Click();

    // Set-points and the service commands.
    void TrackBar1Change();
    void TrackBar2Change();
    void Button5Click();
    void Button6Click();
    void RadioGroup1Click(QObject *Sender = nullptr);
    void Button3Click();
    void Button4Click();

    // Ends the program through the close query alone: nothing is saved.
    void Exit1Click();
    // Show the port dialog or the log window, modeless, in front.
    void ComPort1Click();
    void CommuncationView1Click();
    // Help: the manual's window, modeless (or a box saying where the manual
    // was looked for), and the About box.
    void Contents1Click();
    void About1Click();
    // Where Contents looks for the manual, in order; tests point it
    // elsewhere.
    std::function<QStringList()> manualPlacesToTry;
    // Made at the first Contents.
    TManual *manualWindow = nullptr;
    // The Data menu (Unit1Data.cpp).
    void StartRecording1Click();
    void StopRecording1Click();
    void Trend1Click();
    void Scan1Click();
    void Reconnect1Click();
    void Remote1Click();

    // Recording and automatic reconnect.
    RecordingControl *Recording = nullptr;
    Reconnector *Reconnect = nullptr;
    // Every set-point that does not come from the sliders passes it; a
    // slider move ends its laser's ramp. Its limits come from the settings
    // file's [Limits].
    control::SetPointGuard Guard;
    // The scan, for the scan window and the remote interface; its timer and
    // settings in Unit1Scan.cpp.
    scan::Scanner Scanner;
    // The remote interface (Unit1Remote.cpp).
    RemoteControl *Remote = nullptr;
    // The broker's station and its status panel (Unit1Mqtt.cpp): made only
    // when a broker is configured.
    MqttControl *Mqtt = nullptr;
    QLabel *MqttPanel = nullptr;
    // A line of the program's event log (standard error, with the time)
    // and, while recording, a comment of the file: what others did to the
    // unit. Never the communication log, which is the reply mailbox.
    void noteEvent(const QString &text);
    // What the command line asked for besides the port (which the window set
    // gives before the port dialog is made); polling and recording wait for
    // the handshake.
    void applyStartOptions(const StartOptions &options);

protected:
    void FormCloseQuery(bool &CanClose) override;
    // Saves the window's place, caption and the port, then closes the log
    // window and an open trend window, which save their own places.
    void FormClose(TCloseAction &Action) override;

    // Keeps the status bar on the client area's bottom edge, and makes the
    // displays' tool tips as they are asked for.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The layout (Unit1Layout.cpp): the widgets and the menu, in the order
    // they are made.
    void createLayout();
    void createMenu();
    void createDataMenu();
    void createControls();
    void createChannelDisplays();
    void createHiddenControls();
    void createStatusBar();
    void createActionsAndTimers();
    void placeStatusBar();

    // Construction (Unit1.cpp).
    void connectHandlers();
    void readSettings();
    // The close command's port (Unit1.cpp).
    void writePort(TIniFile &settings);
    // The port the settings file named at start (COM1 when none), which a
    // file without one gets at the close.
    PortBytes settingsPort_;

    // The screen the session works behind (Unit1Screen.cpp).
    void showChannel(std::size_t channel, double value) override;
    void showReadingText(std::string_view text) override;
    void appendManualReading(std::string_view line) override;
    void showSetPoint(int laser, int position) override;
    void clearSetPoint(int laser) override;
    void showSetPointWanted(int laser, int position) override;
    void setStatusPanel(int panel, std::string_view text, std::string_view toolTip) override;
    void showConnected(bool connected) override;
    void setPollTimer(bool running) override;
    bool pollTimerRunning() const override;
    void showLamp(bool lit) override;
    bool lampLit() const override;
    void setHandshakeTimer(bool running) override;
    void messageBox(std::string_view text, std::string_view caption) override;
    void showError(std::string_view message) override;
    void handleMessage() override;
    void wakeAt(std::optional<Clock::time_point> when) override;
    Clock::time_point timeNow() const override;

    // Wakes the message loop at the session's wake time, since
    // HandleMessage sleeps until the next event; re-armed should it fire
    // early.
    void wakeAtWakeTime();
    QTimer *tickWake_ = nullptr;
    std::optional<Clock::time_point> wakeTime_;

    // Recording, reconnect and the stream (Unit1Data.cpp).
    void createRecordingAndReconnect();
    // The guard's timer, the remote interface and their settings
    // (Unit1Remote.cpp).
    void createRemote();
    void readRemoteSettings(const TIniFile &settings);
    void startRemote(const QString &endpoint, bool allowNetwork);
    void scheduleGuardStep(std::optional<control::SteadyTime> at);
    // The broker's station from [Mqtt] and the command line (Unit1Mqtt.cpp).
    void startMqtt(const StartOptions &options);
    // The scanner's timer and [Scan] (Unit1Scan.cpp).
    void createScan();
    void readScanSettings(const TIniFile &settings);
    void scheduleScanStep(std::optional<control::SteadyTime> at);

public:
    // The parameters a scan starts from: [Scan] Words over the defaults.
    scan::Parameters scanDefaults() const;
    // Where scan files go: [Recording] Folder, else the home folder.
    std::string scanFolder() const;
    // Starts a scan by its words over scanDefaults(); the reason when
    // refused.
    remote::ScanVerdict startScan(std::string_view words, std::string &reason);

private:
    // A slider ended a remote ramp: the clients and the event log hear of it.
    void remoteTakenOver(int laser);
    QTimer *guardTimer_ = nullptr;
    QTimer *scanTimer_ = nullptr;
    // --scan: started at the handshake; the program ends when it ends,
    // once its end action has gone out.
    std::optional<QString> scanAtHandshake_;
    std::unique_ptr<scan::Observer> scanWatch_;
    void startScanOfCommandLine();
    void endAfterScan(bool completed);
    QString remoteEndpoint_;
    bool remoteNetwork_ = false;
    // The stream, for what the window shows beyond the displays: stale
    // displays, a lost link, what the command line waits for.
    void reading(const control::Reading &reading) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;
    // Dims the displays whose channel has had no reading for StaleAfter while
    // polling, and all of them when the link is closed.
    void showStaleDisplays(bool linkClosed = false);
    std::array<Clock::time_point, Channels.size()> lastReading_{};
    // The displays' and their captions' tool tips (Unit1Displays.cpp): the
    // channel, its scaling and unit, and its last reading, built when the
    // tip is asked for.
    QString displayToolTip(std::size_t channel) const;
    void updateDisplayToolTip(QObject *watched);
    struct ShownReading
    {
        control::SteadyTime received;
        control::WallTime receivedWall;
    };
    std::array<std::optional<ShownReading>, Channels.size()> lastShown_{};
    std::array<QLabel *, Channels.size()> channelCaptions_{};
    // A line in the communication log and, while recording, in the file.
    void noteLine(const QString &text);
    bool pollAtHandshake_ = false;
    std::optional<QString> recordAtHandshake_;
    // The operator's last connect found no port to open: the panel says why
    // already, and its handshake's verdict adds nothing.
    bool portFailed_ = false;
};

// The one serial engine; static lifetime, constructed before any window.
extern SerialEngine SerialLink;
extern TForm1 *Form1;

// The poster the main window installs: carries a link message to the UI
// thread through the application's message queue. A message that arrives
// after the main window is gone is dropped.
void postLinkEvent(const LinkMessage &message);

// The unit's texts are 8-bit; shown in the windows one byte per character.
inline QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
