// Reply framing and the link's status texts: the pure step on tables of
// events, then the same step fed by the real engine over a pseudo-terminal.

#include "control/protocol/ReplyFraming.h"
#include "tests/support/LinkFixtures.h"
#include "tests/support/LinkHarness.h"

#include <QtTest>

namespace {

// The limit handed to each pumpUntil() and to the pty read, so that a byte that never arrives
// fails a test instead of hanging it.
constexpr int WaitMs = 5000;

QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Turns text into events of one byte each, a NUL included, since the loop goes by the array's
// size. A plain literal converts to QByteArray only up to its first NUL, so rows with a NUL inside
// pass an explicit size.
QList<QByteArray> oneByOne(const QByteArray &all)
{
    QList<QByteArray> events;
    for (char c : all)
        events.append(QByteArray(1, c));
    return events;
}

} // namespace

// Qt Test pairs a slot with its _data slot by name and runs it once per row. There is no init() or
// cleanup() slot, so the two pty tests build and drop their own pty, engine and UI side.
class TestReplyFraming : public QObject
{
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void statusTexts_data();
    void statusTexts();
    void framesWhatTheEngineDelivers();
    void partialReplyEndsWithTheConnection();
    void resync_data();
    void resync();
    void burstEnds_data();
    void burstEnds();
    void gluedReport();
};

// A row starts from the text already waiting, feeds the events in order and names the replies that
// leave and the rest that stays. The last row traces the count rule: "Rea" and 22 new bytes make
// 25, which is two replies of 12 and one byte over.
void TestReplyFraming::framing_data()
{
    QTest::addColumn<QByteArray>("before"); // RxText when the events begin
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("twelve one by one") << QByteArray() << oneByOne("Ready to go!") << QList<QByteArray>{"Ready to go!"}
                                       << QByteArray();
    QTest::newRow("thirteen one by one") << QByteArray() << oneByOne("Laser 1 set 0")
                                         << QList<QByteArray>{"Laser 1 set "} << QByteArray("0");
    QTest::newRow("eleven kept, one new")
        << QByteArray("Ready to go") << oneByOne("?") << QList<QByteArray>{"Ready to go?"} << QByteArray();
    // The array has 13 bytes, but the NUL takes no place in the reply: 5 bytes of "ERROR" and 7 of
    // " Switch" make the 12.
    QTest::newRow("NUL skipped") << QByteArray() << oneByOne(QByteArray("ERROR\0 Switch", 13))
                                 << QList<QByteArray>{"ERROR Switch"} << QByteArray();
    // A NUL drops the rest of its own event, here "ef", but not the event after it: "ab", "cd" and
    // "g" stay waiting as 5 bytes.
    QTest::newRow("NUL ends its event") << QByteArray("ab") << QList<QByteArray>{QByteArray("cd\0ef", 5), "g"}
                                        << QList<QByteArray>{} << QByteArray("abcdg");
    QTest::newRow("NUL first") << QByteArray("ab") << QList<QByteArray>{QByteArray("\0cdef", 5)} << QList<QByteArray>{}
                               << QByteArray("ab");
    QTest::newRow("8-bit, CR and LF kept") << QByteArray() << oneByOne("\x80\xff\r\n12\x01\x7f\xfe\xa0 \t")
                                           << QList<QByteArray>{"\x80\xff\r\n12\x01\x7f\xfe\xa0 \t"} << QByteArray();
    QTest::newRow("empty event") << QByteArray("abc") << QList<QByteArray>{QByteArray()} << QList<QByteArray>{}
                                 << QByteArray("abc");
    // The engine reads one byte per event; a larger event is still framed
    // by count, not left to grow past the reply length.
    QTest::newRow("one event, two replies and one over")
        << QByteArray("Rea") << QList<QByteArray>{"dy to go!Laser 2 set x"}
        << QList<QByteArray>{"Ready to go!", "Laser 2 set "} << QByteArray("x");
}

void TestReplyFraming::framing()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, events);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArray, after);

    std::string rxText = before.toStdString();
    QList<QByteArray> got;
    for (const QByteArray &event : events) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(event.constData());
        // The three-argument call gives no silence, so this test checks the count rule alone;
        // resync() and burstEnds() pass the silence as a fourth argument.
        for (const std::string &reply : frameReceived(rxText, data, std::int32_t(event.size())))
            got.append(bytes(reply));
        // Holds after every event, not just at the end: a reply leaves as soon as its twelfth byte
        // is in, so at most 11 bytes wait.
        QVERIFY(rxText.size() < std::size_t(ReplyLength));
    }
    QCOMPARE(got, replies);
    QCOMPARE(bytes(rxText), after);
}

// The texts are compared byte for byte, the run of spaces after the colon included. An empty array
// means that the code has no text for that place.
void TestReplyFraming::statusTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("logLine");
    QTest::addColumn<QByteArray>("panel0");
    QTest::addColumn<bool>("clearPanel1");

    QTest::newRow("opened") << int(LINK_OPENED) << QByteArray("Connected !") << QByteArray("Stataus:      Conect")
                            << false;
    QTest::newRow("closed") << int(LINK_CLOSED) << QByteArray("Disonnected !") << QByteArray("Stataus:     Disconect")
                            << true;
    QTest::newRow("sent") << int(LINK_SENT) << QByteArray("Data sent !") << QByteArray() << false;
    QTest::newRow("received") << int(LINK_RECEIVED) << QByteArray() << QByteArray() << false;
    QTest::newRow("ring") << int(LINK_RING) << QByteArray() << QByteArray() << false;
    QTest::newRow("carrier up") << int(LINK_CARRIER_UP) << QByteArray() << QByteArray() << false;
    QTest::newRow("carrier down") << int(LINK_CARRIER_DOWN) << QByteArray() << QByteArray() << false;
}

void TestReplyFraming::statusTexts()
{
    QFETCH(int, code);
    QFETCH(QByteArray, logLine);
    QFETCH(QByteArray, panel0);
    QFETCH(bool, clearPanel1);

    // With a reply at 12 bytes, the log lines keep clear of that length: "Connected !" and "Data
    // sent !" have 11, "Disonnected !" has 13, and the codes without a line have 0.
    const LinkStatusUpdate update = linkStatusUpdate(code);
    QCOMPARE(QByteArray(update.logLine.data(), qsizetype(update.logLine.size())), logLine);
    QCOMPARE(QByteArray(update.panel0.data(), qsizetype(update.panel0.size())), panel0);
    QCOMPARE(update.clearPanel1, clearPanel1);
    // None of the link's own lines could pass for a reply.
    QVERIFY(update.logLine.size() != std::size_t(ReplyLength));
}

// One write of replies, a NUL and 8-bit bytes on the unit's side of a pty:
// the engine hands them over a byte at a time, and the lines come out in
// order and byte for byte.
void TestReplyFraming::framesWhatTheEngineDelivers()
{
    fixtures::PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(pty.slave());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !"); }, WaitMs));
    // The connect itself writes the start request, a single "#", which is taken off the unit's
    // side here before the answer goes out.
    QCOMPARE(pty.read(1, WaitMs), std::string("#"));

    // The length 29 carries the NUL into the string: 12 + 3 + 1 + 9 + 4. "abcdefgh7" is a separate
    // literal because a hex escape takes in the hex digits that follow, so "\xff" would run on
    // into "abcdef".
    const std::string line = std::string("Ready to go!ERR\0OR Switch\r\n\x80\xff", 29) + "abcdefgh7";
    QVERIFY(pty.write(line));
    // Five lines are the two status texts and three replies. The 37 bytes other than the NUL make
    // 3 times 12 and one over, and that last "7" can arrive after the fifth line is logged, hence
    // the second condition.
    QVERIFY(ui.pumpUntil([&] { return ui.log.size() == 5 && !ui.rxText.empty(); }, WaitMs));

    const std::vector<std::string> expected = {"Connected !", "Data sent !", "Ready to go!", "ERROR Switch",
                                               std::string("\r\n\x80\xff", 4) + "abcdefgh"};
    QCOMPARE(ui.log, expected);
    QCOMPARE(ui.rxText, std::string("7"));
}

// Eleven bytes, then the link closes: they leave as a line of their own
// before "Disonnected !", and the next connection's reply is framed alone.
void TestReplyFraming::partialReplyEndsWithTheConnection()
{
    fixtures::PtyPair pty;
    QVERIFY(pty.ok());
    SerialEngine engine;
    harness::UiSide ui(engine);

    ui.connect(pty.slave());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !"); }, WaitMs));
    QVERIFY(pty.write("Ready to go"));
    // Waits until all eleven bytes are applied; closing sooner could leave the fragment shorter
    // than the expected log line.
    QVERIFY(ui.pumpUntil([&] { return ui.rxText.size() == 11; }, WaitMs));

    engine.closePort();
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Disonnected !"); }, WaitMs));
    // Had the eleven bytes stayed, the first "R" of the next connection would complete them to
    // "Ready to goR" and shift the frames after it.
    QVERIFY(ui.rxText.empty());

    ui.connect(pty.slave());
    QVERIFY(ui.pumpUntil([&] { return ui.logHas("Data sent !", 2); }, WaitMs));
    QVERIFY(pty.write("Ready to go!"));
    QVERIFY(ui.pumpUntil([&] { return ui.log.size() == 7; }, WaitMs));
    const std::vector<std::string> expected = {"Connected !", "Data sent !", "Ready to go", "Disonnected !",
                                               "Connected !", "Data sent !", "Ready to go!"};
    QCOMPARE(ui.log, expected);
    QVERIFY(ui.rxText.empty());
}

// Bytes after a silence of ReplySilenceMs or more begin a new reply: what
// was waiting leaves as a fragment. Shorter pauses and the count rule stay.
void TestReplyFraming::resync_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QList<int>>("quiet"); // ms before each event
    QTest::addColumn<QStringList>("pieces"); // "+" complete, "-" fragment
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("healthy reply, short pauses") << QByteArray() << oneByOne("0311 PDL    ") << QList<int>(12, 1)
                                                 << QStringList{"+0311 PDL    "} << QByteArray();
    // The silence comes before the ninth byte. One millisecond below the limit it does not cut, so
    // the four spaces complete the 8 bytes that waited.
    QTest::newRow("pause just under the silence")
        << QByteArray("0311 PDL") << oneByOne("    ") << QList<int>{ReplySilenceMs - 1, 0, 0, 0}
        << QStringList{"+0311 PDL    "} << QByteArray();
    // The waiting text is 11 bytes, one lost. Without the cut the "0" of the next reply would
    // complete it to "0311 PD    0" and leave the frames after it one byte off.
    QTest::newRow("dropped byte, next reply after a silence")
        << QByteArray("0311 PD    ") << oneByOne("0422 PDH    ") << (QList<int>{250} + QList<int>(11, 0))
        << QStringList{"-0311 PD    ", "+0422 PDH    "} << QByteArray();
    // A silence of exactly ReplySilenceMs already cuts.
    QTest::newRow("junk alone, then a reply")
        << QByteArray("~\x01") << oneByOne("Laser 1 set ") << (QList<int>{ReplySilenceMs} + QList<int>(11, 0))
        << QStringList{"-~\x01", "+Laser 1 set "} << QByteArray();
    QTest::newRow("silence with nothing waiting")
        << QByteArray() << oneByOne("ab") << QList<int>{5000, 0} << QStringList{} << QByteArray("ab");
    // The silence is judged whatever the event's bytes are: the NUL adds nothing, yet "abc"
    // leaves, and "d" starts afresh.
    QTest::newRow("silence before a NUL still cuts") << QByteArray("abc") << QList<QByteArray>{QByteArray(1, '\0'), "d"}
                                                     << QList<int>{100, 0} << QStringList{"-abc"} << QByteArray("d");
}

void TestReplyFraming::resync()
{
    QFETCH(QByteArray, before);
    QFETCH(QList<QByteArray>, events);
    QFETCH(QList<int>, quiet);
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, after);
    // quiet[i] is read for each event below, so a row with lists of unequal length stops here
    // rather than index past the end.
    QCOMPARE(quiet.size(), events.size());

    std::string rxText = before.toStdString();
    QStringList got;
    for (int i = 0; i < events.size(); ++i) {
        const auto *data = reinterpret_cast<const std::uint8_t *>(events[i].constData());
        for (const FramedText &piece : frameReceived(rxText, data, std::int32_t(events[i].size()), quiet[i]))
            got.append((piece.complete ? "+" : "-")
                       + QString::fromLatin1(piece.text.data(), qsizetype(piece.text.size())));
    }
    QCOMPARE(got, pieces);
    QCOMPARE(bytes(rxText), after);
}

// A reply is whole only when nothing follows it within BurstQuietMs: the
// first byte after it decides (its silence before), or the session's quiet
// line for one that nothing followed (left held here). Junk before a reply
// moves the frame's end into it, so the reply's own last characters damage
// that frame.
void TestReplyFraming::burstEnds_data()
{
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QList<int>>("quiet"); // ms before each event
    // "?" held, "+" whole, "!" damaged, "-" fragment
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QByteArray>("after");

    // The silences for count bytes sent in one run: paced(12) is 25 ms before the first byte, then
    // eleven zeros. Joining two such lists gives two runs with a pause between them.
    const auto paced = [](int count, int first = 25) { return QList<int>{first} + QList<int>(count - 1, 0); };
    const int glued = BurstQuietMs - 1;

    QTest::newRow("alone, nothing after")
        << oneByOne("0708 PDL    ") << paced(12) << QStringList{"?0708 PDL    "} << QByteArray();
    QTest::newRow("alone, the next reply after a command")
        << oneByOne("0708 PDL    0311 PDH    ") << (paced(12) + paced(12, 20))
        << QStringList{"+0708 PDL    ", "?0311 PDH    "} << QByteArray();
    QTest::newRow("next byte just at the quiet") << oneByOne("0708 PDL    0") << (paced(12) + QList<int>{BurstQuietMs})
                                                 << QStringList{"+0708 PDL    "} << QByteArray("0");
    QTest::newRow("junk after, just inside the quiet") << oneByOne("0708 PDL    x") << (paced(12) + QList<int>{glued})
                                                       << QStringList{"!0708 PDL    "} << QByteArray("x");
    QTest::newRow("junk after, glued") << oneByOne("0708 PDL    \x01") << paced(13) << QStringList{"!0708 PDL    "}
                                       << QByteArray("\x01");
    QTest::newRow("a NUL glued after") << oneByOne(QByteArray("0708 PDL    \0", 13)) << paced(13)
                                       << QStringList{"!0708 PDL    "} << QByteArray();
    // The junk takes the first of the 12 places: "x" and "0708 PDL   " fill the frame, and the
    // reply's last space follows at 0 ms and marks it damaged. With "5" or "-" in front the frame
    // still begins like a number, so its text alone would not give it away.
    for (const char *junk : {"x", "$", "5", " ", "+", "-"})
        QTest::newRow(qPrintable(QStringLiteral("\"%1\" glued before").arg(junk)))
            << oneByOne(QByteArray(junk) + "0708 PDL    ") << paced(13)
            << QStringList{"!" + QString(junk) + "0708 PDL   "} << QByteArray(" ");
    QTest::newRow("\"0x\" glued before") << oneByOne("0x0708 PDL    ") << paced(14) << QStringList{"!0x0708 PDL  "}
                                         << QByteArray("  ");
    // A pause inside a reply shorter than ReplySilenceMs changes nothing.
    QTest::newRow("split reply") << oneByOne("0708 PDL    ")
                                 << (QList<int>{25} + QList<int>(6, 0) + QList<int>{20} + QList<int>(4, 0))
                                 << QStringList{"?0708 PDL    "} << QByteArray();
    QTest::newRow("split reply, junk after")
        << oneByOne("0708 PDL    +") << (QList<int>{25} + QList<int>(6, 0) + QList<int>{20} + QList<int>(5, 0))
        << QStringList{"!0708 PDL    "} << QByteArray("+");
    // Exactly a frame's worth of junk keeps the count in step: the "0" follows the junk at 0 ms
    // and damages that frame, while the reply fills its own and stays held.
    QTest::newRow("twelve junk, then the reply") << oneByOne("xxxxxxxxxxxx0708 PDL    ") << paced(24)
                                                 << QStringList{"!xxxxxxxxxxxx", "?0708 PDL    "} << QByteArray();
    QTest::newRow("twenty-four junk, then the reply")
        << oneByOne("$$$$$$$$$$$$xxxxxxxxxxxx0708 PDL    ") << paced(36)
        << QStringList{"!$$$$$$$$$$$$", "!xxxxxxxxxxxx", "?0708 PDL    "} << QByteArray();
    // With 20 ms after it the junk counts as whole: the verdict rests on timing, not on what the
    // bytes say.
    QTest::newRow("twelve junk after a silence, then the reply")
        << oneByOne("xxxxxxxxxxxx0708 PDL    ") << (paced(12) + paced(12, 20))
        << QStringList{"+xxxxxxxxxxxx", "?0708 PDL    "} << QByteArray();
    // More bytes in the same event came with the reply.
    QTest::newRow("one event, a reply and more")
        << QList<QByteArray>{"0708 PDL    x"} << QList<int>{25} << QStringList{"!0708 PDL    "} << QByteArray("x");
    QTest::newRow("one event, two replies") << QList<QByteArray>{"0708 PDL    0311 PDH    "} << QList<int>{25}
                                            << QStringList{"!0708 PDL    ", "?0311 PDH    "} << QByteArray();
}

void TestReplyFraming::burstEnds()
{
    QFETCH(QList<QByteArray>, events);
    QFETCH(QList<int>, quiet);
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, after);
    QCOMPARE(quiet.size(), events.size());

    // As the session applies them: the held reply is judged by the next
    // event's silence, then that event is framed.
    std::string rxText;
    QStringList got;
    // Index in got of the reply that waits for its verdict, or -1 for none.
    qsizetype held = -1;
    for (int i = 0; i < events.size(); ++i) {
        // The verdict falls even when the event adds no text: in "a NUL glued after" the
        // thirteenth event frames nothing, yet turns "?" into "!".
        if (held >= 0)
            got[held][0] = replyEndBefore(quiet[i]) == ReplyEnd::Damaged ? '!' : '+';
        // A verdict is given once. Without the reset, in "alone, the next reply after a command"
        // the "3" at 0 ms would turn the "+" earned by the "0" before it into "!".
        held = -1;
        const auto *data = reinterpret_cast<const std::uint8_t *>(events[i].constData());
        for (const FramedText &piece : frameReceived(rxText, data, std::int32_t(events[i].size()), quiet[i])) {
            const char mark = !piece.complete ? '-' : piece.end == ReplyEnd::Damaged ? '!' : '?';
            // Taken before the append, so got.size() is the index this reply is about to get.
            if (piece.complete && piece.end == ReplyEnd::Held)
                held = got.size();
            got.append(mark + QString::fromLatin1(piece.text.data(), qsizetype(piece.text.size())));
        }
    }
    QCOMPARE(got, pieces);
    QCOMPARE(bytes(rxText), after);
}

// The report quotes the reply as received, with bytes that would not show
// written out.
void TestReplyFraming::gluedReport()
{
    QCOMPARE(gluedReplyReport(std::string("x0708 PDL   ")),
             std::string("'x0708 PDL   ' arrived glued to other bytes: not a reading"));
    // Bytes that would not show become \x and two upper-case digits, the CR included, while
    // printable ones stay as they are.
    QCOMPARE(gluedReplyReport(std::string("\x01\xff\r0708 PDL ", 12)),
             std::string("'\\x01\\xFF\\x0D0708 PDL ' arrived glued to other bytes: not a reading"));
}

// Runs the slots under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestReplyFraming)
#include "tst_replyframing.moc"
