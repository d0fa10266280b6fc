// The start handshake judged on this connection alone: tables of link event
// sequences, then connects over the real engine to the simulated unit.

#include "control/Handshake.h"
#include "tests/support/LinkHarness.h"
#include "tests/support/SimulatedUnit.h"

#include <QProcess>
#include <QtTest>

namespace {

constexpr int WaitMs = 5000;
// The handshake timer's wait: a silent unit has had its chance by then.
constexpr int HandshakeMs = 1500;

// Feeds a tracker a sequence of steps as the UI side would:
// "begin" (a connect whose openPort started a worker), "begin-failed" (one
// whose openPort did not), "opened", "sent", "closed", "reply:<text>" or
// "fragment:<text>".
void feed(HandshakeTracker &tracker, const QStringList &steps)
{
    // mid(6) and mid(9) cut off "reply:" and "fragment:". An unknown step ends the program,
    // because a misspelled one that was passed over could let a row that expects false succeed
    // unnoticed.
    for (const QString &step : steps) {
        if (step == "begin")
            tracker.beginConnect(true);
        else if (step == "begin-failed")
            tracker.beginConnect(false);
        else if (step == "opened")
            tracker.linkOpened();
        else if (step == "sent")
            tracker.linkSent();
        else if (step == "closed")
            tracker.linkClosed();
        else if (step.startsWith("reply:"))
            tracker.replyCompleted(step.mid(6).toStdString());
        else if (step.startsWith("fragment:"))
            tracker.fragmentCompleted(step.mid(9).toStdString());
        else
            qFatal("unknown step %s", qPrintable(step));
    }
}

// Runs the steps on a fresh tracker, so no row sees what an earlier one left behind.
bool outcome(const QStringList &steps)
{
    HandshakeTracker tracker;
    feed(tracker, steps);
    return tracker.passed();
}

// The step for the answer that passes. The match minds the case, as the "READY TO GO!" row shows.
const QString Ready = "reply:Ready to go!";

using Unit = SimulatedUnit;

} // namespace

// The table tests need no link. The others build a simulated unit, an engine and a UI side of
// their own and read the verdict from the UI side's tracker. Where the verdict should be false
// they first wait out HandshakeMs, since straight after a connect it would be false for a healthy
// unit too.
class TestHandshake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sequences_data();
    void sequences();
    void reasons_data();
    void reasons();
    void quotedBytes_data();
    void quotedBytes();
    void healthyConnect();
    void unitThatDoesNotSayReady_data();
    void unitThatDoesNotSayReady();
    void reconnectToSwitchedOffUnit_data();
    void reconnectToSwitchedOffUnit();
    void goodConnectAfterFailedOne();
    void lateReadyOfReplacedWorker();
};

// A failure here makes Qt Test skip the test functions, the tables included. An unset TAMOR_UNIT
// gives an empty path, which is not executable, so it is caught as well.
void TestHandshake::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

// The rows pin down one rule: passed() is true once the newest connect has seen its own "opened"
// and "sent" and the first whole reply after them is "Ready to go!".
void TestHandshake::sequences_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("passed");

    const QStringList healthy = {"begin", "opened", "sent", Ready};

    QTest::newRow("nothing yet") << QStringList() << false;
    QTest::newRow("healthy first connect") << healthy << true;
    QTest::newRow("silent unit") << QStringList{"begin", "opened", "sent"} << false;
    QTest::newRow("wrong answer") << QStringList{"begin", "opened", "sent", "reply:Warming up.."} << false;
    // The wrong first answer settles the connect; the right one behind it comes too late.
    QTest::newRow("first reply decides") << QStringList{"begin", "opened", "sent", "reply:ERROR Switch", Ready}
                                         << false;
    QTest::newRow("answer in another case") << QStringList{"begin", "opened", "sent", "reply:READY TO GO!"} << false;
    QTest::newRow("port did not open") << QStringList{"begin-failed"} << false;
    // A connect whose port does not open still wipes the earlier pass, and the old worker's
    // "closed" that arrives after it does not bring the pass back.
    QTest::newRow("port did not open after a good one") << healthy + QStringList{"begin-failed", "closed"} << false;

    // The first connection's answer does not carry over.
    QTest::newRow("after disconnect, unit off") << healthy + QStringList{"closed", "begin", "opened", "sent"} << false;
    QTest::newRow("replacing a running worker, unit off")
        << healthy + QStringList{"begin", "closed", "opened", "sent"} << false;
    // The "closed" after the second "begin" is the replaced worker's. It must not be taken for the
    // end of the new connection, whose open, write and answer follow.
    QTest::newRow("good after a failed first")
        << QStringList{"begin", "opened", "sent", "begin", "closed", "opened", "sent", Ready} << true;
    QTest::newRow("good after a port that did not open")
        << QStringList{"begin-failed", "begin", "opened", "sent", Ready} << true;

    // Events of the replaced worker still queued when the new connect begins.
    QTest::newRow("replaced worker's late answer")
        << QStringList{"begin", "opened", "sent", "begin", Ready, "closed", "opened", "sent"} << false;
    // The second answer is the one that counts: the first comes before the replaced worker's
    // "closed" and so belongs to that worker.
    QTest::newRow("replaced worker's late answer, then the new one")
        << QStringList{"begin", "opened", "sent", "begin", Ready, "closed", "opened", "sent", Ready} << true;
    // The first "opened", "sent" and answer come after the second "begin", yet belong to the first
    // worker, whose "closed" is still to come. Taken alone they look like a healthy connect, so
    // the tracker has to allow for a replaced worker that has not closed yet.
    QTest::newRow("two connects before any event")
        << QStringList{"begin", "begin", "opened", "sent", Ready, "closed", "opened", "sent"} << false;
    QTest::newRow("two connects before any event, second answered")
        << QStringList{"begin", "begin", "opened", "sent", Ready, "closed", "opened", "sent", Ready} << true;

    // A reply completed before the start request was written cannot answer
    // it; the answer that follows the write still decides.
    QTest::newRow("reply before the request's write") << QStringList{"begin", "opened", Ready, "sent"} << false;
    // A reply before "sent" is passed over, not judged: if it counted as the first reply, it would
    // fail this connect.
    QTest::newRow("stale reply, then the answer")
        << QStringList{"begin", "opened", "reply:xxxxxxxxxxxx", "sent", Ready} << true;
    QTest::newRow("reply before the new worker opened") << QStringList{"begin", Ready, "opened", "sent"} << false;

    QTest::newRow("link closed before the answer") << QStringList{"begin", "opened", "sent", "closed"} << false;
    // A close does not take a pass back; the next "begin" does, as "after disconnect, unit off"
    // shows.
    QTest::newRow("answered, then disconnected") << healthy + QStringList{"closed"} << true;
    QTest::newRow("a second write before the answer") << QStringList{"begin", "opened", "sent", "sent", Ready} << true;
    QTest::newRow("answer without a connect") << QStringList{"opened", "sent", Ready} << false;
}

void TestHandshake::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, passed);
    QCOMPARE(outcome(steps), passed);
}

// The steps choose the sentence: whether the port opened, whether the request was written, whether
// the link closed and how much of an answer came. "P" is the port name that reasons() passes in.
void TestHandshake::reasons_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("pending"); // RxText at the verdict
    QTest::addColumn<QString>("reason");

    const QStringList sent = {"begin", "opened", "sent"};
    QTest::newRow("passed") << sent + QStringList{Ready} << QByteArray() << QString();
    QTest::newRow("silent") << sent << QByteArray() << "no answer from the unit on P within 1.5 s";
    QTest::newRow("wrong answer") << sent + QStringList{"reply:Warming up.."} << QByteArray()
                                  << R"(the unit answered "Warming up.." instead of "Ready to go!")";
    // "Ready" never reached 12 bytes, so it is no reply step; it comes in as the pending text and
    // is counted as 5 of 12.
    QTest::newRow("part of a reply pending")
        << sent << QByteArray("Ready")
        << R"(no whole answer from the unit on P within 1.5 s, only 5 of 12 bytes: "Ready")";
    // The fragment comes first, then the pending text: 3 and 2 bytes, quoted as one answer in the
    // order received.
    QTest::newRow("a fragment and a pending part")
        << sent + QStringList{"fragment:Rea"} << QByteArray("dy")
        << R"(no whole answer from the unit on P within 1.5 s, only 5 of 12 bytes: "Ready")";
    // 9 and 4 bytes make 13, more than a reply's 12, so the "only 5 of 12" wording no longer fits
    // and another takes its place. The quote has two spaces in a row, one from each fragment.
    QTest::newRow("fragments of more than a reply")
        << sent + QStringList{"fragment:Ready to ", "fragment: go!"} << QByteArray()
        << R"(no whole answer from the unit on P within 1.5 s, 13 bytes cut by pauses, no whole reply: "Ready to  go!")";
    // Bytes that came before the request was written answer nothing.
    QTest::newRow("fragment before the write") << QStringList{"begin", "opened", "fragment:xx", "sent"} << QByteArray()
                                               << "no answer from the unit on P within 1.5 s";
    QTest::newRow("closed before the answer")
        << sent + QStringList{"closed"} << QByteArray() << "the link to P closed before the unit answered";
    // The bytes that waited come as a fragment ahead of "closed", so they can still be quoted
    // although nothing is pending at the verdict.
    QTest::newRow("closed in the answer")
        << sent + QStringList{"fragment:Rea", "closed"} << QByteArray()
        << R"(the link to P closed before the unit answered, after only 3 of 12 bytes: "Rea")";
    // Without "sent" the silence is not put down to the unit: it was never asked.
    QTest::newRow("request never written") << QStringList{"begin", "opened"} << QByteArray()
                                           << "the start request to the unit on P was not sent within 1.5 s";
    QTest::newRow("port did not open") << QStringList{"begin-failed"} << QByteArray()
                                       << "the port P did not open: no start request went out";
    // A new connect forgets what the last one heard.
    QTest::newRow("silent after a partial answer") << sent + QStringList{"fragment:Rea", "closed"} + sent
                                                   << QByteArray() << "no answer from the unit on P within 1.5 s";
}

void TestHandshake::reasons()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, pending);
    QFETCH(QString, reason);
    HandshakeTracker tracker;
    feed(tracker, steps);
    // The bytes still waiting in RxText are passed in at the verdict, since the steps tell the
    // tracker only of whole replies and fragments.
    QCOMPARE(QString::fromStdString(tracker.failureReason("P", pending.toStdString())), reason);
}

void TestHandshake::quotedBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("empty") << QByteArray() << R"("")";
    QTest::newRow("printable") << QByteArray("ERROR Switch") << R"("ERROR Switch")";
    // A quote or backslash in the data gets a backslash of its own, so it cannot be taken for the
    // closing quote or the start of an escape.
    QTest::newRow("quote and backslash") << QByteArray(R"(a"b\c)") << R"("a\"b\\c")";
    QTest::newRow("line ends and tab") << QByteArray("\r\n\t") << R"("\r\n\t")";
    // The explicit size is needed because the first byte is a NUL; without it the array would be
    // empty.
    QTest::newRow("NUL, control, DEL, 8-bit") << QByteArray("\0\x1b\x7f\x80\xff", 5) << R"("\x00\x1B\x7F\x80\xFF")";
    // The dots stand after the closing quote, so they cannot be mistaken for received bytes.
    QTest::newRow("cut after 48") << QByteArray(50, 'x') << "\"" + QString(48, 'x') + "\"...";
}

void TestHandshake::quotedBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(control::quotedBytes(bytes.toStdString())), quoted);
}

void TestHandshake::healthyConnect()
{
    Unit unit({});
    QVERIFY(unit.start());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(unit.path().constData());
    QVERIFY(ui.pumpUntil([&] { return ui.tracker.passed(); }, WaitMs));
    const std::vector<std::string> expected = {"Connected !", "Data sent !", "Ready to go!"};
    QCOMPARE(ui.log, expected);
}

void TestHandshake::unitThatDoesNotSayReady_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("lines"); // log lines by the end of the wait

    QTest::newRow("silent") << QStringList{"--silent"} << 2;
    QTest::newRow("wrong answer") << QStringList{"--bad-hello"} << 3;
}

void TestHandshake::unitThatDoesNotSayReady()
{
    QFETCH(QStringList, args);
    QFETCH(int, lines);

    Unit unit(args);
    QVERIFY(unit.start());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(unit.path().constData());
    // The silent unit leaves two lines, "Connected !" and "Data sent !"; the wrong answer adds a
    // third.
    QVERIFY(ui.pumpUntil([&] { return ui.log.size() == std::size_t(lines); }, WaitMs));
    // Keeps applying events for the handshake's whole wait, so that a late line or answer would be
    // caught by the two checks below.
    ui.pumpFor(HandshakeMs);
    QCOMPARE(ui.log.size(), std::size_t(lines));
    QVERIFY(!ui.tracker.passed());
}

// After a good connection the unit goes silent; the next connect, with or
// without a disconnect before it, must fail.
void TestHandshake::reconnectToSwitchedOffUnit_data()
{
    QTest::addColumn<bool>("disconnectFirst");
    QTest::newRow("after a disconnect") << true;
    QTest::newRow("replacing the running worker") << false;
}

void TestHandshake::reconnectToSwitchedOffUnit()
{
    QFETCH(bool, disconnectFirst);

    Unit unit({});
    QVERIFY(unit.start());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(unit.path().constData());
    QVERIFY(ui.pumpUntil([&] { return ui.tracker.passed(); }, WaitMs));

    QVERIFY(unit.controlOk("silent on"));
    // Without closePort() the second connect replaces a worker that still runs, and that worker's
    // events can reach the tracker after the new "begin".
    if (disconnectFirst) {
        engine.closePort();
        QVERIFY(ui.pumpUntil([&] { return ui.logHas("Disonnected !"); }, WaitMs));
    }
    ui.connect(unit.path().constData());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !", 2); }, WaitMs));
    ui.pumpFor(HandshakeMs);
    QVERIFY(!ui.tracker.passed());
    // The first connection's answer is still the log's third line.
    QCOMPARE(ui.log[2], std::string("Ready to go!"));
    // Holds for both rows: in one the line follows closePort(), in the other the replaced worker's
    // close.
    QVERIFY(ui.logHas("Disonnected !"));
}

void TestHandshake::goodConnectAfterFailedOne()
{
    Unit unit({"--silent"});
    QVERIFY(unit.start());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(unit.path().constData());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !"); }, WaitMs));
    ui.pumpFor(HandshakeMs);
    QVERIFY(!ui.tracker.passed());

    QVERIFY(unit.controlOk("silent off"));
    ui.connect(unit.path().constData()); // the failed handshake left the port open
    QVERIFY(ui.pumpUntil([&] { return ui.tracker.passed(); }, WaitMs));
    // The test never calls closePort(): the "Disonnected !" in the middle comes from the first
    // worker being replaced by the second connect.
    const std::vector<std::string> expected = {"Connected !", "Data sent !", "Disonnected !",
                                               "Connected !", "Data sent !", "Ready to go!"};
    QCOMPARE(ui.log, expected);
}

// The old worker's "Ready to go!" is completed by its last byte, still
// queued when the new connect begins; then the old worker's close and the
// new one's open and write follow. The late answer must not pass the new
// connect to a unit that has gone silent.
void TestHandshake::lateReadyOfReplacedWorker()
{
    Unit unit({});
    QVERIFY(unit.start());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(unit.path().constData());
    // Stops one byte short of the answer, so that the last byte can be caught in the inbox.
    QVERIFY(ui.pumpUntil([&] { return ui.rxText.size() == 11; }, WaitMs));
    // The twelfth byte's event is handed over but not applied.
    QVERIFY(harness::Inbox::waitForSize(1, WaitMs));
    // Silenced before the second connect, so the "Ready to go!" in the log can only answer the
    // first request.
    QVERIFY(unit.controlOk("silent on"));

    ui.connect(unit.path().constData());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !", 2); }, WaitMs));
    ui.pumpFor(HandshakeMs);

    // "Ready to go!" stands before "Disonnected !": the late answer was framed and logged after
    // the new connect had begun, so the check below shows that the tracker met it and still did
    // not pass.
    const std::vector<std::string> expected = {"Connected !",   "Data sent !", "Ready to go!",
                                               "Disonnected !", "Connected !", "Data sent !"};
    QCOMPARE(ui.log, expected);
    QVERIFY(!ui.tracker.passed());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file, not
// in a header.
QTEST_GUILESS_MAIN(TestHandshake)
#include "tst_handshake.moc"
