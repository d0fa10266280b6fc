#pragma once

// The main window: two laser sliders with their percentage bars, six
// seven-segment displays, the polling lamp, the connect and disconnect
// buttons, the status bar and the menu, and a group of service controls that
// is created hidden and never shown. The window reads its place, caption and
// port from the settings file when it is built and writes them when its
// close command runs; it applies the link events on the UI thread.

#include "app/Form.h"
#include "control/Commands.h"
#include "control/Handshake.h"
#include "control/PollTracker.h"
#include "control/ReportGate.h"
#include "control/base/ScopeExit.h"
#include "serial/SerialEngine.h"
#include "serial/link/LinkBridge.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>

#include <array>
#include <cstdint>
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
class TCGauge;
class TLed;
class TRadioGroup;
class TSegmentGauge;

class TForm1 : public TForm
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

    // Bound to no control or menu item; their handlers are called directly.
    QObject *ActionList1;
    QAction *Conect;
    QAction *RecievData;
    QAction *Disconect;
    QAction *Decode;

    // Handshake timer (1500 ms) and polling timer (25 ms), both off at start.
    QTimer *TiStart;
    QTimer *TimerRead;

    // Port to open at the next connect.
    QString PortName;
    // The unit's bytes, held as bytes: one char per byte, 0x80-0xFF, CR and
    // LF included, compared byte for byte.
    // Received characters of the reply being assembled.
    std::string RxText;
    // The reply last examined by the reply check.
    std::string LastReply;
    // A built command between building and sending.
    std::string TxCommand;
    // First four characters of the last reading.
    QString ReadingText;
    // Prefix text of the channel chosen for a manual read.
    QString ChannelLabel;

    // Applies one link event, on the UI thread, in the order the worker
    // reported it.
    void ApplyLinkEvent(const LinkMessage &message);

    // Connect, the handshake check and its outcome, disconnect.
    void ConectExecute(QObject *Sender = nullptr);
    void TiStartTimer();
    void RecievDataExecute(QObject *Sender = nullptr);
    void DisconectExecute(QObject *Sender = nullptr);
    void Button1Click();
    void Button2Click();
    // Looks at the reply just appended to the log for the unit's error answer.
    void DecodeExecute(QObject *Sender = nullptr);

    // Sends a built command by way of TxCommand, which is empty again after.
    // Answers whether the link accepted it.
    bool SendCommand(std::string_view command, PollTracker::Command kind = PollTracker::Command::Other);
    // Hands a fixed text to the link as it is; answers whether it was taken.
    bool SendText(std::string_view text, PollTracker::Command kind = PollTracker::Command::Other);

    // Measurement polling: one tick per TimerRead event, the lamp and the
    // hidden "Start read" switch it, "Button8" runs one tick by hand.
    void TimerReadTimer();
    void ILLed1Click();
    void Button7Click();
    void Button8Click();
    // One wait of a tick: handles messages while the log's last line is
    // text, until the tick's deadline.
    void waitWhileLastLine(std::string_view text, const QDeadlineTimer &deadline);
    // Finds the tick's own answer among the link's events.
    PollTracker Poll;
    // The gauge of each row of the channel table, found by its name once.
    std::array<TSegmentGauge *, Channels.size()> ChannelGauges{};
    // Ends a tick's waits at its deadline even when nothing else happens.
    QTimer *TickWake = nullptr;
    QDeadlineTimer TickDeadline;
    // TickWake's handler: re-arms it while the deadline is still ahead.
    void WakeTickAtDeadline();
    // When the last received byte was applied: the line's silence as the UI
    // side sees it, for ending a resynchronisation.
    QElapsedTimer LastReceived;
    // Inside the handling of received bytes, reception is paused (the reply
    // check's box may be up): a tick could not get an answer, so none starts.
    bool ReceptionHeld = false;
    // The characters of a reply being assembled leave the log as a fragment.
    void CutPartialReply();
    void AppendFragment(const std::string &fragment);

    // Report boxes of a failed reading conversion and of the unit's error
    // answer: one at a time, and after one is dismissed further failures of
    // its kind are counted in status panel 2 for a while.
    ReportGate ConversionReports;
    ReportGate BadCommandReports;
    void ShowHeldReports();

    // Set-points and the service commands.
    void TrackBar1Change();
    void TrackBar2Change();
    void Button5Click();
    void Button6Click();
    void RadioGroup1Click(QObject *Sender = nullptr);
    void Button3Click();
    void Button4Click();
    // Sends the latest position of each laser whose change is still owed to
    // the unit, unless a tick runs; called when a tick ends and whenever the
    // link has written a block.
    void SendOwedSetPoints();

    // Judges the start handshake on this connection's own events.
    HandshakeTracker Handshake;

    // Ends the program through the close query alone: nothing is saved.
    void Exit1Click();
    // Show the port dialog or the log window, modeless, in front.
    void ComPort1Click();
    void CommuncationView1Click();

protected:
    void FormCloseQuery(bool &CanClose) override;
    // Saves the window's place, caption and the port, then closes the log
    // window, which saves its own place.
    void FormClose(TCloseAction &Action) override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateLayout();
    void CreateMenu();
    void CreateControls();
    void CreateHiddenControls();
    void CreateStatusBar();
    void CreateActionsAndTimers();
    // The buttons' and the handshake timer's handlers.
    void ConnectHandlers();
    void ConnectPollingHandlers();
    void ConnectSetPointHandlers();
    // Sends the slider's position of laser 1 or 2 when it can go now, and
    // otherwise leaves it owed.
    void SetPointChange(int laser);
    bool SendSetPoint(int laser);
    // Laser 1 and 2: a change the unit has not been handed yet.
    std::array<bool, 2> SetPointOwed{};
    // The log line of the last reading reported as not an integer.
    std::int64_t ReportedLine = -1;
    void ReadSettings();
    void PlaceStatusBar();
};

// Polling rests while a command of the operator's goes out: the guard stops
// TimerRead and, when it ends, starts it again (a new interval) if the lamp
// is lit.
class PollingPause
{
public:
    explicit PollingPause(TForm1 &form);
    ~PollingPause();
    PollingPause(const PollingPause &) = delete;
    PollingPause &operator=(const PollingPause &) = delete;

private:
    TForm1 &form_;
};

// The one serial engine; static lifetime, constructed before any window.
extern SerialEngine SerialLink;
extern TForm1 *Form1;

// The start handshake of the current connection succeeded.
extern bool DeviceReady;

// Channel digit of the next polling read, 3 to 8.
extern std::int32_t PollState;
// A polling tick is in progress.
extern bool PollBusy;
// Read code of the channel chosen for READ.
extern std::int32_t ManualChannelCode;

// How long one tick waits for its answer, all its waits together. A prompt
// unit answers within about 11 ms of line time after the command (8 + 12
// bytes at 19200 Bd) plus one UI round trip per received byte; 250 ms leaves
// ample room for a loaded machine, while a silent unit costs a full cycle of
// six channels no more than 1.5 s and holds a slider change back at most
// this long.
inline constexpr int TickAnswerLimitMs = 250;

// The poster the main window installs: carries a link message to the UI
// thread through the application's message queue. A message that arrives
// after the main window is gone is dropped.
void PostLinkEvent(const LinkMessage &message);

// The unit's texts are 8-bit; shown in the windows one byte per character.
inline QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}
