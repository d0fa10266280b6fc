#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/end.h"
#include "connection/com.h"
#include "connection/commlog/CommLog.h"
#include "connection/comview.h"
#include "serial/link/ReplyFraming.h"
#include "ui/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

SerialEngine SerialLink;
TForm1 *Form1 = nullptr;
bool DeviceReady = false;

namespace {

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
    gauge->setMinimum(0);
    gauge->setMaximum(4095);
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
{
    CreateLayout();
    ConnectHandlers();
    ConnectPollingHandlers();
    ConnectSetPointHandlers();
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

    Label3 = MakeLabel(client, "Label3", "Fotodioda L [uW]", 32, 160, 82, 13);
    Label6 = MakeLabel(client, "Label6", "Proud LD1 [mA]", 136, 160, 75, 13);
    Label8 = MakeLabel(client, "Label8", "Proud LD2 [mA]", 240, 160, 75, 13);
    ILSegGaILD2 = MakeSegmentGauge(client, "ILSegGaILD2", 32, 176, 2);
    ILSegGaPLD1 = MakeSegmentGauge(client, "ILSegGaPLD1", 136, 176, 3);
    ILSegGaILD1 = MakeSegmentGauge(client, "ILSegGaILD1", 240, 176, 1);

    ILLed1 = Place(new TLed(client), "ILLed1", 336, 176, 25, 25);
    ILLed1->setValue(false);
    Button1 = MakeButton(client, "Button1", "Conect", 416, 176);
    Button2 = MakeButton(client, "Button2", "Disconect", 416, 208);

    Label5 = MakeLabel(client, "Label5", "Fotodioda H [uW]", 32, 224, 84, 13);
    Label7 = MakeLabel(client, "Label7", "Fotodioda LD1 [uW]", 136, 224, 96, 13);
    Label9 = MakeLabel(client, "Label9", "Fotodioda LD2", 240, 224, 70, 13);
    ILSegGaPDH = MakeSegmentGauge(client, "ILSegGaPDH", 32, 240, 2);
    ILSegGaPDL = MakeSegmentGauge(client, "ILSegGaPDL", 136, 240, 3);
    ILSegGaPLD2 = MakeSegmentGauge(client, "ILSegGaPLD2", 240, 240, 1);
    // In the order of the channel table; each gauge carries its row's name.
    ChannelGauges = {ILSegGaPDL, ILSegGaPDH, ILSegGaILD2, ILSegGaPLD2, ILSegGaILD1, ILSegGaPLD1};
    for (std::size_t i = 0; i < Channels.size(); ++i)
        Q_ASSERT(ChannelGauges[i]->objectName() == latin1(Channels[i].gauge));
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

    // Their ticks are handled by the handshake and polling code, which
    // connects them.
    TiStart = new QTimer(this);
    TiStart->setObjectName(QStringLiteral("TiStart"));
    TiStart->setInterval(1500);
    TimerRead = new QTimer(this);
    TimerRead->setObjectName(QStringLiteral("TimerRead"));
    TimerRead->setInterval(25);
    // Not a timer of the layout: it only wakes the message loop, since
    // HandleMessage sleeps until the next event.
    TickWake = new QTimer(this);
    TickWake->setSingleShot(true);
    TickWake->setTimerType(Qt::PreciseTimer);
    Connect(TickWake, &QTimer::timeout, this, &TForm1::WakeTickAtDeadline);
}

// Place, caption, port and window state, each falling back to its default.
void TForm1::ReadSettings()
{
    const TIniFile settings = OpenSettings();
    SetTop(settings.ReadInteger("Form", "Top", MainWindowTop(ScreenHeight())));
    SetLeft(settings.ReadInteger("Form", "Left", MainWindowLeft(ScreenWidth())));
    setWindowTitle(FromSettingsText(settings.ReadString("Form", "Caption", "Tamor v.3.10")));
    PortName = FromSettingsText(settings.ReadString("COMPORT", "Com", "COM1"));
    SetMaximized(settings.ReadBool("Form", "InitMax", false));
}

void TForm1::FormClose(TCloseAction &)
{
    {
        // A refused write throws and ends the handler there.
        TIniFile settings = OpenSettings();
        settings.WriteInteger("Form", "Top", Top());
        settings.WriteInteger("Form", "Left", Left());
        settings.WriteString("Form", "Caption", SettingsText(windowTitle()));
        settings.WriteBool("Form", "InitMax", Maximized());
        // The port dialog's field, which the dialog keeps equal to PortName.
        const QString port = SetCom ? SetCom->ComboBox1->currentText() : PortName;
        settings.WriteString("COMPORT", "Com", SettingsText(port));
    }
    // Saves the log window's place whether it is shown or not.
    if (ViewCom)
        ViewCom->Close();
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

void TForm1::CutPartialReply()
{
    const std::string partial = cutPartialReply(RxText);
    if (!partial.empty())
        AppendFragment(partial);
}

// A cut reply stays in the log as it was received; it is no reading and the
// reply check does not look at it.
void TForm1::AppendFragment(const std::string &fragment)
{
    if (ViewCom)
        commLog().appendLine(fragment);
    Poll.fragmentCompleted();
}

void TForm1::ShowHeldReports()
{
    const std::uint64_t conversions = ConversionReports.held();
    const std::uint64_t badCommands = BadCommandReports.held();
    if (conversions + badCommands == 0) {
        StatusPanels[2]->clear();
        StatusPanels[2]->setToolTip(QString());
        return;
    }
    StatusPanels[2]->setText(QStringLiteral("+%1").arg(conversions + badCommands));
    StatusPanels[2]->setToolTip(QStringLiteral("Reports not shown since the last box: %1 readings not a number, "
                                               "%2 \"Bad comand!\"")
                                    .arg(conversions)
                                    .arg(badCommands));
}

void TForm1::ApplyLinkEvent(const LinkMessage &message)
{
    if (message.code == LINK_RECEIVED) {
        // The engine reads on only after this release, which follows the
        // whole handling of the byte: a reply check that stops on its message
        // box keeps reception paused, and a failing one still releases.
        ScopeExit release([] { SerialLink.rxRelease(); });
        const bool held = ReceptionHeld;
        ReceptionHeld = true;
        ScopeExit resume([this, held] { ReceptionHeld = held; });
        LastReceived.start();
        for (const FramedText &piece : frameReceived(RxText, message.data.data(), message.count, message.quietMs)) {
            if (!piece.complete) {
                AppendFragment(piece.text);
                continue;
            }
            const std::string &reply = piece.text;
            std::int64_t index = -1;
            if (ViewCom) {
                commLog().appendLine(reply);
                index = std::int64_t(commLog().lineCount()) - 1;
            }
            // Before the reply check: its message box runs a message loop in
            // which the handshake timer and the polling timer may tick.
            Handshake.replyCompleted(reply);
            Poll.replyCompleted(reply, index);
            if (ViewCom)
                DecodeExecute();
        }
        return;
    }

    // What is left of a reply when the link closes never completes; a
    // command that goes out while no reply is owed cannot be answered by
    // the characters already here either.
    if (message.code == LINK_CLOSED || (message.code == LINK_SENT && !Poll.owesReply()))
        CutPartialReply();

    const LinkStatusUpdate update = linkStatusUpdate(message.code);
    if (!update.logLine.empty() && ViewCom)
        commLog().appendLine(update.logLine);
    if (!update.panel0.empty())
        StatusPanels[0]->setText(latin1(update.panel0));
    if (update.clearPanel1)
        StatusPanels[1]->clear();
    switch (message.code) {
    case LINK_OPENED:
        // Blocks accepted since the connect (the start request) belong to
        // this worker and still get their LINK_SENT; the connect reset the count.
        Handshake.linkOpened();
        Poll.linkOpened();
        break;
    case LINK_SENT:
        Handshake.linkSent();
        Poll.linkSent();
        // The link is free again: a set-point it refused goes now.
        SendOwedSetPoints();
        break;
    case LINK_CLOSED:
        Handshake.linkClosed();
        Poll.linkClosed();
        break;
    default: break; // modem events are never asked for
    }
}

void TForm1::FormCloseQuery(bool &)
{
    TimerRead->stop();
    // Returns once the engine's worker has ended, or after its wait ran out.
    DisconectExecute();
    if (Form2)
        Form2->ShowModal();
}
