// How workers start and end: closePort, the kill and its priority, an
// unplugged unit, openPort over a running worker, and the destructor, also
// with a callback that does not return.

#include "serial/SerialEngine.h"
#include "tests/support/LinkFixtures.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace fixtures;

namespace {

const std::uint8_t *bytes(const char *text)
{
    return reinterpret_cast<const std::uint8_t *>(text);
}

int openFileCount()
{
    int n = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    while (dirent *entry = ::readdir(dir))
        n += entry->d_name[0] != '.';
    ::closedir(dir);
    return n;
}

using Codes = std::vector<std::int32_t>;

} // namespace

class LifecycleTest : public QObject
{
    Q_OBJECT

private slots:
    void closeWithoutWorkerLeavesNextOpenAlone();
    void closeLetsAcceptedBlockReachTheLine();
    void killIsServedBeforeEverythingElse();
    void unpluggedUnitEndsTheWorker_data();
    void unpluggedUnitEndsTheWorker();
    void openOverRunningWorkerStopsItFirst();
    void openOverStuckWorkerStartsNoSecond();
    void repeatedSessionsLeakNothing();
    void destructorStopsLiveWorker();
    void destructorAbandonsStuckWorker();
};

void LifecycleTest::closeWithoutWorkerLeavesNextOpenAlone()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);

    // Accepted while closed, and a kill with no worker to take it.
    engine.sendBytes(bytes("AB120001"), 8);
    const auto start = Clock::now();
    engine.closePort();
    QVERIFY(msSince(start) < 500);

    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));
    // The worker runs and serves a new block; the old one is never written.
    engine.sendBytes(bytes("#"), 1);
    QVERIFY(recorder.waitFor(LINK_SENT));
    QCOMPARE(pty.read(1, 5000), std::string("#"));
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_SENT}));
    engine.closePort();
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_SENT, LINK_CLOSED}));
}

void LifecycleTest::closeLetsAcceptedBlockReachTheLine()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));

    // The disconnect: stop command, then close at once.
    const auto start = Clock::now();
    engine.sendBytes(bytes("AB120001"), 8);
    engine.closePort();
    QVERIFY2(msSince(start) < 1500, "closing waits for the block only briefly");
    QCOMPARE(pty.read(8, 5000), std::string("AB120001"));
    QCOMPARE(recorder.codes().back(), LINK_CLOSED);
    QCOMPARE(recorder.count(LINK_CLOSED), 1);
    QCOMPARE(openCount(pty.slave()), 0);
}

void LifecycleTest::killIsServedBeforeEverythingElse()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    recorder.holdAt(LINK_RECEIVED);
    QCOMPARE(openLine(engine, pty.slave()), 0);
    QVERIFY(pty.write("ab"));
    QVERIFY(recorder.waitHeld(5000));

    // While the worker is busy in its callback: a read request (with a byte
    // waiting), a write request, then the kill.
    engine.rxRelease();
    engine.sendBytes(bytes("AB120001"), 8);
    std::atomic<pid_t> closer{0};
    std::thread closing([&] {
        closer = currentTid();
        engine.closePort();
    });
    while (closer == 0)
        std::this_thread::yield();
    // Asleep in closePort's wait: the kill has been signalled.
    QVERIFY(waitSleeping(closer, 5000));
    recorder.release();
    closing.join();

    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_RECEIVED, LINK_CLOSED}));
    QCOMPARE(recorder.receivedBytes(), std::string("a"));
    // The block accepted before the kill still reached the line, without a
    // LINK_SENT: the link was closing.
    QCOMPARE(pty.read(8, 5000), std::string("AB120001"));
}

void LifecycleTest::unpluggedUnitEndsTheWorker_data()
{
    QTest::addColumn<bool>("byteHeld");
    QTest::newRow("read outstanding") << false;
    QTest::newRow("byte held by the consumer") << true;
}

void LifecycleTest::unpluggedUnitEndsTheWorker()
{
    QFETCH(bool, byteHeld);
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->ok());
    const std::string slave = pty->slave();
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    QCOMPARE(openLine(engine, slave.c_str()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));
    if (byteHeld) {
        QVERIFY(pty->write("x"));
        QVERIFY(recorder.waitFor(LINK_RECEIVED));
    }

    pty->closeMaster();
    // Whatever the worker does with the dead line, it must not burn a core.
    const double cpu = processCpuMs();
    ::usleep(300000);
    QVERIFY2(processCpuMs() - cpu < 100, "the worker spins on a hung-up line");
    if (byteHeld)
        engine.rxRelease();

    QVERIFY(recorder.waitFor(LINK_CLOSED, 1, 5000));
    QVERIFY(waitClosed(slave, 5000));
    const auto start = Clock::now();
    engine.closePort();
    QVERIFY(msSince(start) < 500);
    Codes expected{LINK_OPENED};
    if (byteHeld)
        expected.push_back(LINK_RECEIVED);
    expected.push_back(LINK_CLOSED);
    QCOMPARE(recorder.codes(), expected);

    // Plugged in again (a new pty): the same engine opens and works.
    PtyPair again;
    QVERIFY(again.ok());
    QCOMPARE(openLine(engine, again.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED, 2));
    QVERIFY(again.write("k"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED, byteHeld ? 2 : 1));
    QCOMPARE(recorder.receivedBytes().back(), 'k');
    engine.rxRelease();
    engine.closePort();
    QCOMPARE(recorder.count(LINK_CLOSED), 2);
    QCOMPARE(recorder.codes().back(), LINK_CLOSED);
}

void LifecycleTest::openOverRunningWorkerStopsItFirst()
{
    PtyPair first, second;
    QVERIFY(first.ok() && second.ok());
    SerialEngine engine;
    Recorder recorder(engine);
    QCOMPARE(openLine(engine, first.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));

    QCOMPARE(openLine(engine, second.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED, 2));
    // The old worker's end comes before the new one's start.
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_CLOSED, LINK_OPENED}));
    QCOMPARE(openCount(first.slave()), 0);

    QVERIFY(second.write("z"));
    QVERIFY(recorder.waitFor(LINK_RECEIVED));
    engine.closePort();
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_CLOSED, LINK_OPENED, LINK_RECEIVED, LINK_CLOSED}));
}

void LifecycleTest::openOverStuckWorkerStartsNoSecond()
{
    PtyPair first, second;
    QVERIFY(first.ok() && second.ok());
    SerialEngine engine;
    Recorder recorder(engine, /*autoRelease=*/false);
    recorder.holdAt(LINK_RECEIVED);
    QCOMPARE(openLine(engine, first.slave()), 0);
    QVERIFY(first.write("x"));
    QVERIFY(recorder.waitHeld(5000));

    // The running worker cannot be stopped within the bound: refused.
    const auto start = Clock::now();
    QCOMPARE(openLine(engine, second.slave()), 8);
    const auto waited = msSince(start);
    QVERIFY2(waited >= 1500 && waited < 8000, qPrintable(QString::number(waited)));
    QCOMPARE(openCount(second.slave()), 0);
    QCOMPARE(recorder.count(LINK_OPENED), 1);

    // Once it lets go, the old worker ends on the kill and a new open works.
    recorder.release();
    QVERIFY(recorder.waitFor(LINK_CLOSED));
    QVERIFY(waitClosed(first.slave(), 5000));
    QCOMPARE(openLine(engine, second.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED, 2));
    engine.closePort();
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_RECEIVED, LINK_CLOSED, LINK_OPENED, LINK_CLOSED}));
}

namespace {

// The thread count falls to count within a generous bound, and no further.
bool threadsDownTo(int count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (threadCount() > count && Clock::now() < deadline)
        ::usleep(2000);
    return threadCount() == count;
}

} // namespace

void LifecycleTest::repeatedSessionsLeakNothing()
{
    SerialEngine engine;
    Recorder recorder(engine);
    const int files = openFileCount();
    const int threads = threadCount();
    for (int session = 1; session <= 12; ++session) {
        PtyPair pty;
        QVERIFY(pty.ok());
        QCOMPARE(openLine(engine, pty.slave()), 0);
        QVERIFY(recorder.waitFor(LINK_OPENED, session));
        engine.sendBytes(bytes("AB030000"), 8);
        QCOMPARE(pty.read(8, 5000), std::string("AB030000"));
        QVERIFY(pty.write("0123"));
        QVERIFY(recorder.waitFor(LINK_RECEIVED, session * 4));
        // End the sessions in turn by closePort and by unplugging.
        if (session % 2)
            pty.closeMaster();
        else
            engine.closePort();
        QVERIFY(recorder.waitFor(LINK_CLOSED, session));
    }
    engine.closePort();
    QCOMPARE(recorder.count(LINK_OPENED), 12);
    QCOMPARE(recorder.count(LINK_CLOSED), 12);
    QCOMPARE(openFileCount(), files);
    // A worker that has said it is done may still be leaving the kernel.
    QVERIFY(threadsDownTo(threads));
}

void LifecycleTest::destructorStopsLiveWorker()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto *engine = new SerialEngine;
    Recorder recorder(*engine);
    QCOMPARE(openLine(*engine, pty.slave()), 0);
    QVERIFY(recorder.waitFor(LINK_OPENED));
    const int threads = threadCount();

    const auto start = Clock::now();
    delete engine;
    QVERIFY(msSince(start) < 1500);
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_CLOSED}));
    QCOMPARE(openCount(pty.slave()), 0);
    QVERIFY(threadsDownTo(threads - 1));
}

void LifecycleTest::destructorAbandonsStuckWorker()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    auto *engine = new SerialEngine;
    Recorder recorder(*engine, /*autoRelease=*/false);
    recorder.holdAt(LINK_RECEIVED);
    QCOMPARE(openLine(*engine, pty.slave()), 0);
    QVERIFY(pty.write("xy"));
    QVERIFY(recorder.waitHeld(5000));
    const int threads = threadCount();

    // The callback does not return within the destructor's 2000 ms.
    const auto start = Clock::now();
    delete engine;
    const auto waited = msSince(start);
    QVERIFY2(waited >= 1500 && waited < 8000, qPrintable(QString::number(waited)));
    QVERIFY(recorder.holding());

    // Let it go: the worker finishes with what it owns, closes the port and
    // ends without calling back into the dead engine.
    recorder.release();
    QVERIFY(waitClosed(pty.slave(), 5000));
    QVERIFY(threadsDownTo(threads - 1));
    QCOMPARE(recorder.codes(), (Codes{LINK_OPENED, LINK_RECEIVED}));
    QCOMPARE(Recorder::strayCalls(), 0);
}

QTEST_GUILESS_MAIN(LifecycleTest)
#include "tst_serial_lifecycle.moc"
