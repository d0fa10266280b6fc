// openRegularFile against what can lie at a path: regular files, new ones,
// FIFOs with and without a reader, devices, a directory, a socket and
// symbolic links to them, all real in a temporary folder; a device is not
// even opened. Every call must come back at once; a FIFO left waiting is
// released after a bound, so a regression fails by the time it took instead
// of hanging.

#include "base/RegularFile.h"
#include "tests/support/FifoRescue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int BoundMs = 2000;
constexpr int RescueMs = 3000;

const QString Fifo = QStringLiteral("not a regular file: a FIFO");
const QString Device = QStringLiteral("not a regular file: a device");

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

class TestRegularFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void open_data();
    void open();

private:
    // Makes what the row asks for at the path of the row; its name.
    std::string make(const QString &what);

    std::unique_ptr<QTemporaryDir> dir_;
    int held_ = -1; // a reader or pty master held for the row
};

void TestRegularFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestRegularFile::cleanup()
{
    if (held_ >= 0)
        ::close(held_);
    held_ = -1;
    dir_.reset();
}

std::string TestRegularFile::make(const QString &what)
{
    const std::string path = dir_->filePath("file").toStdString();
    const std::string target = dir_->filePath("target").toStdString();
    const auto regular = [](const std::string &at) {
        QFile file(QString::fromStdString(at));
        return file.open(QIODevice::WriteOnly) && file.write("old\n") == 4;
    };
    if (what == "regular file" && regular(path))
        return path;
    if (what == "nothing")
        return path;
    if (what == "FIFO" && ::mkfifo(path.c_str(), 0600) == 0)
        return path;
    if (what == "FIFO with a reader" && ::mkfifo(path.c_str(), 0600) == 0) {
        held_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return held_ >= 0 ? path : std::string();
    }
    if (what == "/dev/null")
        return "/dev/null";
    if (what == "pty") {
        held_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (held_ < 0 || ::grantpt(held_) != 0 || ::unlockpt(held_) != 0)
            return {};
        return ::ptsname(held_);
    }
    if (what == "directory" && ::mkdir(path.c_str(), 0700) == 0)
        return path;
    if (what == "socket") {
        held_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (held_ < 0 || path.size() >= sizeof address.sun_path)
            return {};
        std::strcpy(address.sun_path, path.c_str());
        return ::bind(held_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? path : std::string();
    }
    if (what == "link to a regular file" && regular(target) && ::symlink("target", path.c_str()) == 0)
        return path;
    if (what == "link to a FIFO" && ::mkfifo(target.c_str(), 0600) == 0 && ::symlink("target", path.c_str()) == 0)
        return path;
    if (what == "link to nothing" && ::symlink("target", path.c_str()) == 0)
        return path;
    return {};
}

void TestRegularFile::open_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("reason"); // empty: opened
    QTest::addColumn<QByteArray>("content"); // of the regular file behind the path afterwards

    const int read = O_RDONLY;
    const int write = O_WRONLY | O_CREAT | O_TRUNC;
    // clang-format off
    QTest::newRow("regular file, read") << "regular file" << read << "" << QByteArray("old\n");
    QTest::newRow("regular file, write") << "regular file" << write << "" << QByteArray("new\n");
    QTest::newRow("new file") << "nothing" << write << "" << QByteArray("new\n");
    QTest::newRow("nothing, read") << "nothing" << read << errorText(ENOENT) << QByteArray();
    QTest::newRow("FIFO without a reader, write") << "FIFO" << write << Fifo << QByteArray();
    QTest::newRow("FIFO without a writer, read") << "FIFO" << read << Fifo << QByteArray();
    QTest::newRow("FIFO with a reader, write") << "FIFO with a reader" << write << Fifo << QByteArray();
    QTest::newRow("/dev/null, write") << "/dev/null" << write << Device << QByteArray();
    QTest::newRow("pty, read") << "pty" << read << Device << QByteArray();
    QTest::newRow("pty, write") << "pty" << int(O_RDWR) << Device << QByteArray();
    QTest::newRow("directory, read") << "directory" << read << errorText(EISDIR) << QByteArray();
    QTest::newRow("directory, write") << "directory" << write << errorText(EISDIR) << QByteArray();
    QTest::newRow("socket, write") << "socket" << write << "not a regular file: a socket" << QByteArray();
    QTest::newRow("link to a regular file, read") << "link to a regular file" << read << "" << QByteArray("old\n");
    QTest::newRow("link to a regular file, write") << "link to a regular file" << write << "" << QByteArray("new\n");
    QTest::newRow("link to a FIFO, write") << "link to a FIFO" << write << Fifo << QByteArray();
    QTest::newRow("link to a FIFO, read") << "link to a FIFO" << read << Fifo << QByteArray();
    QTest::newRow("link to nothing, write") << "link to nothing" << write << "" << QByteArray("new\n");
    // clang-format on
}

void TestRegularFile::open()
{
    QFETCH(QString, what);
    QFETCH(int, flags);
    QFETCH(QString, reason);
    QFETCH(QByteArray, content);

    const std::string path = make(what);
    QVERIFY2(!path.empty(), std::strerror(errno));
    struct stat before;
    const bool existed = ::lstat(path.c_str(), &before) == 0;

    base::OpenedFile opened;
    qint64 tookMs;
    bool rescued;
    {
        const FifoRescue rescue(path, RescueMs);
        QElapsedTimer took;
        took.start();
        opened = base::openRegularFile(path, flags);
        tookMs = took.elapsed();
        rescued = rescue.rescued();
    }
    QVERIFY2(!rescued, "the open waited on the FIFO");
    QVERIFY2(tookMs < BoundMs, qPrintable(QString::number(tookMs)));
    QCOMPARE(QString::fromStdString(opened.reason), reason);

    if (!reason.isEmpty()) {
        QCOMPARE(opened.fd, -1);
        QCOMPARE(opened.error, reason == errorText(ENOENT) ? ENOENT : reason == errorText(EISDIR) ? EISDIR : 0);
        // Left as it was: nothing made, nothing replaced.
        struct stat after;
        QCOMPARE(::lstat(path.c_str(), &after) == 0, existed);
        if (existed) {
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_mode, before.st_mode);
        }
        // Not even opened: the master hangs up once a terminal opened on
        // the pty has been closed again.
        if (what == "pty") {
            pollfd master{held_, POLLIN, 0};
            QCOMPARE(::poll(&master, 1, 0), 0);
        }
        return;
    }

    QVERIFY(opened.fd >= 0);
    QCOMPARE(opened.error, 0);
    // An ordinary descriptor from here on: blocking, closed on exec.
    QCOMPARE(::fcntl(opened.fd, F_GETFL) & O_NONBLOCK, 0);
    QCOMPARE(::fcntl(opened.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    if ((flags & O_ACCMODE) != O_RDONLY)
        QCOMPARE(::write(opened.fd, "new\n", 4), ssize_t(4));
    QCOMPARE(::close(opened.fd), 0);
    QFile file(QString::fromStdString(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    // A link stays a link; its target holds the content.
    if (what.startsWith("link"))
        QVERIFY(QFileInfo(QString::fromStdString(path)).isSymLink());
}

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
