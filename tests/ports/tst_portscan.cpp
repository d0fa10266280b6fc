// The port list and its access check, on a fake /dev and /sys/class/tty in
// a temporary folder (device nodes when running as root, plain files
// otherwise) and once on this machine.

#include "ports/PortScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

bool isRoot()
{
    return geteuid() == 0;
}

// A tree standing in for /dev and /sys/class/tty.
class FakeTree
{
public:
    FakeTree()
    {
        roots.dev = path("dev");
        roots.sysClassTty = path("sys/class/tty");
        roots.groupFile = path("group");
        roots.passwdFile = path("passwd");
        // Device nodes need root; otherwise plain files stand in for them.
        roots.charDevicesOnly = isRoot();
        QDir().mkpath(QString::fromStdString(roots.dev + "/serial/by-id"));
        QDir().mkpath(QString::fromStdString(roots.sysClassTty));
    }

    std::string path(const std::string &relative) const { return dir_.path().toStdString() + "/" + relative; }

    // A device node under dev/ (the null device's numbers: harmless even
    // if something did open it).
    std::string node(const std::string &name, mode_t mode = 0660)
    {
        const std::string p = roots.dev + "/" + name;
        if (roots.charDevicesOnly)
            ok_ &= ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        else
            file(p, "");
        ok_ &= ::chmod(p.c_str(), mode) == 0;
        return p;
    }

    void file(const std::string &p, const std::string &text)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
        QFile f(QString::fromStdString(p));
        ok_ &= f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size());
    }

    void link(const std::string &target, const std::string &p)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(p)).path());
        ok_ &= ::symlink(target.c_str(), p.c_str()) == 0;
    }

    // A tty of sysfs: its folder, its type when given, its device link.
    void sysTty(const std::string &name, const char *type, bool device)
    {
        const std::string d = roots.sysClassTty + "/" + name;
        QDir().mkpath(QString::fromStdString(d));
        if (type)
            file(d + "/type", std::string(type) + "\n");
        if (device) {
            QDir().mkpath(QString::fromStdString(path("sys/devices/" + name)));
            link("../../../devices/" + name, d + "/device");
        }
    }

    bool ok() const { return ok_ && dir_.isValid(); }

    PortRoots roots;

private:
    QTemporaryDir dir_;
    bool ok_ = true;
};

// Builds the tree of the scan test: USB and ACM adapters with by-id links,
// UART ports of which one is real, other hardware ttys, and look-alikes.
void buildMachine(FakeTree &t)
{
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS3",
                             "ttyAMA0", "rfcomm0", "ttyXRUSB0", "tty1", "console"})
        t.node(name);
    t.link("../../ttyUSB1", t.roots.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    t.link("../../ttyACM0", t.roots.dev + "/serial/by-id/usb-Arduino_Uno_7543-if00");
    t.link("../../ttyUSB9", t.roots.dev + "/serial/by-id/usb-unplugged-if00-port0");

    t.sysTty("ttyS0", "4", true); // a 16550A
    t.sysTty("ttyS1", "0", true); // placeholders: no UART there
    t.sysTty("ttyS2", "0", true);
    t.sysTty("ttyS3", nullptr, true); // no type: not taken for a UART
    t.sysTty("ttyAMA0", "83", true);
    t.sysTty("rfcomm0", nullptr, true);
    t.sysTty("ttyXRUSB0", nullptr, true);
    t.sysTty("ttyUSB0", nullptr, true);
    t.sysTty("ttyUSB5", nullptr, true); // no node in dev
    t.sysTty("tty1", nullptr, false); // a virtual console
    t.sysTty("console", nullptr, false);
    // Real sysfs class entries are links into the device tree.
    QDir().mkpath(QString::fromStdString(t.path("sys/devices/pnp0/tty/ttyS4")));
    t.file(t.path("sys/devices/pnp0/tty/ttyS4/type"), "4\n");
    t.link("../../devices/pnp0/tty/ttyS4", t.roots.sysClassTty + "/ttyS4");
    t.node("ttyS4");
}

QString names(const std::vector<std::string> &paths)
{
    QStringList out;
    for (const std::string &p : paths)
        out << QFileInfo(QString::fromStdString(p)).fileName();
    return out.join(',');
}

} // namespace

class TestPortScan : public QObject
{
    Q_OBJECT

private slots:
    void scanFindsThePorts();
    void scanLeavesTheDevicesAlone();
    void regularFileIsNoPort();
    void accessVerdicts_data();
    void accessVerdicts();
    void thisMachine();
};

void TestPortScan::scanFindsThePorts()
{
    FakeTree t;
    buildMachine(t);
    QVERIFY(t.ok());

    const std::vector<PortEntry> ports = scanPorts(t.roots, PortIdentity{});
    QStringList got;
    for (const PortEntry &p : ports) {
        QCOMPARE(QFileInfo(QString::fromStdString(p.path)).path().toStdString(), t.roots.dev);
        got << QFileInfo(QString::fromStdString(p.path)).fileName() + "|" + names(p.aliases) + "|"
                   + QString::fromStdString(p.description);
    }
    const QStringList expected = {
        "ttyACM0|usb-Arduino_Uno_7543-if00|USB modem (ACM)",
        "ttyUSB0||USB serial",
        "ttyUSB1|usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0|USB serial",
        "ttyUSB2||USB serial",
        "ttyUSB10||USB serial",
        "rfcomm0||Bluetooth serial",
        "ttyAMA0||serial port",
        "ttyXRUSB0||serial port",
        "ttyS0||COM1",
        "ttyS4||COM5",
    };
    QCOMPARE(got, expected);
    for (const PortEntry &p : ports)
        QVERIFY2(p.access.access == PortAccess::Ok, p.path.c_str()); // the identity is root's
}

// The scan looks at names, links and modes only: nothing under dev is opened,
// read or changed. An open of our own shows that the watch would see one.
void TestPortScan::scanLeavesTheDevicesAlone()
{
    FakeTree t;
    buildMachine(t);
    QVERIFY(t.ok());

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const uint32_t mask = IN_OPEN | IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;
    QVERIFY(inotify_add_watch(watch, t.roots.dev.c_str(), mask) >= 0);
    QVERIFY(inotify_add_watch(watch, (t.roots.dev + "/serial/by-id").c_str(), mask) >= 0);

    const auto touchedFiles = [watch] {
        QStringList touched;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->len > 0 && !(e->mask & IN_ISDIR))
                    touched << QString::fromLocal8Bit(e->name);
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return touched;
    };

    const PortIdentity someone{1000, 1000, {1000}, "operator", 1000};
    QVERIFY(!scanPorts(t.roots, someone).empty());
    QCOMPARE(touchedFiles(), QStringList());

    const int fd = ::open((t.roots.dev + "/ttyUSB0").c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    ::close(fd);
    QVERIFY(touchedFiles().contains("ttyUSB0"));
    ::close(watch);
}

// A plain file named like a port (left by writing to a port that was not
// there) is not listed.
void TestPortScan::regularFileIsNoPort()
{
    if (!isRoot())
        QSKIP("device nodes need root; without them plain files stand in for ports");
    FakeTree t;
    t.node("ttyUSB0");
    t.file(t.roots.dev + "/ttyUSB1", "stray\n");
    t.link("../../ttyUSB1", t.roots.dev + "/serial/by-id/usb-stray-if00-port0");
    QVERIFY(t.ok());

    const std::vector<PortEntry> ports = scanPorts(t.roots, PortIdentity{});
    QCOMPARE(ports.size(), std::size_t(1));
    QCOMPARE(ports[0].path, t.roots.dev + "/ttyUSB0");
}

void TestPortScan::accessVerdicts_data()
{
    // clang-format off
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("user");      // root, owner, other
    QTest::addColumn<QString>("session");   // member: in the supplementary groups; egid; out
    QTest::addColumn<QString>("database");  // listed in the group's members; primary group; no; unnamed
    QTest::addColumn<bool>("rootGroup");    // the device belongs to group 0 ("root")
    QTest::addColumn<int>("access");
    QTest::addColumn<QString>("note");

    const int ok = int(PortAccess::Ok), join = int(PortAccess::JoinGroup), relog = int(PortAccess::NewLogin),
              denied = int(PortAccess::Denied);
    const QString joinNote =
        "no access: add your account to the group 'dialout' (sudo adduser $USER dialout) and log in again";
    const QString relogNote = "no access yet: your account is in the group 'dialout', but this session "
                              "started before it joined; log out and back in";

    QTest::newRow("root, no bits") << 0000 << "root" << "out" << "no" << false << ok << "";
    QTest::newRow("owner rw") << 0600 << "owner" << "out" << "no" << false << ok << "";
    QTest::newRow("owner read only")
        << 0400 << "owner" << "out" << "no" << false << denied << "no access: owner 'keeper', group 'dialout', mode 0400";
    QTest::newRow("owner bits decide for the owner")
        << 0066 << "owner" << "member" << "listed" << false << denied
        << "no access: owner 'keeper', group 'dialout', mode 0066";
    QTest::newRow("group member") << 0660 << "other" << "member" << "no" << false << ok << "";
    QTest::newRow("group as effective group") << 0660 << "other" << "egid" << "no" << false << ok << "";
    QTest::newRow("group read only") << 0640 << "other" << "member" << "listed" << false << denied
                                     << "no access: owner 'keeper', group 'dialout', mode 0640";
    QTest::newRow("group bits decide for a member") << 0606 << "other" << "member" << "no" << false << denied
                                                    << "no access: owner 'keeper', group 'dialout', mode 0606";
    QTest::newRow("not in the group") << 0660 << "other" << "out" << "no" << false << join << joinNote;
    QTest::newRow("not in the group, others read") << 0664 << "other" << "out" << "no" << false << join << joinNote;
    QTest::newRow("joined, session older") << 0660 << "other" << "out" << "listed" << false << relog << relogNote;
    QTest::newRow("primary group, session older")
        << 0660 << "other" << "out" << "primary" << false << relog << relogNote;
    QTest::newRow("others rw") << 0666 << "other" << "out" << "no" << false << ok << "";
    QTest::newRow("owner only, joining is no help") << 0600 << "other" << "out" << "listed" << false << denied
                                                    << "no access: owner 'keeper', group 'dialout', mode 0600";
    QTest::newRow("a group without a name is no advice")
        << 0660 << "other" << "out" << "unnamed" << false << denied
        << "no access: owner 'keeper', group '%gid', mode 0660";
    QTest::newRow("root's group is no advice") << 0660 << "other" << "out" << "no" << true << denied
                                               << "no access: owner 'keeper', group 'root', mode 0660";
    // clang-format on
}

void TestPortScan::accessVerdicts()
{
    QFETCH(int, mode);
    QFETCH(QString, user);
    QFETCH(QString, session);
    QFETCH(QString, database);
    QFETCH(bool, rootGroup);
    QFETCH(int, access);
    QFETCH(QString, note);

    FakeTree t;
    const std::string device = t.node("ttyUSB0", mode_t(mode));
    // As root the device gets an owner and group of its own; otherwise it
    // keeps ours, which the identities below are built around.
    if (isRoot())
        QCOMPARE(::chown(device.c_str(), 4343, rootGroup ? 0 : 4242), 0);
    else if (rootGroup)
        QSKIP("a file of group 0 needs root");
    struct stat st
    {
    };
    QCOMPARE(::stat(device.c_str(), &st), 0);
    const uid_t fuid = st.st_uid;
    const gid_t fgid = st.st_gid;

    const QString members = database == "listed" ? "alice,operator" : "alice";
    t.file(t.roots.groupFile,
           QString("root:x:0:\nusers:x:%1:\n").arg(fgid + 1).toStdString()
               + (database == "unnamed" ? "" : QString("dialout:x:%1:%2\n").arg(fgid).arg(members).toStdString()));
    t.file(t.roots.passwdFile, QString("keeper:x:%1:%2::/:/bin/sh\n").arg(fuid).arg(fgid).toStdString());
    if (rootGroup)
        t.file(t.roots.groupFile, "root:x:0:operator\n");
    QVERIFY(t.ok());

    PortIdentity who;
    who.uid = user == "root" ? 0 : user == "owner" ? fuid : fuid + 1000;
    who.gid = session == "egid" ? fgid : fgid + 2;
    who.groups = {gid_t(fgid + 1)};
    if (session == "member")
        who.groups.push_back(fgid);
    who.userName = "operator";
    who.accountGid = database == "primary" ? fgid : fgid + 5;

    const AccessVerdict verdict = checkAccess(device, who, t.roots);
    QCOMPARE(int(verdict.access), access);
    const QString group = rootGroup ? "root" : database == "unnamed" ? QString::number(fgid) : "dialout";
    QCOMPARE(QString::fromStdString(verdict.note), QString(note).replace("%gid", group));
    QCOMPARE(QString::fromStdString(verdict.group), group);

    // The by-id name of the same device gets the same verdict.
    t.link("../../ttyUSB0", t.roots.dev + "/serial/by-id/usb-x-if00-port0");
    QCOMPARE(int(checkAccess(t.roots.dev + "/serial/by-id/usb-x-if00-port0", who, t.roots).access), access);
    QCOMPARE(int(checkAccess(t.roots.dev + "/ttyUSB9", who, t.roots).access), int(PortAccess::Missing));
}

// On the machine itself: only character devices, each once, by-id names
// that lead to their device, and no UART placeholder.
void TestPortScan::thisMachine()
{
    const std::vector<PortEntry> ports = scanPorts();
    QSet<QString> seen;
    for (const PortEntry &p : ports) {
        const QString path = QString::fromStdString(p.path);
        QVERIFY2(!seen.contains(path), qPrintable(path));
        seen.insert(path);
        struct stat st
        {
        };
        QVERIFY2(::stat(p.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode), qPrintable(path));
        for (const std::string &alias : p.aliases)
            QCOMPARE(QFileInfo(QString::fromStdString(alias)).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
        const QString type = "/sys/class/tty/" + QFileInfo(path).fileName() + "/type";
        QFile typeFile(type);
        if (typeFile.open(QIODevice::ReadOnly))
            QVERIFY2(typeFile.readAll().trimmed() != "0", qPrintable(path));
        if (geteuid() == 0)
            QCOMPARE(int(p.access.access), int(PortAccess::Ok));
        qInfo("%s %s %s", p.path.c_str(), p.description.c_str(), p.access.note.c_str());
    }
}

QTEST_GUILESS_MAIN(TestPortScan)
#include "tst_portscan.moc"
