// The installed tree: `cmake --install` into a scratch DESTDIR with the prefix
// /usr, the files a desktop and a package manager look for, the validators of
// the desktop entry and the metainfo, the manual pages through groff, and the
// Debian package CPack builds through lintian. A missing tool skips its check
// with a message.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString AppId = QStringLiteral("io.github.tamor.Tamor");

struct Run
{
    int exitCode = -1;
    QByteArray out; // standard output and error together
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAll();
    return result;
}

// The whole content of a gzip file, or an empty array when it is not one.
QByteArray gunzip(const QString &path)
{
    const Run unpack = run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path});
    return unpack.exitCode == 0 ? unpack.out : QByteArray();
}

// gzip -n: no file name and no time stamp in the header, so the package
// builds the same each time (lintian checks it).
bool gzipWithoutNameOrTime(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(10);
    const char noTime[4] = {};
    return header.size() == 10 && header.startsWith("\x1f\x8b") && (header[3] & 0x08) == 0
           && header.mid(4, 4) == QByteArray(noTime, 4);
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir dest_;
    QString usr_; // the installed prefix inside dest_

    QString installed(const QString &path) const { return usr_ + QLatin1Char('/') + path; }

private slots:
    void initTestCase()
    {
        QVERIFY(dest_.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DESTDIR"), dest_.path());
        const Run install = run(QStringLiteral(TAMOR_CMAKE),
                                {QStringLiteral("--install"), QStringLiteral(TAMOR_BUILD_DIR),
                                 QStringLiteral("--prefix"), QStringLiteral("/usr")},
                                env);
        QVERIFY2(install.exitCode == 0, install.out.constData());
        usr_ = dest_.filePath(QStringLiteral("usr"));
    }

    void filesInPlace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "bin/tamor" << true;
        QTest::newRow("simulator") << "bin/tamor-unit" << true;
        QTest::newRow("desktop entry") << "share/applications/" + AppId + ".desktop" << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + AppId + ".svg" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + AppId + ".metainfo.xml" << false;
        QTest::newRow("program's manual") << "share/man/man1/tamor.1.gz" << false;
        QTest::newRow("simulator's manual") << "share/man/man1/tamor-unit.1.gz" << false;
        QTest::newRow("copyright") << "share/doc/tamor/copyright" << false;
        QTest::newRow("remote protocol") << "share/doc/tamor/remote.md" << false;
        QTest::newRow("manual") << "share/doc/tamor/README.md" << false;
        QTest::newRow("manual's picture") << "share/doc/tamor/docs/main-window.png" << false;
        QTest::newRow("broker topics") << "share/doc/tamor/mqtt.md" << false;
        QTest::newRow("systemd user unit") << "lib/systemd/user/tamor.service" << false;
        QTest::newRow("install marker") << "share/tamor/installed" << false; // app/Settings.h
    }

    void filesInPlace()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(installed(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }

    // Each bitmap icon under its own size, so a desktop picks the right one.
    void bitmapIcons_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {48, 128, 256})
            QTest::addRow("%dx%d", size, size) << size;
    }

    void bitmapIcons()
    {
        QFETCH(int, size);
        const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId));
        const QImage icon(path);
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel()); // the rounded corners show the background
    }

    void installedProgramRuns()
    {
        const Run version = run(installed(QStringLiteral("bin/tamor")), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.out.trimmed(), QByteArray("tamor " TAMOR_VERSION));
    }

    void desktopEntryValid()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (tool.isEmpty())
            QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
        const QString entry = installed("share/applications/" + AppId + ".desktop");
        const Run check = run(tool, {entry});
        QVERIFY2(check.exitCode == 0 && check.out.trimmed().isEmpty(), check.out.constData());

        // The entry names what was installed beside it.
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\nExec=tamor\n"));
        QVERIFY(text.contains("\nIcon=" + AppId.toLatin1() + "\n"));
        QVERIFY(text.contains("\nCategories=Science;Electronics;\n"));
        // The class the program's window reports (settings_place.sh checks it
        // against the real window), so a dock groups the window with its entry.
        QVERIFY(text.contains("\nStartupWMClass=tamor\n"));
    }

    void metainfoValid()
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
        if (tool.isEmpty())
            QSKIP("appstreamcli is not installed (Debian package appstream)");
        const QString metainfo = installed("share/metainfo/" + AppId + ".metainfo.xml");
        const Run check = run(tool, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(check.exitCode == 0, check.out.constData());

        QFile file(metainfo);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("<release version=\"" TAMOR_VERSION "\""));
        QVERIFY(text.contains("<launchable type=\"desktop-id\">" + AppId.toLatin1() + ".desktop</launchable>"));

        // The screenshot is the README's picture, under the homepage, with
        // its real size.
        const QRegularExpression shot(QStringLiteral(
            R"re(<image type="source" width="(\d+)" height="(\d+)">https://tamor\.github\.io/([^<]+)</image>)re"));
        const QRegularExpressionMatch image = shot.match(QString::fromUtf8(text));
        QVERIFY2(image.hasMatch(), text.constData());
        QVERIFY(text.contains("<url type=\"homepage\">https://tamor.github.io/</url>"));
        QCOMPARE(image.captured(3), QStringLiteral("docs/main-window.png"));
        const QImage picture(QStringLiteral(TAMOR_SOURCE_DIR "/") + image.captured(3));
        QVERIFY(!picture.isNull());
        QCOMPARE(QSize(image.captured(1).toInt(), image.captured(2).toInt()), picture.size());
    }

    // The service runs the installed program headless, and systemd reads the
    // unit without a complaint (pointed at the program installed here).
    void serviceUnit()
    {
        QFile file(installed(QStringLiteral("lib/systemd/user/tamor.service")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("\nExecStart=/usr/bin/tamor --headless --connect --poll --reconnect\n"));
        QVERIFY(text.contains("\nKillSignal=SIGTERM\n"));
        QVERIFY(text.contains("\nTimeoutStopSec=10\n"));
        QVERIFY(text.contains("\nRestart=on-failure\n"));
        QVERIFY(text.contains("\nWantedBy=default.target\n"));

        const QString tool = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (tool.isEmpty())
            QSKIP("systemd-analyze is not installed (Debian package systemd)");
        QTemporaryDir work;
        QFile copy(work.filePath(QStringLiteral("tamor.service")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(
            QByteArray(text).replace("=/usr/bin/tamor ", "=" + installed(QStringLiteral("bin/tamor ")).toLocal8Bit()));
        copy.close();
        const Run check = run(tool, {QStringLiteral("verify"), QStringLiteral("--man=no"), copy.fileName()});
        QVERIFY2(check.exitCode == 0 && check.out.trimmed().isEmpty(), check.out.constData());
    }

    // Compressed as Debian wants, and troff that groff reads without a
    // warning.
    void manualPages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QByteArray>("mustMention");
        QTest::newRow("tamor") << "tamor" << QByteArray("--record");
        QTest::newRow("tamor-unit") << "tamor-unit" << QByteArray("--unplug-after");
    }

    void manualPages()
    {
        QFETCH(QString, page);
        QFETCH(QByteArray, mustMention);
        const QString path = installed("share/man/man1/" + page + ".1.gz");
        const QByteArray troff = gunzip(path);
        QVERIFY2(troff.startsWith(".TH "), qPrintable(path));
        QVERIFY(gzipWithoutNameOrTime(path));

        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (groff.isEmpty())
            QSKIP("groff is not installed");
        QTemporaryDir work;
        QFile source(work.filePath(page + ".1"));
        QVERIFY(source.open(QIODevice::WriteOnly));
        source.write(troff);
        source.close();
        const Run check = run(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"),
                                      QStringLiteral("-P-cbou"), QStringLiteral("-Kutf8"), source.fileName()});
        QCOMPARE(check.exitCode, 0);
        QVERIFY2(!check.out.contains("warning"), check.out.constData());
        // groff renders "-" as U+2010 or "-" depending on the escape; compare
        // without them.
        QByteArray plain = check.out;
        plain.replace("\xe2\x80\x90", "-").replace("\xe2\x88\x92", "-");
        QVERIFY2(plain.contains(mustMention), plain.constData());
    }

    // The package holds the same tree and lintian finds no error in it.
    void debianPackage()
    {
        const QString lintian = QStandardPaths::findExecutable(QStringLiteral("lintian"));
        if (lintian.isEmpty())
            QSKIP("lintian is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("dpkg-shlibdeps")).isEmpty())
            QSKIP("dpkg-shlibdeps is not installed (Debian package dpkg-dev)");
        QTemporaryDir work;
        const Run pack = run(QStringLiteral(TAMOR_CPACK),
                             {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                              QStringLiteral(TAMOR_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), work.path()});
        QVERIFY2(pack.exitCode == 0, pack.out.constData());
        const QStringList debs = QDir(work.path()).entryList({QStringLiteral("*.deb")}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        const QString deb = work.filePath(debs.first());

        const Run fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb});
        QCOMPARE(fields.exitCode, 0);
        QVERIFY2(fields.out.contains("\nSection: science\n"), fields.out.constData());
        QVERIFY2(fields.out.contains("libqt6widgets6"), fields.out.constData()); // found by shlibdeps

        const Run contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb});
        QVERIFY(contents.out.contains("./usr/bin/tamor\n"));
        QVERIFY(contents.out.contains("./usr/share/man/man1/tamor.1.gz\n"));
        QVERIFY(contents.out.contains("./usr/lib/systemd/user/tamor.service\n"));

        // The purge, and only the purge, takes away the file earlier builds
        // run as root left beside the program (pointed at a scratch one).
        const Run postrm = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--info"), deb, QStringLiteral("postrm")});
        QVERIFY2(postrm.exitCode == 0 && postrm.out.contains(" /usr/bin/tamor.INI\n"), postrm.out.constData());
        const QString old = work.filePath(QStringLiteral("tamor.INI"));
        QFile script(work.filePath(QStringLiteral("postrm")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QByteArray(postrm.out).replace("/usr/bin/tamor.INI", QFile::encodeName(old)));
        script.close();
        for (const char *action : {"remove", "upgrade", "purge"}) {
            QFile stale(old);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.close();
            const Run purge = run(QStringLiteral("sh"), {script.fileName(), QString::fromLatin1(action)});
            QVERIFY2(purge.exitCode == 0, purge.out.constData());
            QCOMPARE(QFileInfo::exists(old), qstrcmp(action, "purge") != 0);
        }

        // Everything lintian says, down to its pedantic and informational
        // tags: no error, and nothing on the hardening (of a build that has
        // it: the sanitizers' bring their own checks), the desktop entry or
        // the metainfo.
        const Run check = run(lintian, {QStringLiteral("--pedantic"), QStringLiteral("--display-info"),
                                        QStringLiteral("--tag-display-limit"), QStringLiteral("0"), deb});
        QByteArrayList errors;
        for (const QByteArray &line : check.out.split('\n'))
            if (line.startsWith("E: ") || (TAMOR_HARDENED && line.contains(": hardening-")) || line.contains("desktop")
                || line.contains("appstream") || line.contains("metainfo"))
                errors << line;
        QVERIFY2(errors.isEmpty(), errors.join('\n').constData());
        if (!check.out.trimmed().isEmpty())
            qInfo("lintian: %s", check.out.trimmed().constData());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
