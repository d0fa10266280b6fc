// The link-event bridge: the worker side copies each event and hands it on;
// the main window applies it on the UI thread and releases reading. Over a
// real pseudo-terminal with the real engine.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "serial/LinkBridge.h"
#include "ui/Unit1.h"

#include <QThread>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What reached the poster, on the worker thread.
struct Recorded
{
    std::int32_t code;
    std::int32_t count;
    QByteArray bytes;
};

std::mutex recordedMutex;
std::vector<Recorded> recorded;
std::atomic<bool> forwardToWindow{false};

void recordingPoster(const LinkMessage &message)
{
    {
        std::lock_guard lock(recordedMutex);
        recorded.push_back({message.code, message.count,
                            QByteArray(reinterpret_cast<const char *>(message.data.data()), message.count)});
    }
    if (forwardToWindow)
        postLinkEvent(message);
}

std::vector<Recorded> recordedSoFar()
{
    std::lock_guard lock(recordedMutex);
    return recorded;
}

int countOf(std::int32_t code)
{
    int n = 0;
    for (const Recorded &r : recordedSoFar())
        n += r.code == code;
    return n;
}

// A pseudo-terminal pair; the test holds the master, the engine opens the slave.
struct Pty
{
    int master = -1;
    QByteArray slave;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }

    QByteArray readAvailable(int timeoutMs)
    {
        QByteArray data;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            char buffer[64];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            data.append(buffer, n);
            timeoutMs = 50;
        }
        return data;
    }
};

template <class Condition>
bool waitWithoutHandling(Condition condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

class TestLinkBridge : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        std::lock_guard lock(recordedMutex);
        recorded.clear();
        forwardToWindow = false;
    }

    void cleanup()
    {
        SerialLink.closePort();
        setLinkPoster(nullptr);
    }

    void workerSide_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("LINK_OPENED") << int(LINK_OPENED) << true;
        QTest::newRow("LINK_CLOSED") << int(LINK_CLOSED) << true;
        QTest::newRow("LINK_SENT") << int(LINK_SENT) << true;
        QTest::newRow("LINK_RING") << int(LINK_RING) << false;
        QTest::newRow("LINK_CARRIER_UP") << int(LINK_CARRIER_UP) << false;
        QTest::newRow("LINK_CARRIER_DOWN") << int(LINK_CARRIER_DOWN) << false;
        QTest::newRow("unknown") << 99 << false;
    }

    void workerSide()
    {
        QFETCH(int, code);
        QFETCH(bool, handedOver);
        setLinkPoster(recordingPoster);
        std::jthread([code] { LinkEventHandler(&SerialLink, code); }).join();
        const auto got = recordedSoFar();
        QCOMPARE(got.size(), std::size_t(handedOver ? 1 : 0));
        if (handedOver) {
            QCOMPARE(got[0].code, code);
            QCOMPARE(got[0].count, 0);
        }
    }

    // Once the poster is cleared, no call of it is running or will come.
    void clearingThePosterStopsItsCalls()
    {
        setLinkPoster(recordingPoster);
        std::atomic<bool> stop{false};
        std::jthread worker([&] {
            while (!stop)
                LinkEventHandler(&SerialLink, LINK_SENT);
        });
        QTRY_VERIFY(countOf(LINK_SENT) > 100);
        setLinkPoster(nullptr);
        const int atClear = countOf(LINK_SENT);
        QThread::msleep(50);
        stop = true;
        worker.join();
        QCOMPARE(countOf(LINK_SENT), atClear);
    }

    // The main window's handler over a real port: events in the order of the
    // worker, one byte per event, and reading goes on because the window
    // releases each byte after applying it.
    void mainWindowAppliesEventsAndKeepsReading()
    {
        Pty pty;
        QVERIFY(!pty.slave.isEmpty());
        TApplication app;
        app.CreateForm(Form1);
        setLinkPoster(recordingPoster);
        forwardToWindow = true;

        QCOMPARE(SerialLink.openPort(pty.slave.constData(), 19200, 0, 8, false), 0);
        QTRY_COMPARE(countOf(LINK_OPENED), 1);
        const QByteArray reply("Ready to go!");
        QCOMPARE(::write(pty.master, reply.constData(), reply.size()), ssize_t(reply.size()));
        QTRY_COMPARE_WITH_TIMEOUT(countOf(LINK_RECEIVED), reply.size(), 10000);

        const std::uint8_t start = '#';
        SerialLink.sendBytes(&start, 1);
        QTRY_COMPARE(countOf(LINK_SENT), 1);
        QCOMPARE(pty.readAvailable(5000), QByteArray("#"));
        SerialLink.closePort();
        QTRY_COMPARE(countOf(LINK_CLOSED), 1);

        QByteArray bytes;
        QList<int> codes;
        for (const Recorded &r : recordedSoFar()) {
            if (codes.isEmpty() || codes.back() != r.code)
                codes << r.code;
            if (r.code == LINK_RECEIVED) {
                QCOMPARE(r.count, 1);
                bytes += r.bytes;
            }
        }
        QCOMPARE(codes, QList<int>({LINK_OPENED, LINK_RECEIVED, LINK_SENT, LINK_CLOSED}));
        QCOMPARE(bytes, reply);
    }

    // A byte whose message is still queued when the main window goes is
    // dropped without touching the window, and reading is released all the
    // same. Events after the window has gone are not handed over.
    void messageAfterMainWindowGoneIsDropped()
    {
        Pty pty;
        QVERIFY(!pty.slave.isEmpty());
        TApplication app;
        auto *window = new TForm1;
        Form1 = window;
        setLinkPoster(recordingPoster);
        forwardToWindow = true;

        QCOMPARE(SerialLink.openPort(pty.slave.constData(), 19200, 0, 8, false), 0);
        QCOMPARE(::write(pty.master, "ab", 2), ssize_t(2));
        // Wait on the worker side without handling messages: they stay queued.
        QVERIFY(waitWithoutHandling([] { return countOf(LINK_RECEIVED) == 1; }));

        delete window;
        QCOMPARE(Form1, nullptr);
        LinkEventHandler(&SerialLink, LINK_SENT);
        QCOMPARE(countOf(LINK_SENT), 0);

        // Watch the worker side again, without a window to forward to.
        forwardToWindow = false;
        setLinkPoster(recordingPoster);
        bool marker = false;
        app.PostMessage([&] { marker = true; });
        QVERIFY(handleMessagesUntil([&] { return marker; }));
        // The dropped byte was released: the engine went on to the next one.
        QVERIFY(waitWithoutHandling([] { return countOf(LINK_RECEIVED) == 2; }));
        SerialLink.closePort();
    }
};

TAMOR_TEST_MAIN(TestLinkBridge)
#include "tst_linkbridge.moc"
