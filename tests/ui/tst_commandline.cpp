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
    void mqtt_data();
    void mqtt();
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

void TestCommandLine::mqtt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Outcome>("outcome");
    QTest::addColumn<QString>("url"); // "-": none given
    QTest::addColumn<QString>("station"); // "-": none given
    QTest::addColumn<bool>("commands");

    using O = CommandLine::Outcome;
    // clang-format off
    QTest::newRow("none") << QStringList{"--connect"} << O::Run << "-" << "-" << false;
    QTest::newRow("broker") << QStringList{"--mqtt", "mqtt://lab:1883"} << O::Run << "mqtt://lab:1883" << "-" << false;
    QTest::newRow("all three") << QStringList{"--mqtt=mqtts://lab", "--station", "bench 2", "--mqtt-commands"}
                               << O::Run << "mqtts://lab" << "bench 2" << true;
    QTest::newRow("station alone") << QStringList{"--station=a"} << O::Run << "-" << "a" << false;
    QTest::newRow("missing URL") << QStringList{"--mqtt"} << O::Error << "-" << "-" << false;
    QTest::newRow("missing station") << QStringList{"--mqtt", "mqtt://lab", "--station"} << O::Error << "-" << "-"
                                     << false;
    // clang-format on
}

// Taken as given: the URL and the name are judged when the broker starts.
void TestCommandLine::mqtt()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Outcome, outcome);
    QFETCH(QString, url);
    QFETCH(QString, station);
    QFETCH(bool, commands);

    const CommandLine line = parseCommandLine(QStringList{"tamor"} + args);
    QCOMPARE(line.outcome, outcome);
    if (outcome != CommandLine::Outcome::Run)
        return;
    QCOMPARE(line.options.mqtt.value_or("-"), url);
    QCOMPARE(line.options.station.value_or("-"), station);
    QCOMPARE(line.options.mqttCommands, commands);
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
    QTest::newRow("help names the broker") << QStringList{"--help"} << 0 << "--mqtt-commands" << "";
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
