// The polling cycle and the set-points end to end: the real engine on a
// pseudo-terminal whose master a thread of this test plays as the unit,
// answering every read with a value of its own per channel, so a gauge that
// shows a neighbour's reading is caught. Real main and log windows
// offscreen, real message boxes found and dismissed.

#include "tests/support/LinkFixtures.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "base/IntText.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int WaitMs = 5000;
constexpr int HandshakeBoundMs = 8000;

// The reading the played unit gives for channel digit c: distinct per channel.
int ownValue(int c)
{
    return 1000 + 111 * c;
}

std::string readReply(int c)
{
    const Channel *channel = channelForPollState(c);
    char text[16];
    std::snprintf(text, sizeof text, "%04d %-7s", ownValue(c), std::string(channel->name).c_str());
    return std::string(text, 12);
}

// The unit, played on the pty master by a thread: "#" gets "Ready to go!",
// a set-point its confirmation, a read its channel's reply unless overridden.
class PlayedUnit
{
public:
    PlayedUnit()
        : thread_([this] { run(); })
    { }
    ~PlayedUnit()
    {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return pty_.ok(); }
    QString path() const { return QString::fromLocal8Bit(pty_.slave()); }

    std::atomic<bool> silent{false};
    std::atomic<int> delayMs{0};
    void unplug() { unplug_ = true; }
    void setReply(const std::string &command, const std::string &reply)
    {
        std::lock_guard lock(mutex_);
        overrides_[command] = reply;
    }

    std::vector<std::string> commands()
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int count(const std::string &command)
    {
        int n = 0;
        for (const std::string &c : commands())
            n += c == command;
        return n;
    }
    // Commands from the index on that are reads.
    std::vector<std::string> readsFrom(std::size_t first)
    {
        std::vector<std::string> out;
        const auto all = commands();
        for (std::size_t i = first; i < all.size(); ++i)
            if (all[i].size() == 8 && all[i].compare(0, 3, "AB0") == 0 && all[i].substr(4) == "0000")
                out.push_back(all[i]);
        return out;
    }

private:
    void run()
    {
        std::string frame;
        while (!stop_) {
            if (unplug_) {
                pty_.closeMaster();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            const std::string byte = pty_.read(1, 20);
            if (byte.empty())
                continue;
            frame += byte;
            if (frame != "#" && frame.size() < 8)
                continue;
            const std::string reply = answer(frame);
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(frame);
            }
            frame.clear();
            if (silent || reply.empty())
                continue;
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(int(delayMs)));
            pty_.write(reply);
        }
    }
    std::string answer(const std::string &frame)
    {
        {
            std::lock_guard lock(mutex_);
            const auto it = overrides_.find(frame);
            if (it != overrides_.end())
                return it->second;
        }
        if (frame == "#")
            return "Ready to go!";
        if (frame.compare(0, 4, "AB01") == 0)
            return "Laser 1 set ";
        if (frame.compare(0, 4, "AB02") == 0)
            return "Laser 2 set ";
        if (frame.size() == 8 && frame.compare(0, 3, "AB0") == 0 && frame.substr(4) == "0000") {
            const int c = frame[3] - '0';
            if (channelForPollState(c))
                return readReply(c);
        }
        return {};
    }

    fixtures::PtyPair pty_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> unplug_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> overrides_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

TSegmentGauge *gauge(const Channel &channel)
{
    return Form1->findChild<TSegmentGauge *>(
        QString::fromLatin1(channel.gauge.data(), qsizetype(channel.gauge.size())));
}

// What a gauge of the main window shows for a value.
QString shownFor(const TSegmentGauge *like, double value)
{
    TSegmentGauge probe;
    probe.setDigitCount(like->digitCount());
    probe.setPrecision(like->precision());
    probe.setMinimum(like->minimum());
    probe.setMaximum(like->maximum());
    probe.setValue(value);
    return probe.displayText();
}

int countBoxes(const QList<SeenBox> &seen, const QString &text)
{
    int n = 0;
    for (const SeenBox &box : seen)
        n += box.text == text;
    return n;
}

// Runs fn from the message loop as soon as a tick is in its waits.
void duringTick(std::function<void()> fn)
{
    auto *probe = new QTimer;
    probe->setInterval(1);
    QObject::connect(probe, &QTimer::timeout, [probe, fn] {
        if (!Form1->PollBusy)
            return;
        probe->stop();
        probe->deleteLater();
        fn();
    });
    probe->start();
}

} // namespace

class TestPolling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstTickAfterHandshake();
    void eachGaugeShowsItsOwnChannel();
    void reading_data();
    void reading();
    void failureReportedOnceAtATime();
    void setPointBetweenTicks_data();
    void setPointBetweenTicks();
    void setPointDuringTickGoesAfterIt();
    void setPointFromElsewhereMovesSlider();
    void setPointRefusedByBusyLinkFollows();
    void silentUnitNeverStalls();
    void unplugWhilePolling();
    void lampSwitchedDuringWait();
    void serviceCommands();
    void simulatedUnitAtLineRate();

private:
    bool connectTo(PlayedUnit &unit)
    {
        Form1->PortName = unit.path();
        Form1->Button1->click();
        return handleMessagesUntil([] { return Form1->DeviceReady; }, HandshakeBoundMs);
    }

    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
};

void TestPolling::initTestCase()
{
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
}

void TestPolling::init()
{
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    boxes_ = std::make_unique<MessageBoxWatcher>();
    Form1->DeviceReady = false;
    Form1->PollState = 3;
    Form1->PollBusy = false;
}

void TestPolling::cleanup()
{
    SerialLink.closePort();
    boxes_.reset();
    app_.reset();
}

// The last line is "Ready to go!" when the first tick starts; the tick waits
// out the status line and shows the answer to "AB030000" on ILSegGaPDL.
void TestPolling::firstTickAfterHandshake()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    QCOMPARE(QByteArray::fromStdString(commLog().lastLine()), QByteArray("Ready to go!"));

    Form1->ILLed1->click();
    QVERIFY(Form1->TimerRead->isActive());
    QVERIFY(Form1->ILLed1->value());
    QVERIFY(handleMessagesUntil([] { return Form1->PollState != 3; }));
    QCOMPARE(unit.readsFrom(0).front(), std::string("AB030000"));
    QCOMPARE(latin1(Form1->ReadingText), QString::number(ownValue(3)));
    QCOMPARE(Form1->Label4->text(), latin1(Form1->ReadingText));
    QCOMPARE(gauge(Channels[0])->value(), channelValue(Channels[0], ownValue(3)));
    QVERIFY(boxes_->seen.isEmpty());
}

// Steady polling: every gauge shows the answer to its own read command, and
// the reads run 3..8 and start over at 3.
void TestPolling::eachGaugeShowsItsOwnChannel()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    const std::size_t before = unit.commands().size();
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return unit.readsFrom(before).size() >= 14; }, 20000));
    Form1->ILLed1->click();
    QVERIFY(!Form1->TimerRead->isActive());
    QVERIFY(!Form1->ILLed1->value());
    handleMessagesUntil([] { return !Form1->PollBusy; });

    const auto reads = unit.readsFrom(before);
    for (std::size_t i = 0; i < reads.size(); ++i)
        QCOMPARE(reads[i], std::string(Channels[i % 6].readCommand));
    for (const Channel &channel : Channels)
        QCOMPARE(gauge(channel)->value(), channelValue(channel, ownValue(channel.pollState)));
    QVERIFY(boxes_->seen.isEmpty());
}

void TestPolling::reading_data()
{
    QTest::addColumn<QString>("reply"); // the unit's answer to "AB050000" (ILD2, unscaled)
    QTest::addColumn<bool>("converts");
    QTest::addColumn<double>("value"); // given to the gauge
    QTest::addColumn<double>("shown"); // what the gauge shows it as

    QTest::newRow("decimal") << "0123 ILD2   " << true << 123.0 << 123.0;
    QTest::newRow("leading blanks") << "  12 ILD2   " << true << 12.0 << 12.0;
    QTest::newRow("plus sign") << "+007 ILD2   " << true << 7.0 << 7.0;
    QTest::newRow("minus, clamped at 0") << "-012 ILD2   " << true << -12.0 << 0.0;
    // The unit writes decimal: hexadecimal is junk, never a reading.
    QTest::newRow("hexadecimal $ fails") << "$0FF ILD2   " << false << 0.0 << 0.0;
    QTest::newRow("hexadecimal 0x fails") << "0x1F ILD2   " << false << 0.0 << 0.0;
    QTest::newRow("above range, clamped at 4095") << "5000 ILD2   " << true << 5000.0 << 4095.0;
    QTest::newRow("trailing blank fails") << "012 ILD2    " << false << 0.0 << 0.0;
    QTest::newRow("error answer fails") << "ERROR Switch" << false << 0.0 << 0.0;
}

// One tick by hand with polling off: the reply's first four characters,
// converted and shown, or one report with PollState kept.
void TestPolling::reading()
{
    QFETCH(QString, reply);
    QFETCH(bool, converts);
    QFETCH(double, value);
    QFETCH(double, shown);

    PlayedUnit unit;
    QVERIFY(unit.ok());
    unit.setReply("AB050000", reply.toStdString());
    QVERIFY(connectTo(unit));
    TSegmentGauge *ild2 = gauge(Channels[2]);
    ild2->setValue(77);
    Form1->PollState = 5;

    Form1->Button8->click();
    QVERIFY(!Form1->TimerRead->isActive());
    QVERIFY(!Form1->PollBusy);
    QCOMPARE(latin1(Form1->ReadingText), reply.left(4));
    QCOMPARE(Form1->Label4->text(), reply.left(4));
    if (converts) {
        QCOMPARE(Form1->PollState, 6);
        QCOMPARE(ild2->value(), value);
        QCOMPARE(ild2->displayText(), shownFor(ild2, shown));
        QVERIFY(boxes_->seen.isEmpty());
    } else {
        QCOMPARE(Form1->PollState, 5);
        QCOMPARE(ild2->value(), 77.0);
        const QString text = "'" + reply.left(4) + "' is not a valid integer value.";
        QCOMPARE(countBoxes(boxes_->seen, text), 1);
        const SeenBox &box = boxes_->seen.back();
        QCOMPARE(box.title, TApplication::Title());
        QCOMPARE(box.icon, QMessageBox::Critical);
    }
}

// A unit answering every read with garbage while the timer runs: one
// report at a time; a failing tick run while a report is up opens no second
// one; the channel is not passed while it fails.
void TestPolling::failureReportedOnceAtATime()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    unit.setReply("AB030000", "ERR? garbage");
    QVERIFY(connectTo(unit));
    // Boxes one after another, with no quiet period between them.
    Form1->ConversionReports = ReportGate(std::chrono::milliseconds(0));

    int open = 0;
    int maxOpen = 0;
    std::size_t readsUnderBox = 0;
    int boxesAfterNested = -1;
    int secondBoxes = 0;
    boxes_->onBox = [&] {
        maxOpen = std::max(maxOpen, ++open);
        if (boxesAfterNested < 0) {
            // A second failing tick under the first report. A second box,
            // were one opened, is counted and closed here, since the
            // watcher's own timer cannot run again inside its handler.
            QWidget *first = QApplication::activeModalWidget();
            QTimer dismiss;
            QObject::connect(&dismiss, &QTimer::timeout, [&] {
                for (QWidget *widget : QApplication::topLevelWidgets()) {
                    auto *box = qobject_cast<QMessageBox *>(widget);
                    if (box && box != first && box->isVisible()) {
                        ++secondBoxes;
                        box->button(QMessageBox::Ok)->click();
                    }
                }
            });
            dismiss.start(5);
            const std::size_t reads = unit.readsFrom(0).size();
            Form1->Button8->click();
            dismiss.stop();
            readsUnderBox = unit.readsFrom(0).size() - reads;
            boxesAfterNested = int(boxes_->seen.size());
            QVERIFY(!Form1->PollBusy);
        }
        --open;
    };
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return boxes_->seen.size() >= 3; }, 20000));
    Form1->ILLed1->click();
    handleMessagesUntil([] { return !Form1->PollBusy; });

    QCOMPARE(maxOpen, 1);
    QCOMPARE(readsUnderBox, std::size_t(1));
    QCOMPARE(boxesAfterNested, 1);
    QCOMPARE(secondBoxes, 0);
    for (const SeenBox &box : boxes_->seen)
        QCOMPARE(box.text, QString("'ERR?' is not a valid integer value."));
    for (const std::string &read : unit.readsFrom(0))
        QCOMPARE(read, std::string("AB030000"));
    QCOMPARE(Form1->PollState, 3);
    // The nested failure was not reported.
    QVERIFY(std::size_t(boxes_->seen.size()) < unit.readsFrom(0).size());
}

void TestPolling::setPointBetweenTicks_data()
{
    QTest::addColumn<bool>("lampOn");
    QTest::addColumn<int>("laser");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("command");
    QTest::newRow("laser 1 to 100, polling on") << true << 1 << 100 << "AB011000";
    QTest::newRow("laser 2 to 37, polling off") << false << 2 << 37 << "AB020370";
}

// Sent at once; the bar follows; the timer runs afterwards only with the
// lamp on.
void TestPolling::setPointBetweenTicks()
{
    QFETCH(bool, lampOn);
    QFETCH(int, laser);
    QFETCH(int, position);
    QFETCH(QString, command);

    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    if (lampOn) {
        Form1->ILLed1->click();
        QVERIFY(handleMessagesUntil([] { return Form1->PollState == 5; }));
    }
    QVERIFY(!Form1->PollBusy);
    QSlider *slider = laser == 1 ? Form1->TrackBar1 : Form1->TrackBar2;
    TCGauge *bar = laser == 1 ? Form1->CGauge1 : Form1->CGauge2;
    slider->setValue(position);
    QCOMPARE(bar->progress(), position);
    QCOMPARE(Form1->TimerRead->isActive(), lampOn);
    QVERIFY(handleMessagesUntil([&] { return unit.count(command.toStdString()) == 1; }));
}

// A set-point the session is asked for away from the sliders moves the
// slider to it, and the unit gets it once: the slider's move sends nothing
// of its own.
void TestPolling::setPointFromElsewhereMovesSlider()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    QVERIFY(Form1->Session.setPoint(1, 42));
    QCOMPARE(Form1->TrackBar1->value(), 42);
    QCOMPARE(Form1->CGauge1->progress(), 42);
    QVERIFY(!Form1->Session.setPoint(2, 101));
    QCOMPARE(Form1->TrackBar2->value(), 0);
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB010420") == 1; }));
    handleMessagesUntil([] { return false; }, 200);
    QCOMPARE(unit.commands().back(), std::string("AB010420"));
    QCOMPARE(unit.count("AB010420"), 1);
}

// A change inside a tick's wait goes out when the tick ends, with the latest
// position; the earlier one never reaches the unit, and the bar follows.
void TestPolling::setPointDuringTickGoesAfterIt()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    unit.delayMs = 60;

    int barDuringTick = -1;
    duringTick([&] {
        Form1->TrackBar2->setValue(40);
        Form1->TrackBar2->setValue(55);
        barDuringTick = Form1->CGauge2->progress();
    });
    Form1->Button8->click();
    QCOMPARE(barDuringTick, 0);
    QCOMPARE(Form1->CGauge2->progress(), 55);
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB020550") == 1; }));
    handleMessagesUntil([] { return false; }, 200);
    QCOMPARE(unit.count("AB020400"), 0);
    const auto all = unit.commands();
    QCOMPARE(all.back(), std::string("AB020550"));
    QCOMPARE(all[all.size() - 2], std::string("AB030000")); // the tick's read came first
    QCOMPARE(gauge(Channels[0])->value(), channelValue(Channels[0], ownValue(3)));
    QVERIFY(!Form1->TimerRead->isActive()); // lamp dark
}

// A change made right behind another block is refused by the link while it
// writes; it goes once the link has written, and the bar shows what the unit
// got, never a position it did not.
void TestPolling::setPointRefusedByBusyLinkFollows()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));

    Form1->Button3->click(); // "Send": a block of its own on the link
    Form1->TrackBar1->setValue(30);
    Form1->TrackBar1->setValue(31);
    const int barAtOnce = Form1->CGauge1->progress();
    QVERIFY(barAtOnce == 0 || barAtOnce == 30 || barAtOnce == 31);
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB010310") == 1; }));
    QCOMPARE(Form1->CGauge1->progress(), 31);
    handleMessagesUntil([] { return false; }, 200);
    QCOMPARE(unit.commands().back(), std::string("AB010310"));
    if (barAtOnce == 0) // both changes were refused: only the latest went
        QCOMPARE(unit.count("AB010300"), 0);
}

// A unit that stops answering: each tick ends at the bound without a
// reading or a report, the channels still advance, slider changes still go.
void TestPolling::silentUnitNeverStalls()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    unit.silent = true;
    for (const Channel &channel : Channels)
        gauge(channel)->setValue(11);

    QElapsedTimer t;
    t.start();
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return unit.readsFrom(0).size() >= 7; }, 20000));
    const qint64 elapsed = t.elapsed();
    // Seven ticks each held to the bound: not much faster, nowhere near stuck.
    QVERIFY2(elapsed >= 6 * TickAnswerLimitMs - 50, qPrintable(QString::number(elapsed)));
    QVERIFY2(elapsed < 7 * (TickAnswerLimitMs + 25) + 8000, qPrintable(QString::number(elapsed)));
    QCOMPARE(unit.readsFrom(0)[6], std::string("AB030000"));

    Form1->TrackBar1->setValue(12);
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB010120") == 1; }, 3000));
    QVERIFY(handleMessagesUntil([] { return Form1->CGauge1->progress() == 12; }, 3000));
    Form1->ILLed1->click();
    for (const Channel &channel : Channels)
        QCOMPARE(gauge(channel)->value(), 11.0);
    QVERIFY(boxes_->seen.isEmpty());
}

// Unplugged while polling: one report at most, polling stops with the lamp
// dark, and the window still works.
void TestPolling::unplugWhilePolling()
{
    auto unit = std::make_unique<PlayedUnit>();
    QVERIFY(unit->ok());
    QVERIFY(connectTo(*unit));
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return unit->readsFrom(0).size() >= 3; }));
    unit->unplug();
    handleMessagesUntil([] { return false; }, 1500);

    QVERIFY(boxes_->seen.size() <= 1);
    QVERIFY(!Form1->PollBusy);
    // Polling stopped with the link, and the lamp went dark.
    QVERIFY(!Form1->TimerRead->isActive());
    QVERIFY(!Form1->ILLed1->value());
    Form1->Button2->click();
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(boxes_->seen.size() <= 1);
}

// The lamp clicked inside a tick's wait stops the timer; the tick still ends
// with its reading, and no further tick follows.
void TestPolling::lampSwitchedDuringWait()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    QVERIFY(connectTo(unit));
    unit.delayMs = 40;
    bool stoppedInTick = false;
    Form1->ILLed1->click();
    duringTick([&] {
        Form1->ILLed1->click();
        stoppedInTick = !Form1->TimerRead->isActive() && !Form1->ILLed1->value();
    });
    QVERIFY(handleMessagesUntil([&] { return stoppedInTick && !Form1->PollBusy; }));
    QCOMPARE(Form1->PollState, 4);
    QCOMPARE(gauge(Channels[0])->value(), channelValue(Channels[0], ownValue(3)));
    handleMessagesUntil([] { return false; }, 300);
    QCOMPARE(unit.readsFrom(0).size(), std::size_t(1));
}

// READ takes the last line as it stood; SET, Send and Info send their texts.
void TestPolling::serviceCommands()
{
    PlayedUnit unit;
    QVERIFY(unit.ok());
    unit.setReply("AB0C0001", "Sim unit 1.0");
    QVERIFY(connectTo(unit));

    Form1->Button4->click(); // Info
    QVERIFY(handleMessagesUntil([] { return commLog().lastLine() == "Sim unit 1.0"; }));
    Form1->RadioGroup1->SetItemIndex(3);
    Form1->Button6->click(); // READ "5 PLD2"
    QCOMPARE(Form1->ManualChannelCode, 60000);
    QCOMPARE(Form1->ChannelLabel, std::string("PLD2 "));
    QCOMPARE(Form1->ReadingText, std::string("Sim "));
    QCOMPARE(Form1->Memo1->toPlainText().split('\n').last(), QString("PLD2 Sim "));
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB060000") == 1; }));
    QVERIFY(handleMessagesUntil([] { return commLog().lastLine() == readReply(6); }));

    Form1->Edit1->setText("0000");
    Form1->Button5->click(); // SET
    QVERIFY(handleMessagesUntil([&] { return unit.count("AB010000") == 1; }));
    handleMessagesUntil([] { return false; }, 100);
    const std::size_t sent = unit.commands().size();
    Form1->Edit1->setText("12a");
    Form1->Button5->click();
    QCOMPARE(countBoxes(boxes_->seen, "'12a' is not a valid integer value."), 1);
    QCOMPARE(Form1->CGauge1->progress(), 0); // SET moves no bar

    Form1->Button3->click(); // Send
    QVERIFY(handleMessagesUntil([&] { return unit.count("ABff0001") == 1; }));
    handleMessagesUntil([] { return false; }, 100);
    QCOMPARE(unit.commands().size(), sent + 1);
}

// The simulated unit paced at 19200 Bd names the channel in each reading's
// reply: every tick's answer is of the channel it read, and its gauge shows
// that answer's value.
void TestPolling::simulatedUnitAtLineRate()
{
    QProcess sim;
    sim.setProgram(qEnvironmentVariable("TAMOR_UNIT"));
    sim.start();
    QVERIFY(sim.waitForStarted(WaitMs));
    QVERIFY(sim.waitForReadyRead(WaitMs));
    Form1->PortName = QString::fromLocal8Bit(sim.readLine().trimmed());
    Form1->Button1->click();
    QVERIFY(handleMessagesUntil([] { return Form1->DeviceReady; }, HandshakeBoundMs));

    int checked = 0;
    QStringList wrong;
    std::int64_t last = -1;
    // Connected after the tick's handler: runs once the tick has ended.
    QObject::connect(Form1->TimerRead, &QTimer::timeout, this, [&] {
        if (Form1->Poll.answerIndex() == last)
            return;
        last = Form1->Poll.answerIndex();
        const int read = Form1->PollState == 3 ? 8 : Form1->PollState - 1;
        const Channel &channel = *channelForPollState(read);
        const std::string answer = Form1->Poll.answer();
        const double shown = gauge(channel)->value();
        if (answer.substr(5, channel.name.size()) != channel.name
            || shown != channelValue(channel, StrToInt(answer.substr(0, 4))))
            wrong << QString::fromStdString(answer);
        ++checked;
    });
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return checked >= 24; }, 20000));
    Form1->ILLed1->click();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    QVERIFY(boxes_->seen.isEmpty());
    sim.kill();
    sim.waitForFinished(WaitMs);
}

TAMOR_TEST_MAIN(TestPolling)
#include "tst_polling.moc"
