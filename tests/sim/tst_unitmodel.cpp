// The simulated unit's logic without a port: framing, answers, the optics
// model and the fault switches.

#include "sim/Control.h"
#include "sim/UnitModel.h"

#include <QRegularExpression>
#include <QTest>

using namespace sim;

namespace {

// The length is passed explicitly, so a reply with a NUL byte inside is copied whole. The nul
// fault rows depend on this.
QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// Replies to `input`, fed in pieces of `chunk` bytes (0: all at once),
// joined by '|'; a frame without an answer leaves an empty piece.
QByteArray replies(UnitModel &unit, const QByteArray &input, int chunk = 0, Millis now = 0)
{
    QByteArrayList out;
    // Every piece goes in with the same `now`, so splitting the input never makes a command look
    // late. Empty input skips the loop and returns an empty array without calling the unit.
    const qsizetype step = chunk > 0 ? chunk : qMax<qsizetype>(1, input.size());
    for (qsizetype i = 0; i < input.size(); i += step) {
        const QByteArray part = input.mid(i, step);
        for (const Exchange &e : unit.receive(std::string_view(part.constData(), size_t(part.size())), now))
            out << bytes(e.reply);
    }
    // N exchanges give N-1 separators: one unanswered frame reads as "", the same as no exchange
    // at all, while three unanswered frames read as "||".
    return out.join('|');
}

// Returns the four-digit value, or -1 for anything but a single plain 12-byte answer. The channel
// must be one digit, since the command is passed on as exactly eight bytes: channel 7 gives
// "AB070000".
int readChannel(UnitModel &unit, int channel)
{
    const QByteArray cmd = "AB0" + QByteArray::number(channel) + "0000";
    const auto ex = unit.receive(std::string_view(cmd.constData(), 8), 0);
    // A reading is 12 bytes: four digits, a blank and a name padded to seven characters. Junk
    // ahead of it or a lost byte changes the length, so neither can pass as a value.
    if (ex.size() != 1 || ex[0].reply.size() != 12)
        return -1;
    bool ok = false;
    const int v = bytes(ex[0].reply).left(4).toInt(&ok);
    return ok ? v : -1;
}

// The sum supplies the leading zeros of the argument: laser 1 with 370 gives 10370 and so
// "AB010370". This holds for arguments 0 to 9999; a larger one would spill into the laser digit.
// The answer is dropped, so callers check the effect through readings.
void setDrive(UnitModel &unit, int laser, int arg)
{
    const QByteArray cmd = "AB0" + QByteArray::number(laser * 10000 + arg);
    unit.receive(std::string_view(cmd.constData(), size_t(cmd.size())), 0);
}

// How the program shows a reading of channel 3..8.
double displayed(int channel, int r)
{
    // Indexed by channel - 3, so the channel must lie in 3..8. Channels 5, 6 and 7 are shown as
    // read; on channel 8 a reading of 935 shows as about 10.
    static const double factor[] = {708.68 / 8200, 0.3976125, 1, 1, 1, 1 / 93.516};
    return r * factor[channel - 3];
}

// A regular expression for the value part of a reading. The digits are left open because readings
// carry noise; the rows append the padded name, which is fixed.
const QByteArray Reading = R"(\d{4} )";

} // namespace

// Each test builds its own UnitModel and passes the time in as a number, so no test waits for a
// clock or inherits state from another. Qt Test runs a slot once for each row of the slot with the
// same name plus "_data".
class TestUnitModel : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void partialCommandTimesOut();
    void lasersDriveTheReadings_data();
    void lasersDriveTheReadings();
    void readingsStayInRangeAndNoiseIsSmall();
    void replyFaults_data();
    void replyFaults();
    void refusedSilentAndSkippedCommands();
    void controlCommands_data();
    void controlCommands();
};

// The expected column is a pattern, so the '|' that replies() puts between answers must be
// escaped, as must the dot in "1.0".
void TestUnitModel::answers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // regular expression over the joined replies

    QTest::newRow("hello") << QByteArray("#") << QByteArray(R"(Ready to go!)");
    QTest::newRow("laser 1") << QByteArray("AB010370") << QByteArray("Laser 1 set ");
    QTest::newRow("laser 2 full") << QByteArray("AB021000") << QByteArray("Laser 2 set ");
    // A set-point above 1000 is a well-formed command and gets the normal answer; it is not
    // refused as an error.
    QTest::newRow("laser 1 over full") << QByteArray("AB019990") << QByteArray("Laser 1 set ");
    // Channels 5 and 6 belong to laser 2 and channels 7 and 8 to laser 1, so the names do not
    // follow the laser numbers.
    QTest::newRow("six reads in order") << QByteArray("AB030000AB040000AB050000AB060000AB070000AB080000")
                                        << Reading + "PDL    \\|" + Reading + "PDH    \\|" + Reading + "ILD2   \\|"
                                               + Reading + "PLD2   \\|" + Reading + "ILD1   \\|" + Reading + "PLD1   ";
    // The stop is still reported as an exchange, with an empty reply; that is the empty piece
    // before the separator.
    QTest::newRow("stop has no answer") << QByteArray("AB120001#") << QByteArray(R"(\|Ready to go!)");
    QTest::newRow("send") << QByteArray("ABff0001") << QByteArray("Self test OK");
    QTest::newRow("info") << QByteArray("AB0C0001") << QByteArray(R"(Sim unit 1\.0)");

    // Whole frames the unit cannot parse: one error each.
    QTest::newRow("code 09") << QByteArray("AB099990") << QByteArray("ERROR Switch");
    // Codes are matched by exact case: "ff" and "0C" are accepted above, while "FF" and "0c" are
    // refused.
    QTest::newRow("upper-case FF") << QByteArray("ABFF0001") << QByteArray("ERROR Switch");
    QTest::newRow("lower-case c") << QByteArray("AB0c0001") << QByteArray("ERROR Switch");
    QTest::newRow("service arg") << QByteArray("AB120002") << QByteArray("ERROR Switch");
    // A blank among the digits is refused, not read as a zero.
    QTest::newRow("blank in arg") << QByteArray("AB01 370") << QByteArray("ERROR Switch");
    QTest::newRow("two bad frames") << QByteArray("AB990000AB990000") << QByteArray("ERROR Switch\\|ERROR Switch");

    // Bytes that fit no frame: one error per burst, then back in step.
    QTest::newRow("junk burst") << QByteArray("xyz\r\n") << QByteArray("ERROR Switch");
    QTest::newRow("junk then hello") << QByteArray("xyz#") << QByteArray(R"(ERROR Switch\|Ready to go!)");
    // The literal is split because a hex escape takes in every hex digit after it, and the "AB07"
    // of the command would join \xff. The length is 2 junk bytes plus 8 of the command.
    QTest::newRow("junk then read") << QByteArray("\x01\xff"
                                                  "AB070000",
                                                  10)
                                    << "ERROR Switch\\|" + Reading + "ILD1   ";
    // The second A breaks the match begun by the first, yet it must itself be tried as the start
    // of a command, or the read would be lost.
    QTest::newRow("A then command") << QByteArray("AAB030000") << "ERROR Switch\\|" + Reading + "PDL    ";
    QTest::newRow("A then hello") << QByteArray("A#") << QByteArray(R"(ERROR Switch\|Ready to go!)");
    QTest::newRow("hellos between frames")
        << QByteArray("#AB030000##") << "Ready to go!\\|" + Reading + "PDL    \\|Ready to go!\\|Ready to go!";
    // A seven-byte command swallows the first byte of the next; the unit
    // refuses it and still finds the next command.
    QTest::newRow("short command then read")
        << QByteArray("AB09990AB030000") << "ERROR Switch\\|" + Reading + "PDL    ";
    QTest::newRow("short command then hello") << QByteArray("AB09990#") << QByteArray(R"(ERROR Switch\|Ready to go!)");
    // The explicit length 4 is needed, as the literal would otherwise end at its first NUL and the
    // input would be empty.
    QTest::newRow("NUL bytes") << QByteArray("\0\0\0#", 4) << QByteArray(R"(ERROR Switch\|Ready to go!)");
}

void TestUnitModel::answers()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // Anchored at both ends, so an extra reply or stray byte fails the row instead of being passed
    // over.
    const QRegularExpression re(QRegularExpression::anchoredPattern(QString::fromLatin1(expected)));

    // The same bytes whole, split in two, and one at a time.
    for (int chunk : {0, 5, 1}) {
        // A new unit for each way of splitting, so no half-read command or noise state carries
        // over. Pieces of 5 cut an eight-byte command after "AB010".
        UnitModel unit(7);
        const QByteArray got = replies(unit, input, chunk);
        // On failure, control bytes are shown percent-encoded, since a raw NUL or \xff would be
        // unreadable in the log.
        QVERIFY2(re.match(QString::fromLatin1(got)).hasMatch(),
                 qPrintable(
                     QStringLiteral("chunk %1: %2").arg(chunk).arg(QString::fromLatin1(got.toPercentEncoding(" |#")))));
    }
}

void TestUnitModel::partialCommandTimesOut()
{
    // The second argument is how long a partial command may wait, in milliseconds. Bytes at 1000
    // therefore give a deadline of 1500.
    UnitModel unit(1, 500);
    QCOMPARE(replies(unit, "AB03", 0, 1000), QByteArray());
    QCOMPARE(unit.deadline(), std::optional<Millis>(1500));
    // One millisecond before the deadline nothing is given up, and the partial command stays in
    // place for the next bytes.
    QCOMPARE(unit.expire(1499).size(), size_t(0));

    // More of the command in time completes it.
    QVERIFY(
        QRegularExpression(Reading + "PDL    ").match(QString::fromLatin1(replies(unit, "0000", 0, 1400))).hasMatch());
    // A finished command clears the deadline; an empty optional means there is nothing left to
    // wait for.
    QCOMPARE(unit.deadline(), std::nullopt);

    // A command abandoned half way is refused once; the unit is then ready.
    replies(unit, "AB0999", 0, 2000);
    QCOMPARE(unit.expire(2499).size(), size_t(0));
    // Last bytes at 2000 plus 500: the deadline itself already counts as too late, so 2500 refuses
    // what 2499 still kept.
    const auto given = unit.expire(2500);
    QCOMPARE(given.size(), size_t(1));
    QCOMPARE(bytes(given[0].reply), QByteArray("ERROR Switch"));
    QCOMPARE(replies(unit, "#", 0, 2600), QByteArray("Ready to go!"));

    // The rest of a command that comes too late does not complete it.
    replies(unit, "AB03", 0, 3000);
    // The wait ended at 3500 and expire() was not called, so receive() must notice the lateness by
    // itself. The stale "AB03" and the stray "0000" together give one error, not two.
    QCOMPARE(replies(unit, "0000", 0, 3600), QByteArray("ERROR Switch"));
    QCOMPARE(replies(unit, "#", 0, 3700), QByteArray("Ready to go!"));
}

void TestUnitModel::lasersDriveTheReadings_data()
{
    QTest::addColumn<int>("laser");
    QTest::addColumn<int>("current"); // channel of its current
    QTest::addColumn<int>("light"); // channel of its light
    QTest::addColumn<int>("sees"); // the photodiode that sees mostly this laser
    QTest::addColumn<int>("other"); // the other photodiode

    // Matches the names in the answers: channel 7 is ILD1, 8 is PLD1, 3 is PDL and 4 is PDH.
    QTest::newRow("laser 1") << 1 << 7 << 8 << 3 << 4;
    QTest::newRow("laser 2") << 2 << 5 << 6 << 4 << 3;
}

void TestUnitModel::lasersDriveTheReadings()
{
    QFETCH(int, laser);
    QFETCH(int, current);
    QFETCH(int, light);
    QFETCH(int, sees);
    QFETCH(int, other);
    // Swaps 1 and 2.
    const int otherLaser = 3 - laser;
    const int otherCurrent = laser == 1 ? 5 : 7;
    const int otherLight = laser == 1 ? 6 : 8;

    UnitModel unit(11);
    // Sets the drive, then reads all six channels into a map by channel number. The drive stays
    // set afterwards, so the calls below step one unit upwards from 0 and leave it at 1000.
    auto at = [&](int arg) {
        setDrive(unit, laser, arg);
        QMap<int, int> r;
        for (int ch = 3; ch <= 8; ++ch)
            r[ch] = readChannel(unit, ch);
        return r;
    };
    const auto off = at(0);
    const auto dim = at(100); // 12 mA, below the threshold
    const auto half = at(500);
    const auto full = at(1000);

    // The current follows the drive from zero up.
    QVERIFY(off[current] <= 1);
    QVERIFY(dim[current] > off[current]);
    QVERIFY(half[current] > dim[current] && full[current] > half[current]);
    // The current is proportional to the drive, so double the drive gives double the reading. The
    // slack of 3 covers one count of error in the half reading, doubled, plus one in the full
    // reading: a half of 60 allows 117 to 123.
    QVERIFY(qAbs(full[current] - 2 * half[current]) <= 3);

    // Light: next to nothing below the threshold, then rising steeply.
    QVERIFY2(dim[light] * 50 < full[light], qPrintable(QString("%1 vs %2").arg(dim[light]).arg(full[light])));
    QVERIFY2(dim[sees] * 20 < full[sees], qPrintable(QString("%1 vs %2").arg(dim[sees]).arg(full[sees])));
    // The extra 2 keeps the check meaningful when the dim reading is 0: half drive must then read
    // at least 3.
    QVERIFY(half[light] > 5 * dim[light] + 2 && full[light] > half[light]);
    QVERIFY(half[sees] > dim[sees] && full[sees] > half[sees]);
    // Above the threshold the light grows faster than the current.
    QVERIFY(double(full[light]) / half[light] > double(full[current]) / half[current]);

    // Its own photodiode sees it far better than the other one does.
    QVERIFY(full[sees] - off[sees] > 3 * (full[other] - off[other]));

    // The other laser's current and light do not move.
    QVERIFY(qAbs(full[otherCurrent] - off[otherCurrent]) <= 1);
    QVERIFY(qAbs(full[otherLight] - off[otherLight]) <= 1);
    // Asks the model for the drive itself, which has no noise and so can be compared exactly.
    QCOMPARE(unit.physics().drive(otherLaser), 0);

    // At full drive the displays show believable values: a laser of tens of
    // mW at around a hundred mA, photodiodes at hundreds of uW.
    QVERIFY(displayed(current, full[current]) > 80 && displayed(current, full[current]) < 200);
    // For laser 1 this is channel 8, so the raw reading must lie in 936..9351. For laser 2 it is
    // channel 6, where the raw value is the shown one.
    QVERIFY(displayed(light, full[light]) > 10 && displayed(light, full[light]) < 100);
    // A shown value above 100 needs a raw reading above about 1157 on channel 3, or above about
    // 251 on channel 4.
    QVERIFY(displayed(sees, full[sees]) > 100 && displayed(sees, full[sees]) < 4095);
}

void TestUnitModel::readingsStayInRangeAndNoiseIsSmall()
{
    UnitModel unit(5);
    // Both ends of the scale, the step just before full drive, and the largest argument four
    // digits can hold. The last pass leaves both lasers at 9999, which the noise check below
    // relies on.
    for (int arg : {0, 1, 999, 1000, 9999}) {
        setDrive(unit, 1, arg);
        setDrive(unit, 2, arg);
        for (int ch = 3; ch <= 8; ++ch) {
            // The temporary string behind the view lives until the end of this statement, so it
            // outlasts the call.
            const auto ex = unit.receive(std::string_view(("AB0" + std::to_string(ch) + "0000")), 0);
            QCOMPARE(ex.size(), size_t(1));
            QCOMPARE(ex[0].reply.size(), size_t(12));
            QVERIFY2(QRegularExpression("\\d{4} [A-Z0-9]+ *").match(QString::fromLatin1(bytes(ex[0].reply))).hasMatch(),
                     ex[0].reply.c_str());
        }
    }

    // Full drive: repeated reads scatter a little around a steady value.
    int lo = 9999, hi = 0;
    for (int i = 0; i < 200; ++i) {
        const int r = readChannel(unit, 4);
        lo = qMin(lo, r);
        hi = qMax(hi, r);
    }
    QVERIFY2(hi > lo, "no noise at all");
    // Integer division: with a highest reading of 3000 the spread may be at most 299.
    QVERIFY2(hi - lo < hi / 10, qPrintable(QString("%1..%2").arg(lo).arg(hi)));

    // The noise comes from the seed: the same seed gives the same readings.
    UnitModel a(42), b(42);
    for (UnitModel *u : {&a, &b})
        setDrive(*u, 2, 800);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(readChannel(a, 4), readChannel(b, 4));
}

void TestUnitModel::replyFaults_data()
{
    QTest::addColumn<QStringList>("control");
    // One word per answer, as named by kind() in the test: "junkN" is N extra bytes in front, and
    // "none" is an empty reply.
    QTest::addColumn<QString>("expected"); // what becomes of four answers to "#"

    QTest::newRow("none") << QStringList{} << "clean clean clean clean";
    QTest::newRow("nul next") << QStringList{"nul"} << "nul clean clean clean";
    QTest::newRow("nul 2") << QStringList{"nul 2"} << "nul nul clean clean";
    QTest::newRow("nul on") << QStringList{"nul on"} << "nul nul nul nul";
    QTest::newRow("nul on, off") << QStringList{"nul on", "nul off"} << "clean clean clean clean";
    QTest::newRow("drop next") << QStringList{"drop"} << "drop clean clean clean";
    QTest::newRow("drop on") << QStringList{"drop on"} << "drop drop drop drop";
    QTest::newRow("error next") << QStringList{"error"} << "error clean clean clean";
    QTest::newRow("error 3") << QStringList{"error 3"} << "error error error clean";
    QTest::newRow("garbage") << QStringList{"garbage 5"} << "junk5 junk5 junk5 junk5";
    // Glued text goes in front of one answer and is then used up, unlike garbage, which stays
    // until changed.
    QTest::newRow("glue") << QStringList{"glue 0x"} << "junk2 clean clean clean";
    // The first blank after "glue" is the separator and the second is the text, so one byte is
    // glued. It adds to the one byte of garbage: 1 + 1 = junk2, then junk1.
    QTest::newRow("glue and garbage") << QStringList{"garbage 1", "glue  "} << "junk2 junk1 junk1 junk1";
    QTest::newRow("bad hello") << QStringList{"bad-hello on"} << "wrong wrong wrong wrong";
    QTest::newRow("silent") << QStringList{"silent on"} << "none none none none";
    QTest::newRow("silent, then on again") << QStringList{"silent on", "silent off"} << "clean clean clean clean";
    // The NUL lands in the reply itself, not in the junk before it, and the two faults do not
    // cancel each other.
    QTest::newRow("nul and garbage") << QStringList{"nul", "garbage 3"} << "junk3+nul junk3 junk3 junk3";
    QTest::newRow("skip next") << QStringList{"skip"} << "none clean clean clean";
    QTest::newRow("skip 2") << QStringList{"skip 2"} << "none none clean clean";
    QTest::newRow("skip on") << QStringList{"skip on"} << "none none none none";
    QTest::newRow("skip on, off") << QStringList{"skip on", "skip off"} << "clean clean clean clean";
    // A frame that gets no answer spends no other fault.
    QTest::newRow("skip before error") << QStringList{"skip", "error"} << "none error clean clean";
    // The skipped frame loses its garbage too, but the single nul stays armed and shows up on the
    // second answer.
    QTest::newRow("skip before nul, garbage")
        << QStringList{"skip", "nul", "garbage 2"} << "none junk2+nul junk2 junk2";
}

void TestUnitModel::replyFaults()
{
    QFETCH(QStringList, control);
    QFETCH(QString, expected);
    const QByteArray ready = "Ready to go!";

    UnitModel unit(3);
    LineTiming timing;
    // The leading :: is needed because the local list named control hides the function. A refused
    // line would leave the unit without its fault, so the acknowledgement is checked first.
    for (const QString &line : control)
        QVERIFY(::control(line.toStdString(), unit, timing).ack.starts_with("ok "));

    // Names what happened to one "#" answer, going by length first: more than 12 bytes means junk
    // in front, 11 means a lost byte. It takes the reply behind any junk to be whole, so a row
    // must not mix drop with junk.
    auto kind = [&](QByteArray r) -> QString {
        if (r.isEmpty())
            return "none";
        QString prefix; // junk comes ahead of the reply
        if (r.size() > 12) {
            prefix = QStringLiteral("junk%1").arg(r.size() - 12);
            r = r.right(12);
            // Junk before an otherwise correct answer is just "junk5"; the '+' is added when the
            // reply has a second fault, as in "junk3+nul".
            if (r == ready)
                return prefix;
            prefix += '+';
        }
        if (r == ready)
            return prefix + "clean";
        if (r == "ERROR Switch")
            return prefix + "error";
        if (r == "Warming up..")
            return prefix + "wrong";
        // A nul fault overwrites one byte, so the length stays 12 and the other 11 must still
        // agree. Its position is left open.
        if (r.size() == 12 && r.count('\0') == 1) {
            int same = 0;
            for (int i = 0; i < 12; ++i)
                same += r[i] == ready[i];
            if (same == 11)
                return prefix + "nul";
        }
        if (r.size() == 11) {
            // Tries the removal of each byte in turn, as the position of the lost one is not
            // fixed. It works on a copy because remove() changes the array in place.
            for (int i = 0; i < 12; ++i)
                if (QByteArray(ready).remove(i, 1) == r)
                    return prefix + "drop";
        }
        // Anything unexpected carries its bytes along, so the failed comparison shows what
        // arrived.
        return prefix + "?" + QString::fromLatin1(r.toPercentEncoding());
    };

    QStringList got;
    // Four frames are one more than the longest count in the rows, "error 3", so the return to
    // normal can be seen.
    for (int i = 0; i < 4; ++i) {
        const auto ex = unit.receive("#", 0);
        // A silent or skipped frame is still one exchange; its reply is empty.
        QCOMPARE(ex.size(), size_t(1));
        got << kind(bytes(ex[0].reply));
    }
    QCOMPARE(got.join(' '), expected);
}

// The steps share one unit and build on each other: the faults, the drives and the partial
// commands left by one step are the starting point of the next.
void TestUnitModel::refusedSilentAndSkippedCommands()
{
    UnitModel unit(9);
    LineTiming timing;

    // A refused set-point changes nothing; the next one is taken.
    control("error", unit, timing);
    QCOMPARE(replies(unit, "AB010500"), QByteArray("ERROR Switch"));
    QCOMPARE(unit.physics().drive(1), 0);
    QCOMPARE(replies(unit, "AB010500"), QByteArray("Laser 1 set "));
    QCOMPARE(unit.physics().drive(1), 500);

    // Silent: commands still act, nothing is answered, and the framing stays
    // in step for when the unit talks again.
    control("silent on", unit, timing);
    // The set-point gives one empty reply, and "AB0" stays behind as the start of a command. The
    // "30000" sent after "silent off" completes it to "AB030000".
    QCOMPARE(replies(unit, "AB021000AB0"), QByteArray(""));
    QCOMPARE(unit.physics().drive(2), 1000);
    control("silent off", unit, timing);
    QVERIFY(QRegularExpression(Reading + "PDL    \\|Ready to go!")
                .match(QString::fromLatin1(replies(unit, "30000#")))
                .hasMatch());

    // Skipped: the set-point acts unanswered; "#" and the stop, which has no
    // answer anyway, count among the frames; the framing stays in step.
    control("skip 3", unit, timing);
    // The three frames use up the count of 3, so the read begun by "AB0" and completed below is
    // answered again.
    QCOMPARE(replies(unit, "AB010250#AB120001AB0"), QByteArray("||"));
    QCOMPARE(unit.physics().drive(1), 250);
    QVERIFY(QRegularExpression(Reading + "PDH    \\|Ready to go!")
                .match(QString::fromLatin1(replies(unit, "40000#")))
                .hasMatch());
}

void TestUnitModel::controlCommands_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("ack");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("amount"); // bytes of a burst, milliseconds of a flood

    // An int rather than the enum, because the type streamed into a row must match the type of its
    // column. The other actions are cast for the same reason.
    const int none = ControlResult::None;
    // A blank line does nothing and gets an empty acknowledgement, neither "ok" nor "bad".
    QTest::newRow("empty") << "   " << "" << none << 0;
    // The acknowledgement repeats the command with single blanks; glue, further down, instead
    // keeps its text exactly as typed.
    QTest::newRow("spacing") << "  nul   2 " << "ok nul 2" << none << 0;
    QTest::newRow("burst") << "burst 20" << "ok burst 20" << int(ControlResult::Burst) << 20;
    QTest::newRow("flood") << "flood 200" << "ok flood 200" << int(ControlResult::Flood) << 200;
    // The limit itself is allowed; 60001 is refused below.
    QTest::newRow("flood longest") << "flood 60000" << "ok flood 60000" << int(ControlResult::Flood) << 60000;
    QTest::newRow("skip on") << "skip on" << "ok skip on" << none << 0;
    QTest::newRow("unplug") << "unplug" << "ok unplug" << int(ControlResult::Unplug) << 0;
    QTest::newRow("quit") << "quit\r" << "ok quit" << int(ControlResult::Quit) << 0;
    QTest::newRow("help") << "help" << QString("ok commands: ") + ControlHelp << none << 0;
    QTest::newRow("unknown") << "explode" << "bad explode: unknown command" << none << 0;
    QTest::newRow("silent no arg") << "silent" << "bad silent: expected on or off" << none << 0;
    QTest::newRow("silent yes") << "silent yes" << "bad silent yes: expected on or off" << none << 0;
    QTest::newRow("error 0") << "error 0" << "bad error 0: expected a count, on or off" << none << 0;
    QTest::newRow("drop -1") << "drop -1" << "bad drop -1: expected a count, on or off" << none << 0;
    QTest::newRow("nul two args") << "nul 1 2" << "bad nul 1 2: expected a count, on or off" << none << 0;
    QTest::newRow("burst 0") << "burst 0" << "bad burst 0: expected a byte count 1..4096" << none << 0;
    QTest::newRow("burst huge") << "burst 4097" << "bad burst 4097: expected a byte count 1..4096" << none << 0;
    // Garbage may be 0, its value when off, whereas a burst needs at least one byte.
    QTest::newRow("garbage x") << "garbage x" << "bad garbage x: expected a byte count 0..4096" << none << 0;
    QTest::newRow("glue a blank") << "glue  " << "ok glue  " << none << 0;
    // The carriage return goes, but the blanks on both sides of "+1" belong to the glued text and
    // are kept.
    QTest::newRow("glue keeps blanks") << "glue  +1 \r" << "ok glue  +1 " << none << 0;
    QTest::newRow("glue nothing") << "glue" << "bad glue: expected the text to glue, 1..64 bytes after one blank" << none << 0;
    // One byte over the limit of 64. Unlike the other refusals, this one does not repeat the
    // argument.
    QTest::newRow("glue too much") << "glue " + QString(65, 'x') << "bad glue: expected the text to glue, 1..64 bytes after one blank" << none << 0;
    QTest::newRow("delay 1.5") << "delay 1.5" << "bad delay 1.5: expected milliseconds 0..60000" << none << 0;
    QTest::newRow("quit now") << "quit now" << "bad quit now: takes no argument" << none << 0;
    QTest::newRow("skip 0") << "skip 0" << "bad skip 0: expected a count, on or off" << none << 0;
    QTest::newRow("skip yes") << "skip yes" << "bad skip yes: expected a count, on or off" << none << 0;
    QTest::newRow("flood no arg") << "flood" << "bad flood: expected milliseconds 1..60000" << none << 0;
    QTest::newRow("flood 0") << "flood 0" << "bad flood 0: expected milliseconds 1..60000" << none << 0;
    QTest::newRow("flood too long") << "flood 60001" << "bad flood 60001: expected milliseconds 1..60000" << none << 0;
    QTest::newRow("flood two args") << "flood 10 20" << "bad flood 10 20: expected milliseconds 1..60000" << none << 0;
    // clang-format on
}

void TestUnitModel::controlCommands()
{
    QFETCH(QString, line);
    QFETCH(QString, ack);
    QFETCH(int, action);
    QFETCH(int, amount);

    // A new unit and timing for each row, so the check after a refusal starts from switches that
    // are off.
    UnitModel unit(1);
    LineTiming timing;
    const ControlResult r = control(line.toStdString(), unit, timing);
    QCOMPARE(QString::fromStdString(r.ack), ack);
    QCOMPARE(int(r.action), action);
    // The amount is compared just for the action that uses it; in the other rows the 0 is a
    // filler.
    if (action == ControlResult::Burst)
        QCOMPARE(r.burst, amount);
    if (action == ControlResult::Flood)
        QCOMPARE(r.floodMs, amount);
    // A refused command leaves every switch as it was.
    if (ack.startsWith("bad")) {
        QVERIFY(!unit.faults.silent && !unit.faults.error.armed() && !unit.faults.nul.armed()
                && !unit.faults.drop.armed() && !unit.faults.skip.armed() && unit.faults.garbage == 0);
        QCOMPARE(timing.delayMs, 0);
    }
}

// The tests need no event loop, so main is built without an application object. The include after
// it is required because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_APPLESS_MAIN(TestUnitModel)
#include "tst_unitmodel.moc"
