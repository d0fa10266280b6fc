// The scan over a real session and guard against the simulated unit: the
// plan's order, the points against the unit's model, the reading rule, pause,
// abort and a lost link, and the file read back. The guard's and the
// scanner's timers are driven as the program drives them.

#include "tests/support/LinkHarness.h"
#include "tests/support/SessionScreen.h"
#include "tests/support/SimulatedUnit.h"

#include "scan/Scan.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <memory>

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Positions in PointResult::channels of laser 1's current and power, the two means that
// pointsFollowTheModel checks against the model below.
constexpr std::size_t Ild1 = 4;
constexpr std::size_t Pld1 = 5;

// Laser 1 of sim/Physics.cpp: current in proportion to the drive, power
// above the threshold.
double current1(int tenths)
{
    // The drive is in tenths of a percent, so 1000 is full drive: 300 tenths give 120.0 * 300 /
    // 1000 = 36.
    return 120.0 * tenths / 1000;
}

double power1(int tenths)
{
    const double i = current1(tenths);
    // Below the threshold current of 22 only the small linear term is left: 100 tenths give a
    // current of 12 and a power of 0.006. At 300 tenths the current is 36 and the power 0.40 * 14
    // + 0.018 = 5.618.
    return 0.40 * std::max(0.0, i - 22.0) + 0.0005 * i;
}

// Writes a plan in the compact form of plan_data's rows: repeat, u or d for the direction, index
// within the sweep, then the set-point in tenths. "2d0:110" is the second repeat's first point
// going down, at 11.0 %.
QString pointsText(const std::vector<scan::Point> &points)
{
    QStringList out;
    for (const scan::Point &p : points)
        out << QStringLiteral("%1%2%3:%4").arg(p.repeat).arg(p.up ? 'u' : 'd').arg(p.index).arg(p.tenths);
    return out.join(' ');
}

// Keeps what the scanner reports, in order, so that a test can look at it after the run.
class Heard : public scan::Observer
{
public:
    std::vector<scan::PointResult> points;
    std::vector<scan::State> states;
    // Runs inside the scanner's own notification, so a test can act on the scanner at the very
    // moment a point ends. Empty unless a test sets it.
    std::function<void(const scan::PointResult &)> onPoint;

    void pointDone(const scan::PointResult &result) override
    {
        // Stored before the hook runs, so a hook that looks at points already finds this one
        // there.
        points.push_back(result);
        if (onPoint)
            onPoint(result);
    }
    void scanStateChanged(scan::State state) override { states.push_back(state); }
};

} // namespace

class TestScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void plan_data();
    void plan();
    void pointsFollowTheModel();
    void samplesFollowTheUnitsLog();
    void pauseAndResumeRepeatNothing();
    void abortRunsTheEndAction();
    void fileThatCannotBeWrittenAborts();
    void operatorMovePauses();
    void lostLink_data();
    void lostLink();
    void refusedWithNothingSent();

private:
    // Hides QObject::connect inside this class; a signal connection made here would need the
    // qualified name.
    bool connect();
    bool startScan(std::string_view words);
    // The session's loop with the guard's and the scanner's timers.
    void run(Clock::duration span, const std::function<bool()> &done);
    bool ended() const;
    QStringList fileLines() const;
    QStringList received() const;

    QTemporaryDir dir_;
    // Declared in the order of their dependence: the session refers to the engine and the screen,
    // the guard to the session, the scanner to both. Members are destroyed in reverse, so nothing
    // outlives what it refers to, even if cleanup() did not run.
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<SerialEngine> engine_;
    std::unique_ptr<harness::ScreenRecorder> screen_;
    std::unique_ptr<UnitSession> session_;
    std::unique_ptr<control::SetPointGuard> guard_;
    std::unique_ptr<scan::Scanner> scanner_;
    // When the guard next wants advance() called; no value means it wants no call. The guard sets
    // it through the callback given in init(), and run() reads it. scanDue_ does the same for the
    // scanner.
    std::optional<Clock::time_point> guardDue_;
    std::optional<Clock::time_point> scanDue_;
    Heard heard_;
    QString folder_;
};

void TestScan::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A failure in initTestCase() makes Qt Test skip the test functions, so a missing simulator is
    // reported once here and not as a timeout in each test.
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestScan::init()
{
    // init() runs before every test function and every data row, so each gets a folder of its own.
    // refusedWithNothingSent relies on this when it expects the folder to be empty.
    static int round = 0;
    folder_ = dir_.filePath(QStringLiteral("scans%1").arg(++round));
    QVERIFY(QDir().mkpath(folder_));
    engine_ = std::make_unique<SerialEngine>();
    // The inbox is static and outlives the fixtures, so it is emptied before the new engine's
    // events can go into it.
    harness::Inbox::clear();
    engine_->setEventCallback(LinkEventHandler);
    setLinkPoster(&harness::Inbox::post);
    screen_ = std::make_unique<harness::ScreenRecorder>();
    session_ = std::make_unique<UnitSession>(*engine_, *screen_);
    // The session needs the screen at construction, so the screen can learn of the session only
    // afterwards.
    screen_->session = session_.get();
    // Due times of the previous test would make run() call advance() early. They are cleared
    // before the guard and the scanner exist, so that nothing these ask for is wiped.
    guardDue_.reset();
    scanDue_.reset();
    // Laser 1 may go to 80.0 %, laser 2 to 100.0 %. The slew of 200 tenths a second is 20 % a
    // second, so a move from 0 to 30 % ramps for about 1.5 s; the tests' waits have to allow for
    // that.
    guard_ = std::make_unique<control::SetPointGuard>(
        *session_, control::Limits{.maxTenths = {800, 1000}, .slewTenthsPerSecond = 200},
        [this](std::optional<Clock::time_point> at) { guardDue_ = at; });
    scanner_ = std::make_unique<scan::Scanner>(*session_, *guard_,
                                               [this](std::optional<Clock::time_point> at) { scanDue_ = at; });
    session_->addListener(*guard_);
    session_->addListener(*scanner_);
    // Replaced as a whole, which also drops the onPoint hook of an earlier test; its lambda must
    // not run in this one. The object stays the same, so the address the scanner is given next
    // remains valid.
    heard_ = Heard{};
    scanner_->addObserver(heard_);
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit_->start());
}

void TestScan::cleanup()
{
    // The port, the poster, the callback and the queued events go first, so that no link event can
    // arrive for a session that is being destroyed.
    engine_->closePort();
    setLinkPoster(nullptr);
    engine_->setEventCallback(nullptr);
    harness::Inbox::clear();
    // Reverse order of construction: the scanner refers to the guard and the session, the guard to
    // the session, the session to the screen and the engine.
    scanner_.reset();
    guard_.reset();
    session_.reset();
    screen_.reset();
    engine_.reset();
    unit_.reset();
}

bool TestScan::connect()
{
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    // Ends as soon as the session is ready; after 5 s without that the function returns false and
    // the caller's QVERIFY fails.
    screen_->run(5s, [this] { return session_->DeviceReady; });
    return session_->DeviceReady;
}

bool TestScan::startScan(std::string_view words)
{
    std::string error;
    // The words are laid over default parameters, so a test names only what matters to it. A word
    // that cannot be parsed stops here, before the scanner is asked.
    const auto parameters = scan::parseWords(words, scan::Parameters{}, error);
    if (!parameters) {
        qWarning("%s", error.c_str());
        return false;
    }
    // "unit" is the port name for the file's comments; pointsFollowTheModel looks for it as "#
    // Port: unit".
    const bool started = scanner_->start(*parameters, folder_.toStdString(), "unit", Clock::now(), error);
    if (!started)
        qWarning("%s", error.c_str());
    return started;
}

// Returns when done() holds or the span is over, without saying which, so callers check the state
// afterwards. If done() holds at the start, nothing is run.
void TestScan::run(Clock::duration span, const std::function<bool()> &done)
{
    const auto end = Clock::now() + span;
    while (!done() && Clock::now() < end) {
        // After each advance() the loop starts over, because the call may have met done() or
        // changed either due time. The scanner goes first when both are due; the guard gets its
        // turn once the scanner has moved or cleared its own time.
        if (scanDue_ && Clock::now() >= *scanDue_) {
            scanner_->advance(Clock::now());
            continue;
        }
        if (guardDue_ && Clock::now() >= *guardDue_) {
            guard_->advance(Clock::now());
            continue;
        }
        // The wait lasts until the earliest of the deadline, the guard's time and the scanner's
        // time; one that is not set does not count.
        auto until = end;
        for (const auto &due : {guardDue_, scanDue_})
            if (due)
                until = std::min(until, *due);
        // A timer asked for from inside the session's handling ends the wait.
        const auto guardDue = guardDue_;
        // Comparing the optionals notices a time that was set, moved or cleared, and the loop then
        // works out a new wait.
        const auto scanDue = scanDue_;
        screen_->run(until - Clock::now(), [&] { return done() || guardDue_ != guardDue || scanDue_ != scanDue; });
    }
}

bool TestScan::ended() const
{
    // Paused does not count as ended: a scan that pauses unexpectedly uses up the caller's whole
    // span and then fails its state check.
    return scanner_->state() == scan::State::Done || scanner_->state() == scan::State::Aborted;
}

QStringList TestScan::fileLines() const
{
    QFile file(QString::fromStdString(scanner_->file()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(file.readAll());
    // Lines end in CR LF. Skipping empty parts drops the piece after the final line end, so last()
    // is the last line really written.
    return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

QStringList TestScan::received() const
{
    // Matches laser 1's set-point commands as the unit logged them; AB010110 is 11.0 %. The whole
    // log is read on each call, so the list covers everything since this simulator started, ramp
    // steps included.
    static const QRegularExpression setPoint(QStringLiteral("<- \"(AB01\\d{4})\""));
    QStringList commands;
    for (auto it = setPoint.globalMatch(QString::fromLatin1(unit_->log())); it.hasNext();)
        commands << it.next().captured(1);
    return commands;
}

void TestScan::plan_data()
{
    // Each row gives the words and the expected plan in pointsText's form. A leading "!" marks a
    // refusal, and the rest is how the error must begin.
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("points");

    QTest::newRow("up") << "start=10 stop=12 step=1"
                        << "1u0:100 1u1:110 1u2:120";
    QTest::newRow("down") << "start=10 stop=12 step=1 sweep=down"
                          << "1d0:120 1d1:110 1d2:100";
    QTest::newRow("updown") << "start=10 stop=11 step=1 sweep=updown"
                            << "1u0:100 1u1:110 1d0:110 1d1:100";
    QTest::newRow("downup, twice") << "start=10 stop=11 step=1 sweep=downup repeat=2"
                                   << "1d0:110 1d1:100 1u0:100 1u1:110 2d0:110 2d1:100 2u0:100 2u1:110";
    // A stop that is off the step grid is still measured: after 0, 10 and 20 tenths comes 25 and
    // not 30.
    QTest::newRow("stop short of a step") << "start=0 stop=2.5 step=1"
                                          << "1u0:0 1u1:10 1u2:20 1u3:25";
    // Three points make two intervals, so 10 to 20 % is divided into steps of 5 %.
    QTest::newRow("points") << "start=10 stop=20 points=3"
                            << "1u0:100 1u1:150 1u2:200";
    QTest::newRow("tenths") << "start=0 stop=0.2 step=0.1"
                            << "1u0:0 1u1:1 1u2:2";
    // The limit itself is allowed; the refusals start above 800 tenths.
    QTest::newRow("at the limit") << "start=70 stop=80 step=10"
                                  << "1u0:700 1u1:800";

    // Refused, with the reason.
    QTest::newRow("beyond the limit") << "start=70 stop=80.5 step=10"
                                      << "!point 80.5 beyond laser 1's limit 80.0";
    QTest::newRow("laser 3") << "laser=3"
                             << "!no laser 3";
    QTest::newRow("step below a tenth") << "step=0"
                                        << "!step 0.0 below the unit's 0.1";
    QTest::newRow("hundredths") << "step=0.05"
                                << "!bad value for step: \"0.05\"";
    // Laser 2's limit is 100.0 %, and the reason given is the general range, not the laser's
    // limit.
    QTest::newRow("beyond 100 %") << "laser=2 stop=100.1"
                                  << "!stop 100.1 outside 0..100.0";
    // Four points make three intervals over 10 tenths, 3.33 tenths each, which the unit cannot be
    // set to.
    QTest::newRow("points off the tenths") << "start=0 stop=1 points=4"
                                           << "!4 points do not fall on tenths";
    QTest::newRow("both step and points") << "step=1 points=3"
                                          << "!step or points, not both";
    QTest::newRow("no samples") << "samples=0"
                                << "!samples 0 outside 1..1000";
    QTest::newRow("no repeat") << "repeat=0"
                               << "!repeat 0 outside 1..1000";
    QTest::newRow("unknown sweep") << "sweep=sideways"
                                   << "!bad value for sweep: \"sideways\"";
    QTest::newRow("unknown word") << "speed=3"
                                  << "!unknown word \"speed\"";
    QTest::newRow("no value") << "start"
                              << "!\"start\" is not key=value";
}

void TestScan::plan()
{
    QFETCH(QString, words);
    QFETCH(QString, points);
    const control::Limits limits{.maxTenths = {800, 1000}, .slewTenthsPerSecond = 100};
    std::string error;
    const auto parameters = scan::parseWords(words.toStdString(), scan::Parameters{}, error);
    std::vector<scan::Point> planned;
    if (parameters)
        planned = scan::plan(*parameters, limits, error);
    if (points.startsWith('!')) {
        // A refusal may come from the parsing or from the planning. Either way there must be no
        // points, not even those before the offending one.
        QVERIFY(planned.empty());
        QVERIFY2(QString::fromStdString(error).startsWith(points.mid(1)), error.c_str());
        return;
    }
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(pointsText(planned), points);
    // The words of the parameters give them back.
    std::string again;
    const auto reparsed = scan::parseWords(scan::toWords(*parameters), scan::Parameters{}, again);
    QVERIFY(reparsed);
    QCOMPARE(pointsText(scan::plan(*reparsed, limits, again)), points);
}

// Each point's mean lies within the model's noise; no sample is older than
// its point's confirmation and settle; the file has a row a point and says
// how it ended; the lamp was dark and the scan lit it; the end action took
// the laser to zero.
void TestScan::pointsFollowTheModel()
{
    QVERIFY(connect());
    QVERIFY(!screen_->lamp);
    // Three set-points up and three down make the 6 points checked below; the top one, 30 %, is
    // measured once in each direction.
    QVERIFY(startScan("laser=1 start=10 stop=30 step=10 settle=150 samples=3 sweep=updown end=zero"));
    // Checked before run() is called, so start() itself must have lit the lamp.
    QVERIFY(screen_->lamp);
    QCOMPARE(scanner_->pointCount(), std::size_t(6));
    run(60s, [this] { return ended(); });
    QCOMPARE(scanner_->state(), scan::State::Done);
    QCOMPARE(scan::stateText(scanner_->state()), "DONE");

    const QList<int> order{100, 200, 300, 300, 200, 100};
    QCOMPARE(heard_.points.size(), std::size_t(order.size()));
    for (std::size_t i = 0; i < heard_.points.size(); ++i) {
        const scan::PointResult &p = heard_.points[i];
        const QString where = QString::number(i);
        QCOMPARE(p.point.tenths, order[qsizetype(i)]);
        QVERIFY(p.failure.empty());
        QVERIFY(p.firstSample);
        // The settle time counts from the confirmation, not from the sending of the command; 2 ms
        // are allowed for rounding.
        QVERIFY2(*p.firstSample >= p.confirmed + 150ms - 2ms, qPrintable(where));
        // Every channel must have its three samples, not only the two that are compared with the
        // model.
        for (const scan::Statistic &s : p.channels)
            QCOMPARE(s.samples, 3);
        QVERIFY2(std::abs(p.channels[Ild1].mean - current1(p.point.tenths)) <= 1.0, qPrintable(where));
        const double power = power1(p.point.tenths);
        // The fixed 0.1 keeps the check usable below the threshold, where 2 % of 0.006 would be
        // next to nothing. At 30 % the allowance is 0.1 + 0.02 * 5.618, about 0.21.
        QVERIFY2(std::abs(p.channels[Pld1].mean - power) <= 0.1 + 0.02 * power,
                 qPrintable(where + ": " + QString::number(p.channels[Pld1].mean)));
    }

    // The laser went to each point, then to zero.
    run(5s, [this] { return session_->setPointWantedTenths(1) == 0 && guard_->settled(); });
    QVERIFY(unit_->logHas("AB010000"));
    // The last command has to be the zero; a later one would mean that something moved the laser
    // after the end action.
    QCOMPARE(received().last(), QStringLiteral("AB010000"));

    const QStringList lines = fileLines();
    const QString name = QFileInfo(QString::fromStdString(scanner_->file())).fileName();
    QVERIFY2(QRegularExpression(QStringLiteral("^scan-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.csv$"))
                 .match(name)
                 .hasMatch(),
             qPrintable(name));
    // The line lists all parameters, also those left at their defaults such as repeat=1, and
    // writes percentages with one decimal.
    QVERIFY(lines.contains(QStringLiteral(
        "# Parameters: laser=1 start=10.0 stop=30.0 step=10.0 settle=150 samples=3 sweep=updown repeat=1 end=zero")));
    QVERIFY(lines.contains(QStringLiteral("# Port: unit")));
    QVERIFY(lines.contains(QStringLiteral("# Polling: off at the start; lit by the scan")));
    const QStringList header = lines.filter(QRegularExpression(QStringLiteral("^repeat,")));
    QCOMPARE(header.size(), 1);
    // Seven leading columns, two for each channel and a last one for the failure. The tests use 4
    // for the confirmation time, 5 for the first sample's time and 6 for the number of samples.
    QCOMPARE(header[0].split(',').size(), 7 + 2 * int(Channels.size()) + 1);
    // Only data rows begin with a digit: comments begin with "#" and the header with "repeat,".
    const QStringList rows = lines.filter(QRegularExpression(QStringLiteral("^\\d")));
    QCOMPARE(rows.size(), 6);
    QVERIFY(rows[0].startsWith(QStringLiteral("1,up,0,10.0,")));
    QVERIFY(rows[3].startsWith(QStringLiteral("1,down,0,30.0,")));
    for (const QString &row : rows) {
        QCOMPARE(row.split(',').size(), header[0].split(',').size());
        QCOMPARE(row.split(',')[6], QStringLiteral("3"));
        // The last cell is empty for a point that succeeded; abortRunsTheEndAction shows it
        // holding a reason.
        QVERIFY(row.endsWith(','));
    }
    QVERIFY(lines.last().startsWith(QStringLiteral("# Ended: completed ")));
    QVERIFY(lines.last().endsWith(QStringLiteral("6 of 6 points")));
}

// Against the unit's own clock (--timestamps): each point's confirmation is
// after the unit took its set-point, its first sample at least the settle
// time after that, and the unit took the reads that make the point after the
// settle time and before the next set-point. 5 ms for the clocks'
// granularity.
void TestScan::samplesFollowTheUnitsLog()
{
    // Takes the place of init()'s simulator under the same link. The assignment destroys the old
    // one, so it is gone before start() brings up the new one, and connect() comes after both.
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose", "--timestamps"});
    QVERIFY(unit_->start());
    QVERIFY(connect());
    constexpr qint64 SettleMs = 300;
    constexpr qint64 GrainMs = 5;
    constexpr int Samples = 2;
    QVERIFY(startScan("laser=1 start=10 stop=12 step=1 settle=300 samples=2 end=start"));
    run(30s, [this] { return ended(); });
    QCOMPARE(scanner_->state(), scan::State::Done);
    // The end action's set-point is the second of the start's: the log is
    // read up to it.
    run(5s, [this] { return session_->setPointWantedTenths(1) == 100 && guard_->settled(); });
    QVERIFY(unit_->logNext("<- \"AB010100\""));
    QVERIFY(unit_->logNext("<- \"AB010100\""));

    struct Taken
    {
        // The unit's stamp, compared directly with the file's times as milliseconds since the
        // epoch.
        qint64 ms;
        QString command;
        QString reply;
    };
    std::vector<Taken> log;
    // Takes lines such as: tamor-unit: 123 <- "AB010100" -> "Laser 1 set ". The multiline option
    // lets ^ and $ match at each line of the log, not only at its ends.
    static const QRegularExpression line(QStringLiteral("^tamor-unit: (\\d+) <- \"([^\"]*)\" -> \"(.*)\"$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(QString::fromLatin1(unit_->log())); it.hasNext();) {
        const auto m = it.next();
        log.push_back({m.captured(1).toLongLong(), m.captured(2), m.captured(3)});
    }
    QVERIFY(!log.empty());
    auto isSetPoint = [](const Taken &t) { return t.command.startsWith(QLatin1String("AB01")); };
    // A reply that begins with four digits and a space counts as a channel's reading; the
    // confirmation of a set-point does not match.
    static const QRegularExpression readingReply(QStringLiteral(R"(^\d{4} )"));

    const QStringList rows = fileLines().filter(QRegularExpression(QStringLiteral("^\\d")));
    QCOMPARE(rows.size(), 3);
    // Carried from row to row, so each point is searched for only after the one before it and the
    // log is matched in order.
    std::size_t from = 0;
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList cells = rows[i].split(',');
        const QString where = QStringLiteral("point %1: ").arg(i);
        const QString code = QStringLiteral("AB01%1").arg(100 + 10 * i, 4, 10, QLatin1Char('0'));
        // The ramp to the start passes no point; the first such command is the point's.
        while (from < log.size() && !(log[from].command == code && log[from].reply == QLatin1String("Laser 1 set ")))
            ++from;
        QVERIFY2(from < log.size(), qPrintable(where + code + " not taken"));
        const qint64 setAt = log[from].ms;
        const qint64 confirmed = QDateTime::fromString(cells[4], Qt::ISODateWithMs).toMSecsSinceEpoch();
        const qint64 firstSample = QDateTime::fromString(cells[5], Qt::ISODateWithMs).toMSecsSinceEpoch();
        QVERIFY2(confirmed >= setAt - GrainMs, qPrintable(where + cells[4]));
        QVERIFY2(firstSample >= setAt + SettleMs - GrainMs,
                 qPrintable(where + QStringLiteral("%1 ms after the set-point").arg(firstSample - setAt)));
        QCOMPARE(cells[6].toInt(), Samples);

        std::size_t next = from + 1;
        // The point's window closes at the next set-point command, or at the end of the log if
        // there is none.
        while (next < log.size() && !isSetPoint(log[next]))
            ++next;
        int reads = 0;
        for (std::size_t k = from + 1; k < next; ++k)
            if (log[k].ms >= setAt + SettleMs - GrainMs && readingReply.match(log[k].reply).hasMatch())
                ++reads;
        // The read in flight as the settle time ends may have been taken
        // before it, on a loaded machine, and still answered after it.
        QVERIFY2(reads >= Samples * int(Channels.size()) - 1, qPrintable(where + QString::number(reads) + " reads"));
        from = next;
    }
}

// A pause asked for during point 1 takes effect at its end; nothing moves
// while paused; the resume goes on with point 2; no point is taken twice.
void TestScan::pauseAndResumeRepeatNothing()
{
    QVERIFY(connect());
    // The pause is asked for from within the notification of the first point, while the scanner is
    // still at work on its end.
    heard_.onPoint = [this](const scan::PointResult &p) {
        if (p.point.index == 0)
            scanner_->pause();
    };
    QVERIFY(startScan("start=10 stop=13 step=1 settle=0 samples=1 end=hold"));
    run(20s, [this] { return scanner_->state() == scan::State::Paused; });
    QCOMPARE(scanner_->state(), scan::State::Paused);
    QCOMPARE(heard_.points.size(), std::size_t(1));
    // Counts from 1 and names the point to be taken next: one result is in, so it says 2.
    QCOMPARE(scanner_->pointNumber(), std::size_t(2));
    const QStringList before = received();
    // A condition that is never met makes the full second pass with both timers served, so a
    // command sent by mistake would show in the log.
    run(1s, [] { return false; });
    QCOMPARE(received(), before);
    QCOMPARE(heard_.points.size(), std::size_t(1));

    scanner_->resume(Clock::now());
    QCOMPARE(scanner_->state(), scan::State::Running);
    run(20s, [this] { return ended(); });
    QCOMPARE(scanner_->state(), scan::State::Done);
    QStringList taken;
    for (const auto &p : heard_.points)
        taken << QString::number(p.point.tenths);
    QCOMPARE(taken, (QStringList{"100", "110", "120", "130"}));
    QCOMPARE(fileLines().filter(QRegularExpression(QStringLiteral("^\\d"))).size(), 4);
    QVERIFY(fileLines().contains(QStringLiteral("# Paused before point 2: by the operator")));
}

// The unit receives the start again; the file has the unfinished point as a
// row with its reason and says who ended the scan.
void TestScan::abortRunsTheEndAction()
{
    QVERIFY(connect());
    QVERIFY(startScan("start=20 stop=30 step=5 settle=300 samples=2 end=start"));
    // Returns just after the first point, so the abort falls into the second one, at 25 %, whose
    // settle time of 300 ms has still to pass.
    run(20s, [this] { return heard_.points.size() == 1; });
    QCOMPARE(heard_.points.size(), std::size_t(1));
    scanner_->abort("by the test");
    QCOMPARE(scanner_->state(), scan::State::Aborted);
    QCOMPARE(scanner_->reason(), "by the test");
    // The state is Aborted at once, but the way back to 20 % is the guard's work and needs the
    // loop to go on.
    run(5s, [this] { return !guard_->ramping(1) && guard_->settled(); });
    QVERIFY(unit_->logHas("AB010200"));
    QCOMPARE(received().last(), QStringLiteral("AB010200"));
    const QStringList lines = fileLines();
    const QStringList rows = lines.filter(QRegularExpression(QStringLiteral("^\\d")));
    // One row for the finished point and one for the point that the abort cut short.
    QCOMPARE(rows.size(), 2);
    QVERIFY(rows[1].startsWith(QStringLiteral("1,up,1,25.0,")));
    QVERIFY(rows[1].endsWith(QStringLiteral(",aborted: by the test")));
    QVERIFY(lines.contains(QStringLiteral("# End action: start (20.0 %)")));
    QVERIFY(lines.last().startsWith(QStringLiteral("# Ended: aborted: by the test ")));
}

// A file that stops taking rows (a full disk; here the process's file size
// limit) aborts the scan with the reason: no point is measured and lost.
void TestScan::fileThatCannotBeWrittenAborts()
{
    QVERIFY(connect());
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error, which the scan can then report.
    const auto oldAction = std::signal(SIGXFSZ, SIG_IGN);
    // The checks below return from the function when they fail, so the restoring has to be tied to
    // the scope; otherwise later tests would run under the small limit. The limit is raised before
    // the signal's old action comes back.
    const auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldAction);
    });
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // without privileges.
    small.rlim_cur = 1500; // the comments, the header and a row or two
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QVERIFY(startScan("start=20 stop=40 step=1 settle=0 samples=1 end=zero"));
    run(30s, [this] { return scanner_->state() != scan::State::Running; });
    QCOMPARE(scanner_->state(), scan::State::Aborted);
    QVERIFY2(QString::fromStdString(scanner_->reason()).startsWith("its file could not be written: "),
             scanner_->reason().c_str());
    // 20 to 40 % in steps of 1 % is 21 points, so fewer means that the scan stopped on the way.
    QVERIFY(heard_.points.size() < 21);
    // The end action still reaches the unit.
    run(10s, [this] { return !guard_->ramping(1) && guard_->settled(); });
    QVERIFY(unit_->logHas("AB010000"));
}

void TestScan::operatorMovePauses()
{
    QVERIFY(connect());
    QVERIFY(startScan("start=0 stop=60 step=30 settle=0 samples=1"));
    // Set-points are 0, 30 and 60 %. A wanted value of 10 % or more is first met on the ramp to
    // the second point, so the operator's move comes in the middle of a ramp.
    run(10s, [this] { return session_->setPointWantedTenths(1) >= 100; });
    scanner_->operatorMoved(1);
    session_->setPoint(1, 5);
    // No loop runs between the move and this check: the pause is immediate and does not wait for
    // the end of the point, as pause() does.
    QCOMPARE(scanner_->state(), scan::State::Paused);
    // A ramp that went on would drive the laser away from the value the operator has just set.
    QVERIFY(!guard_->ramping(1));
    QCOMPARE(scanner_->reason(), "the operator moved laser 1");
    // Taken again from its set-point.
    const std::size_t at = scanner_->pointNumber();
    scanner_->resume(Clock::now());
    run(30s, [this] { return ended(); });
    QCOMPARE(scanner_->state(), scan::State::Done);
    QCOMPARE(heard_.points.size(), std::size_t(3));
    // pointNumber() counts from 1 and the index from 0. The interrupted point stands in its own
    // place, and with three results in all it was recorded once.
    QCOMPARE(heard_.points[at - 1].point.index, int(at - 1));
}

void TestScan::lostLink_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnected: resumed at the point") << true;
    QTest::newRow("not reconnected: aborted") << false;
}

void TestScan::lostLink()
{
    QFETCH(bool, reconnect);
    // Two seconds is the time the scanner waits for the link before it gives up; the abort reason
    // below names it.
    scanner_->setLostAbort(2s);
    QVERIFY(connect());
    QVERIFY(startScan("start=10 stop=14 step=1 settle=100 samples=2 end=zero"));
    run(20s, [this] { return heard_.points.size() == 2; });
    QCOMPARE(heard_.points.size(), std::size_t(2));
    QVERIFY(unit_->controlOk("unplug"));
    run(5s, [this] { return scanner_->state() == scan::State::Paused; });
    QCOMPARE(scanner_->state(), scan::State::Paused);
    QCOMPARE(scanner_->reason(), "link lost");
    const std::size_t interrupted = scanner_->pointNumber();

    if (!reconnect) {
        const auto lost = Clock::now();
        run(10s, [this] { return ended(); });
        QCOMPARE(scanner_->state(), scan::State::Aborted);
        // The clock is started only when the pause has been noticed, a little after the loss, so
        // slightly less than the 2 s is accepted.
        QVERIFY(Clock::now() - lost >= 1500ms);
        QVERIFY(fileLines().last().startsWith(QStringLiteral("# Ended: aborted: the link was lost for 2 s")));
        return;
    }
    // As the reconnect control does: the port again, polling again.
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit_->start());
    session_->reconnect(dir_.filePath("unit").toStdString());
    // The test does not call resume(): the scanner has to go on by itself once the link is back.
    run(5s, [this] { return scanner_->state() == scan::State::Running; });
    QCOMPARE(scanner_->state(), scan::State::Running);
    // The scan's readings depend on polling, and the lamp shows whether it is on; it is switched
    // only when dark.
    if (!screen_->lamp)
        session_->switchPolling();
    run(30s, [this] { return ended(); });
    QCOMPARE(scanner_->state(), scan::State::Done);
    QStringList taken;
    for (const auto &p : heard_.points)
        taken << QString::number(p.point.tenths);
    QCOMPARE(taken, (QStringList{"100", "110", "120", "130", "140"}));
    QCOMPARE(interrupted, std::size_t(3));
    // The interrupted point went to the new link.
    QVERIFY(unit_->logHas("AB010120"));
}

// A point beyond the limit: refused with its reason, nothing sent, no file.
void TestScan::refusedWithNothingSent()
{
    std::string error;
    // Without a connection the scan is refused too, although its points are within the limits.
    QVERIFY(!startScan("start=10 stop=20"));
    QVERIFY(connect());
    const auto parameters = scan::parseWords("start=70 stop=80.5 step=10", scan::Parameters{}, error);
    // The words themselves are valid, since 80.5 lies within 0..100; the limit is checked only by
    // start(), which is called directly here so that its error text can be compared.
    QVERIFY(parameters);
    QVERIFY(!scanner_->start(*parameters, folder_.toStdString(), "unit", Clock::now(), error));
    QCOMPARE(error, "point 80.5 beyond laser 1's limit 80.0");
    // Leaves half a second for a command to reach the unit, so that an empty log means something.
    run(500ms, [] { return false; });
    QVERIFY(received().isEmpty());
    QCOMPARE(scanner_->state(), scan::State::Idle);
    QVERIFY(QDir(folder_).entryList(QDir::Files).isEmpty());
}

// The guiless main sets up a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestScan)
#include "tst_scan.moc"
