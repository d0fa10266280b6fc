// The POSIX layer under the engine: events and their wait, the overlapped
// tty port on a pseudo-terminal, and the port-name and modem-line helpers.

#include "serial/posix/Comm.h"
#include "serial/posix/Event.h"
#include "serial/posix/Port.h"
#include "serial/posix/Wait.h"
#include "tests/support/LinkFixtures.h"

#include <QtTest>

#include <atomic>
#include <sys/ioctl.h>
#include <thread>

using namespace fixtures;

namespace {

// The engine's wait set: done events (1, 3, 5) manual, the rest automatic.
struct WaitSet
{
    serial::Event events[7];
    // Entry i points at events[i] of this same object, so a copied WaitSet would still wait on the
    // original's events. The helpers therefore hold a WaitSet by reference.
    serial::Event *list[7];
    WaitSet()
    {
        for (int i = 0; i < 7; ++i) {
            const bool manual = i == 1 || i == 3 || i == 5;
            events[i].create(manual ? serial::EventReset::Manual : serial::EventReset::Automatic);
            list[i] = &events[i];
        }
    }
    // Returns the index of the event that was served. It takes no time limit, so a caller needs an
    // event that is already set or another thread that will set one.
    int wait(serial::Port *port = nullptr) { return serial::waitForEvents(list, 7, port); }
};

// A thread asleep in one wait over a wait set. If a check fails before the
// wait has ended, the kill event (index 0) releases it.
class Sleeper
{
public:
    // readRequest is the index of the event to be treated as a read request; the default -1
    // matches no entry of the list, so all seven are then plain events.
    Sleeper(WaitSet &w, serial::Port *port, int readRequest = -1)
        : w_(w)
        , thread_([this, port, readRequest] {
            tid_ = currentTid();
            result_ = serial::waitForEvents(w_.list, 7, port, readRequest);
        })
    { }
    ~Sleeper()
    {
        // After join() the thread is no longer joinable and there is nothing to release. When a
        // failed check returns from the test early, the thread must still be joined here, because
        // destroying a joinable std::thread ends the process.
        if (thread_.joinable()) {
            w_.events[0].set();
            thread_.join();
        }
    }
    bool asleep(int timeoutMs)
    {
        // tid_ stays 0 until the new thread has stored its own id, and waitSleeping needs that id
        // to look at the right thread.
        while (tid_ == 0)
            std::this_thread::yield();
        return waitSleeping(tid_, timeoutMs);
    }
    int result() const { return result_; } // -2 while the wait goes on
    int join()
    {
        thread_.join();
        return result_;
    }

private:
    // Only a reference: the WaitSet has to be declared before the Sleeper in a test, so that the
    // Sleeper is destroyed first and joins its thread while the events still exist.
    WaitSet &w_;
    std::atomic<int> result_{-2};
    std::atomic<pid_t> tid_{0};
    // Declared last because members are initialised in declaration order: the thread starts
    // running in the constructor and writes tid_ and result_, which must already hold their
    // starting values.
    std::thread thread_;
};

// The pty moves bytes to the slave side asynchronously: waits until count
// bytes can be read there.
bool inputQueued(const serial::Port &port, int count)
{
    int queued = 0;
    // FIONREAD only counts the waiting bytes and leaves them in the queue. Up to 2000 rounds with
    // a 1 ms sleep give the pty at least two seconds before the function reports failure.
    for (int i = 0; i < 2000 && queued < count; ++i) {
        ::ioctl(port.fd(), FIONREAD, &queued);
        if (queued < count)
            ::usleep(1000);
    }
    return queued >= count;
}

// A raw line on the slave of a pty, as the engine configures it.
bool configure(serial::Port &port)
{
    serial::Dcb dcb;
    // Fields not named below stay zero. Parity 0 and StopBits 0 mean no parity and one stop bit,
    // as in the "19200 8N1" row of lineSettingsOfRecord_data, and the flow control flags stay off.
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 19200;
    dcb.fBinary = 1;
    dcb.ByteSize = 8;
    dcb.fDtrControl = serial::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = serial::RTS_CONTROL_ENABLE;
    // With all five values zero no read ends on a timeout. readCompletes depends on this: its
    // two-byte read must stay pending after the first byte, however late the second one comes.
    const serial::CommTimeouts none = {0, 0, 0, 0, 0};
    // The chain stops at the first step that fails, so after a false result the later steps have
    // not been tried.
    return port.setCommMask(0) && port.setCommTimeouts(none) && port.setCommState(dcb) && port.purge();
}

// The slave of a pty opened and configured as the engine does it, and a
// record for one operation with its manual-reset done event.
struct PtyPort
{
    // The tests unpack this struct with a structured binding, auto &[pty, port, done, ov], which
    // goes by declaration order. Reordering, adding or removing a member means changing those
    // bindings too.
    PtyPair pty;
    serial::Port port;
    serial::Event done;
    serial::Overlapped ov;
    bool open()
    {
        // The record points at the done event of this same object, so a PtyPort must stay where it
        // is once it is open. The event itself is created last and can be used only if open()
        // returned true.
        ov.hEvent = &done;
        return pty.ok() && port.open(pty.slave()) && configure(port) && done.create(serial::EventReset::Manual);
    }
};

} // namespace

// The class has no data members: each test builds its own events and pty, so the tests do not
// depend on the order in which they run.
class PlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void waitServesLowestIndexAndConsumesAutomaticEvents();
    void waitSleepsUntilAnotherThreadSets();
    void noWakeUpIsLost();
    void twoWaitersOnOneEventBothWake();
    void waitOnInvalidEventFails();
    // Qt Test pairs a slot with the one of the same name plus _data, and runs the test once for
    // each row that slot adds. Rename both together.
    void readRequestSleepsOnInput_data();
    void readRequestSleepsOnInput();

    void readCompletes_data();
    void readCompletes();
    void writeLongerThanTheLineBufferCompletesLater();
    void hangUpFailsOutstandingOperations();
    void modemEventsNeedModemLines();

    void lineSettingsOfRecord_data();
    void lineSettingsOfRecord();
    void devicePathOfName_data();
    void devicePathOfName();
    void modemLineChanges_data();
    void modemLineChanges();
};

void PlatformTest::waitServesLowestIndexAndConsumesAutomaticEvents()
{
    WaitSet w;
    w.events[4].set();
    w.events[2].set();
    w.events[2].set(); // setting a signalled event does not count twice
    w.events[1].set();
    QCOMPARE(w.wait(), 1);
    QCOMPARE(w.wait(), 1); // manual reset: stays signalled
    w.events[1].reset();
    QCOMPARE(w.wait(), 2);
    // Event 2 was set twice but served once. Had the second set been counted, this wait would
    // return 2 again instead of moving on to 4.
    QCOMPARE(w.wait(), 4);
    // Nothing left below 6.
    w.events[6].set();
    QCOMPARE(w.wait(), 6);
    w.events[0].set();
    w.events[3].set();
    // Both 0 and 3 are signalled and the lower index wins. Event 0 is automatic, so this wait uses
    // it up and the next one gets to 3.
    QCOMPARE(w.wait(), 0);
    QCOMPARE(w.wait(), 3);
}

void PlatformTest::waitSleepsUntilAnotherThreadSets()
{
    WaitSet w;
    Sleeper waiter(w, nullptr);
    QVERIFY(waiter.asleep(5000));

    // Asleep means not burning a core.
    const double cpu = processCpuMs();
    ::usleep(200000);
    // A thread that polled in a loop would use close to the whole 200 ms of the sleep; a limit of
    // 60 ms leaves room for unrelated work in the process.
    QVERIFY2(processCpuMs() - cpu < 60, "the wait uses CPU while nothing is signalled");
    QCOMPARE(waiter.result(), -2);

    const auto start = Clock::now();
    w.events[3].set();
    QCOMPARE(waiter.join(), 3);
    QVERIFY(msSince(start) < 2000);
}

void PlatformTest::noWakeUpIsLost()
{
    // Two threads hand a token back and forth; a lost wake-up hangs here.
    WaitSet a, b;
    constexpr int Rounds = 20000;
    // One round: the main thread sets a[2], the peer's wait takes it and sets b[4], and the main
    // thread's wait takes that. Both events are automatic, so each wait needs a fresh set, and
    // 20000 rounds make 40000 wake-ups.
    std::thread peer([&] {
        for (int i = 0; i < Rounds; ++i) {
            if (a.wait() != 2)
                return;
            b.events[4].set();
        }
    });
    const auto start = Clock::now();
    int done = 0;
    for (; done < Rounds; ++done) {
        a.events[2].set();
        if (b.wait() != 4)
            break;
    }
    peer.join();
    QCOMPARE(done, Rounds);
    qInfo("%d hand-overs in %lld ms", Rounds, msSince(start));
}

void PlatformTest::twoWaitersOnOneEventBothWake()
{
    // The second waiter finds the events held by the first one's doorbell
    // and sleeps on their own descriptors instead.
    WaitSet w;
    Sleeper first(w, nullptr);
    QVERIFY(first.asleep(5000));
    Sleeper second(w, nullptr);
    QVERIFY(second.asleep(5000));
    const auto start = Clock::now();
    w.events[3].set(); // manual reset: both see it
    // The results are polled with a time limit before join() is called, so a waiter that missed
    // the event shows up as a failed comparison and not as a test blocked in join().
    QTRY_COMPARE_WITH_TIMEOUT(first.result(), 3, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(second.result(), 3, 2000);
    QVERIFY(msSince(start) < 2000);
    first.join();
    second.join();
}

void PlatformTest::waitOnInvalidEventFails()
{
    serial::Event good, bad;
    QVERIFY(good.create(serial::EventReset::Automatic));
    good.set();
    serial::Event *list[2] = {&good, &bad};
    // The good event is signalled and comes first, yet the result must be a failure: an event that
    // was never created makes the whole list invalid and is not passed over in favour of a ready
    // one.
    QCOMPARE(serial::waitForEvents(list, 2, nullptr), serial::WAIT_FAILED);
}

void PlatformTest::readRequestSleepsOnInput_data()
{
    QTest::addColumn<bool>("inputFirst");
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("request while asleep, then a byte") << false << false;
    QTest::newRow("byte waiting, then the request") << true << false;
    QTest::newRow("request while asleep, then a hang-up") << false << true;
}

// The read request is served only once there is something to read: setting
// it wakes nobody, the input (or a hang-up) does. Input that came first must
// not keep the wait spinning while it waits for the request.
void PlatformTest::readRequestSleepsOnInput()
{
    QFETCH(bool, inputFirst);
    QFETCH(bool, hangUp);
    PtyPort line;
    QVERIFY(line.open());
    auto &[pty, port, done, ov] = line;
    WaitSet w;
    constexpr int ReadRequest = 2;

    if (inputFirst) {
        QVERIFY(pty.write("x"));
        QVERIFY(inputQueued(port, 1));
    }
    // In the row with input first, the byte is already readable when this wait begins. The thread
    // still has to fall asleep, since input alone, without the request, is no reason to return.
    Sleeper waiter(w, &port, ReadRequest);
    QVERIFY(waiter.asleep(5000));
    const double cpu = processCpuMs();
    ::usleep(150000);
    QVERIFY2(processCpuMs() - cpu < 60, "the wait spins");
    QCOMPARE(waiter.result(), -2);

    const auto start = Clock::now();
    w.events[ReadRequest].set();
    if (!inputFirst) {
        ::usleep(150000);
        QCOMPARE(waiter.result(), -2); // no input yet: still asleep
        if (hangUp)
            pty.closeMaster();
        else
            QVERIFY(pty.write("y"));
    }
    // A hang-up ends the wait with the same index as a byte does. The failure only appears in the
    // read started afterwards, which hangUpFailsOutstandingOperations checks.
    QCOMPARE(waiter.join(), ReadRequest);
    QVERIFY(msSince(start) < 2000);
    QVERIFY(!w.events[ReadRequest].isSet()); // taken by the wait

    // The byte is still there for the read the request starts.
    if (!hangUp) {
        std::uint8_t byte = 0;
        QVERIFY(port.readFile(&byte, 1, ov));
        QCOMPARE(byte, std::uint8_t(inputFirst ? 'x' : 'y'));
    }
}

void PlatformTest::readCompletes_data()
{
    QTest::addColumn<bool>("dataFirst");
    QTest::newRow("byte already waiting: at once") << true;
    QTest::newRow("byte comes later: in the wait") << false;
}

void PlatformTest::readCompletes()
{
    QFETCH(bool, dataFirst);
    PtyPort line;
    QVERIFY(line.open());
    auto &[pty, port, done, ov] = line;

    std::uint8_t buffer[2] = {0, 0};
    if (dataFirst) {
        QVERIFY(pty.write("xy"));
        QVERIFY(inputQueued(port, 2));
        QVERIFY(port.readFile(buffer, 2, ov));
        // A read that completes at once signals its done event as well, so a caller may wait on
        // the event in either case.
        QVERIFY(done.isSet());
    } else {
        // False together with ERROR_IO_PENDING means the read is under way, not failed. From here
        // until done is signalled, buffer and ov have to stay alive, because the bytes are still
        // to be stored there.
        QVERIFY(!port.readFile(buffer, 2, ov));
        QCOMPARE(serial::lastError(), serial::ERROR_IO_PENDING);
        QVERIFY(!done.isSet());
        // The read asks for two bytes and completes only with both.
        QVERIFY(pty.write("x"));
        QVERIFY(pty.write("y"));
        serial::Event *list[1] = {&done};
        // The wait is given the port as well as the event, because the outstanding read is carried
        // on inside the wait: it picks up the bytes and signals done once both are in the buffer.
        QCOMPARE(serial::waitForEvents(list, 1, &port), 0);
    }
    std::uint32_t transferred = 0;
    QVERIFY(port.getOverlappedResult(ov, &transferred));
    QCOMPARE(transferred, 2u);
    QCOMPARE(buffer[0], std::uint8_t('x'));
    QCOMPARE(buffer[1], std::uint8_t('y'));
}

void PlatformTest::writeLongerThanTheLineBufferCompletesLater()
{
    PtyPort line;
    QVERIFY(line.open());
    auto &[pty, port, done, ov] = line;

    // 256 KiB is far more than a pty holds, so the write cannot finish in the call and has to be
    // completed piece by piece as the other side reads.
    std::vector<std::uint8_t> block(256 * 1024);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 in eight bits. A lost, doubled or shifted piece therefore shows
    // in the comparison.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i * 7 + i / 251);
    QVERIFY(!port.writeFile(block.data(), std::uint32_t(block.size()), ov));
    QCOMPARE(serial::lastError(), serial::ERROR_IO_PENDING);

    std::string got;
    // Reading needs its own thread, because the wait below returns only after the whole block has
    // been taken and nobody else empties the pty. The capture names pty explicitly since lambdas
    // before C++20 cannot capture a structured binding.
    std::thread reader([&, &far = pty] { got = far.read(block.size(), 20000); });
    serial::Event *list[1] = {&done};
    QCOMPARE(serial::waitForEvents(list, 1, &port), 0);
    // Joining first makes it safe to look at got, which the reader thread writes.
    reader.join();
    std::uint32_t transferred = 0;
    QVERIFY(port.getOverlappedResult(ov, &transferred));
    QCOMPARE(transferred, std::uint32_t(block.size()));
    QCOMPARE(got.size(), block.size());
    QVERIFY(std::memcmp(got.data(), block.data(), block.size()) == 0);
}

void PlatformTest::hangUpFailsOutstandingOperations()
{
    PtyPort line;
    QVERIFY(line.open());
    auto &[pty, port, done, ov] = line;

    std::uint8_t byte = 0;
    QVERIFY(!port.readFile(&byte, 1, ov));
    QCOMPARE(serial::lastError(), serial::ERROR_IO_PENDING);

    pty.closeMaster();
    serial::Event *list[1] = {&done};
    // The hang-up signals the done event, so the wait reports index 0 as for a success. Whether
    // the operation worked is learned only from getOverlappedResult.
    QCOMPARE(serial::waitForEvents(list, 1, &port), 0);
    std::uint32_t transferred = 0;
    QVERIFY(!port.getOverlappedResult(ov, &transferred));
    QVERIFY(serial::lastError() != serial::ERROR_IO_PENDING);

    // Nothing works on a hung-up line, and nothing claims to be under way.
    done.reset();
    // A false result must carry an error other than ERROR_IO_PENDING here. A caller told that the
    // read was pending would go on to wait for a completion that never comes.
    QVERIFY(!port.readFile(&byte, 1, ov));
    QVERIFY(serial::lastError() != serial::ERROR_IO_PENDING);
    serial::Overlapped wov;
    wov.hEvent = &done;
    const std::uint8_t out = 'z';
    QVERIFY(!port.writeFile(&out, 1, wov));
    QVERIFY(serial::lastError() != serial::ERROR_IO_PENDING);
}

void PlatformTest::modemEventsNeedModemLines()
{
    PtyPair pty;
    QVERIFY(pty.ok());
    serial::Port port;
    QVERIFY(port.open(pty.slave()));
    // A pty has no modem lines to watch or read.
    QVERIFY(!port.setCommMask(serial::EV_RING | serial::EV_RLSD));
    // Drivers differ in how they refuse a modem-line request, so either error number is accepted.
    QVERIFY(serial::lastError() == ENOTTY || serial::lastError() == EINVAL);
    std::uint32_t status = 0;
    QVERIFY(!port.getCommModemStatus(&status));
    // ...yet raising DTR and RTS there is no configuration failure.
    QVERIFY(configure(port));
}

void PlatformTest::lineSettingsOfRecord_data()
{
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("byteSize");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("extra"); // one more member set
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("cflags"); // of CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
    QTest::addColumn<uint>("iflags"); // of INPCK | IXON | IXOFF
    QTest::addColumn<uint>("speed");

    // Typed as uint, like the casts in the rows, because Qt Test checks at run time that each
    // streamed value has exactly the type of its column.
    const uint none = 0;
    QTest::newRow("19200 8N1") << 19200u << 8 << 0 << 0 << "" << true << uint(CS8) << none << uint(B19200);
    // Parity 1 selects odd parity, PARENB with PARODD, while fParity separately turns on input
    // checking, INPCK. The next row uses parity 2 without fParity and so expects PARENB alone.
    QTest::newRow("odd, checked") << 19200u << 8 << 1 << 0 << "fParity" << true << uint(CS8 | PARENB | PARODD)
                                  << uint(INPCK) << uint(B19200);
    QTest::newRow("even") << 9600u << 7 << 2 << 0 << "" << true << uint(CS7 | PARENB) << none << uint(B9600);
    QTest::newRow("5 bits, two stop bits")
        << 115200u << 5 << 0 << 2 << "" << true << uint(CS5 | CSTOPB) << none << uint(B115200);
    QTest::newRow("CTS flow") << 19200u << 8 << 0 << 0 << "fOutxCtsFlow" << true << uint(CS8 | CRTSCTS) << none
                              << uint(B19200);
    QTest::newRow("XON/XOFF") << 19200u << 8 << 0 << 0 << "fOutX fInX" << true << uint(CS8) << uint(IXON | IXOFF)
                              << uint(B19200);
    // From here on the record is to be refused. The test returns before it looks at the flags, so
    // the last three columns are only fillers.
    QTest::newRow("speed a terminal lacks") << 12345u << 8 << 0 << 0 << "" << false << none << none << none;
    QTest::newRow("zero speed") << 0u << 8 << 0 << 0 << "" << false << none << none << none;
    QTest::newRow("4 bits") << 19200u << 4 << 0 << 0 << "" << false << none << none << none;
    QTest::newRow("9 bits") << 19200u << 9 << 0 << 0 << "" << false << none << none << none;
    QTest::newRow("mark parity") << 19200u << 8 << 3 << 0 << "" << false << none << none << none;
    // StopBits is a code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two. A termios
    // has no setting for 1.5.
    QTest::newRow("1.5 stop bits") << 19200u << 8 << 0 << 1 << "" << false << none << none << none;
    QTest::newRow("NUL discarding") << 19200u << 8 << 0 << 0 << "fNull" << false << none << none << none;
    QTest::newRow("not binary") << 19200u << 8 << 0 << 0 << "noBinary" << false << none << none << none;
}

void PlatformTest::lineSettingsOfRecord()
{
    QFETCH(uint, baud);
    QFETCH(int, byteSize);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(QString, extra);
    QFETCH(bool, valid);
    QFETCH(uint, cflags);
    QFETCH(uint, iflags);
    QFETCH(uint, speed);

    serial::Dcb dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = baud;
    dcb.fBinary = extra.contains("noBinary") ? 0 : 1;
    dcb.ByteSize = std::uint8_t(byteSize);
    dcb.Parity = std::uint8_t(parity);
    dcb.StopBits = std::uint8_t(stopBits);
    dcb.fParity = extra.contains("fParity");
    dcb.fOutxCtsFlow = extra.contains("fOutxCtsFlow");
    // QString::contains is case sensitive by default, so the "fOutxCtsFlow" row, with its small x,
    // does not switch on fOutX too.
    dcb.fOutX = extra.contains("fOutX");
    dcb.fInX = extra.contains("fInX");
    dcb.fNull = extra.contains("fNull");
    // Two different values, so that exchanging the start and stop characters would fail the c_cc
    // checks at the end.
    dcb.XonChar = 0x13;
    dcb.XoffChar = 0x19;

    // Start from a cooked terminal: everything that must go is there.
    termios t;
    std::memset(&t, 0, sizeof t);
    t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT | ISTRIP | INLCR | IGNCR | PARMRK;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // Size, parity, stop bits and flow control all start out set. The 8N1 row must come back as
    // plain CS8, which shows that old bits are cleared and not merely added to.
    t.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    QCOMPARE(serial::termiosOfDcb(dcb, &t), valid);
    if (!valid) {
        QCOMPARE(serial::lastError(), EINVAL);
        return;
    }
    QCOMPARE(uint(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)), cflags);
    // CLOCAL makes the line ignore the carrier signal and CREAD enables the receiver; both are
    // required whatever the record says.
    QCOMPARE(uint(t.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    QCOMPARE(uint(t.c_iflag & (INPCK | IXON | IXOFF)), iflags);
    // Each of these flags would change, drop or act on received bytes, which binary data must not
    // suffer.
    QCOMPARE(uint(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | IXANY)), 0u);
    QCOMPARE(uint(t.c_oflag & OPOST), 0u);
    QCOMPARE(uint(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
    QCOMPARE(uint(::cfgetospeed(&t)), speed);
    QCOMPARE(uint(::cfgetispeed(&t)), speed);
    QCOMPARE(int(t.c_cc[VSTART]), 0x13);
    QCOMPARE(int(t.c_cc[VSTOP]), 0x19);
}

void PlatformTest::devicePathOfName_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("path");
    // The number shifts by one, since COM ports count from 1 and ttyS devices from 0. The mapping
    // covers 1 to 256; other names are treated as plain device names.
    QTest::newRow("COM1") << QByteArray("COM1") << QByteArray("/dev/ttyS0");
    QTest::newRow("COM10") << QByteArray("COM10") << QByteArray("/dev/ttyS9");
    QTest::newRow("COM256") << QByteArray("COM256") << QByteArray("/dev/ttyS255");
    QTest::newRow("lower case") << QByteArray("com3") << QByteArray("/dev/ttyS2");
    QTest::newRow("device namespace") << QByteArray("\\\\.\\COM12") << QByteArray("/dev/ttyS11");
    QTest::newRow("COM0 is no COM port") << QByteArray("COM0") << QByteArray("/dev/COM0");
    QTest::newRow("COM257 is no COM port") << QByteArray("COM257") << QByteArray("/dev/COM257");
    QTest::newRow("leading zero") << QByteArray("COM01") << QByteArray("/dev/COM01");
    QTest::newRow("COM without number") << QByteArray("COM") << QByteArray("/dev/COM");
    QTest::newRow("trailing text") << QByteArray("COM1x") << QByteArray("/dev/COM1x");
    QTest::newRow("absolute path") << QByteArray("/dev/pts/7") << QByteArray("/dev/pts/7");
    QTest::newRow("relative path") << QByteArray("./unit/tty") << QByteArray("./unit/tty");
    QTest::newRow("device name") << QByteArray("ttyUSB0") << QByteArray("/dev/ttyUSB0");
    // A name containing a slash is already a path and is taken unchanged, without /dev/ in front.
    QTest::newRow("long name") << QByteArray("serial/by-id/usb-FTDI_FT232R_USB_UART_A9A5DR3J-if00-port0")
                               << QByteArray("serial/by-id/usb-FTDI_FT232R_USB_UART_A9A5DR3J-if00-port0");
    QTest::newRow("empty name is /dev/") << QByteArray("") << QByteArray("/dev/");
}

void PlatformTest::devicePathOfName()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, path);
    char out[4096];
    QVERIFY(serial::devicePath(name.constData(), out, sizeof out));
    QCOMPARE(QByteArray(out), path);

    // A path that does not fit is refused, not cut short.
    char small[8];
    // The terminating NUL needs a place too, so at most 7 characters fit into 8 bytes. The
    // "/dev/COM" row is the edge: exactly 8 characters, and refused.
    QCOMPARE(serial::devicePath(name.constData(), small, sizeof small), path.size() < 8);
}

void PlatformTest::modemLineChanges_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("events");
    QTest::addColumn<uint>("status");
    const uint both = serial::EV_RING | serial::EV_RLSD;
    // The status describes the lines as they are now, the events only what changed. A carrier that
    // stays up gives MS_RLSD_ON but no event.
    QTest::newRow("nothing changed") << TIOCM_CD << TIOCM_CD << both << 0u << serial::MS_RLSD_ON;
    QTest::newRow("ring on") << 0 << TIOCM_RI << both << serial::EV_RING << serial::MS_RING_ON;
    QTest::newRow("ring off") << TIOCM_RI << 0 << both << serial::EV_RING << 0u;
    QTest::newRow("carrier up") << 0 << TIOCM_CD << both << serial::EV_RLSD << serial::MS_RLSD_ON;
    // An event is reported for a falling line as well as for a rising one; only the status tells
    // which it was.
    QTest::newRow("carrier down") << TIOCM_CD << 0 << both << serial::EV_RLSD << 0u;
    QTest::newRow("both at once") << 0 << (TIOCM_RI | TIOCM_CD) << both << both
                                  << (serial::MS_RING_ON | serial::MS_RLSD_ON);
    // The mask limits the events but not the status: the ring line is still reported as on
    // although its change was not asked for.
    QTest::newRow("ring not asked for") << 0 << (TIOCM_RI | TIOCM_CD) << serial::EV_RLSD << serial::EV_RLSD
                                        << (serial::MS_RING_ON | serial::MS_RLSD_ON);
    QTest::newRow("other lines are no events")
        << 0 << (TIOCM_CTS | TIOCM_DSR | TIOCM_DTR) << both << 0u << (serial::MS_CTS_ON | serial::MS_DSR_ON);
}

void PlatformTest::modemLineChanges()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(uint, mask);
    QFETCH(uint, events);
    QFETCH(uint, status);
    QCOMPARE(uint(serial::modemEventsBetween(before, after, mask)), events);
    QCOMPARE(uint(serial::modemStatusFromLines(after)), status);
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_serial_platform.moc"
