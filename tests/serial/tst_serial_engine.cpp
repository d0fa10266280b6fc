// The serial engine over pseudo-terminal pairs: opening and its result
// codes, line settings, exclusive use, link events and paced reading, and
// the acceptance rules of sendBytes.

#include "serial/ModemStatus.h"
#include "serial/SerialEngine.h"
#include "serial/posix/Comm.h"
#include "tests/support/LinkFixtures.h"

#include <QtTest>

#include <chrono>
#include <thread>

#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

using namespace fixtures;

// Runs the serial engine on the slave side of a pseudo-terminal while the test plays the device on
// the master side. A typical test attaches a Recorder before opening, waits for LINK_OPENED,
// exchanges bytes, closes, and then compares the recorded codes and bytes. The recorder's waits
// keep the test in step with the engine's worker thread, which reports each event through a
// callback. Tests that turn autoRelease off must call rxRelease themselves, because the next byte
// is not delivered before that. modemStatusStep needs no port and checks a plain function.
class EngineTest : public QObject
{
    Q_OBJECT

private slots:
    void openResults_data();
    void openResults();
    void missingEventsGive32();
    void threadThatCannotStartGives32();
    void lineSettings_data();
    void lineSettings();
    void everyByteValuePassesUnchanged();
    void exclusiveUse();
    void bytesQueuedBeforeOpenAreDiscarded();

    void eventOrderAndPacedReading();
    void silenceBeforeBytes();
    void quietAfterTheLastByte();
    void sendAcceptance_data();
    void sendAcceptance();
    void secondBlockBeforeSentIsDropped();

    void modemStatusStep_data();
    void modemStatusStep();
};

void EngineTest::openResults_data()
{
    // Either a keyword that openResults turns into a real object, or, when no keyword matches, the
    // literal name to open. "COM256", the empty name and "/dev/null" therefore reach openPort
    // unchanged.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<bool>("modemEvents");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error"); // openError(): why it failed

    // clang-format off
    QTest::newRow("pty") << "pty" << 19200 << 8 << false << 0 << 0;
    // Refused before any system call could fail, so the error stays 0 although the result is not.
    QTest::newRow("null name") << "null" << 19200 << 8 << false << 16 << 0;
    QTest::newRow("missing port") << "missing" << 19200 << 8 << false << 8 << ENOENT;
    QTest::newRow("COM port that is not there") << "COM256" << 19200 << 8 << false << 8 << ENOENT;
    QTest::newRow("empty name: /dev/ is a directory") << "" << 19200 << 8 << false << 8 << EISDIR;
    QTest::newRow("directory") << "dir" << 19200 << 8 << false << 8 << EISDIR;
    // From here the open itself succeeds and the terminal settings are what fails, hence 4 with
    // ENOTTY instead of 8.
    QTest::newRow("FIFO is no terminal") << "fifo" << 19200 << 8 << false << 4 << ENOTTY;
    QTest::newRow("regular file is no terminal") << "file" << 19200 << 8 << false << 4 << ENOTTY;
    QTest::newRow("/dev/null is no terminal") << "/dev/null" << 19200 << 8 << false << 4 << ENOTTY;
    QTest::newRow("no permission") << "locked" << 19200 << 8 << false << 8 << EACCES;
    QTest::newRow("held by another program") << "held" << 19200 << 8 << false << 8 << EBUSY;
    // A pseudo-terminal has no modem lines to watch. The result 1 still counts as a failed open:
    // openResults expects no worker and no event for it.
    QTest::newRow("modem events on a pty") << "pty" << 19200 << 8 << true << 1 << ENOTTY;
    QTest::newRow("unsupported baud rate") << "pty" << 12345 << 8 << false << 4 << EINVAL;
    QTest::newRow("nine data bits") << "pty" << 19200 << 9 << false << 4 << EINVAL;
    // Alone, the modem events would give 1 and the baud rate 4. The expected 4 shows that the
    // codes are neither added up nor decided by the first failure.
    QTest::newRow("modem events and bad baud: last failure decides") << "pty" << 12345 << 8 << true << 4 << EINVAL;
    // clang-format on
}

void EngineTest::openResults()
{
    QFETCH(QString, kind);
    QFETCH(int, baud);
    QFETCH(int, byteSize);
    QFETCH(bool, modemEvents);
    QFETCH(int, result);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY(pty.ok());
    QByteArray path;
    // Declared outside the branches so that in the "held" case it keeps the port until the checks
    // are done.
    SerialEngine holder;
    if (kind == "pty")
        path = pty.slave();
    else if (kind == "held") {
        path = pty.slave();
        QCOMPARE(holder.openPort(path.constData(), 19200, 0, 8, false), 0);
    } else if (kind == "locked") {
        // Permission bits do not stop root, so EACCES could not be provoked.
        if (::geteuid() == 0)
            QSKIP("root opens any file");
        path = dir.filePath("locked").toLocal8Bit();
        QFile f(QString::fromLocal8Bit(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Read permission alone is not enough, because a port has to be opened for reading and
        // writing.
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner));
    } else if (kind == "missing")
        path = dir.filePath("no-such-port").toLocal8Bit();
    else if (kind == "dir")
        path = dir.path().toLocal8Bit();
    else if (kind == "fifo") {
        path = dir.filePath("fifo").toLocal8Bit();
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (kind == "file") {
        path = dir.filePath("file").toLocal8Bit();
        QFile f(QString::fromLocal8Bit(path));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The QFile closes at the end of this branch, so it does not show up in the openCount
        // check below.
        f.write("not a terminal");
    } else if (kind != "null")
        path = kind.toLocal8Bit();

    SerialEngine engine;
    Recorder recorder(engine);
    // Taken after the holder has opened its port, so that the holder's worker is part of the
    // baseline in the "held" case.
    const int threadsBefore = threadCount();
    const auto start = Clock::now();
    const std::int32_t got =
        engine.openPort(kind == "null" ? nullptr : path.constData(), baud, 0, std::uint8_t(byteSize), modemEvents);
    QCOMPARE(got, result);
    QCOMPARE(engine.openError(), error);
    QVERIFY2(msSince(start) < 1000, "openPort must return at once");

    if (result == 0) {
        QVERIFY(recorder.waitFor(LINK_OPENED));
        engine.closePort();
        // Compared without another wait: LINK_CLOSED must already have been delivered when
        // closePort returns.
        QCOMPARE(recorder.codes(), (std::vector<std::int32_t>{LINK_OPENED, LINK_CLOSED}));
    } else {
        // No worker, no event, nothing left open.
        QCOMPARE(threadCount(), threadsBefore);
        QVERIFY(recorder.codes().empty());
    }
    holder.closePort();
    // The FIFO and the regular file were opened before their settings were refused, so these kinds
    // also prove that the failure path closes the descriptor again.
    if (kind == "pty" || kind == "fifo" || kind == "file")
        QCOMPARE(openCount(path.toStdString()), 0);
}

void EngineTest::missingEventsGive32()
{
    // Leave room for three descriptors only: four of the seven events
    // cannot be created.
    rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // Walks the descriptor numbers upwards until three unused ones have been counted; fd ends one
    // past the third. With 0, 1, 2 and 5 in use, the free ones are 3, 4 and 6, and fd ends at 7.
    int free = 0, fd = 0;
    for (; free < 3; ++fd)
        free += ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    rlimit low = old;
    // The soft limit is one more than the highest number that may be handed out, so a limit of 7
    // still allows descriptor 6 and nothing above it.
    low.rlim_cur = rlim_t(fd);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // On the heap, so that only the constructor runs under the low limit and the engine outlives
    // it.
    auto *engine = new SerialEngine;
    // Restored at once, before any check of the engine: the pseudo-terminal and the recorder need
    // descriptors of their own.
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &old), 0);

    PtyPair pty;
    QVERIFY(pty.ok());
    {
        // The inner scope ends the recorder before the engine it refers to is deleted.
        Recorder recorder(*engine);
        const int threadsBefore = threadCount();
        // 32 overrides every other outcome.
        QCOMPARE(engine->openPort(pty.slave(), 19200, 0, 8, false), 32);
        // With all events present, this call would give 16 and the next one 4.
        QCOMPARE(engine->openPort(nullptr, 19200, 0, 8, false), 32);
        QCOMPARE(engine->openPort(pty.slave(), 12345, 0, 8, true), 32);
        QCOMPARE(threadCount(), threadsBefore);
        QVERIFY(recorder.codes().empty());
        QCOMPARE(openCount(pty.slave()), 0);
        // Without a worker, sending and closing must simply return. There is no result to compare;
        // a hang or a crash is the failure.
        engine->sendBytes(reinterpret_cast<const std::uint8_t *>("x"), 1);
        engine->closePort();
    }
    // The destructor has to cope with an engine whose events exist only in part.
    delete engine;
}

void EngineTest::threadThatCannotStartGives32()
{
    // A default stack larger than the address space: the worker cannot start.
    pthread_attr_t saved, huge;
    // The default attributes belong to the whole process, so they are saved here to be put back
    // after the one open that should fail.
    QCOMPARE(::pthread_getattr_default_np(&saved), 0);
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
    QCOMPARE(::pthread_setattr_default_np(&huge), 0);

    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    // The result is only kept here and compared later. A failing QCOMPARE returns from the
    // function at once and would leave the huge stack size in force for the following tests.
    const std::int32_t failed = openLine(engine, pty.slave());
    QCOMPARE(::pthread_setattr_default_np(&saved), 0);
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&saved);

    // Not reported as a success, and the port is not left open without a worker.
    QCOMPARE(failed, 32);
    // The thread is the last thing to fail, when the port is already open, so the engine has to
    // undo the open itself.
    QCOMPARE(openCount(pty.slave()), 0);
    QVERIFY(recorder.codes().empty());

    // The same engine must work again after the failure, which shows that it kept no half-open
    // state.
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));
    engine.closePort();
    QCOMPARE(recorder.codes(), (std::vector<std::int32_t>{LINK_OPENED, LINK_CLOSED}));
}

void EngineTest::lineSettings_data()
{
    // A pty keeps speed and input flags but always reports 8 bits without
    // parity; the frame bits are checked on the settings record itself in
    // the platform tests.
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("byteSize");
    // The termios speed constant, not the number of bauds: the two need not have the same value.
    QTest::addColumn<uint>("speed");
    QTest::addColumn<bool>("checked"); // INPCK
    QTest::newRow("19200 8N1") << 19200 << 0 << 8 << uint(B19200) << false;
    QTest::newRow("odd parity") << 19200 << 1 << 8 << uint(B19200) << true;
    QTest::newRow("even parity") << 19200 << 2 << 8 << uint(B19200) << true;
    // Only 1 and 2 select a parity; values outside the known range fall back to none instead of
    // making the open fail.
    QTest::newRow("parity 3 is none") << 19200 << 3 << 8 << uint(B19200) << false;
    QTest::newRow("parity -1 is none") << 19200 << -1 << 8 << uint(B19200) << false;
    QTest::newRow("7 bits even at 9600") << 9600 << 2 << 7 << uint(B9600) << true;
}

void EngineTest::lineSettings()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, byteSize);
    QFETCH(uint, speed);
    QFETCH(bool, checked);

    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(engine.openPort(pty.slave(), baud, parity, std::uint8_t(byteSize), false), 0);

    // Look at the line through a second descriptor (allowed to root).
    const int fd = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Settings belong to the terminal and not to the descriptor, so this one sees what the engine
    // has set. They are read before closePort, while the engine's settings are certainly in force.
    QVERIFY(fd >= 0);
    termios t;
    QCOMPARE(::tcgetattr(fd, &t), 0);
    ::close(fd);
    engine.closePort();

    QCOMPARE(bool(t.c_iflag & INPCK), checked);
    QCOMPARE(uint(::cfgetospeed(&t)), speed);
    QCOMPARE(uint(::cfgetispeed(&t)), speed);
    // One stop bit and no hardware flow control.
    QCOMPARE(uint(t.c_cflag & (CSTOPB | CRTSCTS)), 0u);
    QCOMPARE(uint(t.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    // Each of these flags would swallow, translate or mark input bytes, or give XON and XOFF a
    // meaning.
    QCOMPARE(uint(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK)), 0u);
    // ICANON would hold input back until a line end, ECHO would send it back to the device, and
    // ISIG would turn some bytes into signals.
    QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    // VMIN 1 with VTIME 0 lets a blocking read return as soon as one byte is there, with no timer
    // involved.
    QCOMPARE(int(t.c_cc[VMIN]), 1);
    QCOMPARE(int(t.c_cc[VTIME]), 0);
}

void EngineTest::everyByteValuePassesUnchanged()
{
    // NUL, CR, LF, XON/XOFF, interrupt characters, 0xFF: a raw line changes
    // none of them in either direction.
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    // Opening discards what is queued, so nothing may be written from the master before this
    // event.
    QVERIFY(recorder.waitFor(LINK_OPENED));

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    // A block holds at most 255 bytes, so the 256 values go out in two: 0 to 254 here, then 255
    // alone.
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>(all.data()), 255);
    // Needed before the second call, because a block offered before the previous LINK_SENT is
    // dropped.
    QVERIFY(recorder.waitFor(LINK_SENT, 1));
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>(all.data()) + 255, 1);
    QVERIFY(recorder.waitFor(LINK_SENT, 2));
    QCOMPARE(pty.read(256, 5000), all);

    QVERIFY(pty.write(all));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 256));
    QCOMPARE(recorder.receivedBytes(), all);
    engine.closePort();
}

void EngineTest::exclusiveUse()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine first, second;
    Recorder firstEvents(first), secondEvents(second);
    QCOMPARE(openLine(first, pty.slave()), 0);
    QVERIFY(firstEvents.waitFor(LINK_OPENED));

    // A second engine of this process.
    QCOMPARE(openLine(second, pty.slave()), 8);
    QVERIFY(secondEvents.codes().empty());

    // Another program that locks the port as well.
    const int fd = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // An flock lock belongs to the open file description, so a second open conflicts even inside
    // the same process. LOCK_NB makes the call fail at once instead of waiting.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), -1);
    ::close(fd);

    // Another, unprivileged program that only opens it.
    if (::geteuid() == 0) {
        // Opens the permission bits to everyone, so that the child's refusal can come only from
        // the exclusive use and not from EACCES.
        QCOMPARE(::chmod(pty.slave(), 0666), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Root may open a terminal in exclusive mode, so the child has to give up root first.
            // Its exit code tells the outcomes apart: 2 when that failed, 1 when the open was not
            // refused with EBUSY, 0 as expected.
            if (::setuid(65534) != 0)
                ::_exit(2);
            const int other = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ::_exit(other < 0 && errno == EBUSY ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    first.closePort();
    // The engine that was refused before gets the port once the first one has closed it.
    QCOMPARE(openLine(second, pty.slave()), 0);
    QVERIFY(secondEvents.waitFor(LINK_OPENED));

    // And the other way round: a port another program holds.
    second.closePort();
    const int holder = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(holder >= 0);
    // Here the lock is taken without the engine, which must notice it and report 8 just as it does
    // for another engine.
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    QCOMPARE(openLine(first, pty.slave()), 8);
    ::close(holder);
    // Still the one from the start: the refused open raised no further event.
    QCOMPARE(firstEvents.count(LINK_OPENED), 1);
}

void EngineTest::bytesQueuedBeforeOpenAreDiscarded()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    {
        // Let "old" reach the slave's input buffer before the engine opens.
        const int fd = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios t;
        // Raw mode is needed for the count below. In line mode, "old" has no line end and would
        // not be counted as readable input.
        QCOMPARE(::tcgetattr(fd, &t), 0);
        ::cfmakeraw(&t);
        QCOMPARE(::tcsetattr(fd, TCSANOW, &t), 0);
        QVERIFY(pty.write("old"));
        int queued = 0;
        for (int i = 0; i < 5000 && queued < 3; ++i) {
            ::ioctl(fd, FIONREAD, &queued);
            ::usleep(1000);
        }
        ::close(fd);
        // Proves that there was something to discard; otherwise the test could pass with an empty
        // buffer.
        QCOMPARE(queued, 3);
    }
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    // "new" is written only after this event, so that the discarding at open cannot take it as
    // well.
    QVERIFY(recorder.waitFor(LINK_OPENED));
    QVERIFY(pty.write("new"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 3));
    engine.closePort();
    QCOMPARE(recorder.receivedBytes(), std::string("new"));
}

void EngineTest::eventOrderAndPacedReading()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));

    engine.sendBytes(reinterpret_cast<const std::uint8_t *>("#"), 1);
    QCOMPARE(pty.read(1, 5000), std::string("#"));
    // Completed before the reply is written, so that LINK_SENT has a fixed place ahead of the
    // received bytes in the expected order.
    QVERIFY(recorder.waitFor(LINK_SENT));

    const std::string reply = "Ready to go!";
    QVERIFY(pty.write(reply));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 1));

    // Until released, the other eleven bytes wait in the system's buffer.
    const int fd = ::open(pty.slave(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int queued = 0;
    for (int i = 0; i < 5000 && queued < 11; ++i) {
        ::ioctl(fd, FIONREAD, &queued);
        ::usleep(1000);
    }
    ::close(fd);
    // The reply has 12 bytes: one has been delivered and 11 are still unread, so the engine takes
    // one byte at a time and does not read ahead.
    QCOMPARE(queued, 11);
    QCOMPARE(recorder.count(LINK_RECEIVED), 1);

    // Eleven releases, each bringing one more byte: i runs from 1 to 11 and the count from 1 to
    // 12.
    for (int i = 1; i < 12; ++i) {
        QCOMPARE(recorder.count(LINK_RECEIVED), i); // none before its release
        engine.rxRelease();
        QVERIFY(recorder.waitFor(LINK_RECEIVED, i + 1));
    }
    engine.rxRelease();
    engine.closePort();

    std::vector<std::int32_t> expected{LINK_OPENED, LINK_SENT};
    // Twelve entries in a row, one event for each byte of the reply.
    expected.insert(expected.end(), 12, LINK_RECEIVED);
    expected.push_back(LINK_CLOSED);
    QCOMPARE(recorder.codes(), expected);
    QCOMPARE(recorder.receivedBytes(), reply);
    for (const Received &r : recorder.events()) {
        if (r.code == LINK_RECEIVED)
            QCOMPARE(r.count, 1);
    }
    QCOMPARE(openCount(pty.slave()), 0);
}

// The silence reported before a byte is time the line really was silent:
// a reader that holds a byte back while the next ones wait in the buffer
// adds nothing, a line that stays silent while a read waits adds its time.
void EngineTest::silenceBeforeBytes()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));

    // Written in one go, so "b" follows "a" without a pause on the line.
    QVERIFY(pty.write("ab"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // "b" waits
    engine.rxRelease();
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 2));
    engine.rxRelease();
    // "b" is released before this pause, so the engine is already waiting for the next byte and
    // the time counts as silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // a read waits on a silent line
    QVERIFY(pty.write("c"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 3));
    engine.rxRelease();
    engine.closePort();

    std::vector<Received> received;
    for (const Received &r : recorder.events())
        if (r.code == LINK_RECEIVED)
            received.push_back(r);
    QCOMPARE(received.size(), std::size_t(3));
    QCOMPARE(char(received[1].byte), 'b');
    // The 150 ms for which "a" was held back must not appear here.
    QVERIFY2(received[1].quietMs < 20, qPrintable(QString::number(received[1].quietMs)));
    QCOMPARE(char(received[2].byte), 'c');
    // Less than the 150 ms slept, since the worker may start its wait a little later than the test
    // starts its pause.
    QVERIFY2(received[2].quietMs >= 100, qPrintable(QString::number(received[2].quietMs)));
}

// rxQuiet holds exactly while nothing has come since the last byte handed
// over: not while that byte is unreleased, nor while a byte waits unread;
// and a byte glued to the one before shows no silence, one after a pause
// of the line shows at least RxQuietSeenMs.
void EngineTest::quietAfterTheLastByte()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));
    // Polls for up to about 5 seconds (500 times 10 ms), because the state changes on the worker's
    // side or in the system's buffer, with no event to wait for.
    const auto becomes = [&](bool quiet) {
        for (int i = 0; i < 500; ++i) {
            if (engine.rxQuiet() == quiet)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    QVERIFY(becomes(true));

    QVERIFY(pty.write("ab"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 1));
    QVERIFY(!engine.rxQuiet()); // "a" is not released
    engine.rxRelease();
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 2));
    // Now "b" is the byte handed over and not yet released.
    QVERIFY(!engine.rxQuiet());
    engine.rxRelease();
    QVERIFY(becomes(true));
    // Gives the line the pause that the last check of this test expects to find before "c".
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a silent line

    // The worker is held in the callback of a LINK_SENT: a byte that comes
    // meanwhile waits in the input, unread.
    recorder.holdAt(LINK_SENT);
    const std::uint8_t command[] = {'#'};
    QVERIFY(engine.sendBytes(command, 1));
    QVERIFY(recorder.waitHeld(5000));
    QCOMPARE(pty.read(1, 5000), std::string("#"));
    // A worker busy with LINK_SENT does not count as input: the last byte is released and none is
    // waiting.
    QVERIFY(engine.rxQuiet());
    QVERIFY(pty.write("c"));
    // The worker is held and cannot have read "c", so rxQuiet has to notice input that is still
    // unread. Polled, as the byte may need a moment to cross the pseudo-terminal.
    QVERIFY(becomes(false));
    recorder.release();
    QVERIFY(recorder.waitFor(LINK_RECEIVED, 3));
    QVERIFY(!engine.rxQuiet());
    engine.rxRelease();
    QVERIFY(becomes(true));
    engine.closePort();
    QVERIFY(engine.rxQuiet()); // nothing can come any more

    std::vector<Received> received;
    for (const Received &r : recorder.events())
        if (r.code == LINK_RECEIVED)
            received.push_back(r);
    QCOMPARE(received.size(), std::size_t(3));
    // Index 1 is "b"; index 0 is "a", whose silence is not checked.
    QCOMPARE(received[1].quietMs, 0); // "b" came with "a"
    QVERIFY2(received[2].quietMs >= SerialEngine::RxQuietSeenMs, qPrintable(QString::number(received[2].quietMs)));
}

void EngineTest::sendAcceptance_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one byte") << 1 << false << true;
    QTest::newRow("255 bytes") << 255 << false << true;
    // Accepted although it puts nothing on the line: it still gets its LINK_SENT.
    QTest::newRow("empty block") << 0 << false << true;
    // Cut down to one byte, 256 and 4096 would become 0 and -1 would become 255, all of them
    // acceptable lengths. These rows show that the full value is checked.
    QTest::newRow("256 bytes") << 256 << false << false;
    QTest::newRow("4096 bytes") << 4096 << false << false;
    QTest::newRow("negative length") << -1 << false << false;
    // This value has no positive counterpart in 32 bits, so a length check that negated it would
    // go wrong.
    QTest::newRow("very negative length") << INT32_MIN << false << false;
    QTest::newRow("null data") << 8 << true << false;
}

void EngineTest::sendAcceptance()
{
    QFETCH(int, length);
    QFETCH(bool, nullData);
    QFETCH(bool, accepted);

    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));

    // As large as the longest length in the table, so every positive length is backed by real
    // memory.
    std::vector<std::uint8_t> block(4096);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t('a' + i % 26);
    engine.sendBytes(nullData ? nullptr : block.data(), length);
    std::string expected;
    if (accepted) {
        // Without this wait the marker below could be dropped as a second block before the first
        // was sent.
        QVERIFY(recorder.waitFor(LINK_SENT, 1));
        expected.assign(block.begin(), block.begin() + length);
    }
    // A marker after it: whatever reaches the line before the marker was
    // written for the block.
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>("#"), 1);
    // After a refused block, the marker's own event is the first one, not the second.
    QVERIFY(recorder.waitFor(LINK_SENT, accepted ? 2 : 1));
    expected += "#";
    // For 255 bytes this is the block and "#", 256 bytes in all; for the empty and the refused
    // blocks it is "#" alone.
    QCOMPARE(pty.read(expected.size(), 5000), expected);
    engine.closePort();
    // Counted again after closing, to catch a late LINK_SENT for a refused block.
    QCOMPARE(recorder.count(LINK_SENT), accepted ? 2 : 1);
}

void EngineTest::secondBlockBeforeSentIsDropped()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    // Both blocks are offered while the worker is still busy in its first
    // callback, so the first cannot have been sent yet.
    recorder.holdAt(LINK_OPENED);
    // openPort returns while the worker is still held in its LINK_OPENED callback, so it must not
    // wait for that callback to finish.
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitHeld(5000));
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>("AB030000"), 8);
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>("AB040000"), 8);
    recorder.release();

    QVERIFY(recorder.waitFor(LINK_SENT, 1));
    // Serves as a marker: had the second block been kept, its bytes would stand before "#" or a
    // further LINK_SENT would appear.
    engine.sendBytes(reinterpret_cast<const std::uint8_t *>("#"), 1);
    QVERIFY(recorder.waitFor(LINK_SENT, 2));
    // Eight bytes of the first block plus the marker.
    QCOMPARE(pty.read(9, 5000), std::string("AB030000#"));
    engine.closePort();
    QCOMPARE(recorder.codes(), (std::vector<std::int32_t>{LINK_OPENED, LINK_SENT, LINK_SENT, LINK_CLOSED}));
}

void EngineTest::modemStatusStep_data()
{
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("status");
    QTest::addColumn<QList<int>>("events");
    const uint ring = serial::EV_RING, rlsd = serial::EV_RLSD;
    const uint ringOn = serial::MS_RING_ON, rlsdOn = serial::MS_RLSD_ON;
    QTest::newRow("ring with indicator on") << ring << ringOn << QList<int>{LINK_RING};
    // The event reports a change of the ring line; with the indicator off, that change is the end
    // of a ring signal and is not passed on.
    QTest::newRow("ring with indicator off") << ring << 0u << QList<int>{};
    QTest::newRow("carrier on") << rlsd << rlsdOn << QList<int>{LINK_CARRIER_UP};
    // The ring bit is set here on purpose: the carrier's direction must depend on its own bit
    // alone.
    QTest::newRow("carrier off") << rlsd << ringOn << QList<int>{LINK_CARRIER_DOWN};
    QTest::newRow("both: ring first") << (ring | rlsd) << (ringOn | rlsdOn) << QList<int>{LINK_RING, LINK_CARRIER_UP};
    QTest::newRow("both, ring off, carrier off") << (ring | rlsd) << 0u << QList<int>{LINK_CARRIER_DOWN};
    // The mask decides whether there is an event at all, the status only which one. Lines that are
    // on without having changed give nothing.
    QTest::newRow("lines on but no event") << 0u << (ringOn | rlsdOn) << QList<int>{};
}

void EngineTest::modemStatusStep()
{
    QFETCH(uint, mask);
    QFETCH(uint, status);
    QFETCH(QList<int>, events);
    // Room for the most one step can yield, a ring and a carrier event. Only the first count
    // entries are compared, so the -1 fillers do not matter.
    std::int32_t out[2] = {-1, -1};
    const int count = modemStatusEvents(mask, status, out);
    QList<int> got;
    for (int i = 0; i < count; ++i)
        got << out[i];
    QCOMPARE(got, events);
}

// Runs on a core application without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(EngineTest)
#include "tst_serial_engine.moc"
