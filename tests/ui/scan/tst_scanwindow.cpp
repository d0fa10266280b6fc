// The scan window: its parameters through the settings file, the plot's
// model and what its pointer shows, and its buttons over a real scanner,
// session and guard against the simulated unit, the scanner's timer driven
// as the program drives it.

#include "tests/support/LinkHarness.h"
#include "tests/support/SessionScreen.h"
#include "tests/support/SimulatedUnit.h"

#include "app/Settings.h"
#include "control/SetPointGuard.h"
#include "ui/scan/ScanPlot.h"
#include "ui/scan/ScanSettings.h"
#include "ui/scan/ScanWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Tests the scan window at three depths: its settings as text in an INI file, its plot model and
// plot fed by hand-made results, and the whole window over a scanner, guard and session talking to
// a simulator process. The last kind calls setUp, fills the controls, clicks real buttons, and
// lets run() play the part of the program's timers. The callbacks given to the guard and the
// scanner only note when they want to be advanced, and run() reads those times. What reached the
// unit is read back from the simulator's own log, and tearDown takes the objects apart in reverse
// order of dependence.
scan::PointResult pointResult(int repeat, bool up, int index, int tenths, double mean, double deviation, int samples)
{
    scan::PointResult r;
    r.point = {repeat, up, index, tenths};
    // Each channel's mean is the given one plus the channel's number, so a mean of 10 becomes 12
    // on channel 2. A model that mixed up its channels would show it.
    for (std::size_t ch = 0; ch < r.channels.size(); ++ch)
        r.channels[ch] = {mean + double(ch), deviation, samples};
    return r;
}

// Sets only the laser and the two ends; the other fields keep the defaults of scan::Parameters.
scan::Parameters spanning(int laser, int startTenths, int stopTenths)
{
    scan::Parameters p;
    p.laser = laser;
    p.startTenths = startTenths;
    p.stopTenths = stopTenths;
    return p;
}

// Compares doubles exactly. That works because the tests use values such as 12, 0.5 and 0.25,
// which binary floating point holds without rounding, and the model is expected to pass them on
// unchanged.
bool samePoint(const scanwindow::PlotPoint &a, const scanwindow::PlotPoint &b)
{
    return a.repeat == b.repeat && a.index == b.index && a.tenths == b.tenths && a.mean == b.mean
           && a.deviation == b.deviation && a.samples == b.samples;
}

} // namespace

// Lets QTest carry scan::Parameters as a data column. It has to stand at global scope and ahead of
// the addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(scan::Parameters)

class TestScanWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void unreadableSettingsKeepDefaults();

    void modelKeepsLegsAndThePreviousScan();
    void pointerShowsThePoint();

    void refusedStart_data();
    void refusedStart();
    void plotHoldsTheFilesPoints();
    void pauseResumeAbort();

private:
    QString settingsFile() const { return dir_.filePath("tamor.INI"); }
    // The unit, a session, the guard (limits as given), the scanner and the
    // window over it; connected when asked.
    bool setUp(bool connect, const control::Limits &limits = {{1000, 1000}, 1000});
    // Must also cope with a setUp that gave up halfway, so any of the pointers may still be null.
    void tearDown();
    // The session's loop with the guard's and the scanner's timers, until
    // done or the span ends.
    void run(Clock::duration span, const std::function<bool()> &done);
    // The set-point commands the unit received, in order.
    QStringList received() const;
    void setControls(int startTenths, int stopTenths, int stepTenths, scan::Sweep sweep);

    // Lives as long as the test object and holds the settings file, the unit's link and the scans'
    // files. Only the settings file is removed between tests.
    QTemporaryDir dir_;
    // From here to the window, each object is declared after those it refers to. Implicit
    // destruction therefore runs in the same order as tearDown: window first, unit last.
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<SerialEngine> engine_;
    std::unique_ptr<harness::ScreenRecorder> screen_;
    std::unique_ptr<UnitSession> session_;
    std::unique_ptr<control::SetPointGuard> guard_;
    std::unique_ptr<scan::Scanner> scanner_;
    std::unique_ptr<TScan> window_;
    // When the guard next wants advance() called, as its callback last said; empty when it wants
    // nothing. The scanner's below works alike, but run() also clears that one itself.
    std::optional<Clock::time_point> guardDue_;
    std::optional<Clock::time_point> scanDue_;
};

// Runs once, before any test opens the settings, so that none of them touches a settings file
// outside the temporary folder.
void TestScanWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    setSettingsFileName(settingsFile());
}

// Runs before each test function and each data row. Removing the file keeps one row's [Scan]
// values from the next, and refusedStart relies on that when it expects the default stop.
void TestScanWindow::init()
{
    QFile::remove(settingsFile());
    TIniFile settings = openSettings();
    // The scans' files go where the recording went last.
    settings.WriteString("Recording", "Folder", dir_.path().toStdString());
}

// Builds the chain from the engine up to the window and starts the simulator. It answers false if
// the simulator is no executable, does not start, or the session is not ready within five seconds.
// Callers wrap it in QVERIFY and arrange tearDown beforehand, since a false can leave the objects
// half built.
bool TestScanWindow::setUp(bool connect, const control::Limits &limits)
{
    if (!QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable())
        return false;
    engine_ = std::make_unique<SerialEngine>();
    // Emptied before the callback and the poster are set, so nothing left from an earlier test is
    // handed to the new session.
    harness::Inbox::clear();
    engine_->setEventCallback(LinkEventHandler);
    setLinkPoster(&harness::Inbox::post);
    screen_ = std::make_unique<harness::ScreenRecorder>();
    session_ = std::make_unique<UnitSession>(*engine_, *screen_);
    // The session takes the screen by reference and the screen needs the session, so this pointer
    // can be set only once both exist.
    screen_->session = session_.get();
    // A time left by the previous test would make run() advance the new guard or scanner at once.
    guardDue_.reset();
    scanDue_.reset();
    guard_ = std::make_unique<control::SetPointGuard>(*session_, limits,
                                                      [this](std::optional<Clock::time_point> at) { guardDue_ = at; });
    scanner_ = std::make_unique<scan::Scanner>(*session_, *guard_,
                                               [this](std::optional<Clock::time_point> at) { scanDue_ = at; });
    session_->addListener(*guard_);
    session_->addListener(*scanner_);
    window_ = std::make_unique<TScan>(*scanner_, [] { return std::string("simulated"); });
    scanner_->addObserver(*window_);
    // The --verbose option matters: received() and logHas() find the unit's commands in the log it
    // turns on.
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose"});
    if (!unit_->start())
        return false;
    // The unit runs even when no connection is wanted, so a test can still check that it received
    // nothing.
    if (!connect)
        return true;
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    screen_->run(5s, [this] { return session_->DeviceReady; });
    // The run above ends on either readiness or the end of its five seconds without telling which,
    // so the flag is asked again.
    if (!session_->DeviceReady)
        return false;
    session_->switchPolling();
    return true;
}

void TestScanWindow::tearDown()
{
    // The scanner outlives the window by a few lines, so it must drop its reference to the window
    // before the window goes.
    if (scanner_ && window_)
        scanner_->removeObserver(*window_);
    window_.reset();
    // The port is closed while the callback and the poster still stand. The inbox is emptied only
    // after both are withdrawn, so no event in it outlasts the session it was meant for.
    if (engine_)
        engine_->closePort();
    setLinkPoster(nullptr);
    if (engine_)
        engine_->setEventCallback(nullptr);
    harness::Inbox::clear();
    scanner_.reset();
    guard_.reset();
    session_.reset();
    screen_.reset();
    engine_.reset();
    unit_.reset();
}

// Each round does one thing: advance the guard if it is due, else the scanner if it is due, else
// let the session's loop run until the next due time. After an advance the loop starts over, so
// done() and the end of the span are checked again before anything else. It returns nothing, so
// callers check afterwards whether their condition came true.
void TestScanWindow::run(Clock::duration span, const std::function<bool()> &done)
{
    const auto end = Clock::now() + span;
    while (!done() && Clock::now() < end) {
        // The due time is not cleared here. The guard's advance has to set a later one or clear it
        // through the callback, or this branch would be taken again every round until the span
        // ends.
        if (guardDue_ && Clock::now() >= *guardDue_) {
            guard_->advance(Clock::now());
            continue;
        }
        if (scanDue_ && Clock::now() >= *scanDue_) {
            // Cleared before the call, because advance() may ask for its next time through the
            // callback, and clearing afterwards would lose that request.
            scanDue_.reset();
            scanner_->advance(Clock::now());
            continue;
        }
        // The earliest of the span's end and the two due times. With 30 s left, the guard due in
        // 40 ms and the scanner in 200 ms, the session's loop gets 40 ms.
        auto until = end;
        for (const auto &due : {guardDue_, scanDue_})
            if (due)
                until = std::min(until, *due);
        // A due time asked for while the session's loop runs ends that run.
        screen_->run(std::max<Clock::duration>(until - Clock::now(), 1ms), [&, until] {
            // The due times are read afresh at each check, while until is a copy from before the
            // run. Only a strictly earlier time cuts the run short; the one it was planned for
            // equals until and is met when the run's span is over.
            return done() || (scanDue_ && *scanDue_ < until) || (guardDue_ && *guardDue_ < until);
        });
        QCoreApplication::processEvents();
    }
}

// Picks commands of AB01 or AB02 plus four digits out of the simulator's log, so AB010100 is laser
// 1 at 100 tenths. The log is kept from the start of the process, so the list only grows during a
// test.
QStringList TestScanWindow::received() const
{
    static const QRegularExpression setPoint(QStringLiteral("<- \"(AB0[12]\\d{4})\""));
    QStringList commands;
    for (auto it = setPoint.globalMatch(QString::fromLatin1(unit_->log())); it.hasNext();)
        commands << it.next().captured(1);
    return commands;
}

// Takes tenths and gives the edits percent, so 105 is entered as 10.5. One repeat, no settling and
// one sample per point keep the scans short.
void TestScanWindow::setControls(int startTenths, int stopTenths, int stepTenths, scan::Sweep sweep)
{
    window_->LaserBox->setCurrentIndex(0);
    window_->StartEdit->setValue(startTenths / 10.0);
    window_->StopEdit->setValue(stopTenths / 10.0);
    window_->StepEdit->setValue(stepTenths / 10.0);
    window_->PointsCheck->setChecked(false);
    // The enum's value serves as the row number, so the box must list the sweeps in the enum's
    // order. The same goes for the end actions below.
    window_->SweepBox->setCurrentIndex(int(sweep));
    window_->RepeatsEdit->setValue(1);
    window_->SettleEdit->setValue(0);
    window_->SamplesEdit->setValue(1);
    window_->EndBox->setCurrentIndex(int(scan::EndAction::Start));
}

void TestScanWindow::settingsRoundTrip_data()
{
    QTest::addColumn<scan::Parameters>("parameters");
    QTest::addColumn<QByteArray>("stored"); // a line the file must hold

    using scan::EndAction;
    using scan::Sweep;
    // clang-format off
    QTest::newRow("defaults") << scan::Parameters{} << QByteArray("start=0");
    // 125 tenths must stand in the file as 12.5, which shows that it holds percent and not the
    // internal tenths.
    QTest::newRow("tenths, laser 2") << scan::Parameters{2, 125, 305, 5, std::nullopt, Sweep::Down, 3, 0, 4, EndAction::Hold} << QByteArray("start=12.5");
    QTest::newRow("points") << scan::Parameters{1, 100, 300, 10, 21, Sweep::UpDown, 1, 250, 1, EndAction::Zero} << QByteArray("points=21");
    // A start of 800 above a stop of 200 must come back as it was, not swapped or clamped.
    QTest::newRow("stop below start") << scan::Parameters{1, 800, 200, 1, std::nullopt, Sweep::DownUp, 2, 5000, 10, EndAction::Start} << QByteArray("sweep=downup");
    // clang-format on
}

// Written, read back the same, under the names the scan's words use; a
// later write without points drops the points a former one stored.
void TestScanWindow::settingsRoundTrip()
{
    QFETCH(scan::Parameters, parameters);
    QFETCH(QByteArray, stored);
    {
        // The inner scope ends this settings object before the file is read, so the values
        // compared below come through a newly opened one.
        TIniFile settings = openSettings();
        scan::Parameters withPoints;
        withPoints.points = 7;
        scanwindow::writeScanSettings(settings, withPoints);
        scanwindow::writeScanSettings(settings, parameters);
    }
    const scan::Parameters read = scanwindow::readScanSettings(openSettings());
    QCOMPARE(read.laser, parameters.laser);
    QCOMPARE(read.startTenths, parameters.startTenths);
    QCOMPARE(read.stopTenths, parameters.stopTenths);
    QCOMPARE(read.stepTenths, parameters.stepTenths);
    QCOMPARE(read.points, parameters.points);
    QCOMPARE(read.sweep, parameters.sweep);
    QCOMPARE(read.repeats, parameters.repeats);
    QCOMPARE(read.settleMs, parameters.settleMs);
    QCOMPARE(read.samples, parameters.samples);
    QCOMPARE(read.end, parameters.end);

    // The text itself is checked too, since a writer and a reader that shared a wrong key name
    // would still agree with each other.
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Scan]"), text.constData());
    QVERIFY2(text.contains(stored), text.constData());
}

// A hand-edited file: what cannot be read keeps the default, the rest counts.
void TestScanWindow::unreadableSettingsKeepDefaults()
{
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The start of 1.25 is no whole number of tenths, and stop, sweep and settle hold no usable
    // value, so all four fall back. The step of 0.5 reads as 5 tenths, an empty points means none,
    // and ZERO is accepted despite its capitals.
    file.write("[Scan]\nlaser=2\nstart=1.25\nstop=abc\nstep=0.5\npoints=\nsweep=sideways\nsettle=x\nend=ZERO\n");
    file.close();
    const scan::Parameters defaults;
    const scan::Parameters read = scanwindow::readScanSettings(openSettings());
    QCOMPARE(read.laser, 2);
    QCOMPARE(read.startTenths, defaults.startTenths);
    QCOMPARE(read.stopTenths, defaults.stopTenths);
    QCOMPARE(read.stepTenths, 5);
    QVERIFY(!read.points);
    QCOMPARE(read.sweep, defaults.sweep);
    QCOMPARE(read.settleMs, defaults.settleMs);
    QCOMPARE(read.end, scan::EndAction::Zero);
}

// Points go to their leg in the order they came, a failed point nowhere;
// a new scan keeps the one before as the previous one.
void TestScanWindow::modelKeepsLegsAndThePreviousScan()
{
    using scanwindow::Leg;
    using scanwindow::Which;
    scanwindow::ScanPlotModel model;
    model.start(spanning(2, 300, 100));
    QCOMPARE(model.laser(), 2);
    // The scan runs from 300 down to 100, yet the span comes lower end first.
    QCOMPARE(model.span(), std::make_pair(100, 300));
    model.add(pointResult(1, false, 0, 300, 10, 0.5, 3));
    model.add(pointResult(1, false, 1, 200, 20, 0.25, 3));
    scan::PointResult failed = pointResult(1, false, 2, 100, 30, 0, 0);
    // The failure text is what marks the result as failed. The point would otherwise be the third
    // of the down leg.
    failed.failure = "the link was lost";
    model.add(failed);
    model.add(pointResult(1, true, 0, 100, 40, 0, 1));

    const std::vector<scanwindow::PlotPoint> down = model.points(2, Leg::Down);
    QCOMPARE(down.size(), std::size_t(2));
    QVERIFY(samePoint(down[0], {1, 0, 300, 12, 0.5, 3}));
    QVERIFY(samePoint(down[1], {1, 1, 200, 22, 0.25, 3}));
    QCOMPARE(model.points(0, Leg::Up).size(), std::size_t(1));
    QVERIFY(model.points(0, Leg::Up, Which::Previous).empty());

    model.start(scan::Parameters{});
    QCOMPARE(model.count(), std::size_t(0));
    // Two points down and one up; the failed one was never kept. The count is of points, not of
    // points times channels.
    QCOMPARE(model.count(Which::Previous), std::size_t(3));
    QVERIFY(samePoint(model.points(2, Leg::Down, Which::Previous)[1], {1, 1, 200, 22, 0.25, 3}));
}

// The tool tip at a point names its set-point, mean ± deviation and
// samples; between points it says nothing.
void TestScanWindow::pointerShowsThePoint()
{
    scanwindow::ScanPlotModel model;
    model.start(spanning(1, 100, 300));
    model.add(pointResult(1, true, 0, 100, 100, 2, 4));
    model.add(pointResult(1, true, 1, 200, 150, 1.5, 4));
    model.add(pointResult(1, true, 2, 300, 120, 0, 1));
    scanwindow::ScanPlot plot(model);
    // The plot is never shown, so it gets its size here; positions and hit tests depend on it.
    plot.resize(640, 360);
    plot.setChannel(1);

    const std::vector<scanwindow::PlotPoint> up = model.points(1, scanwindow::Leg::Up);
    // Two pixels off in each direction, so the pointer need not hit the point exactly. On channel
    // 1 the mean of 150 reads 151.000.
    const QString middle = plot.textAt(plot.positionOf(1, up[1]) + QPointF(2, -2));
    QVERIFY2(middle.contains(QStringLiteral("L1 20.0 %")), qPrintable(middle));
    QVERIFY2(middle.contains(QStringLiteral("PDH 151.000 ± 1.500")), qPrintable(middle));
    QVERIFY2(middle.contains(QStringLiteral("4 samples")), qPrintable(middle));
    QVERIFY2(plot.textAt(plot.positionOf(1, up[2])).contains(QStringLiteral("1 sample")), "");
    // Halfway between two neighbours and 40 pixels lower, the pointer is near neither, and the
    // text must be empty.
    const QPointF between = (plot.positionOf(1, up[0]) + plot.positionOf(1, up[1])) / 2 + QPointF(0, 40);
    QCOMPARE(plot.textAt(between), QString());
    // The points lie inside the plot area, left to right by set-point.
    QVERIFY(plot.plotArea().contains(plot.positionOf(1, up[0])));
    QVERIFY(plot.positionOf(1, up[0]).x() < plot.positionOf(1, up[1]).x());
}

void TestScanWindow::refusedStart_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("stopTenths");
    QTest::addColumn<QString>("reason");

    // 600 tenths lies above the limit of 500 that refusedStart passes to setUp. The 200 of the
    // next row lies below it, so there only the missing connection can be the reason.
    QTest::newRow("beyond the soft maximum") << true << 600 << "beyond";
    QTest::newRow("not connected") << false << 200 << "not connected";
}

// The reason stands in the status line; the unit receives no set-point and
// the settings keep what they held.
void TestScanWindow::refusedStart()
{
    QFETCH(bool, connected);
    QFETCH(int, stopTenths);
    QFETCH(QString, reason);
    // Registered before setUp because a failing QVERIFY returns at once; the guard then still
    // takes down whatever was built.
    const auto end = qScopeGuard([this] { tearDown(); });
    QVERIFY(setUp(connected, {{500, 1000}, 1000}));
    setControls(100, stopTenths, 10, scan::Sweep::Up);

    // The click is handled before mouseClick returns, so the refusal can be read without running
    // the loop.
    QTest::mouseClick(window_->StartButton, Qt::LeftButton);
    const QString status = window_->StatusLabel->text();
    QVERIFY2(status.startsWith(QStringLiteral("Not started: ")), qPrintable(status));
    QVERIFY2(status.contains(reason), qPrintable(status));
    QCOMPARE(scanner_->state(), scan::State::Idle);
    QVERIFY(window_->StartButton->isEnabled());
    QVERIFY(!window_->AbortButton->isEnabled());
    // Half a second in which a set-point sent by mistake would reach the unit and its log. Without
    // a connection there is no need to wait.
    if (connected)
        run(500ms, [] { return false; });
    QCOMPARE(received(), QStringList{});
    QCOMPARE(scanwindow::readScanSettings(openSettings()).stopTenths, scan::Parameters{}.stopTenths);
}

// A short scan up and down by the Start button: the plot's points are the
// rows of the file the scanner wrote, leg by leg, and the settings hold the
// parameters it started with.
void TestScanWindow::plotHoldsTheFilesPoints()
{
    const auto end = qScopeGuard([this] { tearDown(); });
    QVERIFY(setUp(true));
    // 100 to 120 in steps of 10 gives three points, and the sweep takes them up and then down: six
    // in all.
    setControls(100, 120, 10, scan::Sweep::UpDown);
    QTest::mouseClick(window_->StartButton, Qt::LeftButton);
    QCOMPARE(scanner_->state(), scan::State::Running);
    QVERIFY(!window_->StartButton->isEnabled());
    QVERIFY(!window_->StartEdit->isEnabled());
    run(30s, [this] { return scanner_->state() != scan::State::Running; });
    QCOMPARE(scanner_->state(), scan::State::Done);
    QCOMPARE(window_->StatusLabel->text(), QStringLiteral("DONE"));
    QCOMPARE(window_->ProgressLabel->text(), QStringLiteral("point 6 of 6"));
    QCOMPARE(window_->Progress->value(), 6);
    QVERIFY(window_->StartButton->isEnabled());

    const scan::Parameters stored = scanwindow::readScanSettings(openSettings());
    QCOMPARE(stored.stopTenths, 120);
    QCOMPARE(stored.sweep, scan::Sweep::UpDown);
    QCOMPARE(stored.settleMs, 0);

    QFile file(QString::fromStdString(scanner_->file()));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    std::vector<QStringList> rows;
    bool header = true;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
            continue;
        // The first line that is neither empty nor a # comment holds the column names and is
        // skipped.
        if (header) {
            header = false;
            continue;
        }
        rows.push_back(text.split(QLatin1Char(',')));
    }
    QCOMPARE(rows.size(), std::size_t(6));
    for (std::size_t ch = 0; ch < Channels.size(); ++ch) {
        // The rows are walked from the top again for each channel, as one row holds the values of
        // all channels for one point.
        std::size_t row = 0;
        for (scanwindow::Leg leg : {scanwindow::Leg::Up, scanwindow::Leg::Down}) {
            const std::vector<scanwindow::PlotPoint> points = window_->model().points(ch, leg);
            QCOMPARE(points.size(), std::size_t(3));
            for (const scanwindow::PlotPoint &p : points) {
                const QStringList &r = rows[row++];
                // Seven leading columns, then a mean and a deviation for each channel: channel 2
                // has them in columns 11 and 12, counted from 0.
                QVERIFY(r.size() >= 7 + 2 * int(Channels.size()));
                QCOMPARE(r[0].toInt(), p.repeat);
                QCOMPARE(r[1], leg == scanwindow::Leg::Up ? QStringLiteral("up") : QStringLiteral("down"));
                QCOMPARE(r[2].toInt(), p.index);
                // The file holds percent. Rounding after the multiplication keeps a product that
                // falls just short of a whole number, such as 109.99999, from being cut to 109.
                QCOMPARE(int(std::lround(r[3].toDouble() * 10)), p.tenths);
                QCOMPARE(r[6].toInt(), p.samples);
                // The file rounds to a digit beyond the display's.
                const double half = 0.5 * std::pow(10.0, -(Channels[ch].decimals + 1)) + 1e-9;
                // Half a unit of the last digit written is the most that rounding can move a
                // value. For a channel of 3 decimals the file has 4, so that is 0.00005, and the
                // 1e-9 allows for floating-point error.
                QVERIFY2(std::abs(r[7 + 2 * int(ch)].toDouble() - p.mean) <= half, qPrintable(r.join(',')));
                QVERIFY(std::abs(r[8 + 2 * int(ch)].toDouble() - p.deviation) <= half);
            }
        }
    }
    // Up the leg, then down it.
    const auto up = window_->model().points(0, scanwindow::Leg::Up);
    const auto down = window_->model().points(0, scanwindow::Leg::Down);
    // 120 is both the last point up and the first one down: the turning point is measured on each
    // leg.
    QCOMPARE(up.front().tenths, 100);
    QCOMPARE(up.back().tenths, 120);
    QCOMPARE(down.front().tenths, 120);
    QCOMPARE(down.back().tenths, 100);
}

// Pause waits for the end of its point; each button is there only in the
// state it belongs to; Abort runs the end action and says why.
void TestScanWindow::pauseResumeAbort()
{
    const auto end = qScopeGuard([this] { tearDown(); });
    QVERIFY(setUp(true));
    // 21 points, so plenty are left to pause and resume after the third.
    setControls(100, 300, 10, scan::Sweep::Up);
    QTest::mouseClick(window_->StartButton, Qt::LeftButton);
    QCOMPARE(scanner_->state(), scan::State::Running);
    QVERIFY(window_->PauseButton->isEnabled());
    QVERIFY(!window_->ResumeButton->isEnabled());
    run(10s, [this] { return scanner_->pointNumber() >= 3; });

    QTest::mouseClick(window_->PauseButton, Qt::LeftButton);
    run(10s, [this] { return scanner_->state() == scan::State::Paused; });
    QCOMPARE(scanner_->state(), scan::State::Paused);
    QVERIFY2(window_->StatusLabel->text().startsWith(QStringLiteral("PAUSED")),
             qPrintable(window_->StatusLabel->text()));
    QVERIFY(!window_->PauseButton->isEnabled());
    QVERIFY(window_->ResumeButton->isEnabled());
    QVERIFY(window_->AbortButton->isEnabled());
    const std::size_t pausedAt = scanner_->pointNumber();
    const std::size_t plotted = window_->model().count();
    // Time enough for further points to arrive if the pause did not hold; the number plotted must
    // stay the same.
    run(300ms, [] { return false; });
    QCOMPARE(window_->model().count(), plotted);

    QTest::mouseClick(window_->ResumeButton, Qt::LeftButton);
    QCOMPARE(scanner_->state(), scan::State::Running);
    QVERIFY(window_->PauseButton->isEnabled());
    // Waiting until the number is two further on, not one, leaves room for a point begun after the
    // pause to be finished and plotted.
    run(10s, [&] { return scanner_->pointNumber() > pausedAt + 1; });
    QVERIFY(window_->model().count() > plotted);

    QTest::mouseClick(window_->AbortButton, Qt::LeftButton);
    // Checked straight after the click: unlike Pause, Abort does not wait for the point to end.
    QCOMPARE(scanner_->state(), scan::State::Aborted);
    QVERIFY2(window_->StatusLabel->text().startsWith(QStringLiteral("ABORTED: by the operator")),
             qPrintable(window_->StatusLabel->text()));
    QVERIFY(window_->StartButton->isEnabled());
    QVERIFY(!window_->AbortButton->isEnabled());
    // Back to the start.
    QVERIFY(unit_->logHas("AB010100"));
    // The scan's first point sent this same command, so it is its place as the last one received
    // that shows the return to the start.
    run(5s, [this] { return received().endsWith(QStringLiteral("AB010100")); });
    QCOMPARE(received().back(), QStringLiteral("AB010100"));
}

QTEST_MAIN(TestScanWindow)
#include "tst_scanwindow.moc"
