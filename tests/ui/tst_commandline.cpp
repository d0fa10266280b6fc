// The command line: each option's effect on what the run starts with, and a
// bad option or a missing value ending the program with the usage on
// standard error and exit code 2, before any window or display is needed.

#include "ui/CommandLine.h"

#include <QProcess>
#include <QtTest>

Q_DECLARE_METATYPE(CommandLine::Outcome)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void program_data();
    void program();
};

void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Outcome>("outcome");
    QTest::addColumn<QString>("port"); // "-": none given
    QTest::addColumn<QString>("record"); // "-": none given
    QTest::addColumn<int>("flags"); // 1 connect, 2 poll, 4 reconnect

    using O = CommandLine::Outcome;
    // clang-format off
    QTest::newRow("nothing: as always") << QStringList{} << O::Run << "-" << "-" << 0;
    QTest::newRow("port") << QStringList{"--port", "/dev/ttyUSB0"} << O::Run << "/dev/ttyUSB0" << "-" << 0;
    QTest::newRow("port=") << QStringList{"--port=COM3"} << O::Run << "COM3" << "-" << 0;
    QTest::newRow("everything") << QStringList{"--port", "/dev/x", "--connect", "--poll", "--record", "a b.csv", "--reconnect"}
                                << O::Run << "/dev/x" << "a b.csv" << 7;
    QTest::newRow("connect and poll") << QStringList{"--connect", "--poll"} << O::Run << "-" << "-" << 3;
    QTest::newRow("help") << QStringList{"--help"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("-h") << QStringList{"-h"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("version") << QStringList{"--version"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << O::Error << "-" << "-" << 0;
    QTest::newRow("missing value") << QStringList{"--port"} << O::Error << "-" << "-" << 0;
    QTest::newRow("missing record file") << QStringList{"--connect", "--record"} << O::Error << "-" << "-" << 0;
    QTest::newRow("stray argument") << QStringList{"COM1"} << O::Error << "-" << "-" << 0;
    // clang-format on
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Outcome, outcome);
    QFETCH(QString, port);
    QFETCH(QString, record);
    QFETCH(int, flags);

    const CommandLine line = parseCommandLine(QStringList{"tamor"} + args);
    QCOMPARE(line.outcome, outcome);
    if (outcome == CommandLine::Outcome::Error)
        QVERIFY2(line.text.contains("Usage: tamor"), qPrintable(line.text));
    if (outcome != CommandLine::Outcome::Run)
        return;
    QCOMPARE(line.options.port.value_or("-"), port);
    QCOMPARE(line.options.record.value_or("-"), record);
    QCOMPARE(line.options.connect, bool(flags & 1));
    QCOMPARE(line.options.poll, bool(flags & 2));
    QCOMPARE(line.options.reconnect, bool(flags & 4));
}

void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // clang-format off
    QTest::newRow("bad option") << QStringList{"--bogus"} << 2 << "" << "Unknown option 'bogus'.";
    QTest::newRow("missing value") << QStringList{"--record"} << 2 << "" << "Missing value after '--record'.";
    QTest::newRow("scan without connect") << QStringList{"--scan", "laser=1"} << 2 << "" << "--scan needs --connect.";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--reconnect" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "tamor 3.10" << "";
    // clang-format on
}

// The real program, with no display at all: these end before any window.
void TestCommandLine::program()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess tamor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb"); // would fail at once if a window were needed
    tamor.setProcessEnvironment(env);
    tamor.start(QStringLiteral(TAMOR_PROGRAM), args);
    QVERIFY(tamor.waitForFinished(10000));
    QCOMPARE(tamor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tamor.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(tamor.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(tamor.readAllStandardError());
    if (out.isEmpty())
        QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
    else
        QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
    if (err.isEmpty())
        QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr));
    else {
        QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
        QVERIFY(stdErr.contains("Usage: tamor [options]"));
    }
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
