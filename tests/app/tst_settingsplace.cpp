// Where the settings file lies: the decision as a table, then the whole road
// in a child process. This executable, copied into a temporary folder, is
// started with --write-settings under an ordinary user id (so that a folder's
// permissions bind when the tests run as root); it writes one value through
// openSettings and prints settingsFileName.

#include "app/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the choice of the settings file twice over: settingsPlace and installedSettingsPlace are
// called directly with rows of inputs, and then a real process writes a real file. The same
// executable plays both parts: main turns it into the writer when its single argument is
// --write-settings, and runs the tests otherwise. firstWrite builds bin, config and home in a
// scratch folder, copies the executable into bin, starts it there and compares the path it prints
// and the files it leaves with the row. Folder modes, marker, old files and environment must all
// be in place before the child starts.
const uid_t OrdinaryUser = 65534;

// Runs in the child. Its exit code and streams are what firstWrite reads: 0 with the path on
// standard output, or 1 with the exception's text on standard error.
int writeSettings(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        // The write comes before the path is printed, so a write that throws leaves no path on
        // standard output.
        openSettings().WriteString("Probe", "Key", "1");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // encodeName gives the path in the bytes the file system uses; the parent trims the newline
    // and decodes it with fromLocal8Bit.
    std::printf("%s\n", QFile::encodeName(settingsFileName()).constData());
    return 0;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a folder's 040700
// becomes 0700. A path that stat can't reach gives 0, so a folder that was never made fails the
// comparison with 0700.
unsigned modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file that can't be opened reads as empty, so a missing settings file fails the content checks
// in firstWrite.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden is needed to see names such as .config. QDir sorts by name unless told otherwise, so two
// listings of an unchanged folder compare equal.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

class TestSettingsPlace : public QObject
{
    Q_OBJECT

private slots:
    void decision_data()
    {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("build tree")            << "/src/build/tamor"   << false << true  << "/x/cfg" << "/home/op" << "/src/build/tamor.INI";
        // Either flag is enough to stay beside the program: here the file exists although it isn't
        // writable, while the "build tree" row has only the writable flag.
        QTest::newRow("file kept beside")      << "/opt/tamor/tamor"   << true  << false << "/x/cfg" << "/home/op" << "/opt/tamor/tamor.INI";
        QTest::newRow("both")                  << "/opt/tamor/tamor"   << true  << true  << "/x/cfg" << "/home/op" << "/opt/tamor/tamor.INI";
        // The part after the last dot of the file name is replaced; the dot in the folder name t.d
        // stays.
        QTest::newRow("extension replaced")    << "/opt/t.d/tamor.bin" << false << true  << ""       << "/home/op" << "/opt/t.d/tamor.INI";
        QTest::newRow("installed, XDG")        << "/usr/bin/tamor"     << false << false << "/x/cfg" << "/home/op" << "/x/cfg/tamor/tamor.INI";
        QTest::newRow("XDG trailing slash")    << "/usr/bin/tamor"     << false << false << "/x/cfg/" << "/home/op" << "/x/cfg/tamor/tamor.INI";
        QTest::newRow("XDG unset")             << "/usr/bin/tamor"     << false << false << ""       << "/home/op" << "/home/op/.config/tamor/tamor.INI";
        // A relative XDG_CONFIG_HOME counts as unset, so the choice moves on to the home folder.
        QTest::newRow("XDG relative")          << "/usr/bin/tamor"     << false << false << "cfg"    << "/home/op" << "/home/op/.config/tamor/tamor.INI";
        // With no absolute XDG folder and no home, the place beside the program is the last
        // resort, even though nothing exists there and it isn't writable.
        QTest::newRow("nothing else to go by") << "/usr/bin/tamor"     << false << false << "cfg"    << ""         << "/usr/bin/tamor.INI";
        // clang-format on
    }

    void decision()
    {
        // The state of the disk comes in as the two flags, so the rows can name paths that need
        // not exist on the machine running the tests.
        QFETCH(QString, exeName);
        QFETCH(bool, exists);
        QFETCH(bool, writable);
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        QCOMPARE(settingsPlace(exeName, exists, writable, xdgConfigHome, home), expected);
    }

    // Installed: per user whatever lies beside the program or whoever runs it.
    void installedDecision_data()
    {
        QTest::addColumn<QString>("xdgConfigHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("accountHome");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("XDG")            << "/x/cfg" << "/home/op" << "/home/acc" << "/x/cfg/tamor/tamor.INI";
        // HOME wins over the account's home folder when both are given; the "HOME unset" row shows
        // the account's folder stepping in.
        QTest::newRow("XDG unset")      << ""       << "/root"    << "/home/acc" << "/root/.config/tamor/tamor.INI";
        QTest::newRow("XDG relative")   << "cfg"    << "/home/op" << "/home/acc" << "/home/op/.config/tamor/tamor.INI";
        QTest::newRow("HOME unset")     << ""       << ""         << "/home/acc" << "/home/acc/.config/tamor/tamor.INI";
        // An empty home still gives an absolute path, since "/.config/tamor/tamor.INI" is simply
        // appended to it.
        QTest::newRow("no home at all") << ""       << ""         << ""          << "/.config/tamor/tamor.INI";
        // clang-format on
    }

    void installedDecision()
    {
        QFETCH(QString, xdgConfigHome);
        QFETCH(QString, home);
        QFETCH(QString, accountHome);
        QFETCH(QString, expected);
        QCOMPARE(installedSettingsPlace(xdgConfigHome, home, accountHome), expected);
    }

    // A copy of the program in a folder of each kind writes its first value.
    void firstWrite_data()
    {
        // Mode given to bin just before the child starts: 0777 lets an ordinary user create files
        // there, 0555 doesn't.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("marker"); // an install's share/tamor/installed, and an old file beside
        QTest::addColumn<bool>("fileBeside");
        QTest::addColumn<bool>("xdgSet");
        QTest::addColumn<QString>("expected"); // relative to the scratch folder
        // Folders the child has to create itself; each must end up with mode 0700.
        QTest::addColumn<QStringList>("madeFolders");
        QTest::newRow("copied folder") << 0777 << false << false << true << "bin/tamor.INI" << QStringList();
        // Mode 0555 forbids new names in bin, but the file itself is 0666, so the value has to be
        // written into the existing file.
        QTest::newRow("file beside, read-only folder")
            << 0555 << false << true << true << "bin/tamor.INI" << QStringList();
        QTest::newRow("installed") << 0555 << false << false << true << "config/tamor/tamor.INI"
                                   << QStringList{"config/tamor"};
        // Without XDG_CONFIG_HOME the child starts from an empty home, so it has to make two
        // levels of folders.
        QTest::newRow("installed, no config folder yet")
            << 0555 << false << false << false << "home/.config/tamor/tamor.INI"
            << QStringList{"home/.config", "home/.config/tamor"};
        // Under an install prefix neither the folder's rights nor a file an
        // earlier version left beside the program count.
        QTest::newRow("prefix") << 0777 << true << false << true << "config/tamor/tamor.INI"
                                << QStringList{"config/tamor"};
        QTest::newRow("prefix, no config folder yet")
            << 0777 << true << false << false << "home/.config/tamor/tamor.INI"
            << QStringList{"home/.config", "home/.config/tamor"};
    }

    void firstWrite()
    {
        QFETCH(int, folderMode);
        QFETCH(bool, marker);
        QFETCH(bool, fileBeside);
        QFETCH(bool, xdgSet);
        QFETCH(QString, expected);
        QFETCH(QStringList, madeFolders);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const auto path = [&](const QString &name) { return scratch.filePath(name); };
        // QTemporaryDir makes its folder for the owner alone; a child under another user id could
        // not even reach bin without this.
        QCOMPARE(::chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
        for (const char *folder : {"bin", "config", "home"}) {
            QVERIFY(QDir().mkdir(path(folder)));
            // The mode is set explicitly because mkdir's result depends on the umask.
            QCOMPARE(::chmod(QFile::encodeName(path(folder)).constData(), 0777), 0);
        }
        const QByteArray old = "[Form]\nTop=7\n";
        if (marker) {
            QVERIFY(QDir().mkpath(path("share/tamor")));
            QFile file(path("share/tamor/installed"));
            // Opening for writing is enough to create the marker; it stays empty.
            QVERIFY(file.open(QIODevice::WriteOnly));
            QFile stale(path("bin/tamor.INI"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(old);
            stale.close();
            // Writable by everyone, so that if the child leaves this file alone, it is by choice
            // and not for lack of rights.
            QCOMPARE(::chmod(QFile::encodeName(stale.fileName()).constData(), 0666), 0);
        }
        const QString program = path("bin/tamor");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
        const QByteArray before = "[Form]\nTop=5\n";
        if (fileBeside) {
            QFile file(path("bin/tamor.INI"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), 0666), 0);
        }
        // Set last: under 0555 a test run by an ordinary user could no longer create the files
        // above.
        QCOMPARE(::chmod(QFile::encodeName(path("bin")).constData(), mode_t(folderMode)), 0);
        // Listed after all the setup, so a later difference can only come from the run of the
        // child.
        const QStringList binBefore = entries(path("bin"));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first, so that a value from the tester's own session can't reach the child in
        // the rows that leave it unset.
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        if (xdgSet)
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("HOME"), path("home"));
        child.setProcessEnvironment(env);
        // Only root may change to another user id; an ordinary user's child is bound by the folder
        // modes anyway.
        if (::geteuid() == 0) {
            child.setChildProcessModifier([] {
                // Runs in the child between fork and exec. Groups and group id must go before the
                // user id, because after setuid the process no longer has the right to change
                // them. A failure ends the child with 77, which the exit code check below reports.
                if (::setgroups(0, nullptr) != 0 || ::setgid(OrdinaryUser) != 0 || ::setuid(OrdinaryUser) != 0)
                    ::_exit(77);
            });
        }
        child.start(program, {QStringLiteral("--write-settings")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        QVERIFY2(child.exitCode() == 0, errors.constData());
        QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput().trimmed()), path(expected));

        const QByteArray after = readFile(path(expected));
        QVERIFY2(after.contains("[Probe]\nKey=1\n"), after.constData());
        // Old content must still be at the front when there was a file beside, and must not turn
        // up in the other rows.
        QCOMPARE(after.startsWith(before), fileBeside);
        for (const QString &folder : madeFolders)
            QCOMPARE(modeOf(path(folder)), 0700u);
        // Nothing written anywhere else.
        if (!expected.startsWith(QLatin1String("bin/")))
            QCOMPARE(entries(path("bin")), binBefore);
        // The listing above compares names only; this catches a change to the stale file's
        // content.
        if (marker)
            QCOMPARE(readFile(path("bin/tamor.INI")), old);
        if (!expected.startsWith(QLatin1String("config/")))
            QCOMPARE(entries(path("config")), QStringList());
        if (!expected.startsWith(QLatin1String("home/")))
            QCOMPARE(entries(path("home")), QStringList());

        QCOMPARE(::chmod(QFile::encodeName(path("bin")).constData(), 0755), 0); // for the clean-up
    }
};

int main(int argc, char *argv[])
{
    // Decided before any application object exists, since writeSettings makes its own and a
    // process may hold only one; QTest would also reject the unknown option.
    if (argc == 2 && std::strcmp(argv[1], "--write-settings") == 0)
        return writeSettings(argc, argv);
    QCoreApplication app(argc, argv);
    TestSettingsPlace test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsplace.moc"
