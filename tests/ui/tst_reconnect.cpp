// The automatic reconnect under trouble, end to end: the real main and log
// windows offscreen, the real engine, tamor-unit on a pty behind a stable
// name, unplugged and plugged back (a new unit on the same name) while the
// program reconnects, and units that are not ready yet.
//
// As in tst_faults, nothing of the test wakes the UI thread while the
// program must act by itself: the test pumps HandleMessage, and a watchdog
// thread wakes it only after a stall, which fails the test. A wait's own
// bound is one single-shot timer at its end.

#include "tests/support/BoxDismisser.h"
#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include "app/Settings.h"
#include "control/UnitStream.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "ui/Reconnect.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StallMs = 3000;

// Where a unit is unplugged: once it has answered so many frames ("#" is the
// first, the two set-points sent again the next, reads after), or, with no
// frames, so many ms after the reconnect to it began.
struct Unplug
{
    int afterFrames = 0;
    int afterMs = 0;
};

// The channels read, in order, by the stream.
struct Heard : control::Listener
{
    std::vector<std::size_t> channels;

    void reading(const control::Reading &reading) override { channels.push_back(reading.channel); }

    bool allReadFrom(std::size_t from) const
    {
        std::array<bool, Channels.size()> seen{};
        for (std::size_t i = from; i < channels.size(); ++i)
            seen[channels[i]] = true;
        return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
    }
};

QStringList logLinesFrom(CommLog::Index from)
{
    QStringList lines;
    for (CommLog::Index i = from; i < commLog().lineCount(); ++i)
        lines << QString::fromStdString(commLog().lineAt(i));
    return lines;
}

bool logHasFrom(CommLog::Index from, const QString &line)
{
    return logLinesFrom(from).contains(line);
}

} // namespace

Q_DECLARE_METATYPE(QList<Unplug>)

class TestReconnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unplugsDuringReconnects_data();
    void unplugsDuringReconnects();
    void unitWarmingUp();
    void operatorCancelsTheRetry_data();
    void operatorCancelsTheRetry();

private:
    template <class Done>
    bool pumpUntil(Done done, int ms)
    {
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait early
        bound.start(ms);
        while (!done()) {
            if (!bound.isActive())
                return done();
            watchdog_->alive();
            Application->HandleMessage();
        }
        return true;
    }
    void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }
    QString link() const { return dir_->filePath(QStringLiteral("serial/by-id/usb-Sim")); }
    std::unique_ptr<SimulatedUnit> startUnit(const QStringList &extra = {});
    // Reconnect on, connected to a unit on link(), both lasers set, polling
    // on every channel; then that unit unplugged and the wait begun.
    bool pollingThenUnplugged(std::unique_ptr<SimulatedUnit> &unit);
    bool waitingFrom(CommLog::Index from, int ms = 5000)
    {
        return pumpUntil([&] { return logHasFrom(from, QStringLiteral("Waiting for %1 to come back").arg(link())); },
                         ms);
    }
    int hellos(SimulatedUnit &unit) { return int(unit.log().count("<- \"#\"")); }

    QTemporaryDir settings_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<BoxDismisser> boxes_;
    std::unique_ptr<Watchdog> watchdog_;
    Heard heard_;
    int seed_ = 0;
};

void TestReconnect::initTestCase()
{
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestReconnect::init()
{
    QFile::remove(settings_.filePath("tamor.INI"));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("serial/by-id")));
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    boxes_ = std::make_unique<BoxDismisser>();
    watchdog_ = std::make_unique<Watchdog>(StallMs);
    heard_.channels.clear();
    Form1->Session.addListener(heard_);
    Form1->DeviceReady = false;
    Form1->PollState = FirstPollState;
    Form1->PollBusy = false;
}

void TestReconnect::cleanup()
{
    const QStringList boxes = boxes_->texts();
    const bool stalled = watchdog_->stalled();
    Form1->Session.removeListener(heard_);
    SerialLink.closePort();
    watchdog_.reset();
    boxes_.reset();
    app_.reset();
    dir_.reset();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" | ")));
    QVERIFY2(!stalled, "the UI thread waited with nothing to wake it");
}

std::unique_ptr<SimulatedUnit> TestReconnect::startUnit(const QStringList &extra)
{
    auto unit = std::make_unique<SimulatedUnit>(
        QStringList{"--link", link(), "--verbose", "--no-pacing", "--seed", QString::number(++seed_)} + extra);
    if (!unit->start())
        return nullptr;
    return unit;
}

bool TestReconnect::pollingThenUnplugged(std::unique_ptr<SimulatedUnit> &unit)
{
    unit = startUnit();
    if (!unit)
        return false;
    Form1->Reconnect1->trigger();
    Form1->PortName = link();
    Form1->Button1->click();
    if (!pumpUntil([] { return Form1->DeviceReady && !Form1->TiStart->isActive(); }, 8000))
        return false;
    Form1->TrackBar1->setValue(45);
    Form1->TrackBar2->setValue(55);
    Form1->ILLed1->click();
    const std::size_t from = heard_.channels.size();
    if (!pumpUntil([&] { return heard_.allReadFrom(from); }, 5000))
        return false;
    const CommLog::Index lostFrom = commLog().lineCount();
    if (!unit->controlOk("unplug") || unit->exitCode() != 0)
        return false;
    return waitingFrom(lostFrom);
}

void TestReconnect::unplugsDuringReconnects_data()
{
    QTest::addColumn<QList<Unplug>>("unplugs");

    // The reconnect's "#" answered, its handshake not yet judged; the lamp is
    // still dark.
    QTest::newRow("right after the handshake's answer") << QList<Unplug>{{1, 0}};
    // Judged and the set-points sent again, but no read yet.
    QTest::newRow("after the set-points, before a read") << QList<Unplug>{{3, 0}};
    // Ten in a row at moments spread over the cycle, most inside handshakes.
    QTest::newRow("ten in a row") << QList<Unplug>{{1, 0}, {0, 200}, {2, 0},    {1, 0}, {0, 900},
                                                   {3, 0}, {1, 0},   {0, 1450}, {5, 0}, {12, 0}};
}

// However often the link goes again while the program reconnects, polling
// comes back on the last unit, by itself and with no box.
void TestReconnect::unplugsDuringReconnects()
{
    QFETCH(QList<Unplug>, unplugs);

    std::unique_ptr<SimulatedUnit> unit;
    QVERIFY(pollingThenUnplugged(unit));
    for (const Unplug &unplug : unplugs) {
        const CommLog::Index from = commLog().lineCount();
        unit = startUnit(unplug.afterFrames > 0 ? QStringList{"--unplug-after", QString::number(unplug.afterFrames)}
                                                : QStringList{});
        QVERIFY(unit);
        if (unplug.afterFrames == 0) {
            QVERIFY(
                pumpUntil([&] { return logHasFrom(from, QStringLiteral("Reconnecting to %1").arg(link())); }, 10000));
            pumpFor(unplug.afterMs);
            QVERIFY(unit->controlOk("unplug"));
        }
        QVERIFY2(waitingFrom(from, 10000), qPrintable(logLinesFrom(from).join(" | ")));
        QCOMPARE(unit->exitCode(), 0);
        QVERIFY(!Form1->TimerRead->isActive());
        QVERIFY(Form1->Session.pollingWanted());
    }

    const CommLog::Index from = commLog().lineCount();
    QSignalSpy reconnected(Form1->Reconnect, &Reconnector::reconnected);
    unit = startUnit();
    QVERIFY(unit);
    QVERIFY2(pumpUntil([&] { return !reconnected.isEmpty(); }, 10000), qPrintable(logLinesFrom(from).join(" | ")));
    const std::size_t read = heard_.channels.size();
    QVERIFY2(pumpUntil([&] { return heard_.allReadFrom(read); }, 5000), "fresh readings on every channel");
    QVERIFY(Form1->ILLed1->value());
    QVERIFY(Form1->TimerRead->isActive());
    QVERIFY(Form1->NoticePanel->text().isEmpty());
    QVERIFY(unit->controlOk("delay 0")); // its log is complete up to here
    QVERIFY2(unit->log().contains("<- \"AB010450\"") && unit->log().contains("<- \"AB020550\""),
             unit->log().constData());
}

// A unit that answers "Warming up.." for 3 s: the program tries again, later
// each time, says why in the status bar and the log, and takes polling up by
// itself once the unit is ready. No box.
void TestReconnect::unitWarmingUp()
{
    std::unique_ptr<SimulatedUnit> unit;
    QVERIFY(pollingThenUnplugged(unit));

    const CommLog::Index from = commLog().lineCount();
    QSignalSpy reconnected(Form1->Reconnect, &Reconnector::reconnected);
    unit = startUnit({"--bad-hello"});
    QVERIFY(unit);
    // Warming up for 3 s from the program's first try.
    QVERIFY(pumpUntil([&] { return logHasFrom(from, QStringLiteral("Reconnecting to %1").arg(link())); }, 10000));
    const auto readyAt = Clock::now() + std::chrono::seconds(3);
    const QString failed =
        QStringLiteral(
            "Reconnect to %1 failed: the unit answered \"Warming up..\" to the start request; trying again in")
            .arg(link());
    const auto failures = [&] { return logLinesFrom(from).filter(failed).size(); };
    QVERIFY2(pumpUntil([&] { return failures() >= 1; }, 5000), qPrintable(logLinesFrom(from).join(" | ")));
    QVERIFY(Form1->Reconnect->waiting());
    QVERIFY2(Form1->NoticePanel->text().contains("not ready"), qPrintable(Form1->NoticePanel->text()));
    QVERIFY2(Form1->NoticePanel->toolTip().contains("\"Warming up..\""), qPrintable(Form1->NoticePanel->toolTip()));
    QVERIFY(!Form1->ILLed1->value());

    pumpFor(std::max(0, int(std::chrono::ceil<std::chrono::milliseconds>(readyAt - Clock::now()).count())));
    QVERIFY(unit->controlOk("bad-hello off"));
    QVERIFY2(pumpUntil([&] { return !reconnected.isEmpty(); }, 20000), qPrintable(logLinesFrom(from).join(" | ")));
    const std::size_t read = heard_.channels.size();
    QVERIFY2(pumpUntil([&] { return heard_.allReadFrom(read); }, 5000), "fresh readings on every channel");
    QVERIFY(Form1->ILLed1->value());
    QVERIFY(Form1->NoticePanel->text().isEmpty());

    // Each try waited longer than the one before.
    const QStringList lines = logLinesFrom(from).filter(failed);
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(" | ")));
    QVERIFY2(lines[0].endsWith("in 1 s") && lines[1].endsWith("in 2 s"), qPrintable(lines.join(" | ")));
    QVERIFY(unit->controlOk("delay 0"));
    QCOMPARE(hellos(*unit), int(lines.size()) + 1);
}

void TestReconnect::operatorCancelsTheRetry_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("boxes"); // the boxes it brings
    QTest::addColumn<int>("hellos"); // the start requests it sends

    QTest::newRow("Disconect") << QString("Disconect") << QStringList{} << 0;
    QTest::newRow("Reconnect automatically unchecked") << QString("uncheck") << QStringList{} << 0;
    // As --connect does: the operator's own connect to a unit not ready
    // still gets the box.
    QTest::newRow("Conect") << QString("Conect") << QStringList{QString::fromLatin1(SyncErrorMessage)} << 1;
}

// Between two tries the operator takes over: the retry that is due never
// comes.
void TestReconnect::operatorCancelsTheRetry()
{
    QFETCH(QString, action);
    QFETCH(QStringList, boxes);
    QFETCH(int, hellos);

    std::unique_ptr<SimulatedUnit> unit;
    QVERIFY(pollingThenUnplugged(unit));
    const CommLog::Index from = commLog().lineCount();
    unit = startUnit({"--bad-hello"});
    QVERIFY(unit);
    QVERIFY2(pumpUntil([&] { return logLinesFrom(from).join('\n').contains("trying again in 1 s"); }, 5000),
             qPrintable(logLinesFrom(from).join(" | ")));
    QVERIFY(Form1->Reconnect->waiting());
    QVERIFY(unit->controlOk("delay 0"));
    const int before = this->hellos(*unit);
    QCOMPARE(before, 1);

    const CommLog::Index cancelFrom = commLog().lineCount();
    if (action == "Disconect")
        Form1->Button2->click();
    else if (action == "uncheck")
        Form1->Reconnect1->trigger();
    else
        Form1->ConectExecute(Form1->Button1);
    QVERIFY(!Form1->Reconnect->waiting());
    QVERIFY(logHasFrom(cancelFrom, QStringLiteral("Reconnect to %1 cancelled").arg(link())));
    // The reason of a retry that will not come is no longer shown.
    QVERIFY2(!Form1->NoticePanel->text().contains("Reconnect"), qPrintable(Form1->NoticePanel->text()));

    // Past the retry that was due, and past the operator's own handshake.
    pumpFor(3000);
    QVERIFY(unit->controlOk("delay 0"));
    QCOMPARE(this->hellos(*unit), before + hellos);
    QVERIFY2(!logLinesFrom(cancelFrom).join('\n').contains("Reconnecting"),
             qPrintable(logLinesFrom(cancelFrom).join(" | ")));
    QCOMPARE(boxes_->texts(), boxes);
    boxes_->boxes.clear();
    QVERIFY(!Form1->ILLed1->value());
}

TAMOR_TEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
