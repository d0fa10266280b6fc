// The stable name of a port and the watch for it to come back, on a fake /dev
// in a temporary folder whose device nodes are links to pty slaves of their
// own, as udev would make and remove them when an adapter is plugged in and
// pulled out.

#include "ports/PortWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace {

class FakeDev
{
public:
    FakeDev()
    {
        roots.dev = outside("dev");
        mkpath(dev("serial/by-id"));
        mkpath(dev("serial/by-path"));
    }

    ~FakeDev()
    {
        for (const auto &[at, master] : ptys_)
            ::close(master);
    }

    std::string dev(const std::string &relative) const { return roots.dev + "/" + relative; }
    std::string outside(const std::string &relative) const { return dir_.path().toStdString() + "/" + relative; }

    // A device at the path: a link to the slave of a new pty, which is
    // there as long as its master is open.
    void plug(const std::string &at)
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char slave[64] = {};
        ok_ &= master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
               && ::ptsname_r(master, slave, sizeof slave) == 0;
        ptys_[at] = master;
        link(slave, at);
    }

    // The device gone: its node removed, the pty closed.
    void unplug(const std::string &at)
    {
        ok_ &= ::unlink(at.c_str()) == 0;
        ::close(ptys_[at]);
        ptys_.erase(at);
    }

    void link(const std::string &target, const std::string &at)
    {
        mkpath(QFileInfo(QString::fromStdString(at)).path().toStdString());
        ok_ &= ::symlink(target.c_str(), at.c_str()) == 0;
    }

    void file(const std::string &at)
    {
        QFile f(QString::fromStdString(at));
        ok_ &= f.open(QIODevice::WriteOnly);
    }

    void mkpath(const std::string &folder) { ok_ &= QDir().mkpath(QString::fromStdString(folder)); }
    void removeTree(const std::string &folder) { ok_ &= QDir(QString::fromStdString(folder)).removeRecursively(); }
    void remove(const std::string &at) { ok_ &= ::unlink(at.c_str()) == 0; }
    void rename(const std::string &from, const std::string &to) { ok_ &= ::rename(from.c_str(), to.c_str()) == 0; }

    bool ok() const { return ok_ && dir_.isValid(); }

    PortRoots roots;

private:
    QTemporaryDir dir_;
    std::map<std::string, int> ptys_;
    bool ok_ = true;
};

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// Generous: the events are there at once, but the machine may be busy.
constexpr int Soon = 2000;
// Long enough for anything that would come to have come.
constexpr int Quiet = 200;

} // namespace

class TestPortWatch : public QObject
{
    Q_OBJECT

private slots:
    void stableName_data();
    void stableName();
    void comesBack_data();
    void comesBack();
    void unpluggedAndBack_data();
    void unpluggedAndBack();
    void quietWhileNothingHappens();
    void stopAndStart();
};

void TestPortWatch::stableName_data()
{
    QTest::addColumn<QString>("port"); // under the fake dev
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("the node's by-id alias") << "ttyUSB1" << "serial/by-id/usb-B";
    QTest::newRow("by-id before by-path") << "ttyUSB0" << "serial/by-id/usb-A";
    QTest::newRow("by-path without by-id") << "ttyUSB2" << "serial/by-path/pci-2";
    QTest::newRow("no alias: the name") << "ttyACM0" << "ttyACM0";
    QTest::newRow("missing: the name") << "ttyUSB7" << "ttyUSB7";
    QTest::newRow("through a link of the operator's") << "laser" << "serial/by-id/usb-B";
    QTest::newRow("by-id is stable") << "serial/by-id/usb-B" << "serial/by-id/usb-B";
    QTest::newRow("by-id is stable while absent") << "serial/by-id/usb-gone" << "serial/by-id/usb-gone";
    QTest::newRow("by-path is stable") << "serial/by-path/pci-1" << "serial/by-path/pci-1";
    // clang-format on
}

void TestPortWatch::stableName()
{
    QFETCH(QString, port);
    QFETCH(QString, expected);

    FakeDev t;
    for (const char *node : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM0"})
        t.plug(t.dev(node));
    // A stale link first, to be passed over.
    t.link("../../ttyUSB9", t.dev("serial/by-id/usb-0-stale"));
    t.link("../../ttyUSB0", t.dev("serial/by-id/usb-A"));
    t.link("../../ttyUSB1", t.dev("serial/by-id/usb-B"));
    t.link("../../ttyUSB0", t.dev("serial/by-path/pci-0"));
    t.link("../../ttyUSB1", t.dev("serial/by-path/pci-1"));
    t.link("../../ttyUSB2", t.dev("serial/by-path/pci-2"));
    t.link("ttyUSB1", t.dev("laser"));
    QVERIFY(t.ok());

    QCOMPARE(stablePortName(t.dev(port.toStdString()), t.roots), t.dev(expected.toStdString()));
}

void TestPortWatch::comesBack_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("link made") << "link made";
    QTest::newRow("node behind a plain name") << "plain name";
    QTest::newRow("folders made one by one") << "folders one by one";
    QTest::newRow("folders made before a look") << "folders at once";
    QTest::newRow("link repointed by rename") << "rename";
    QTest::newRow("dangling link, node made") << "dangling";
    QTest::newRow("dangling link, node outside dev") << "dangling outside";
}

// The name appears after the watch started, in the ways udev makes it.
void TestPortWatch::comesBack()
{
    QFETCH(QString, how);

    FakeDev t;
    std::string name = t.dev("serial/by-id/usb-X");
    if (how == "plain name")
        name = t.dev("ttyUSB0");
    else
        t.plug(t.dev("ttyUSB0"));
    if (how.startsWith("folders"))
        t.removeTree(t.dev("serial"));
    if (how == "rename")
        t.link("../../ttyUSB9", name);
    if (how == "dangling")
        t.link("../../ttyUSB3", name);
    if (how == "dangling outside") {
        t.mkpath(t.outside("elsewhere"));
        t.link(t.outside("elsewhere/ttyX"), name);
    }
    QVERIFY(t.ok());

    PortWatch watch;
    QVERIFY(watch.start(name, t.roots));
    QVERIFY(!watch.present());
    QVERIFY(!readable(watch.fd(), 0));

    if (how == "link made" || how == "folders at once") {
        t.link("../../ttyUSB0", name);
    } else if (how == "plain name") {
        t.plug(name);
    } else if (how == "folders one by one") {
        // Each step is seen, so each new folder is watched before the next.
        t.mkpath(t.dev("serial"));
        QVERIFY(readable(watch.fd(), Soon));
        QVERIFY(!watch.handleEvents());
        t.mkpath(t.dev("serial/by-id"));
        QVERIFY(readable(watch.fd(), Soon));
        QVERIFY(!watch.handleEvents());
        t.link("../../ttyUSB0", name);
    } else if (how == "rename") {
        // Made outside the watched folders, so only the rename is seen.
        t.link("../../ttyUSB0", t.outside("usb-X.new"));
        t.rename(t.outside("usb-X.new"), name);
    } else if (how == "dangling") {
        t.plug(t.dev("ttyUSB3"));
    } else if (how == "dangling outside") {
        t.plug(t.outside("elsewhere/ttyX"));
    }
    QVERIFY(t.ok());

    QVERIFY(readable(watch.fd(), Soon));
    QVERIFY(watch.handleEvents());
    QVERIFY(watch.present());
}

void TestPortWatch::unpluggedAndBack_data()
{
    QTest::addColumn<bool>("lastDevice");

    QTest::newRow("other devices stay") << false;
    // udev removes serial/by-id and serial with the last USB serial device.
    QTest::newRow("the last device: its folders go too") << true;
}

// The adapter is pulled out and plugged in again, twice; it comes back as the
// next ttyUSB each time, under the same by-id name.
void TestPortWatch::unpluggedAndBack()
{
    QFETCH(bool, lastDevice);

    FakeDev t;
    t.plug(t.dev("ttyUSB0"));
    t.link("../../ttyUSB0", t.dev("serial/by-id/usb-X"));
    QVERIFY(t.ok());
    const std::string name = stablePortName(t.dev("ttyUSB0"), t.roots);
    QCOMPARE(name, t.dev("serial/by-id/usb-X"));

    PortWatch watch;
    QVERIFY(watch.start(name, t.roots));
    QVERIFY(watch.present());

    std::string plugged = t.dev("ttyUSB0");
    for (const char *node : {"ttyUSB1", "ttyUSB2"}) {
        t.remove(name);
        if (lastDevice)
            t.removeTree(t.dev("serial"));
        t.unplug(plugged);
        QVERIFY(t.ok());
        QVERIFY(!watch.handleEvents());

        t.plug(t.dev(node));
        QVERIFY(readable(watch.fd(), Soon));
        QVERIFY(!watch.handleEvents()); // the node, not yet its name
        if (lastDevice) {
            t.mkpath(t.dev("serial/by-id"));
            QVERIFY(readable(watch.fd(), Soon));
            QVERIFY(!watch.handleEvents());
        }
        t.link(std::string("../../") + node, name);
        QVERIFY(t.ok());
        QVERIFY(readable(watch.fd(), Soon));
        QVERIFY2(watch.handleEvents(), node);
        plugged = t.dev(node);
    }
}

void TestPortWatch::quietWhileNothingHappens()
{
    FakeDev t;
    t.plug(t.dev("ttyUSB0"));
    QVERIFY(t.ok());

    PortWatch watch;
    QVERIFY(watch.start(t.dev("serial/by-id/usb-X"), t.roots));
    QVERIFY(fcntl(watch.fd(), F_GETFL) & O_NONBLOCK);
    QVERIFY(fcntl(watch.fd(), F_GETFD) & FD_CLOEXEC); // not left to tamor-unit and other children
    QVERIFY(!readable(watch.fd(), Quiet));
    QVERIFY(!watch.handleEvents());

    // Another device wakes the watch, but is not the one waited for; what
    // woke it is read to the end.
    t.link("../../ttyUSB0", t.dev("serial/by-id/usb-Other"));
    QVERIFY(t.ok());
    QVERIFY(readable(watch.fd(), Soon));
    QVERIFY(!watch.handleEvents());
    QVERIFY(!readable(watch.fd(), Quiet));

    // A plain file where the node should be (left by writing to a port that
    // was not there) is no port.
    PortWatch plain;
    QVERIFY(plain.start(t.dev("ttyUSB5"), t.roots));
    t.file(t.dev("ttyUSB5"));
    QVERIFY(t.ok());
    QVERIFY(readable(plain.fd(), Soon));
    QVERIFY(!plain.handleEvents());
}

void TestPortWatch::stopAndStart()
{
    FakeDev t;
    t.plug(t.dev("ttyUSB0"));
    QVERIFY(t.ok());
    const std::string name = t.dev("serial/by-id/usb-X");

    PortWatch watch;
    QVERIFY(watch.start(name, t.roots));
    const int fd = watch.fd();
    watch.stop();
    QCOMPARE(watch.fd(), -1);
    QCOMPARE(fcntl(fd, F_GETFD), -1); // closed

    t.link("../../ttyUSB0", name);
    QVERIFY(t.ok());
    QVERIFY(!watch.handleEvents());
    QVERIFY(!watch.present());

    // Started again with the name there already: no event says so.
    int lastFd = -1;
    {
        PortWatch again;
        QVERIFY(again.start(name, t.roots));
        QVERIFY(again.present());
        QVERIFY(!readable(again.fd(), 0));
        lastFd = again.fd();
    }
    QCOMPARE(fcntl(lastFd, F_GETFD), -1); // closed with the watch
}

QTEST_GUILESS_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
