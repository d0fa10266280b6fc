// The link wired into the windows, end to end: the real engine on a
// pseudo-terminal, played by the simulated unit or by the test itself, the
// real main and log windows offscreen, real message boxes found and closed.
// Connect, the start handshake judged on each connection and why it failed,
// disconnect with its stop command, an unplugged unit and Conect after it,
// reply framing and the reply check. A port whose name is not text: opened
// as its bytes, shown with escapes.

#include "tests/support/LinkFixtures.h"
#include "tests/support/SimulatedUnit.h"
#include "tests/support/StderrCapture.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "base/ScopeExit.h"
#include "control/log/CommLog.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/widgets/CommLogView.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int WaitMs = 5000;
// Past the 1500 ms handshake wait, with room for a loaded machine.
constexpr int HandshakeBoundMs = 8000;

// The simulated unit logs every command it takes.
class Unit : public SimulatedUnit
{
public:
    explicit Unit(QStringList args)
        : SimulatedUnit(args << "--verbose")
    { }
};

QStringList logLines()
{
    QStringList lines;
    const CommLog &log = commLog();
    for (CommLog::Index i = 0; i < log.lineCount(); ++i)
        lines << QString::fromLatin1(QByteArray::fromStdString(log.lineAt(i)));
    return lines;
}

QString panel(int i)
{
    return Form1->StatusPanels[std::size_t(i)]->text();
}

int countBoxes(const QList<SeenBox> &seen, const QString &text)
{
    int n = 0;
    for (const SeenBox &box : seen)
        n += box.text == text;
    return n;
}

} // namespace

class TestLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void healthyFirstConnect();
    void nameOfBytes_data();
    void nameOfBytes();
    void handshakeFails_data();
    void handshakeFails();
    void handshakeFailureReasons_data();
    void handshakeFailureReasons();
    void reconnectToSwitchedOffUnit();
    void goodConnectAfterFailedOne();
    void disconnectBeforeAnyConnect();
    void stopCommandReachesUnit();
    void unplugWhileConnected();
    void conectAfterLostLink();
    void framing_data();
    void framing();
    void badCommandBoxOncePerReply();
    void badCommandBoxesHeldWithinQuietPeriod();
    void closeQueryDisconnects();

private:
    // Conect on the given port; returns once the click has been handled.
    void connectTo(const PortBytes &port)
    {
        Form1->PortName = port;
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    }
    bool waitForLines(int count, int timeoutMs = WaitMs)
    {
        return handleMessagesUntil([count] { return commLog().lineCount() >= count; }, timeoutMs);
    }
    // Waits until the handshake tick has run: TiStart was armed by the
    // connect and is off again after its tick, in either outcome.
    bool waitForHandshake()
    {
        return handleMessagesUntil([this] { return ticks_ > ticksBefore_ && !Form1->TiStart->isActive(); },
                                   HandshakeBoundMs);
    }
    void armTickCount() { ticksBefore_ = ticks_; }

    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
    int ticks_ = 0;
    int ticksBefore_ = 0;
};

void TestLink::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
}

void TestLink::init()
{
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    boxes_ = std::make_unique<MessageBoxWatcher>();
    ticks_ = ticksBefore_ = 0;
    QObject::connect(Form1->TiStart, &QTimer::timeout, [this] { ++ticks_; });
    Form1->DeviceReady = false;
}

void TestLink::cleanup()
{
    // The engine is the program's one static engine: leave it closed.
    SerialLink.closePort();
    boxes_.reset();
    app_.reset();
}

// The log fills in the engine's order; the buttons switch only at the tick.
void TestLink::healthyFirstConnect()
{
    Unit unit({}); // paced at 19200 Bd
    QVERIFY(unit.start());
    ViewCom->Show();

    QElapsedTimer sinceConnect;
    sinceConnect.start();
    armTickCount();
    connectTo(unit.portName());
    QCOMPARE(panel(1), unit.portName() + " 19200 Bd");
    QVERIFY(Form1->TiStart->isActive());
    QVERIFY(!ViewCom->isVisible());

    QVERIFY(waitForLines(3));
    QCOMPARE(logLines(), QStringList({"Connected !", "Data sent !", "Ready to go!"}));
    QCOMPARE(panel(0), QString("Stataus:      Conect"));
    if (ticks_ == ticksBefore_) // the answer is in; the tick still decides
        QVERIFY(Form1->Button1->isEnabled());

    QVERIFY(waitForHandshake());
    QVERIFY(sinceConnect.elapsed() >= 1400);
    QVERIFY(Form1->DeviceReady);
    QVERIFY(!Form1->Button1->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());
    QCOMPARE(panel(1), unit.portName() + " 19200 Bd");
    QCOMPARE(Form1->LastReply, std::string("Ready to go!"));
    QVERIFY(boxes_->seen.isEmpty());
    QVERIFY(unit.logHas("<- \"#\" -> \"Ready to go!\""));
}

void TestLink::nameOfBytes_data()
{
    QTest::addColumn<QByteArray>("name"); // in the temporary folder
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("present"); // a link to the unit's line

    // clang-format off
    QTest::newRow("not UTF-8") << QByteArray("unit-\xff\xfe") << "unit-\\xff\\xfe" << true;
    QTest::newRow("a line feed and a backslash") << QByteArray("unit\n\\1") << "unit\\n\\\\1" << true;
    QTest::newRow("missing") << QByteArray("gone-\xe9") << "gone-\\xe9" << false;
    // clang-format on
}

// Opened as the bytes it is, with the handshake passed on it; the status
// panel and a failure's words show it escaped.
void TestLink::nameOfBytes()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(bool, present);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Unit unit({});
    QVERIFY(unit.start());
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    const QString shownPath = dir.path() + '/' + shown;
    const ScopeExit removeLink([&] { ::unlink(path.constData()); });
    if (present)
        QCOMPARE(::symlink(unit.path().constData(), path.constData()), 0);

    armTickCount();
    connectTo(PortBytes(path.toStdString()));
    if (!present) {
        QCOMPARE(Form1->NoticePanel->text(), "No such device: " + shownPath);
        return;
    }
    QCOMPARE(panel(1), shownPath + " 19200 Bd");
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);
    QCOMPARE(panel(1), shownPath + " 19200 Bd");
    QVERIFY(boxes_->seen.isEmpty());
}

void TestLink::handshakeFails_data()
{
    QTest::addColumn<QStringList>("unitArgs"); // no unit when it holds "none"
    QTest::addColumn<QString>("port"); // the unit's port when empty and a unit runs
    QTest::addColumn<QString>("typed"); // typed into the log before the connect
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("silent unit") << QStringList{"--no-pacing", "--silent"} << QString() << QString()
                                 << QStringList{"Connected !", "Data sent !"};
    QTest::newRow("wrong answer") << QStringList{"--no-pacing", "--bad-hello"} << QString() << QString()
                                  << QStringList{"Connected !", "Data sent !", "Warming up.."};
    // A port that cannot be opened: one line that says why, also in the
    // status bar.
    QTest::newRow("empty port name") << QStringList{"none"} << QString() << QString() << QStringList{"No port chosen"};
    QTest::newRow("missing port") << QStringList{"none"} << QString("/dev/tamor-no-such-port") << QString()
                                  << QStringList{"No such device: /dev/tamor-no-such-port"};
    // Typed lines never stand in for the unit's answer.
    QTest::newRow("silent unit, answer typed into the log")
        << QStringList{"--no-pacing", "--silent"} << QString() << QString("Ready to go!\nReady to go!\nReady to go!")
        << QStringList{"Ready to go!", "Ready to go!", "Ready to go!", "Connected !", "Data sent !"};
}

// One box, the failed status texts, the port left as it was, and no second
// tick of TiStart.
void TestLink::handshakeFails()
{
    QFETCH(QStringList, unitArgs);
    QFETCH(QString, port);
    QFETCH(QString, typed);
    QFETCH(QStringList, lines);

    if (!typed.isEmpty())
        ViewCom->Memo1->insertText(typed);

    std::unique_ptr<Unit> unit;
    if (unitArgs != QStringList{"none"}) {
        unit = std::make_unique<Unit>(unitArgs);
        QVERIFY(unit->start());
        port = unit->portName();
    }

    armTickCount();
    connectTo(port);
    QCOMPARE(panel(1), port + " 19200 Bd");
    QVERIFY(waitForHandshake());
    QCOMPARE(ticks_, ticksBefore_ + 1);
    QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);
    const SeenBox box = boxes_->seen.first();
    QCOMPARE(box.title, QString("WARNING"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(panel(0), QString("Stataus:  Disconect"));
    QCOMPARE(panel(1), QString());
    QVERIFY(!Form1->DeviceReady);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());
    QCOMPARE(logLines(), lines);
    if (!unit)
        QCOMPARE(Form1->NoticePanel->text(), lines.last());

    // TiStart stays silent: another full interval brings no tick and no box.
    QTest::qWait(2500);
    QCOMPARE(ticks_, ticksBefore_ + 1);
    QCOMPARE(boxes_->seen.size(), 1);
    if (unit) // the opened port stays open: the unit still takes commands
        QVERIFY(!unit->log().contains("port closed"));
}

void TestLink::handshakeFailureReasons_data()
{
    QTest::addColumn<QStringList>("unitArgs"); // empty: the test plays the unit on a pty
    QTest::addColumn<QByteArray>("played"); // on the pty, after the start request
    QTest::addColumn<bool>("unplug"); // the pty's master closed after that
    QTest::addColumn<QString>("reason"); // %1: the port
    QTest::addColumn<QString>("later"); // a line of the unit's after the verdict

    const QString noAnswer = "no answer from the unit on %1 within 1.5 s";
    QTest::newRow("silent unit") << QStringList{"--no-pacing", "--silent"} << QByteArray() << false << noAnswer
                                 << QString();
    QTest::newRow("wrong answer") << QStringList{"--no-pacing", "--bad-hello"} << QByteArray() << false
                                  << R"(the unit answered "Warming up.." instead of "Ready to go!")" << QString();
    QTest::newRow("error answer") << QStringList{"--no-pacing", "--error"} << QByteArray() << false
                                  << R"(the unit answered "ERROR Switch" instead of "Ready to go!")" << QString();
    QTest::newRow("answer too late") << QStringList{"--no-pacing", "--delay", "2500"} << QByteArray() << false
                                     << noAnswer << QString("Ready to go!");
    QTest::newRow("partial answer")
        << QStringList() << QByteArray("Ready") << false
        << R"(no whole answer from the unit on %1 within 1.5 s, only 5 of 12 bytes: "Ready")" << QString();
    QTest::newRow("partial answer, unreadable bytes")
        << QStringList() << QByteArray("R\"\\\r\n\x01\xe9", 7) << false
        << R"(no whole answer from the unit on %1 within 1.5 s, only 7 of 12 bytes: "R\"\\\r\n\x01\xE9")" << QString();
    QTest::newRow("unplugged while answering")
        << QStringList() << QByteArray("Rea") << true
        << R"(the link to %1 closed before the unit answered, after only 3 of 12 bytes: "Rea")" << QString();
}

// Beside the box, the reason in words: in the notice panel by the time the
// box shows, as a time-stamped line of the event log (standard error), and
// from the session for any other listener; a late answer changes none of it.
void TestLink::handshakeFailureReasons()
{
    QFETCH(QStringList, unitArgs);
    QFETCH(QByteArray, played);
    QFETCH(bool, unplug);
    QFETCH(QString, reason);
    QFETCH(QString, later);

    std::unique_ptr<Unit> unit;
    fixtures::PtyPair pty;
    QString port;
    if (!unitArgs.isEmpty()) {
        unit = std::make_unique<Unit>(unitArgs);
        QVERIFY(unit->start());
        port = unit->portName();
    } else {
        QVERIFY(pty.ok());
        port = QString::fromLocal8Bit(pty.slave());
    }
    reason = reason.arg(port);
    QString panelWithBox;
    boxes_->onBox = [&] {
        if (boxes_->seen.last().text == "Synchronization error")
            panelWithBox = Form1->NoticePanel->text();
    };

    StderrCapture events;
    QVERIFY(events.ok());
    armTickCount();
    connectTo(port);
    if (!unit) {
        QCOMPARE(pty.read(1, WaitMs), std::string("#"));
        QVERIFY(pty.write(played.toStdString()));
        QVERIFY(handleMessagesUntil([&] { return Form1->RxText.size() == std::size_t(played.size()); }));
        if (unplug) {
            pty.closeMaster();
            QVERIFY(handleMessagesUntil([] { return logLines().last() == "Disonnected !"; }));
        }
    }
    QVERIFY(waitForHandshake());
    QVERIFY(handleMessagesUntil([&] { return !panelWithBox.isEmpty(); }));

    QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);
    QCOMPARE(panelWithBox, reason);
    QCOMPARE(Form1->NoticePanel->text(), reason);
    QCOMPARE(Form1->NoticePanel->toolTip(), reason);
    QCOMPARE(QString::fromStdString(Form1->Session.handshakeReason()), reason);
    const QString logged = QString::fromLocal8Bit(events.text());
    const QRegularExpression line("(^|\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} Handshake failed: "
                                  + QRegularExpression::escape(reason) + "\n");
    QVERIFY2(line.match(logged).hasMatch(), qPrintable(logged));
    QCOMPARE(logged.count("Handshake failed"), 1);
    // The log holds the link's lines and the unit's bytes, nothing more.
    QVERIFY(!logLines().join('\n').contains("answer"));
    // ... and the reason stands beside the last of them, as its note.
    bool noted = false;
    for (CommLog::Index i = 0; i < Form1->Log.lineCount(); ++i)
        noted =
            noted || QString::fromStdString(std::string(Form1->Log.noteAt(i))).endsWith("handshake failed: " + reason);
    QVERIFY(noted);
    QVERIFY(Form1->Button1->isEnabled());

    if (!later.isEmpty()) {
        QVERIFY(handleMessagesUntil([&] { return logLines().contains(later); }));
        QCOMPARE(Form1->NoticePanel->text(), reason);
        QVERIFY(!Form1->DeviceReady);
        QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);
    }
}

// After a good connection and a disconnect the unit goes silent: the next
// handshake fails although the log's third line is still "Ready to go!".
void TestLink::reconnectToSwitchedOffUnit()
{
    Unit unit({"--no-pacing"});
    QVERIFY(unit.start());
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);

    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QVERIFY(handleMessagesUntil([] { return logLines().contains("Disonnected !"); }));
    QVERIFY(unit.controlOk("silent on"));

    armTickCount();
    connectTo(unit.portName());
    QVERIFY(!Form1->Button2->isEnabled()); // still disabled during the wait
    QVERIFY(waitForHandshake());
    QCOMPARE(logLines().value(2), QString("Ready to go!"));
    QCOMPARE(logLines().mid(logLines().size() - 2), QStringList({"Connected !", "Data sent !"}));
    QVERIFY(!Form1->DeviceReady);
    QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->Button2->isEnabled());
}

// A failed first handshake leaves its port open; the next connect replaces
// that worker and passes on the unit's answer to it.
void TestLink::goodConnectAfterFailedOne()
{
    Unit unit({"--no-pacing", "--silent"});
    QVERIFY(unit.start());
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);

    QVERIFY(unit.controlOk("silent off"));
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);
    QVERIFY(!Form1->Button1->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());
    QCOMPARE(countBoxes(boxes_->seen, "Synchronization error"), 1);
    QCOMPARE(logLines(), QStringList({"Connected !", "Data sent !", "Disonnected !", "Connected !", "Data sent !",
                                      "Ready to go!"}));
}

void TestLink::disconnectBeforeAnyConnect()
{
    Unit unit({"--no-pacing"});
    QVERIFY(unit.start());

    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->Button2->isEnabled());
    QVERIFY(!Form1->DeviceReady);

    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);
    QCOMPARE(logLines(), QStringList({"Connected !", "Data sent !", "Ready to go!"}));
    // The stop command queued without a port was dropped, never written.
    QVERIFY(!unit.log().contains("AB120001"));
    QVERIFY(unit.log().contains("<- \"#\""));
}

// The engine writes the queued stop command before it closes the port.
void TestLink::stopCommandReachesUnit()
{
    Unit unit({"--no-pacing"});
    QVERIFY(unit.start());
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QVERIFY(unit.logHas("port opened"));

    QElapsedTimer t;
    t.start();
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QVERIFY(t.elapsed() < 2500); // closePort waits for the worker, at most 2000 ms
    QVERIFY(handleMessagesUntil([] { return logLines().last() == "Disonnected !"; }));
    // Whether the stop command's "Data sent !" comes before the close is the
    // engine's timing; the unit receiving it is what counts.
    QVERIFY(logLines().mid(3) == QStringList({"Disonnected !"})
            || logLines().mid(3) == QStringList({"Data sent !", "Disonnected !"}));
    QCOMPARE(panel(0), QString("Stataus:     Disconect"));
    QCOMPARE(panel(1), QString());

    // Nothing can be written once the port is closed: the unit has the stop
    // command. (Its log names the close before the command: it looks at
    // opens and closes before it reads what came in.)
    QVERIFY(unit.logHas("<- \"AB120001\""));
    QCOMPARE(unit.log().count("AB120001"), 1);
}

// The worker ends on its own: the log and the status say so, the window
// stays in "ready" with Conect usable again, and Disconect still returns at
// once.
void TestLink::unplugWhileConnected()
{
    Unit unit({"--no-pacing"});
    QVERIFY(unit.start());
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);

    unit.controlOk("unplug");
    QVERIFY(handleMessagesUntil([] { return logLines().last() == "Disonnected !"; }));
    QCOMPARE(panel(0), QString("Stataus:     Disconect"));
    QVERIFY(Form1->DeviceReady);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());

    QElapsedTimer t;
    t.start();
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QVERIFY(t.elapsed() < 2500);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->DeviceReady);
    handleMessagesUntil([] { return false; }, 200);
    QCOMPARE(logLines().count("Disonnected !"), 1);
}

// Conect after a lost link takes the connect road at once, with no
// Disconect first, and passes on the unit plugged back at the same name.
void TestLink::conectAfterLostLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    auto unit = std::make_unique<Unit>(QStringList{"--no-pacing", "--link", link});
    QVERIFY(unit->start());
    armTickCount();
    connectTo(link);
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);

    QVERIFY(unit->controlOk("unplug"));
    QCOMPARE(unit->exitCode(), 0);
    QVERIFY(handleMessagesUntil([] { return logLines().last() == "Disonnected !"; }));
    QCOMPARE(Form1->NoticePanel->text(), QString("Connection lost"));
    QVERIFY(Form1->Button1->isEnabled());

    unit = std::make_unique<Unit>(QStringList{"--no-pacing", "--link", link});
    QVERIFY(unit->start());
    const int linesBefore = int(logLines().size());
    armTickCount();
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QVERIFY(waitForHandshake());
    QVERIFY(Form1->DeviceReady);
    QVERIFY(!Form1->Button1->isEnabled());
    QVERIFY(Form1->Button2->isEnabled());
    QCOMPARE(logLines().mid(linesBefore), QStringList({"Connected !", "Data sent !", "Ready to go!"}));
    QVERIFY(Form1->NoticePanel->text().isEmpty());
    QVERIFY(Form1->Session.handshakeReason().empty());
    QVERIFY(boxes_->seen.isEmpty());
    QVERIFY(unit->logHas("<- \"#\" -> \"Ready to go!\""));
}

void TestLink::framing_data()
{
    QTest::addColumn<QByteArray>("first"); // played after the first start request
    QTest::addColumn<QByteArray>("second"); // after a disconnect and a new connect; none when null
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("rest"); // RxText at the end

    QTest::newRow("thirteen bytes") << QByteArray("Ready to go!X") << QByteArray() << QList<QByteArray>{"Ready to go!"}
                                    << QByteArray("X");
    QTest::newRow("NUL skipped") << QByteArray("Ready\0 to go!", 13) << QByteArray()
                                 << QList<QByteArray>{"Ready to go!"} << QByteArray();
    QTest::newRow("8-bit, CR and LF are characters")
        << QByteArray("\x80\xff\r\nAB\xe9 12\n\r") << QByteArray()
        << QList<QByteArray>{QByteArray("\x80\xff\r\nAB\xe9 12\n\r")} << QByteArray();
    QTest::newRow("eleven, disconnect, a new reply")
        << QByteArray("Ready to go") << QByteArray("Ready to go!") << QList<QByteArray>{"Ready to go!"} << QByteArray();
    QTest::newRow("two replies, then part of a third")
        << QByteArray("AAAAAAAAAAAABBBBBBBBBBBBCC") << QByteArray() << QList<QByteArray>{"AAAAAAAAAAAA", "BBBBBBBBBBBB"}
        << QByteArray("CC");
}

// The test holds the pty master and plays the unit byte by byte.
void TestLink::framing()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, rest);

    fixtures::PtyPair pty;
    QVERIFY(pty.ok());
    connectTo(QString::fromLocal8Bit(pty.slave()));
    QCOMPARE(pty.read(1, WaitMs), std::string("#"));
    for (char byte : first)
        QVERIFY(pty.write(std::string(1, byte)));

    QStringList expected = {"Connected !", "Data sent !"};
    if (!second.isNull()) {
        // All of the first part is in RxText before the link closes.
        QVERIFY(handleMessagesUntil([&] { return Form1->RxText.size() == std::size_t(first.size()); }));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(pty.read(8, WaitMs), std::string("AB120001"));
        QVERIFY(handleMessagesUntil([] { return logLines().last() == "Disonnected !"; }));
        // What was left of a reply leaves as a line of its own; the next
        // connection starts with nothing.
        QVERIFY(Form1->RxText.empty());
        QCOMPARE(logLines().value(logLines().size() - 2), QString::fromLatin1(first));
        // With or without the stop command's "Data sent !".
        expected = logLines();
        expected += {"Connected !", "Data sent !"};

        connectTo(QString::fromLocal8Bit(pty.slave()));
        QCOMPARE(pty.read(1, WaitMs), std::string("#"));
        for (char byte : second)
            QVERIFY(pty.write(std::string(1, byte)));
    }
    for (const QByteArray &reply : replies)
        expected << QString::fromLatin1(reply);

    QVERIFY(handleMessagesUntil(
        [&] { return commLog().lineCount() == expected.size() && Form1->RxText == rest.toStdString(); }));
    QCOMPARE(logLines(), expected);
    // Held byte for byte.
    QCOMPARE(QByteArray::fromStdString(commLog().lastLine()), replies.last());
    QCOMPARE(QByteArray::fromStdString(Form1->LastReply), replies.last());
}

// One box per "ERROR Switch" reply; no further byte is taken while it is up.
void TestLink::badCommandBoxOncePerReply()
{
    fixtures::PtyPair pty;
    QVERIFY(pty.ok());
    connectTo(QString::fromLocal8Bit(pty.slave()));
    QCOMPARE(pty.read(1, WaitMs), std::string("#"));
    Form1->TiStart->stop(); // this test is not about the handshake
    // Boxes one after another, with no quiet period between them.
    Form1->BadCommandReports = ReportGate(std::chrono::milliseconds(0));

    QList<QStringList> logWhileBoxUp;
    QList<std::size_t> rxWhileBoxUp;
    boxes_->onBox = [&] {
        // Give the worker time it would need to read on, were it not held.
        QTest::qWait(300);
        logWhileBoxUp << logLines();
        rxWhileBoxUp << Form1->RxText.size();
    };
    QVERIFY(pty.write("ERROR SwitchERROR switchERROR Switch"));
    QVERIFY(handleMessagesUntil([] { return commLog().lineCount() == 5; }));
    QVERIFY(handleMessagesUntil([&] { return boxes_->seen.size() == 2; }));
    handleMessagesUntil([] { return false; }, 300);

    QCOMPARE(boxes_->seen.size(), 2);
    for (const SeenBox &box : boxes_->seen) {
        QCOMPARE(box.text, QString("Bad comand!"));
        QCOMPARE(box.title, QString("WARNING"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    const QStringList head = {"Connected !", "Data sent !", "ERROR Switch"};
    QCOMPARE(logWhileBoxUp.value(0), head);
    QCOMPARE(rxWhileBoxUp.value(0), std::size_t(0));
    const QStringList all = head + QStringList{"ERROR switch", "ERROR Switch"};
    QCOMPARE(logWhileBoxUp.value(1), all);
    QCOMPARE(Form1->LastReply, std::string("ERROR Switch"));
}

// A unit that refuses everything: one box, and the refusals that follow it
// within the quiet period are counted in status panel 2.
void TestLink::badCommandBoxesHeldWithinQuietPeriod()
{
    fixtures::PtyPair pty;
    QVERIFY(pty.ok());
    connectTo(QString::fromLocal8Bit(pty.slave()));
    QCOMPARE(pty.read(1, WaitMs), std::string("#"));
    Form1->TiStart->stop();

    QVERIFY(pty.write("ERROR SwitchERROR SwitchERROR Switch"));
    QVERIFY(handleMessagesUntil([] { return commLog().lineCount() == 5; }));
    handleMessagesUntil([] { return false; }, 300);
    QCOMPARE(boxes_->seen.size(), 1);
    QCOMPARE(Form1->StatusPanels[2]->text(), QString("+2"));
    QCOMPARE(Form1->LastReply, std::string("ERROR Switch"));

    // A new connection starts with no count.
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    connectTo(QString::fromLocal8Bit(pty.slave()));
    QVERIFY(Form1->StatusPanels[2]->text().isEmpty());
}

// Every end of the program passes the close query: it stops polling and
// disconnects before the closing window counts down; the unit gets the stop
// command. (Once per process: the closing counter is never reset.)
void TestLink::closeQueryDisconnects()
{
    Application->CreateForm(Form2);
    Unit unit({"--no-pacing"});
    QVERIFY(unit.start());
    armTickCount();
    connectTo(unit.portName());
    QVERIFY(waitForHandshake());
    Form1->TimerRead->start();

    Form1->Exit1Click();
    QVERIFY(!Form1->TimerRead->isActive());
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->DeviceReady);
    QVERIFY(unit.logHas("<- \"AB120001\""));
    QVERIFY(unit.logHas("port closed"));
}

TAMOR_TEST_MAIN(TestLink)
#include "tst_link.moc"
