#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"
#include "base/ScopeExit.h"
#include "control/log/CommLog.h"
#include "ui/CommandLine.h"
#include "ui/PortFailure.h"
#include "ui/Reconnect.h"
#include "ui/Recording.h"
#include "ui/WindowPlaces.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/trend/Trend.h"
#include "ui/widgets/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <chrono>

SerialEngine SerialLink;
TForm1 *Form1 = nullptr;

namespace {

// In the file its Caption key stands between Left and InitMax.
constexpr WindowPlace FormPlace{"Form", true};

// Client size the layout is made for; the status bar fills its last 19 rows.
constexpr int ClientWidth = 526;
constexpr int ClientHeight = 302;
constexpr int StatusBarHeight = 19;

template <class W>
W *Place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const char *caption, int left, int top, int width, int height)
{
    auto *label = Place(new QLabel(QLatin1String(caption), parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    GrowToText(label);
    return label;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const char *caption, int left, int top)
{
    return Place(new QPushButton(QLatin1String(caption), parent), name, left, top, 75, 25);
}

QSlider *MakeTrackBar(QWidget *parent, const char *name, int left, int top)
{
    auto *slider = Place(new QSlider(Qt::Horizontal, parent), name, left, top, 473, 33);
    slider->setRange(0, 100);
    slider->setSingleStep(1);
    slider->setPageStep(2);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setValue(0);
    slider->setFocusPolicy(Qt::StrongFocus);
    return slider;
}

TCGauge *MakeCGauge(QWidget *parent, const char *name, int left, int top)
{
    auto *gauge = Place(new TCGauge(parent), name, left, top, 457, 17);
    gauge->setForeColor(QColor(0x00, 0x00, 0x80));
    gauge->setBackColor(Qt::white);
    gauge->setProgress(0);
    return gauge;
}

TSegmentGauge *MakeSegmentGauge(QWidget *parent, const char *name, int left, int top, int decimals)
{
    auto *gauge = Place(new TSegmentGauge(parent), name, left, top, 81, 33);
    gauge->setDigitCount(6);
    gauge->setPrecision(decimals);
    gauge->setMinimum(DisplayMinimum);
    gauge->setMaximum(DisplayMaximum);
    gauge->setSegmentColor(QColor::fromRgba(0xFFFF0000));
    gauge->setValue(0);
    return gauge;
}

QAction *MakeItem(QMenu *menu, const char *name, const char *caption)
{
    QAction *item = menu->addAction(QLatin1String(caption));
    item->setObjectName(QLatin1String(name));
    return item;
}

} // namespace

void PostLinkEvent(const LinkMessage &message)
{
    TApplication *application = Application;
    if (!application)
        return;
    application->PostMessage([message] {
        if (Form1)
            Form1->ApplyLinkEvent(message);
        else if (message.code == LINK_RECEIVED)
            SerialLink.rxRelease(); // nobody to apply it; keep the engine reading
    });
}

TForm1::TForm1()
    : Session(SerialLink, *this)
{
    CreateLayout();
    CreateRecordingAndReconnect();
    ConnectHandlers();
    ReadSettings();
    // Last step: from here on every link event reaches ApplyLinkEvent.
    setLinkPoster(PostLinkEvent);
    SerialLink.setEventCallback(LinkEventHandler);
}

TForm1::~TForm1()
{
    // No link event may reach this window once it is gone.
    setLinkPoster(nullptr);
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Wavelength tuner"));
    setFont(SansSerifFont(11));
    CreateMenu();
    // Outer 534 x 356 on the design platform: a client area of 526 x 302
    // below the menu bar. Here the frame is the window manager's.
    SetClientSize(ClientWidth, ClientHeight);
    move(262, 131);

    CreateControls();
    CreateHiddenControls();
    CreateStatusBar();
    CreateActionsAndTimers();

    // Tab order of the standard controls; the lamp, which takes Tab focus
    // too, comes after them so the polling can be switched from the keyboard.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, TrackBar1);
    setTabOrder(TrackBar1, TrackBar2);
    setTabOrder(TrackBar2, ILLed1);

    // Controls keep their place; only the status bar follows the bottom edge.
    Client()->installEventFilter(this);
}

void TForm1::CreateMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    New1 = MakeItem(File1, "New1", "&New");
    Open1 = MakeItem(File1, "Open1", "&Open...");
    Save1 = MakeItem(File1, "Save1", "&Save");
    SaveAs1 = MakeItem(File1, "SaveAs1", "Save &As...");
    N2 = File1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Exit1 = MakeItem(File1, "Exit1", "E&xit");

    Options1 = MainMenu1->addMenu(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    ComPort1 = MakeItem(Options1, "ComPort1", "Com Port");
    CommuncationView1 = MakeItem(Options1, "CommuncationView1", "Comuncation View");

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Contents1 = MakeItem(Help1, "Contents1", "&Contents");
    About1 = MakeItem(Help1, "About1", "&About...");

    CreateDataMenu();

    // New, Open, Save, Save As, Contents and About do nothing.
    Connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    Connect(ComPort1, &QAction::triggered, this, &TForm1::ComPort1Click);
    Connect(CommuncationView1, &QAction::triggered, this, &TForm1::CommuncationView1Click);
}

// The handlers of the sliders, the lamp and the buttons belong to the
// connection, polling and set-point code and are connected there.
void TForm1::CreateControls()
{
    QWidget *client = Client();
    Label1 = MakeLabel(client, "Label1", "Proud Laser 1", 32, 8, 66, 13);
    CGauge1 = MakeCGauge(client, "CGauge1", 32, 32);
    TrackBar1 = MakeTrackBar(client, "TrackBar1", 24, 48);
    Label2 = MakeLabel(client, "Label2", "Proud Laser 2", 32, 88, 66, 13);
    CGauge2 = MakeCGauge(client, "CGauge2", 32, 112);
    TrackBar2 = MakeTrackBar(client, "TrackBar2", 24, 128);

    CreateChannelDisplays();

    ILLed1 = Place(new TLed(client), "ILLed1", 336, 176, 25, 25);
    ILLed1->setValue(false);
    Button1 = MakeButton(client, "Button1", "Conect", 416, 176);
    Button2 = MakeButton(client, "Button2", "Disconect", 416, 208);
}

// One display for each row of the channel table, with its caption above
// it, named, formatted and captioned from the table; only their places on
// the window and the caption's name are set here.
void TForm1::CreateChannelDisplays()
{
    struct DisplayPlace
    {
        int left; // of the display and its caption
        int top; // of the display; the caption stands 16 pixels higher
        const char *captionName;
        int captionWidth;
        // The window's own names for them, where it has any (ChannelGauges
        // holds every display).
        TSegmentGauge *TForm1::*gauge;
        QLabel *TForm1::*caption;
    };
    // In the order of the channel table.
    static constexpr std::array places{
        DisplayPlace{136, 240, "Label7", 96, &TForm1::ILSegGaPDL, &TForm1::Label7},
        DisplayPlace{32, 240, "Label5", 84, &TForm1::ILSegGaPDH, &TForm1::Label5},
        DisplayPlace{32, 176, "Label3", 82, &TForm1::ILSegGaILD2, &TForm1::Label3},
        DisplayPlace{240, 240, "Label9", 70, &TForm1::ILSegGaPLD2, &TForm1::Label9},
        DisplayPlace{240, 176, "Label8", 75, &TForm1::ILSegGaILD1, &TForm1::Label8},
        DisplayPlace{136, 176, "Label6", 75, &TForm1::ILSegGaPLD1, &TForm1::Label6},
    };
    static_assert(places.size() == Channels.size(), "a place for every channel");
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const Channel &channel = Channels[i];
        const DisplayPlace &place = places[i];
        const QByteArray caption(channel.caption.data(), qsizetype(channel.caption.size()));
        QLabel *label = MakeLabel(Client(), place.captionName, caption.constData(), place.left, place.top - 16,
                                  place.captionWidth, 13);
        const QByteArray name(channel.gauge.data(), qsizetype(channel.gauge.size()));
        TSegmentGauge *gauge = MakeSegmentGauge(Client(), name.constData(), place.left, place.top, channel.decimals);
        if (place.caption)
            this->*place.caption = label;
        if (place.gauge)
            this->*place.gauge = gauge;
        ChannelGauges[i] = gauge;
    }
}

// Each is hidden explicitly, so showing the window leaves it hidden; none of
// them is in a layout. Their handlers belong to the service commands.
void TForm1::CreateHiddenControls()
{
    QWidget *client = Client();
    Edit1 = Place(new QLineEdit(QStringLiteral("0000"), client), "Edit1", 8, 288, 121, 21);
    Edit1->setLayoutDirection(Qt::LeftToRight);
    Button5 = MakeButton(client, "Button5", "SET", 152, 288);
    Button4 = MakeButton(client, "Button4", "Info", 208, 320);
    Label4 = MakeLabel(client, "Label4", "Label4", 8, 328, 32, 13);
    Button6 = MakeButton(client, "Button6", "READ", 48, 328);
    RadioGroup1 = Place(new TRadioGroup(QStringLiteral("Channel"), client), "RadioGroup1", 128, 328, 73, 89);
    QStringList captions(qsizetype(Channels.size()));
    for (const Channel &channel : Channels)
        captions[channel.radioIndex] = latin1(channel.radioCaption);
    RadioGroup1->SetItems(captions);
    RadioGroup1->SetItemIndex(0);
    Memo1 = Place(new QPlainTextEdit(client), "Memo1", 8, 344, 33, 73);
    Button3 = MakeButton(client, "Button3", "Send", 208, 352);
    Button7 = MakeButton(client, "Button7", "Start read", 48, 360);
    Button8 = MakeButton(client, "Button8", "Button8", 48, 392);

    for (QWidget *hidden : std::initializer_list<QWidget *>{Edit1, Button5, Button4, Label4, Button6, RadioGroup1,
                                                            Memo1, Button3, Button7, Button8})
        hidden->hide();
}

void TForm1::CreateStatusBar()
{
    StatusBar1 =
        Place(new QStatusBar(Client()), "StatusBar1", 0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);
    const int widths[3] = {200, 100, 50};
    for (int i = 0; i < 3; ++i) {
        auto *panel = new QLabel(StatusBar1);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFixedWidth(widths[i]);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setIndent(2);
        StatusBar1->addWidget(panel);
        StatusPanels[std::size_t(i)] = panel;
    }
    StatusPanels[0]->setText(QStringLiteral("Status:"));
    NoticePanel = new QLabel(StatusBar1);
    NoticePanel->setObjectName(QStringLiteral("NoticePanel"));
    NoticePanel->setIndent(2);
    StatusBar1->addWidget(NoticePanel, 1);
    RecordingPanel = new QLabel(StatusBar1);
    RecordingPanel->setObjectName(QStringLiteral("RecordingPanel"));
    RecordingPanel->setIndent(2);
    StatusBar1->addWidget(RecordingPanel);
}

void TForm1::CreateActionsAndTimers()
{
    ActionList1 = new QObject(this);
    ActionList1->setObjectName(QStringLiteral("ActionList1"));
    auto makeAction = [this](const char *name) {
        auto *action = new QAction(QLatin1String(name), ActionList1);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    Conect = makeAction("Conect");
    RecievData = makeAction("RecievData");
    Disconect = makeAction("Disconect");
    Decode = makeAction("Decode");

    TiStart = new QTimer(this);
    TiStart->setObjectName(QStringLiteral("TiStart"));
    TiStart->setInterval(HandshakeWaitMs);
    TimerRead = new QTimer(this);
    TimerRead->setObjectName(QStringLiteral("TimerRead"));
    TimerRead->setInterval(PollIntervalMs);
    // Not a timer of the layout: it only wakes the message loop, since
    // HandleMessage sleeps until the next event.
    TickWake = new QTimer(this);
    TickWake->setSingleShot(true);
    TickWake->setTimerType(Qt::PreciseTimer);
    Connect(TickWake, &QTimer::timeout, this, &TForm1::WakeAtWakeTime);
}

// Place and window state, caption and port, each falling back to its default.
void TForm1::ReadSettings()
{
    const TIniFile settings = OpenSettings();
    FormPlace.read(*this, settings, {.top = MainWindowTop(ScreenHeight()), .left = MainWindowLeft(ScreenWidth())});
    setWindowTitle(FromSettingsText(settings.ReadString("Form", "Caption", "Tamor v.3.10")));
    PortName = FromSettingsText(settings.ReadString("COMPORT", "Com", "COM1"));
    Reconnect1->setChecked(settings.ReadBool("Reconnect", "Automatic", false));
    Reconnect->setEnabled(Reconnect1->isChecked());
}

void TForm1::FormClose(TCloseAction &)
{
    {
        // A refused write throws and ends the handler there.
        TIniFile settings = OpenSettings();
        FormPlace.writePosition(*this, settings);
        settings.WriteString("Form", "Caption", SettingsText(windowTitle()));
        FormPlace.writeMaximized(*this, settings);
        // The port dialog's field, which the dialog keeps equal to PortName.
        const QString port = SetCom ? SetCom->ComboBox1->currentText() : PortName;
        settings.WriteString("COMPORT", "Com", SettingsText(port));
    }
    // Saves the log window's place whether it is shown or not; the trend
    // window saves its own when it closes, so only an open one here (an
    // unused one leaves the file as it was).
    if (ViewCom)
        ViewCom->Close();
    if (Trend && Trend->isVisible())
        Trend->Close();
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

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Client() && event->type() == QEvent::Resize)
        PlaceStatusBar();
    return TForm::eventFilter(watched, event);
}

void TForm1::PlaceStatusBar()
{
    const QWidget *client = Client();
    StatusBar1->setGeometry(0, client->height() - StatusBarHeight, client->width(), StatusBarHeight);
}

void TForm1::FormCloseQuery(bool &)
{
    // Every road out ends a recording cleanly and waits for no device.
    Recording->stop();
    Reconnect->cancel();
    TimerRead->stop();
    // Returns once the engine's worker has ended, or after its wait ran out.
    DisconectExecute();
    if (Form2)
        Form2->ShowModal();
}

void TForm1::ApplyLinkEvent(const LinkMessage &message)
{
    Session.ApplyLinkEvent(message);
}

// The window's handlers, each a forward into the session with what it needs
// of the controls.

void TForm1::ConnectHandlers()
{
    Connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Connect(TiStart, &QTimer::timeout, this, &TForm1::TiStartTimer);
    Connect(TimerRead, &QTimer::timeout, this, &TForm1::TimerReadTimer);
    Connect(ILLed1, &TLed::clicked, this, &TForm1::ILLed1Click);
    Connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    Connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    Connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);
    Connect(TrackBar2, &QSlider::valueChanged, this, &TForm1::TrackBar2Change);
    Connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    Connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    Connect(RadioGroup1, &TRadioGroup::itemClicked, this, [this] { RadioGroup1Click(RadioGroup1); });
    Connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    Connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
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
    const std::int32_t result = Session.ConectExecute(QFile::encodeName(PortName).toStdString());
    if (ViewCom)
        ViewCom->Hide();
    if (result == SerialEngine::OPEN_OK) {
        NoticePanel->clear();
        Reconnect->connected(PortName);
    } else {
        // Besides the handshake's verdict: why, in words.
        const QString why = portFailureText(PortName, result, Session.openError());
        NoticePanel->setText(why);
        NoticePanel->setToolTip(why);
        NoteLine(why);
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
    ShowStaleDisplays();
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

void TForm1::TrackBar1Change()
{
    Session.setPoint(1, TrackBar1->value());
}

void TForm1::TrackBar2Change()
{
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

// The screen the session works behind.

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
        WakeAtWakeTime();
    else
        TickWake->stop();
}

// A precise timer, re-armed should it fire before the wake time: a timer may
// fire early, and then nothing else wakes a wait on a silent line.
void TForm1::WakeAtWakeTime()
{
    if (!wakeTime_)
        return;
    const auto left = *wakeTime_ - Clock::now();
    if (left <= Clock::duration::zero())
        return;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    TickWake->start(int(std::max<std::int64_t>(1, ms)));
}

UnitScreen::Clock::time_point TForm1::timeNow() const
{
    return Clock::now();
}

void TForm1::CreateDataMenu()
{
    Data1 = new QMenu(QStringLiteral("&Data"), MainMenu1);
    Data1->setObjectName(QStringLiteral("Data1"));
    MainMenu1->insertMenu(Help1->menuAction(), Data1);
    StartRecording1 = MakeItem(Data1, "StartRecording1", "Start recording...");
    StopRecording1 = MakeItem(Data1, "StopRecording1", "Stop recording");
    StopRecording1->setEnabled(false);
    Data1->addSeparator();
    Trend1 = MakeItem(Data1, "Trend1", "Trend");
    Data1->addSeparator();
    Reconnect1 = MakeItem(Data1, "Reconnect1", "Reconnect automatically");
    Reconnect1->setCheckable(true);
}

void TForm1::CreateRecordingAndReconnect()
{
    Recording = new RecordingControl(this, RecordingPanel);
    Reconnect = new Reconnector(
        Session, [this](const QString &text) { NoteLine(text); }, this);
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
    // Polling goes on where it was when the link failed.
    connect(Reconnect, &Reconnector::reconnected, this, [this] {
        if (Session.pollingBeforeLoss() && !TimerRead->isActive())
            ILLed1Click();
    });
    Connect(StartRecording1, &QAction::triggered, this, &TForm1::StartRecording1Click);
    Connect(StopRecording1, &QAction::triggered, this, &TForm1::StopRecording1Click);
    Connect(Trend1, &QAction::triggered, this, &TForm1::Trend1Click);
    Connect(Reconnect1, &QAction::triggered, this, &TForm1::Reconnect1Click);
}

void TForm1::StartRecording1Click()
{
    Recording->startAsking(PortName);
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

void TForm1::Reconnect1Click()
{
    Reconnect->setEnabled(Reconnect1->isChecked());
    TIniFile settings = OpenSettings();
    settings.WriteBool("Reconnect", "Automatic", Reconnect1->isChecked());
}

void TForm1::ApplyStartOptions(const StartOptions &options)
{
    if (options.reconnect) {
        Reconnect1->setChecked(true);
        Reconnect->setEnabled(true);
    }
    pollAtHandshake_ = options.poll;
    recordAtHandshake_ = options.record;
    if (options.connect)
        QTimer::singleShot(0, this, [this] { Guard([this] { ConectExecute(Button1); }); });
}

void TForm1::NoteLine(const QString &text)
{
    Log.appendLine(text.toUtf8().toStdString());
    Recording->comment(text);
}

void TForm1::reading(const unit::Reading &reading)
{
    lastReading_[reading.channel] = reading.received;
    ChannelGauges[reading.channel]->setStale(false);
}

void TForm1::linkChanged(unit::LinkState state, unit::SteadyTime)
{
    using unit::LinkState;
    switch (state) {
    case LinkState::HandshakePassed:
        NoticePanel->clear();
        if (recordAtHandshake_) {
            Recording->start(*recordAtHandshake_, PortName);
            recordAtHandshake_.reset();
        }
        if (pollAtHandshake_ && !TimerRead->isActive()) {
            pollAtHandshake_ = false;
            Session.switchPolling();
        }
        break;
    case LinkState::ClosedByFailure: {
        const QString text = QStringLiteral("The connection to the unit was lost: the cable was pulled or the adapter "
                                            "failed.");
        NoticePanel->setText(QStringLiteral("Connection lost"));
        NoticePanel->setToolTip(text);
        // The log already says "Disonnected !"; a recording marks the gap.
        Recording->comment(text);
        ShowStaleDisplays(true);
        if (!Reconnect->enabled())
            Recording->stop();
        break;
    }
    case LinkState::ClosedByOperator: ShowStaleDisplays(true); break;
    default: break;
    }
}

void TForm1::ShowStaleDisplays(bool linkClosed)
{
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (linkClosed || now - lastReading_[i] > StaleAfter)
            ChannelGauges[i]->setStale(true);
    }
}
