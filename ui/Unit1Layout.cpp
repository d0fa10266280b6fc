// The main window's widgets and menu, each named and placed as designed and
// made in the design's order.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "ui/widgets/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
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

namespace {

// Client size the layout is made for; the status bar fills its last 19 rows.
constexpr int ClientWidth = 526;
constexpr int ClientHeight = 302;
constexpr int StatusBarHeight = 19;

template <class W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel *makeLabel(QWidget *parent, const char *name, const char *caption, int left, int top, int width, int height)
{
    auto *label = place(new QLabel(QLatin1String(caption), parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    growToText(label);
    return label;
}

QPushButton *makeButton(QWidget *parent, const char *name, const char *caption, int left, int top)
{
    return place(new QPushButton(QLatin1String(caption), parent), name, left, top, 75, 25);
}

QSlider *makeTrackBar(QWidget *parent, const char *name, int left, int top)
{
    auto *slider = place(new QSlider(Qt::Horizontal, parent), name, left, top, 473, 33);
    slider->setRange(0, 100);
    slider->setSingleStep(1);
    slider->setPageStep(2);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setValue(0);
    slider->setFocusPolicy(Qt::StrongFocus);
    return slider;
}

TCGauge *makeCGauge(QWidget *parent, const char *name, int left, int top)
{
    auto *gauge = place(new TCGauge(parent), name, left, top, 457, 17);
    gauge->setForeColor(QColor(0x00, 0x00, 0x80));
    gauge->setBackColor(Qt::white);
    gauge->setProgress(0);
    return gauge;
}

TSegmentGauge *makeSegmentGauge(QWidget *parent, const char *name, int left, int top, int decimals)
{
    auto *gauge = place(new TSegmentGauge(parent), name, left, top, 81, 33);
    gauge->setDigitCount(6);
    gauge->setPrecision(decimals);
    gauge->setMinimum(DisplayMinimum);
    gauge->setMaximum(DisplayMaximum);
    gauge->setSegmentColor(QColor::fromRgba(0xFFFF0000));
    gauge->setValue(0);
    return gauge;
}

QAction *makeItem(QMenu *menu, const char *name, const char *caption)
{
    QAction *item = menu->addAction(QLatin1String(caption));
    item->setObjectName(QLatin1String(name));
    return item;
}

} // namespace

void TForm1::createLayout()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Wavelength tuner"));
    setFont(sansSerifFont(11));
    createMenu();
    // Outer 534 x 356 on the design platform: a client area of 526 x 302
    // below the menu bar. Here the frame is the window manager's.
    SetClientSize(ClientWidth, ClientHeight);
    move(262, 131);

    createControls();
    createHiddenControls();
    createStatusBar();
    createActionsAndTimers();

    // Tab order of the standard controls; the lamp, which takes Tab focus
    // too, comes after them so the polling can be switched from the keyboard.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, TrackBar1);
    setTabOrder(TrackBar1, TrackBar2);
    setTabOrder(TrackBar2, ILLed1);

    // Controls keep their place; only the status bar follows the bottom edge.
    Client()->installEventFilter(this);
}

void TForm1::createMenu()
{
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);

    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    New1 = makeItem(File1, "New1", "&New");
    Open1 = makeItem(File1, "Open1", "&Open...");
    Save1 = makeItem(File1, "Save1", "&Save");
    SaveAs1 = makeItem(File1, "SaveAs1", "Save &As...");
    N2 = File1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Exit1 = makeItem(File1, "Exit1", "E&xit");

    Options1 = MainMenu1->addMenu(QStringLiteral("Options"));
    Options1->setObjectName(QStringLiteral("Options1"));
    ComPort1 = makeItem(Options1, "ComPort1", "Com Port");
    CommuncationView1 = makeItem(Options1, "CommuncationView1", "Comuncation View");

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Contents1 = makeItem(Help1, "Contents1", "&Contents");
    About1 = makeItem(Help1, "About1", "&About...");

    createDataMenu();

    // New, Open, Save and Save As do nothing.
    connectGuarded(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connectGuarded(ComPort1, &QAction::triggered, this, &TForm1::ComPort1Click);
    connectGuarded(CommuncationView1, &QAction::triggered, this, &TForm1::CommuncationView1Click);
    connectGuarded(Contents1, &QAction::triggered, this, &TForm1::Contents1Click);
    connectGuarded(About1, &QAction::triggered, this, &TForm1::About1Click);
}

// Ours, before Help; its handlers are connected with the recording and the
// reconnect they drive.
void TForm1::createDataMenu()
{
    Data1 = new QMenu(QStringLiteral("&Data"), MainMenu1);
    Data1->setObjectName(QStringLiteral("Data1"));
    MainMenu1->insertMenu(Help1->menuAction(), Data1);
    StartRecording1 = makeItem(Data1, "StartRecording1", "Start recording...");
    StopRecording1 = makeItem(Data1, "StopRecording1", "Stop recording");
    StopRecording1->setEnabled(false);
    Data1->addSeparator();
    Trend1 = makeItem(Data1, "Trend1", "Trend");
    Scan1 = makeItem(Data1, "Scan1", "Scan...");
    Data1->addSeparator();
    Reconnect1 = makeItem(Data1, "Reconnect1", "Reconnect automatically");
    Reconnect1->setCheckable(true);
    Remote1 = makeItem(Data1, "Remote1", "Remote control");
    Remote1->setCheckable(true);
}

// The handlers of the sliders, the lamp and the buttons are connected in
// connectHandlers, once the whole window stands.
void TForm1::createControls()
{
    QWidget *client = Client();
    Label1 = makeLabel(client, "Label1", "Proud Laser 1", 32, 8, 66, 13);
    CGauge1 = makeCGauge(client, "CGauge1", 32, 32);
    TrackBar1 = makeTrackBar(client, "TrackBar1", 24, 48);
    Label2 = makeLabel(client, "Label2", "Proud Laser 2", 32, 88, 66, 13);
    CGauge2 = makeCGauge(client, "CGauge2", 32, 112);
    TrackBar2 = makeTrackBar(client, "TrackBar2", 24, 128);

    createChannelDisplays();

    ILLed1 = place(new TLed(client), "ILLed1", 336, 176, 25, 25);
    ILLed1->setValue(false);
    Button1 = makeButton(client, "Button1", "Conect", 416, 176);
    Button2 = makeButton(client, "Button2", "Disconect", 416, 208);
}

// One display for each row of the channel table, with its caption above
// it, named, formatted and captioned from the table; only their places on
// the window and the caption's name are set here.
void TForm1::createChannelDisplays()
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
    static constexpr std::array Places{
        DisplayPlace{136, 240, "Label7", 96, &TForm1::ILSegGaPDL, &TForm1::Label7},
        DisplayPlace{32, 240, "Label5", 84, &TForm1::ILSegGaPDH, &TForm1::Label5},
        DisplayPlace{32, 176, "Label3", 82, &TForm1::ILSegGaILD2, &TForm1::Label3},
        DisplayPlace{240, 240, "Label9", 70, &TForm1::ILSegGaPLD2, &TForm1::Label9},
        DisplayPlace{240, 176, "Label8", 75, &TForm1::ILSegGaILD1, &TForm1::Label8},
        DisplayPlace{136, 176, "Label6", 75, &TForm1::ILSegGaPLD1, &TForm1::Label6},
    };
    static_assert(Places.size() == Channels.size(), "a place for every channel");
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const Channel &channel = Channels[i];
        const DisplayPlace &place = Places[i];
        const QByteArray caption(channel.caption.data(), qsizetype(channel.caption.size()));
        QLabel *label = makeLabel(Client(), place.captionName, caption.constData(), place.left, place.top - 16,
                                  place.captionWidth, 13);
        const QByteArray name(channel.gauge.data(), qsizetype(channel.gauge.size()));
        TSegmentGauge *gauge = makeSegmentGauge(Client(), name.constData(), place.left, place.top, channel.decimals);
        // Their tool tips are made when asked for (eventFilter).
        label->installEventFilter(this);
        gauge->installEventFilter(this);
        if (place.caption)
            this->*place.caption = label;
        if (place.gauge)
            this->*place.gauge = gauge;
        ChannelGauges[i] = gauge;
        channelCaptions_[i] = label;
    }
}

// Each is hidden explicitly, so showing the window leaves it hidden; none of
// them is in a layout. Their handlers, the service commands, are connected
// in connectHandlers too.
void TForm1::createHiddenControls()
{
    QWidget *client = Client();
    Edit1 = place(new QLineEdit(QStringLiteral("0000"), client), "Edit1", 8, 288, 121, 21);
    Edit1->setLayoutDirection(Qt::LeftToRight);
    Button5 = makeButton(client, "Button5", "SET", 152, 288);
    Button4 = makeButton(client, "Button4", "Info", 208, 320);
    Label4 = makeLabel(client, "Label4", "Label4", 8, 328, 32, 13);
    Button6 = makeButton(client, "Button6", "READ", 48, 328);
    RadioGroup1 = place(new TRadioGroup(QStringLiteral("Channel"), client), "RadioGroup1", 128, 328, 73, 89);
    QStringList captions(qsizetype(Channels.size()));
    for (const Channel &channel : Channels)
        captions[channel.radioIndex] = latin1(channel.radioCaption);
    RadioGroup1->SetItems(captions);
    RadioGroup1->SetItemIndex(0);
    Memo1 = place(new QPlainTextEdit(client), "Memo1", 8, 344, 33, 73);
    Button3 = makeButton(client, "Button3", "Send", 208, 352);
    Button7 = makeButton(client, "Button7", "Start read", 48, 360);
    Button8 = makeButton(client, "Button8", "Button8", 48, 392);

    for (QWidget *hidden : std::initializer_list<QWidget *>{Edit1, Button5, Button4, Label4, Button6, RadioGroup1,
                                                            Memo1, Button3, Button7, Button8})
        hidden->hide();
}

void TForm1::createStatusBar()
{
    StatusBar1 =
        place(new QStatusBar(Client()), "StatusBar1", 0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight);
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
    RemotePanel = new QLabel(StatusBar1);
    RemotePanel->setObjectName(QStringLiteral("RemotePanel"));
    RemotePanel->setIndent(2);
    RemotePanel->hide();
    StatusBar1->addWidget(RemotePanel);
}

void TForm1::createActionsAndTimers()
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
    tickWake_ = new QTimer(this);
    tickWake_->setSingleShot(true);
    tickWake_->setTimerType(Qt::PreciseTimer);
    connectGuarded(tickWake_, &QTimer::timeout, this, &TForm1::wakeAtWakeTime);
}
bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Client() && event->type() == QEvent::Resize)
        placeStatusBar();
    else if (event->type() == QEvent::ToolTip)
        updateDisplayToolTip(watched);
    return TForm::eventFilter(watched, event);
}

void TForm1::placeStatusBar()
{
    const QWidget *client = Client();
    StatusBar1->setGeometry(0, client->height() - StatusBarHeight, client->width(), StatusBarHeight);
}
