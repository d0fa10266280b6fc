// The signals that end the program, and the headless run. Through the real
// program against the simulated unit: SIGTERM, SIGINT and SIGHUP, in the
// window and headless with no display at all, end it by the log-off road
// (the unit's stop command after the last read, the recording ended on a
// whole row, exit code 0); headless, a box is a line on standard error that
// waits for nobody. In this process, with the program's own handlers: a
// signal while a box is up, and a second one during the close.

#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "app/Signals.h"
#include "app/WinMain.h"
#include "control/Handshake.h"
#include "control/protocol/Channels.h"
#include "control/protocol/Commands.h"
#include "ui/Unit1.h"
#include "ui/WindowSet.h"
#include "ui/end.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Generous, for a loaded machine: the closing window's 1.8 s and the worker's
// wait are well inside.
constexpr int EndMs = 20000;
// The closing window's nine ticks of 200 ms, and beyond them for a loaded
// machine; a box still up after LastResortMs gets its OK pressed, so a close
// that waits on a box fails by these figures.
constexpr qint64 ClosingWindowMs = 1800;
constexpr qint64 SlackMs = 8000;
constexpr int LastResortMs = 20000;
// From the start to a few rows recorded: the handshake's 1.5 s and more.
constexpr int RecordingMs = 30000;

enum class Mode { Windowed, Headless };

QByteArray quoted(std::string_view command)
{
    return "<- \"" + QByteArray(command.data(), qsizetype(command.size())) + '"';
}

// Whether the unit's log has the stop command after the last read command.
bool stopAfterLastRead(const QByteArray &log)
{
    qsizetype lastRead = -1;
    for (const Channel &channel : Channels)
        lastRead = std::max(lastRead, log.lastIndexOf(quoted(channel.readCommand)));
    return lastRead >= 0 && log.lastIndexOf(quoted(StopCommand)) > lastRead;
}

// The read commands in the unit's log from from on.
int readsSince(const QByteArray &log, qsizetype from)
{
    int reads = 0;
    for (const Channel &channel : Channels)
        reads += int(QByteArrayView(log).sliced(std::min(from, log.size())).count(quoted(channel.readCommand)));
    return reads;
}

// The data rows of a recording, or -1 when it does not end on a whole row:
// every line ends with CRLF, and the last one is a row with the header's
// fields.
int wholeRows(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = file.readAll();
    if (!text.endsWith("\r\n"))
        return -1;
    QByteArrayList lines = text.split('\n');
    lines.removeLast();
    int fields = 0;
    int rows = 0;
    bool lastIsRow = false;
    for (const QByteArray &line : std::as_const(lines)) {
        if (!line.endsWith('\r'))
            return -1;
        lastIsRow = false;
        if (line.startsWith('#'))
            continue;
        if (fields == 0) {
            fields = int(line.count(',')) + 1;
            continue;
        }
        if (int(line.count(',')) + 1 != fields)
            return -1;
        ++rows;
        lastIsRow = true;
    }
    return lastIsRow ? rows : -1;
}

// The program copied into a folder of its own, so its settings file lands
// there; headless with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset.
class Program
{
public:
    Program(const QTemporaryDir &dir, Mode mode, const QStringList &args)
    {
        const QString copy = dir.filePath(QStringLiteral("tamor"));
        QFile::copy(QStringLiteral(TAMOR_PROGRAM), copy);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (mode == Mode::Headless) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
        } else {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        }
        proc_.setProcessEnvironment(env);
        proc_.setProgram(copy);
        proc_.setArguments(mode == Mode::Headless ? QStringList{"--headless"} + args : args);
    }
    ~Program()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(EndMs);
        }
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool start()
    {
        proc_.start();
        return proc_.waitForStarted(EndMs);
    }
    bool running() const { return proc_.state() == QProcess::Running; }
    void signal(int number) { ::kill(pid_t(proc_.processId()), number); }
    // Its exit code once it ended by itself within EndMs, else -1.
    int exitCode()
    {
        if (proc_.state() != QProcess::NotRunning && !proc_.waitForFinished(EndMs))
            return -1;
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    }
    // Its standard error so far.
    const QByteArray &errors()
    {
        err_ += proc_.readAllStandardError();
        return err_;
    }

private:
    QProcess proc_;
    QByteArray err_;
};

// The message boxes of this process as they come and go.
class BoxLog : public QObject
{
public:
    struct Box
    {
        QString text;
        qint64 shownMs;
        qint64 goneMs = -1;
        bool closingShownFirst = false; // the closing window was up when it went
    };

    BoxLog()
    {
        clock.start();
        qApp->installEventFilter(this);
    }
    ~BoxLog() override { qApp->removeEventFilter(this); }
    BoxLog(const BoxLog &) = delete;
    BoxLog &operator=(const BoxLog &) = delete;

    QElapsedTimer clock;
    QList<Box> boxes;
    std::function<void()> onShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box)
            return false;
        const QVariant at = box->property("boxLogIndex");
        if (event->type() == QEvent::Show && !at.isValid()) {
            box->setProperty("boxLogIndex", boxes.size());
            boxes.append({box->text(), clock.elapsed()});
            QTimer::singleShot(LastResortMs, box, [box] { box->button(QMessageBox::Ok)->click(); });
            if (onShown)
                onShown();
        } else if (event->type() == QEvent::Hide && at.isValid()) {
            boxes[at.toInt()].goneMs = clock.elapsed();
            boxes[at.toInt()].closingShownFirst = Form2 && Form2->isVisible();
        }
        return false;
    }
};

} // namespace

Q_DECLARE_METATYPE(Mode)

class TestSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsRecordingRun_data();
    void signalEndsRecordingRun();
    void headlessBoxIsLine_data();
    void headlessBoxIsLine();
    void signalWhileBoxIsUp();
};

void TestSignals::signalEndsRecordingRun_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<int>("signal");
    for (const auto &[mode, name] : {std::pair{Mode::Windowed, "windowed offscreen"}, {Mode::Headless, "headless"}}) {
        QTest::addRow("%s, SIGTERM", name) << mode << SIGTERM;
        QTest::addRow("%s, SIGINT", name) << mode << SIGINT;
        QTest::addRow("%s, SIGHUP", name) << mode << SIGHUP;
    }
}

void TestSignals::signalEndsRecordingRun()
{
    QFETCH(Mode, mode);
    QFETCH(int, signal);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedUnit unit({"--link", dir.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());
    const QString csv = dir.filePath("r.csv");
    Program tamor(dir, mode, {"--port", dir.filePath("unit"), "--connect", "--poll", "--record", csv});
    QVERIFY(tamor.start());
    QTRY_VERIFY_WITH_TIMEOUT(wholeRows(csv) >= 3 || !tamor.running(), RecordingMs);
    QVERIFY2(tamor.running(), tamor.errors().constData());

    tamor.signal(signal);
    QCOMPARE(tamor.exitCode(), 0);
    QVERIFY(unit.logHas(quoted(StopCommand)));
    QVERIFY2(stopAfterLastRead(unit.log()), unit.log().right(400).constData());
    QVERIFY2(wholeRows(csv) >= 3, qPrintable(csv));
    // Nothing was shown or had to be told.
    QVERIFY2(!tamor.errors().contains("tamor: "), tamor.errors().constData());
}

void TestSignals::headlessBoxIsLine_data()
{
    QTest::addColumn<QByteArray>("fault"); // to the unit once it is polled; empty: silent from the start
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("the handshake's, a silent unit")
        << QByteArray() << QByteArray("tamor: WARNING: ") + QByteArray(SyncErrorMessage.data()) + '\n';
    QTest::newRow("the reply check's, error answers while polling")
        << QByteArray("error on") << QByteArray("tamor: WARNING: ") + QByteArray(BadCommandMessage.data()) + '\n';
}

// A box in headless mode is a line, and the program goes on: the reply
// check's box would hold reception, and so polling, for as long as it waited.
void TestSignals::headlessBoxIsLine()
{
    QFETCH(QByteArray, fault);
    QFETCH(QByteArray, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList unitArgs{"--link", dir.filePath("unit"), "--verbose"};
    if (fault.isEmpty())
        unitArgs << "--silent";
    SimulatedUnit unit(unitArgs);
    QVERIFY(unit.start());
    Program tamor(dir, Mode::Headless, {"--port", dir.filePath("unit"), "--connect", "--poll"});
    QVERIFY(tamor.start());
    if (!fault.isEmpty()) {
        QVERIFY(unit.logNext(quoted(Channels[1].readCommand)));
        QVERIFY(unit.controlOk(fault));
    }
    QTRY_VERIFY_WITH_TIMEOUT(tamor.errors().contains(line) || !tamor.running(), RecordingMs);
    QVERIFY2(tamor.errors().contains(line), tamor.errors().constData());
    if (!fault.isEmpty()) {
        const qsizetype shown = unit.log().size();
        // More than the one that may have been on its way.
        QTRY_VERIFY_WITH_TIMEOUT(readsSince(unit.log(), shown) >= 5, RecordingMs);
    }

    tamor.signal(SIGTERM);
    QCOMPARE(tamor.exitCode(), 0);
    QVERIFY(unit.logHas(quoted(StopCommand)));
}

// In the window, a signal while the handshake's box is up: the box goes
// before the closing window comes, the log-off road runs (closing window, stop command, the settings file kept
// byte for byte), and a second signal during the closing window changes
// nothing: no second close, whose closing window would fail with a box.
void TestSignals::signalWhileBoxIsUp()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedUnit unit({"--link", dir.filePath("unit"), "--verbose", "--silent"});
    QVERIFY(unit.start());
    const QString settings = dir.filePath("tamor.INI");
    const QByteArray content = "[Form]\r\nTop=100\r\nLeft=150\r\nCaption=Bench 3\r\nInitMax=0\r\n";
    {
        QFile file(settings);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    setSettingsFileName(settings);
    ClosingCounter = 0;

    const CloseSignals closeSignals;
    BoxLog log;
    qint64 signalledMs = -1;
    log.onShown = [&] {
        if (signalledMs < 0) {
            signalledMs = log.clock.elapsed();
            ::kill(::getpid(), SIGTERM);
        }
    };
    bool secondSent = false;
    QTimer closing;
    QObject::connect(&closing, &QTimer::timeout, [&] {
        if (!secondSent && Form2 && Form2->isVisible()) {
            secondSent = true;
            ::kill(::getpid(), SIGINT);
        }
    });
    closing.start(20);
    QTimer::singleShot(0, [&] {
        Form1->PortName = dir.filePath("unit");
        Form1->Button1->click();
    });
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] {
        if (Application)
            Application->Terminate();
    });
    backstop.start(60000);
    const int code = WinMain(createWindowSet);
    const qint64 endedMs = log.clock.elapsed();
    setSettingsFileName(QString());

    QCOMPARE(code, 0);
    QVERIFY2(signalledMs >= 0, "no box came up");
    QCOMPARE(log.boxes.size(), 1);
    QCOMPARE(log.boxes[0].text, QString::fromLatin1(SyncErrorMessage));
    QVERIFY2(log.boxes[0].goneMs >= signalledMs && log.boxes[0].goneMs - signalledMs < SlackMs,
             qPrintable(QString::number(log.boxes[0].goneMs)));
    QVERIFY(!log.boxes[0].closingShownFirst);
    QVERIFY(secondSent);
    QVERIFY(ClosingCounter >= 90);
    QVERIFY2(endedMs - signalledMs < ClosingWindowMs + SlackMs, qPrintable(QString::number(endedMs - signalledMs)));
    QVERIFY(unit.logHas(quoted(StopCommand)));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

TAMOR_TEST_MAIN(TestSignals)
#include "tst_signals.moc"
