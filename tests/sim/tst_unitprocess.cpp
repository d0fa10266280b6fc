// The tamor-unit program end to end: started as a process, talked to over
// its pseudo-terminal (or a device it is given), steered on standard input.

#include "tests/support/SimulatedUnit.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Ends every wait; far beyond what a loaded machine needs.
constexpr int WaitMs = 5000;

// Names the program under test by way of the environment; initTestCase checks it before the other
// tests run.
QString unitBinary()
{
    return qEnvironmentVariable("TAMOR_UNIT");
}

// Opens a terminal the way the program does: raw, no controlling terminal.
int openRaw(const QByteArray &path)
{
    // O_NOCTTY keeps this terminal from becoming the test's own, whose hangup would signal the
    // test. O_CLOEXEC keeps programs started later from inheriting the descriptor and holding the
    // line open after the test has closed it.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    // A terminal in its default mode echoes, which would send the unit's answers back to it as
    // commands. It also holds input back until a line end, and the answers have none.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

// Reads until `count` bytes are in or `ms` have passed.
QByteArray readBytes(int fd, int count, int ms = WaitMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // A hangup or the timeout gives back what has come so far, so callers see a failure as a short
    // result.
    while (got.size() < count && t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        // Time may run out between the loop's check and this line. The floor of 1 keeps the
        // timeout from going negative, which poll takes as waiting without end.
        if (::poll(&p, 1, int(qMax<qint64>(1, ms - t.elapsed()))) <= 0)
            continue;
        char buf[256];
        // With 12 bytes wanted and 5 in, at most 7 are read: what follows stays in the terminal
        // for the next call.
        const ssize_t n = ::read(fd, buf, size_t(qMin<qsizetype>(sizeof buf, count - got.size())));
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Reads until what came in ends with `tail`, or `ms` have passed.
QByteArray readUntil(int fd, const QByteArray &tail, int ms = WaitMs)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // The tail is looked for only at the very end of what came in, so it has to be the last thing
    // sent.
    while (!got.endsWith(tail) && t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, ms - t.elapsed()))) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    return got;
}

// Sends a command and gives back its answer. Answers have no end mark, so their length tells when
// one is complete: "Ready to go!" and "Laser 1 set " with its padding space are both 12 bytes. A
// missing byte costs the whole WaitMs and then fails the caller's comparison.
QByteArray exchange(int fd, const QByteArray &command, int replyBytes = 12)
{
    if (::write(fd, command.constData(), size_t(command.size())) != command.size())
        return "write failed";
    return readBytes(fd, replyBytes);
}

// Whether the other end hangs up within the wait.
bool waitHangup(int fd)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < WaitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        // poll reports these two without being asked. They are checked before reading, so bytes
        // still in the line do not delay the result.
        if (p.revents & (POLLHUP | POLLERR))
            return true;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno == EIO))
            return true;
    }
    return false;
}

using Unit = SimulatedUnit;

// Closes its descriptor at the end of the scope, also when a failed QVERIFY returns from the test
// halfway.
struct Fd
{
    int fd = -1;
    explicit Fd(int f)
        : fd(f)
    { }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    operator int() const { return fd; }
};

// Milliseconds from sending `command` until `replyBytes` bytes are in; the
// least of a few tries, so a busy machine cannot make it look fast.
double fastestReplyMs(int fd, const QByteArray &command, int tries = 5)
{
    double best = 1e9;
    for (int i = 0; i < tries; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray r = exchange(fd, command);
        // One short answer spoils the whole measurement; -1 then fails the callers' lower bounds.
        if (r.size() != 12)
            return -1;
        // Nanoseconds keep the fraction; whole milliseconds would turn 6.25 into 6.
        best = qMin(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// Group 1 is the value with its leading zeros, group 2 the channel's name, and the spaces pad the
// answer. "0095 ILD1   " gives 95 after toInt, and "ILD1".
const QRegularExpression Reading(R"(^(\d{4}) ([A-Z0-9]+) *$)");

} // namespace

// Qt Test calls initTestCase first, then each test, once per row where a function of the same name
// with _data fills a table. A test that plays a unit starts its own, so ending it leaves the other
// tests alone.
class TestUnitProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void session();
    void reconnectFindsACleanLine();
    void skippedCommandsStillAct();
    void logsWithTimestamps_data();
    void logsWithTimestamps();
    void floodsTheLine_data();
    void floodsTheLine();
    void endsDuringAFlood_data();
    void endsDuringAFlood();
    void endsOnSignal_data();
    void endsOnSignal();
    void linkReplacesOnlySymlinks_data();
    void linkReplacesOnlySymlinks();
    void unplugAfterCount();
    void runsWithoutControlChannel();
    void pacingAndDelay();
    void playsOnADevice();
    void refusesBadArguments_data();
    void refusesBadArguments();
};

void TestUnitProcess::initTestCase()
{
    // A failure here ends the run with one message, before the other tests fail one by one.
    QVERIFY2(QFileInfo(unitBinary()).isExecutable(), "TAMOR_UNIT must name the tamor-unit program");
}

void TestUnitProcess::session()
{
    Unit unit({"--seed", "1"});
    QVERIFY(unit.start());
    QVERIFY2(unit.path().startsWith("/dev/pts/"), unit.path());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);

    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));
    // A command is "#" alone or eight characters, without a line end. Here 01 picks the set-point
    // of laser 1 and 1000 is its value.
    QCOMPARE(exchange(fd, "AB011000"), QByteArray("Laser 1 set "));

    // Laser 1 at full drive: its current and light show on their channels.
    auto m = Reading.match(QString::fromLatin1(exchange(fd, "AB070000")));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(2), QString("ILD1"));
    QVERIFY2(m.captured(1).toInt() > 80, qPrintable(m.captured(0)));
    // Laser 2 was not set, so its reading has to stay near zero; a set-point acting on the wrong
    // laser would show here.
    m = Reading.match(QString::fromLatin1(exchange(fd, "AB050000")));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(2), QString("ILD2"));
    QVERIFY2(m.captured(1).toInt() <= 1, qPrintable(m.captured(0)));

    // A fault switched on in mid-session hits the next command only.
    QCOMPARE(unit.control("error"), QByteArray("ok error"));
    // The unit's "ok" is in by now, so the fault is in place before the command goes out. Standard
    // input and the terminal are separate channels with no order between them.
    QCOMPARE(exchange(fd, "AB030000"), QByteArray("ERROR Switch"));
    QVERIFY(Reading.match(QString::fromLatin1(exchange(fd, "AB030000"))).hasMatch());
    QCOMPARE(unit.control("nul on"), QByteArray("ok nul on"));
    // readBytes appends by length, so a NUL is kept as a byte like the others and can be counted.
    QCOMPARE(exchange(fd, "#").count('\0'), 1);
    QCOMPARE(unit.control("nul off"), QByteArray("ok nul off"));

    QCOMPARE(unit.control("burst 20"), QByteArray("ok burst 20"));
    // The burst has to be read in full: a byte left over would come ahead of the next answer.
    QCOMPARE(readBytes(fd, 20).size(), 20);
    QCOMPARE(unit.control("frobnicate"), QByteArray("bad frobnicate: unknown command"));

    // The stop command has no answer: the next answer is that of "#".
    QCOMPARE(exchange(fd, "AB120001#"), QByteArray("Ready to go!"));
    // Three characters that are no command still get an answer, and the self test after them shows
    // that they are not taken as the start of the next command.
    QCOMPARE(exchange(fd, "xyz"), QByteArray("ERROR Switch"));
    QCOMPARE(exchange(fd, "ABff0001"), QByteArray("Self test OK"));

    // Unplug: this side sees the line hang up, the unit ends cleanly.
    QCOMPARE(unit.control("unplug"), QByteArray("ok unplug"));
    QVERIFY(waitHangup(fd));
    QCOMPARE(unit.exitCode(), 0);
}

void TestUnitProcess::reconnectFindsACleanLine()
{
    // The delay leaves the program below time to close the port before its answer is due; the
    // verbose log shows when the unit has noticed each step.
    Unit unit({"--verbose", "--delay", "300"});
    QVERIFY(unit.start());

    // A program asks and leaves before the answer: that answer is not
    // left waiting for the next program, and exclusive use ends with it.
    {
        Fd fd(openRaw(unit.path()));
        QVERIFY(fd >= 0);
        QVERIFY(unit.logNext("port opened"));
        // Exclusive use belongs to the terminal and not to the descriptor, so it can outlast the
        // program that set it for as long as the unit holds the terminal.
        QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
        QCOMPARE(::write(fd, "AB030000", 8), 8);
        // The command has to be with the unit before the closing brace closes the port, or no
        // answer would be due.
        QVERIFY(unit.logNext("<- \"AB030000\""));
    }
    QVERIFY(unit.logNext("port closed"));

    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);
    // Starts at neither 0 nor 1, so a call that stored nothing cannot pass for a cleared flag.
    int exclusive = -1;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0);
    // Anything stale would come ahead of this answer.
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));
}

void TestUnitProcess::skippedCommandsStillAct()
{
    Unit unit({"--verbose", "--no-pacing"});
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);

    // One skipped set-point: it acts, and the next answer is the next command's.
    QCOMPARE(unit.control("skip"), QByteArray("ok skip"));
    QCOMPARE(::write(fd, "AB011000", 8), 8);
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));
    const auto m = Reading.match(QString::fromLatin1(exchange(fd, "AB070000")));
    QVERIFY(m.hasMatch());
    QVERIFY2(m.captured(1).toInt() > 80, qPrintable(m.captured(0)));

    // Skip on: nothing is answered, "#" included, until it is off again.
    QCOMPARE(unit.control("skip on"), QByteArray("ok skip on"));
    // Three commands in one write, 1 + 8 + 1 characters; the log lines show that the unit splits
    // them and takes them in order.
    QCOMPARE(::write(fd, "#AB030000#", 10), 10);
    QVERIFY(unit.logNext("<- \"#\" -> (nothing)"));
    QVERIFY(unit.logNext("<- \"AB030000\" -> (nothing)"));
    QVERIFY(unit.logNext("<- \"#\" -> (nothing)"));
    QCOMPARE(unit.control("skip off"), QByteArray("ok skip off"));
    // A different answer from that of "#": one held back instead of dropped would come first and
    // be told apart.
    QCOMPARE(exchange(fd, "ABff0001"), QByteArray("Self test OK"));
}

void TestUnitProcess::logsWithTimestamps_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("stamped");

    QTest::newRow("verbose") << QStringList{"--verbose"} << false;
    QTest::newRow("verbose, timestamps") << QStringList{"--verbose", "--timestamps"} << true;
    QTest::newRow("timestamps first") << QStringList{"--timestamps", "--verbose"} << true;
}

// The stamp is the wall clock between the command's write and its answer;
// without the option the line is as it always was.
void TestUnitProcess::logsWithTimestamps()
{
    QFETCH(QStringList, args);
    QFETCH(bool, stamped);
    Unit unit(args);
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);

    qint64 before[2]{};
    qint64 after[2]{};
    const QByteArray commands[2] = {"AB010100", "AB030000"};
    for (int i = 0; i < 2; ++i) {
        // The two clock readings enclose the moment the unit handles the command. They are whole
        // milliseconds, so the bounds below are inclusive.
        before[i] = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(exchange(fd, commands[i]).size(), 12);
        after[i] = QDateTime::currentMSecsSinceEpoch();
    }
    QVERIFY(unit.logHas("<- \"AB030000\""));
    // The stamp is an optional group, so one pattern fits both forms and hasCaptured tells them
    // apart. The raw string needs its own delimiter because the pattern itself holds a parenthesis
    // followed by a quote.
    const QRegularExpression line(QStringLiteral(R"re(^tamor-unit: (?:(\d+) )?<- "(AB0\d{5})" -> "(.+)"$)re"),
                                  QRegularExpression::MultilineOption);
    int seen = 0;
    for (auto it = line.globalMatch(QString::fromLatin1(unit.log())); it.hasNext(); ++seen) {
        const auto m = it.next();
        // Has to come before commands[seen], as a third line would index past the array.
        QVERIFY2(seen < 2, qPrintable(m.captured(0)));
        QCOMPARE(m.captured(2).toLatin1(), commands[seen]);
        QCOMPARE(m.hasCaptured(1), stamped);
        if (!stamped)
            continue;
        const qint64 at = m.captured(1).toLongLong();
        QVERIFY2(at >= before[seen] && at <= after[seen],
                 qPrintable(QStringLiteral("%1 not in %2..%3").arg(at).arg(before[seen]).arg(after[seen])));
    }
    // A log without a matching line would skip the loop and the checks in it.
    QCOMPARE(seen, 2);
}

void TestUnitProcess::floodsTheLine_data()
{
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("noise"); // bytes expected

    // 19200 Bd carry 1.92 characters a millisecond.
    QTest::newRow("paced") << true << 200 << 384;
    QTest::newRow("unpaced") << false << 1000 << 1920;
    // At 1.92 a millisecond, 60000 ms would make 115200 bytes; the flood stops at 65536.
    QTest::newRow("unpaced, capped") << false << 60000 << 65536;
}

void TestUnitProcess::floodsTheLine()
{
    QFETCH(bool, paced);
    QFETCH(int, ms);
    QFETCH(int, noise);

    Unit unit(paced ? QStringList{} : QStringList{"--no-pacing"});
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));

    QElapsedTimer t;
    t.start();
    const QByteArray flood = "flood " + QByteArray::number(ms);
    QCOMPARE(unit.control(flood), "ok " + flood);
    // Paced, an answer due while the noise runs is lost in it; one due
    // after it comes after all of it.
    QByteArray got = readBytes(fd, 50);
    QCOMPARE(got.size(), 50);
    QCOMPARE(::write(fd, "#", 1), 1);
    if (paced) {
        // For 384 bytes this asks for 384 - 50 - 19 = 315, leaving out the tolerance of 19, so a
        // slightly short flood does not cost the whole WaitMs. The read after it asks for more
        // than can be left and ends after its 300 ms.
        got += readBytes(fd, noise - 50 - noise / 20);
        got += readBytes(fd, noise, 300); // the rest of the noise, and nothing after it
        QVERIFY2(!got.contains("Ready to go!"), "an answer got through the noise");
        // The first "#" went under in the noise. This one goes out on a quiet line, and its answer
        // is the end that readUntil waits for.
        QCOMPARE(::write(fd, "#", 1), 1);
    }
    got += readUntil(fd, "Ready to go!");
    const qint64 elapsed = t.elapsed();
    QVERIFY2(got.endsWith("Ready to go!"), qPrintable(QString("%1 bytes").arg(got.size())));
    const qsizetype junk = got.size() - 12;
    // One part in twenty either way: 19 bytes of 384, 96 of 1920, 3276 of 65536.
    QVERIFY2(qAbs(junk - noise) <= noise / 20, qPrintable(QString("%1 bytes of noise").arg(junk)));
    QVERIFY2(readBytes(fd, 1, 200).isEmpty(), "the noise went on");

    // Unpaced noise has to run well ahead of the line's speed: what would take 1000 ms on the line
    // has to be in within 500.
    if (paced)
        QVERIFY2(elapsed >= ms, qPrintable(QString("%1 ms").arg(elapsed)));
    else
        QVERIFY2(elapsed < ms / 2, qPrintable(QString("%1 ms").arg(elapsed)));
}

void TestUnitProcess::endsDuringAFlood_data()
{
    QTest::addColumn<QByteArray>("ending"); // a control command, or SIGTERM
    QTest::addColumn<bool>("reading"); // false: nobody reads, the line fills up

    QTest::newRow("quit") << QByteArray("quit") << true;
    QTest::newRow("unplug") << QByteArray("unplug") << true;
    QTest::newRow("SIGTERM") << QByteArray("SIGTERM") << true;
    QTest::newRow("quit, line full") << QByteArray("quit") << false;
    QTest::newRow("SIGTERM, line full") << QByteArray("SIGTERM") << false;
}

void TestUnitProcess::endsDuringAFlood()
{
    QFETCH(QByteArray, ending);
    QFETCH(bool, reading);

    // Where nobody reads, the noise goes out unpaced, so that the terminal fills up quickly.
    Unit unit(reading ? QStringList{} : QStringList{"--no-pacing"});
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);
    QCOMPARE(unit.control("flood 60000"), QByteArray("ok flood 60000"));
    if (reading) {
        QCOMPARE(readBytes(fd, 100).size(), 100);
    } else {
        // More than the terminal holds.
        QCOMPARE(unit.control("flood 60000"), QByteArray("ok flood 60000"));
    }

    if (ending == "SIGTERM")
        QCOMPARE(::kill(pid_t(unit.process().processId()), SIGTERM), 0);
    else
        QCOMPARE(unit.control(ending), "ok " + ending);
    // With the line full, a unit stuck in a write would not get as far as a clean exit.
    QCOMPARE(unit.exitCode(), 0);
    if (ending == "unplug")
        QVERIFY(waitHangup(fd));
}

void TestUnitProcess::endsOnSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestUnitProcess::endsOnSignal()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");

    Unit unit({"--link", link});
    QVERIFY(unit.start());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromLatin1(unit.path()));
    Fd fd(openRaw(QFile::encodeName(link)));
    QVERIFY(fd >= 0);
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));

    QCOMPARE(::kill(pid_t(unit.process().processId()), signal), 0);
    QCOMPARE(unit.exitCode(), 0);
    QVERIFY(waitHangup(fd));
    // exists() follows links and is false for one whose terminal is gone, so a link left behind
    // shows only in isSymLink().
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestUnitProcess::linkReplacesOnlySymlinks_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("starts");

    QTest::newRow("nothing") << "" << true;
    QTest::newRow("old symlink") << "symlink" << true;
    QTest::newRow("regular file") << "file" << false;
    QTest::newRow("directory") << "dir" << false;
}

void TestUnitProcess::linkReplacesOnlySymlinks()
{
    QFETCH(QString, existing);
    QFETCH(bool, starts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    // The target does not exist, as with a link whose unit is gone.
    if (existing == "symlink")
        QVERIFY(QFile::link("/dev/pts/no-such-terminal", link));
    if (existing == "file") {
        QFile f(link);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    if (existing == "dir")
        QVERIFY(QDir(dir.path()).mkdir("unit"));

    Unit unit({"--link", link});
    // A unit that starts takes its link away again when it quits. One that refuses has to end with
    // an error and leave the file or directory as it was.
    if (starts) {
        QVERIFY(unit.start());
        QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromLatin1(unit.path()));
        QCOMPARE(unit.control("quit"), QByteArray("ok quit"));
        QCOMPARE(unit.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    } else {
        QVERIFY(!unit.start());
        QVERIFY(unit.exitCode() > 0);
        QVERIFY(unit.process().readAllStandardError().contains("not a symlink"));
        if (existing == "file") {
            QFile f(link);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("keep me"));
        } else {
            QVERIFY(QFileInfo(link).isDir());
        }
    }
    // Nothing is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System),
             QStringList(existing == "file" || existing == "dir" ? QStringList{"unit"} : QStringList{}));
}

void TestUnitProcess::unplugAfterCount()
{
    Unit unit({"--unplug-after", "2", "--no-pacing"});
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));
    // "#" counts as a command too, so this is the second; its answer still has to arrive in full
    // before the line hangs up.
    QVERIFY(Reading.match(QString::fromLatin1(exchange(fd, "AB080000"))).hasMatch());
    QVERIFY(waitHangup(fd));
    QCOMPARE(unit.exitCode(), 0);
}

void TestUnitProcess::runsWithoutControlChannel()
{
    // Started in the background with nothing on standard input, it still
    // plays the unit.
    Unit unit({});
    // Has to be set before the start. The null device gives end of file at once, which the unit
    // must not take as an order to quit.
    unit.process().setStandardInputFile(QProcess::nullDevice());
    QVERIFY(unit.start());
    Fd fd(openRaw(unit.path()));
    QVERIFY(fd >= 0);
    QCOMPARE(exchange(fd, "#"), QByteArray("Ready to go!"));
    QCOMPARE(exchange(fd, "AB020500"), QByteArray("Laser 2 set "));
    QCOMPARE(::kill(pid_t(unit.process().processId()), SIGTERM), 0);
    QCOMPARE(unit.exitCode(), 0);
}

void TestUnitProcess::pacingAndDelay()
{
    // Twelve characters at 19200 Bd take 6.25 ms on the line.
    Unit paced({});
    QVERIFY(paced.start());
    Fd pfd(openRaw(paced.path()));
    QVERIFY(pfd >= 0);
    const double pacedMs = fastestReplyMs(pfd, "#");
    QVERIFY2(pacedMs >= 5.5, qPrintable(QString::number(pacedMs)));

    Unit fast({"--no-pacing"});
    QVERIFY(fast.start());
    Fd ffd(openRaw(fast.path()));
    QVERIFY(ffd >= 0);
    // More tries give a busy machine more chances of one undisturbed answer. The limit of 4.0 lies
    // below the paced 5.5, so no result passes both checks.
    const double fastMs = fastestReplyMs(ffd, "#", 10);
    QVERIFY2(fastMs >= 0 && fastMs < 4.0, qPrintable(QString::number(fastMs)));

    // Pacing and the answer delay also switch at run time.
    QCOMPARE(fast.control("pacing on"), QByteArray("ok pacing on"));
    QVERIFY(fastestReplyMs(ffd, "#", 2) >= 5.5);
    QCOMPARE(fast.control("delay 250"), QByteArray("ok delay 250"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(exchange(ffd, "#"), QByteArray("Ready to go!"));
    // A lower bound only, since load on the machine can just lengthen the time.
    QVERIFY2(t.elapsed() >= 250, qPrintable(QString::number(t.elapsed())));
}

void TestUnitProcess::playsOnADevice()
{
    // The test holds the far end of a terminal and hands the unit the near one.
    Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    QVERIFY(master >= 0);
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    // ptsname returns a buffer that a later call may overwrite; the QByteArray keeps a copy.
    const QByteArray device = ptsname(master);
    {
        // Cooked mode, to see that the unit sets the line up itself.
        Fd s(::open(device.constData(), O_RDWR | O_NOCTTY));
        termios t{};
        QCOMPARE(tcgetattr(s, &t), 0);
        QVERIFY(t.c_lflag & ICANON);
    }

    Unit unit({"--device", QString::fromLatin1(device), "--no-pacing"});
    QVERIFY(unit.start());
    QCOMPARE(unit.path(), device);
    // The test now writes to the master side and the unit sits on the slave side, the reverse of
    // the other tests.
    QCOMPARE(exchange(master, "#"), QByteArray("Ready to go!"));
    QCOMPARE(exchange(master, "AB010370"), QByteArray("Laser 1 set "));

    // The settings belong to the terminal, so a second descriptor sees those the unit made. It is
    // opened while the unit still runs.
    Fd s(::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    termios t{};
    QCOMPARE(tcgetattr(s, &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B19200));
    // Eight data bits; PARENB, CSTOPB and CRTSCTS have to be clear, for no parity, one stop bit
    // and no hardware flow control.
    QCOMPARE(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
    QVERIFY(!(t.c_lflag & (ICANON | ECHO | ISIG)));
    // IXON would take the bytes 0x11 and 0x13 out as flow control, and ICRNL would turn a CR
    // coming in into a NL.
    QVERIFY(!(t.c_iflag & (IXON | ICRNL)));

    QCOMPARE(unit.control("quit"), QByteArray("ok quit"));
    QCOMPARE(unit.exitCode(), 0);
}

void TestUnitProcess::refusesBadArguments_data()
{
    QTest::addColumn<QStringList>("args");
    // 0 for help, 2 for arguments that cannot be used, 1 for a device that cannot be played on.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("says");

    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: tamor-unit");
    QTest::newRow("help names the timestamps")
        << QStringList{"--help"} << 0 << QByteArray("--timestamps      with --verbose");
    QTest::newRow("unknown") << QStringList{"--turbo"} << 2 << QByteArray("unknown option --turbo");
    QTest::newRow("delay text") << QStringList{"--delay", "soon"} << 2 << QByteArray("--delay needs a number");
    QTest::newRow("delay missing") << QStringList{"--delay"} << 2 << QByteArray("--delay needs a number");
    QTest::newRow("garbage too big") << QStringList{"--garbage", "5000"} << 2 << QByteArray("--garbage needs");
    QTest::newRow("unplug after 0") << QStringList{"--unplug-after", "0"} << 2 << QByteArray("--unplug-after needs");
    QTest::newRow("link and device") << QStringList{"--link", "/tmp/x", "--device", "/dev/null"} << 2
                                     << QByteArray("not with --device");
    QTest::newRow("no such device") << QStringList{"--device", "/nonexistent/tty"} << 1 << QByteArray("No such file");
    // The null device exists and can be opened, so this refusal has to come from asking whether it
    // is a terminal.
    QTest::newRow("not a terminal") << QStringList{"--device", "/dev/null"} << 1 << QByteArray("not a terminal");
}

void TestUnitProcess::refusesBadArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, says);

    QProcess p;
    p.start(unitBinary(), args);
    QVERIFY(p.waitForFinished(WaitMs));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    // Both streams are joined, so a row need not say on which one its text appears.
    const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY2(out.contains(says), out.constData());
}

// Makes a main with a QCoreApplication, enough for QProcess and without need of a display. The moc
// file is included below because the Q_OBJECT class stands in a source file.
QTEST_GUILESS_MAIN(TestUnitProcess)
#include "tst_unitprocess.moc"
