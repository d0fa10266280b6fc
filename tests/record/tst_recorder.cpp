// Recording to CSV: a Recorder fed the session's events, and its file read
// back while it records and after: the comments and header, rows with the
// latest values and set-points, seconds on the steady clock, the decimal
// point under a German locale, files that cannot be made, paths that are no
// regular file (a FIFO, a device), and a file that stops growing
// (RLIMIT_FSIZE) in the middle of a row.

#include "base/ScopeExit.h"
#include "record/Recorder.h"
#include "tests/support/FifoRescue.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <locale>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

using Steady = std::chrono::steady_clock;

// 12:30:00 local under the test's fixed zone, UTC+01:30.
const control::WallTime WallBase = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + 11h;
const QString Header = "time,seconds,channel,PDL,PDH,ILD2,PLD2,ILD1,PLD1,laser1,laser2";

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

QByteArray contents(const std::string &path)
{
    QFile file(text(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A recorder with its file in a folder of its own, fed readings at steady
// times counted from just after its start.
struct Recording
{
    Recording()
    {
        path = dir.filePath("run.csv").toStdString();
        recorder.onFailure = [this](const std::string &message) { failures.push_back(message); };
    }

    bool start(RecordingInfo info = {"Tamor", "3.10", "/dev/ttyUSB0"})
    {
        std::string error;
        before = Steady::now();
        const bool ok = recorder.start(path, info, error);
        began = Steady::now();
        return ok;
    }

    void read(std::size_t channel, double value, std::chrono::milliseconds after)
    {
        read(channel, value, after, WallBase + after);
    }

    void read(std::size_t channel, double value, std::chrono::milliseconds after, control::WallTime wall)
    {
        const std::string command(Channels[channel].readCommand);
        control::Reading r;
        r.channel = channel;
        r.command = command;
        r.reply = "1234 ok     ";
        r.value = value;
        r.received = began + after;
        r.receivedWall = wall;
        recorder.reading(r);
    }

    void setPoint(int laser, int position)
    {
        recorder.setPointSent({laser, position, position * 10, Steady::now(), std::chrono::system_clock::now()});
    }

    // The file's lines; every line must be complete.
    QStringList lines() const { return linesOf(path); }
    static QStringList linesOf(const std::string &file)
    {
        const QString all = QString::fromUtf8(contents(file));
        if (!all.isEmpty() && !all.endsWith("\r\n"))
            return {"(incomplete last line)", all.section("\r\n", -1)};
        QStringList result = all.split("\r\n");
        result.removeLast();
        return result;
    }

    // The rows after the header row, each split into its fields.
    QList<QStringList> rows() const { return rowsOf(path); }
    static QList<QStringList> rowsOf(const std::string &file)
    {
        QList<QStringList> result;
        bool body = false;
        for (const QString &line : linesOf(file)) {
            if (body)
                result.append(line.split(','));
            body = body || line == Header;
        }
        return result;
    }

    // Seconds a reading fed after this long may show: its start lies
    // between before and began.
    bool secondsFit(const QString &field, std::chrono::milliseconds after) const
    {
        const double seconds = field.toDouble();
        const double slack = std::chrono::duration<double>(began - before).count();
        const double expected = std::chrono::duration<double>(after).count();
        return QRegularExpression("^\\d+\\.\\d{3}$").match(field).hasMatch() && seconds >= expected - 0.001
               && seconds <= expected + slack + 0.001;
    }

    QTemporaryDir dir;
    std::string path;
    Recorder recorder;
    Steady::time_point before;
    Steady::time_point began;
    std::vector<std::string> failures;
};

} // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void headerAndComments();
    void rowsCarryLatestValuesAndSetPoints();
    void decimalsOfEachChannel_data();
    void decimalsOfEachChannel();
    void secondsFollowTheSteadyClock();
    void pointUnderGermanLocale();
    void newRecordingStartsAfresh();
    void startFails_data();
    void startFails();
    void refusesAllButFiles_data();
    void refusesAllButFiles();
    void fileStopsGrowing();
};

void TestRecorder::initTestCase()
{
    // A zone with a half-hour offset and no daylight saving: the offset's
    // minutes show, and the expected times do not depend on the machine.
    qputenv("TZ", "XST-01:30");
    tzset();
}

void TestRecorder::headerAndComments()
{
    Recording r;
    QVERIFY(r.start({"Tamor", "3.10", "/dev/ttyUSB0\r\nevil"}));
    const QDateTime startedAround = QDateTime::currentDateTimeUtc();
    QVERIFY(r.recorder.recording());
    QCOMPARE(r.recorder.path(), r.path);

    r.recorder.comment("Link lost\r\nreconnecting");
    r.read(0, 1, 100ms);
    r.recorder.comment("Reconnected");
    r.recorder.stop();
    r.recorder.stop();
    QVERIFY(!r.recorder.recording());
    // Not recording: no more lines.
    r.recorder.comment("after the stop");
    r.read(0, 2, 200ms);

    const QStringList lines = r.lines();
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], "# Tamor 3.10");
    QCOMPARE(lines[1], "# Port: /dev/ttyUSB0  evil");
    const auto started =
        QRegularExpression("^# Started: (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+01:30)$").match(lines[2]);
    QVERIFY2(started.hasMatch(), qPrintable(lines[2]));
    const QDateTime startTime = QDateTime::fromString(started.captured(1), Qt::ISODate);
    QVERIFY(startTime.isValid());
    QVERIFY(qAbs(startTime.secsTo(startedAround)) <= 60);
    QCOMPARE(lines[3], "# time: local time of the reply; seconds: since the start");
    QCOMPARE(lines[4],
             "# Channels as their displays are captioned: PDL \"Fotodioda LD1 [uW]\", PDH \"Fotodioda H [uW]\", "
             "ILD2 \"Fotodioda L [uW]\", PLD2 \"Fotodioda LD2\", ILD1 \"Proud LD2 [mA]\", PLD1 \"Proud LD1 [mA]\"");
    QCOMPARE(lines[5], "# laser1, laser2: slider positions 0..100 last sent to the unit");
    QCOMPARE(lines[6], Header);
    QCOMPARE(lines[7], "# Link lost  reconnecting");
    QVERIFY(lines[8].startsWith("2026-12-22T12:30:00.100+01:30,"));
    QCOMPARE(lines[9], "# Reconnected");
    QCOMPARE(r.recorder.rows(), 1u);
    QVERIFY(r.failures.empty());
}

void TestRecorder::rowsCarryLatestValuesAndSetPoints()
{
    Recording r;
    // Known before the start: still the unit's set-point.
    r.setPoint(2, 37);
    QVERIFY(r.start());

    struct Step
    {
        std::size_t channel;
        double value;
        std::chrono::milliseconds after;
        QString expected; // the row without its seconds
    };
    const std::vector<Step> steps{
        {1, 10.5, 250ms, "2026-12-22T12:30:00.250+01:30,PDH,,10.50,,,,,,37"},
        {0, 1.25, 500ms, "2026-12-22T12:30:00.500+01:30,PDL,1.250,10.50,,,,,,37"},
        {5, 4095, 750ms, "2026-12-22T12:30:00.750+01:30,PLD1,1.250,10.50,,,,4095.000,0,37"},
        {2, 0, 1000ms, "2026-12-22T12:30:01.000+01:30,ILD2,1.250,10.50,0.00,,,4095.000,0,100"},
        {3, 3.5, 1250ms, "2026-12-22T12:30:01.250+01:30,PLD2,1.250,10.50,0.00,3.5,,4095.000,0,100"},
        {4, 20, 1500ms, "2026-12-22T12:30:01.500+01:30,ILD1,1.250,10.50,0.00,3.5,20.0,4095.000,0,100"},
        {1, 0.4, 1750ms, "2026-12-22T12:30:01.750+01:30,PDH,1.250,0.40,0.00,3.5,20.0,4095.000,0,100"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i == 2)
            r.setPoint(1, 0);
        if (i == 3) {
            r.setPoint(2, 99);
            r.setPoint(2, 100);
            r.setPoint(3, 50); // no such laser
        }
        const Step &step = steps[i];
        r.read(step.channel, step.value, step.after);

        // On disk as soon as the call returns, the recording still running.
        const QList<QStringList> rows = r.rows();
        QCOMPARE(rows.size(), qsizetype(i + 1));
        QStringList fields = rows.last();
        QCOMPARE(fields.size(), 11);
        QVERIFY2(r.secondsFit(fields[1], step.after), qPrintable(fields[1]));
        fields.removeAt(1);
        QCOMPARE(fields.join(','), step.expected);
        QCOMPARE(r.recorder.rows(), std::uint64_t(i + 1));
    }
    // A set-point alone writes no row.
    r.setPoint(1, 5);
    QCOMPARE(r.rows().size(), qsizetype(steps.size()));
    // A channel outside the table writes none either.
    control::Reading odd;
    odd.channel = Channels.size();
    r.recorder.reading(odd);
    QCOMPARE(r.rows().size(), qsizetype(steps.size()));
}

void TestRecorder::decimalsOfEachChannel_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");

    // clang-format off
    QTest::newRow("PDL 3") << 0 << 708.68 << "708.680";
    QTest::newRow("PDL zero") << 0 << 0.0 << "0.000";
    QTest::newRow("PDH 2") << 1 << 1.23456 << "1.23";
    QTest::newRow("PDH top") << 1 << DisplayMaximum << "4095.00";
    QTest::newRow("ILD2 rounds up") << 2 << 99.999 << "100.00";
    QTest::newRow("PLD2 1") << 3 << 3.04 << "3.0";
    QTest::newRow("ILD1 carries") << 4 << 2047.96 << "2048.0";
    QTest::newRow("PLD1 tiny") << 5 << 0.0004 << "0.000";
    QTest::newRow("PLD1 3") << 5 << 12.3456 << "12.346";
    // clang-format on
}

void TestRecorder::decimalsOfEachChannel()
{
    QFETCH(int, channel);
    QFETCH(double, value);
    QFETCH(QString, shown);

    Recording r;
    QVERIFY(r.start());
    r.read(std::size_t(channel), value, 10ms);
    const QList<QStringList> rows = r.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][2], text(std::string(Channels[std::size_t(channel)].name)));
    QCOMPARE(rows[0][3 + channel], shown);
}

void TestRecorder::secondsFollowTheSteadyClock()
{
    Recording r;
    QVERIFY(r.start());
    // The wall clock is set back an hour between the second and the third
    // reading, and back a little more after.
    const std::vector<std::pair<std::chrono::milliseconds, control::WallTime>> feed{
        {1000ms, WallBase + 1000ms},      {2000ms, WallBase + 2000ms},        {3000ms, WallBase + 3000ms - 1h},
        {4000ms, WallBase + 2500ms - 1h}, {65000ms, WallBase + 64000ms - 1h},
    };
    for (const auto &[after, wall] : feed)
        r.read(0, 1, after, wall);

    const QList<QStringList> rows = r.rows();
    QCOMPARE(rows.size(), qsizetype(feed.size()));
    QCOMPARE(rows[2][0], "2026-12-22T11:30:03.000+01:30");
    QCOMPARE(rows[3][0], "2026-12-22T11:30:02.500+01:30");
    QCOMPARE(rows[4][0], "2026-12-22T11:31:04.000+01:30");
    double last = -1;
    for (std::size_t i = 0; i < feed.size(); ++i) {
        QVERIFY2(r.secondsFit(rows[qsizetype(i)][1], feed[i].first), qPrintable(rows[qsizetype(i)][1]));
        const double seconds = rows[qsizetype(i)][1].toDouble();
        QVERIFY(seconds > last);
        last = seconds;
    }
}

void TestRecorder::pointUnderGermanLocale()
{
    const std::string cBefore = std::setlocale(LC_ALL, nullptr);
    const std::locale cppBefore;
    ScopeExit restore([&] {
        std::setlocale(LC_ALL, cBefore.c_str());
        std::locale::global(cppBefore);
    });

    // The C locale as a German machine has it: installed, or made here from
    // the system's locale sources.
    QTemporaryDir made;
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        const QString folder = made.filePath("de_DE.UTF-8");
        if (QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", folder}) <= 1) {
            qputenv("LOCPATH", made.path().toLocal8Bit());
            std::setlocale(LC_ALL, "de_DE.UTF-8");
            qunsetenv("LOCPATH");
        }
    }
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    if (std::strcmp(printed, "1,5") != 0)
        qInfo("no German C locale here; only the C++ global locale uses ','");

    struct Comma : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    std::locale::global(std::locale(std::locale(), new Comma));

    Recording r;
    QVERIFY(r.start());
    r.setPoint(1, 42);
    r.read(0, 1234.5678, 1500ms);
    r.read(4, 2047.25, 2500ms);
    const QList<QStringList> rows = r.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[1].size(), 11);
    QCOMPARE(rows[1][3], "1234.568");
    QCOMPARE(rows[1][7], "2047.2");
    QCOMPARE(rows[1][9], "42");
    QVERIFY2(r.secondsFit(rows[1][1], 2500ms), qPrintable(rows[1][1]));
}

void TestRecorder::newRecordingStartsAfresh()
{
    Recording r;
    QVERIFY(r.start());
    r.setPoint(1, 60);
    r.read(0, 1, 100ms);
    r.read(1, 2, 200ms);
    const std::string first = r.path;

    // A second file: the first is complete and closed, values are read
    // anew, the set-point is still the unit's.
    r.path = r.dir.filePath("second.csv").toStdString();
    QVERIFY(r.start());
    QCOMPARE(r.recorder.path(), r.path);
    QCOMPARE(r.recorder.rows(), 0u);
    r.read(2, 3, 300ms);
    QCOMPARE(r.rows().size(), 1);
    QStringList fields = r.rows()[0];
    QVERIFY2(r.secondsFit(fields[1], 300ms), qPrintable(fields[1]));
    fields.removeAt(1);
    QCOMPARE(fields.join(','), "2026-12-22T12:30:00.300+01:30,ILD2,,,3.00,,,,60,");

    QCOMPARE(Recording::rowsOf(first).size(), 2);

    // The same file again: emptied, a header and nothing else.
    QVERIFY(r.start());
    QCOMPARE(r.rows().size(), 0);
    QCOMPARE(r.lines().size(), 7);
    QVERIFY(r.failures.empty());
}

void TestRecorder::startFails_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("err");

    QTest::newRow("folder missing") << "missing/run.csv" << ENOENT;
    QTest::newRow("a folder") << "." << EISDIR;
    QTest::newRow("below a file") << "running.csv/run.csv" << ENOTDIR;
}

void TestRecorder::startFails()
{
    QFETCH(QString, where);
    QFETCH(int, err);

    Recording r;
    r.path = r.dir.filePath("running.csv").toStdString();
    QVERIFY(r.start());
    r.read(0, 1, 100ms);

    const std::string path = r.dir.filePath(where).toStdString();
    std::string error;
    QVERIFY(!r.recorder.start(path, {"Tamor", "3.10", "/dev/ttyUSB0"}, error));
    QCOMPARE(text(error), text(path + ": " + std::strerror(err)));
    QVERIFY(r.failures.empty());

    // The recording that ran goes on.
    QVERIFY(r.recorder.recording());
    QCOMPARE(r.recorder.path(), r.path);
    r.read(0, 2, 200ms);
    QCOMPARE(r.rows().size(), 2);
}

void TestRecorder::refusesAllButFiles_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO without a reader") << "fifo"
                                           << "not a regular file: a FIFO";
    QTest::newRow("FIFO with a reader") << "fifo read"
                                        << "not a regular file: a FIFO";
    QTest::newRow("device") << "/dev/null"
                            << "not a regular file: a device";
}

// Refused at once with the reason, the running recording going on; a reader
// of the FIFO gets nothing.
void TestRecorder::refusesAllButFiles()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);

    Recording r;
    r.path = r.dir.filePath("running.csv").toStdString();
    QVERIFY(r.start());
    r.read(0, 1, 100ms);

    std::string path = what.toStdString();
    int reader = -1;
    const auto closeReader = ScopeExit([&] {
        if (reader >= 0)
            ::close(reader);
    });
    if (what.startsWith("fifo")) {
        path = r.dir.filePath("fifo").toStdString();
        QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        if (what == "fifo read")
            QVERIFY((reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    }
    std::string error;
    bool started;
    qint64 tookMs;
    bool rescued;
    {
        const FifoRescue rescue(path, 3000);
        QElapsedTimer took;
        took.start();
        started = r.recorder.start(path, {"Tamor", "3.10", "/dev/ttyUSB0"}, error);
        tookMs = took.elapsed();
        rescued = rescue.rescued();
    }
    QVERIFY2(!rescued, "the start waited on the FIFO");
    QVERIFY2(tookMs < 2000, qPrintable(QString::number(tookMs)));
    QVERIFY(!started);
    QCOMPARE(text(error), text(path) + ": " + reason);
    QVERIFY(r.failures.empty());
    if (reader >= 0) {
        char byte;
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
    }

    QVERIFY(r.recorder.recording());
    QCOMPARE(r.recorder.path(), r.path);
    r.read(0, 2, 200ms);
    QCOMPARE(r.rows().size(), 2);
}

void TestRecorder::fileStopsGrowing()
{
    Recording r;
    QVERIFY(r.start());
    r.read(0, 1.5, 100ms);
    r.read(0, 1.5, 200ms);
    const qint64 twoRows = contents(r.path).size();
    const qint64 row = contents(r.path).split('\n').at(8).size() + 1;

    // Room for one more row and half of the next; past it write(2) fails
    // with EFBIG, after a short write of the part that fits.
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct sigaction ignore
    {
    };
    struct sigaction previous
    {
    };
    ignore.sa_handler = SIG_IGN;
    QCOMPARE(sigaction(SIGXFSZ, &ignore, &previous), 0);
    {
        rlimit small = limit;
        small.rlim_cur = rlim_t(twoRows + row + row / 2);
        ScopeExit restore([&] {
            setrlimit(RLIMIT_FSIZE, &limit);
            sigaction(SIGXFSZ, &previous, nullptr);
        });
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int i = 3; i <= 6; ++i)
            r.read(0, 1.5, i * 100ms);
        r.recorder.comment("after the failure");
    }

    QCOMPARE(r.failures.size(), 1u);
    QCOMPARE(text(r.failures[0]), text("Recording to " + r.path + " stopped: " + std::strerror(EFBIG)));
    QVERIFY(!r.recorder.recording());
    QCOMPARE(r.recorder.rows(), 3u);

    // Only whole rows: the part of the fourth that fit is gone.
    const QList<QStringList> rows = r.rows();
    QVERIFY2(!r.lines().isEmpty() && r.lines()[0] != "(incomplete last line)", qPrintable(r.lines().join('|')));
    QCOMPARE(rows.size(), 3);
    for (const QStringList &fields : rows)
        QCOMPARE(fields.size(), 11);
    QCOMPARE(contents(r.path).size(), twoRows + row);

    // With room again, nothing more is written.
    r.read(0, 1.5, 700ms);
    r.recorder.comment("later");
    r.recorder.stop();
    QCOMPARE(contents(r.path).size(), twoRows + row);
    QCOMPARE(r.failures.size(), 1u);
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_recorder.moc"
