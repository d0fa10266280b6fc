// The unit's command set: built commands with their byte counts, the
// channel table, the reply check and the reading conversion.

#include "base/IntText.h"
#include "control/protocol/Commands.h"

#include <QtTest>

namespace {

// The view's length goes to fromLatin1, so no terminating zero is needed. Latin-1 turns each byte
// into one character, so a compared text also checks the byte count.
QString text(std::string_view s)
{
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills a table first, then the slot with
// the same name without that ending runs once per row, reading the columns by name with QFETCH.
class TestCommands : public QObject
{
    Q_OBJECT

private slots:
    void setPoints_data();
    void setPoints();
    void setFromEdit_data();
    void setFromEdit();
    void setFromEditRefusesNonNumbers_data();
    void setFromEditRefusesNonNumbers();
    void fixedCommands();
    void channels_data();
    void channels();
    void codesOutsideTheTable();
    void pollCycle();
    void errorReply_data();
    void errorReply();
    void readings_data();
    void readings();
    void scaling_data();
    void scaling();
};

void TestCommands::setPoints_data()
{
    QTest::addColumn<int>("laser");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("command");

    // The expected text is "AB0" followed by 10000 x laser + 10 x position in decimal. Laser 1 at
    // 37 gives 10000 + 370 = 10370, hence "AB010370".
    QTest::newRow("laser 1 at 0") << 1 << 0 << "AB010000";
    QTest::newRow("laser 1 at 37") << 1 << 37 << "AB010370";
    QTest::newRow("laser 1 at 100") << 1 << 100 << "AB011000";
    QTest::newRow("laser 2 at 0") << 2 << 0 << "AB020000";
    QTest::newRow("laser 2 at 100") << 2 << 100 << "AB021000";
    // 10000 + 2147473650 passes the 32-bit range and wraps.
    QTest::newRow("wraps") << 1 << 214747365 << "AB0-2147483646";
}

void TestCommands::setPoints()
{
    QFETCH(int, laser);
    QFETCH(int, position);
    QFETCH(QString, command);
    QCOMPARE(text(setPointCommand(laser, position)), command);
}

void TestCommands::setFromEdit_data()
{
    // clang-format off
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("command");

    QTest::newRow("initial text") << "0000" << "AB010000";
    QTest::newRow("55") << "55" << "AB010550";
    // The edit always counts from laser 1's base: 10 x 1000 + 10000 = 20000, the same number as
    // laser 2 at position 0.
    QTest::newRow("1000 is laser 2 at 0") << "1000" << "AB020000";
    // 10 x -1 + 10000 = 9990. The number is not padded to five digits, so the command is one byte
    // shorter than usual.
    QTest::newRow("-1: seven bytes") << "-1" << "AB09990";
    QTest::newRow("leading blanks") << "  12" << "AB010120";
    // A leading $ marks hexadecimal in the edit: $10 is 16, and 160 + 10000 = 10160.
    QTest::newRow("hexadecimal") << "$10" << "AB010160";
    // 10 x 214748364 + 10000 = 2147493640, which wraps to -2147473656.
    QTest::newRow("wraps") << "214748364" << "AB0-2147473656";
    // 10 x 0x7FFFFFFF wraps to -10; + 10000 is 9990 again.
    QTest::newRow("wraps to a short text") << "$7FFFFFFF" << "AB09990";
    // 10 x -2147483648 is an exact multiple of 2 to the power 32, so the product wraps to 0 and
    // just the 10000 is left.
    QTest::newRow("most negative") << "-2147483648" << "AB010000";
    // clang-format on
}

void TestCommands::setFromEdit()
{
    QFETCH(QString, edit);
    QFETCH(QString, command);
    const std::string built = setCommandFromEdit(edit.toStdString());
    QCOMPARE(text(built), command);
}

void TestCommands::setFromEditRefusesNonNumbers_data()
{
    QTest::addColumn<QString>("edit");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    // Blanks are accepted before the number, as "  12" shows above, but not after it.
    QTest::newRow("trailing blank") << "55 ";
    // One past the largest 32-bit value. The text itself must fit in 32 bits; wrapping applies to
    // the arithmetic after the conversion.
    QTest::newRow("out of range") << "2147483648";
}

void TestCommands::setFromEditRefusesNonNumbers()
{
    QFETCH(QString, edit);
    // The call has to throw to get past QFAIL. The handler takes EConvertError alone, so another
    // exception type would not pass as a refusal.
    try {
        setCommandFromEdit(edit.toStdString());
        QFAIL("no error");
    } catch (const EConvertError &e) {
        // The message quotes the edit unchanged, blanks included: "55 " gives "'55 ' is not a
        // valid integer value", and an empty edit gives a pair of quotes with nothing between.
        QCOMPARE(QString::fromLatin1(e.what()), "'" + edit + "' is not a valid integer value");
    }
}

void TestCommands::fixedCommands()
{
    QCOMPARE(text(StartRequest), "#");
    QCOMPARE(text(StopCommand), "AB120001");
    QCOMPARE(text(ServiceCommand), "ABff0001");
    QCOMPARE(text(InfoCommand), "AB0C0001");
    // These replies are twelve bytes long, and the closing blank of "Laser 1 set " counts as one
    // of them. Trimming it would break the length.
    for (std::string_view reply : {ReplyReady, ReplyLaser1Set, ReplyLaser2Set, ReplyError})
        QCOMPARE(reply.size(), std::size_t(12));
    QCOMPARE(text(ReplyLaser1Set), "Laser 1 set ");
    QCOMPARE(text(ReplyLaser2Set), "Laser 2 set ");

    QStringList waits;
    for (std::string_view w : PollWaitTexts)
        waits << text(w);
    // The list comparison checks order and repeats too: "Data sent !" has to follow each of the
    // other three texts.
    QCOMPARE(waits, QStringList(
                        {"Ready to go!", "Data sent !", "Laser 1 set ", "Data sent !", "Laser 2 set ", "Data sent !"}));
}

void TestCommands::channels_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("pollState");
    QTest::addColumn<QString>("gauge");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("radioIndex");
    QTest::addColumn<QString>("caption");

    // The columns move together by row. Row 4, for example, has radio index 4, poll state 4 + 3 =
    // 7, command number 7 x 10000 = 70000 and a caption starting with 6. Inserting or reordering a
    // channel shifts them all.
    QTest::newRow("PDL") << 0 << "PDL" << "AB030000" << 3 << "ILSegGaPDL" << "PDL " << 0 << "2 PDL";
    QTest::newRow("PDH") << 1 << "PDH" << "AB040000" << 4 << "ILSegGaPDH" << "PDH " << 1 << "3 PDH";
    QTest::newRow("ILD2") << 2 << "ILD2" << "AB050000" << 5 << "ILSegGaILD2" << "ILD2 " << 2 << "4 ILD2";
    QTest::newRow("PLD2") << 3 << "PLD2" << "AB060000" << 6 << "ILSegGaPLD2" << "PLD2 " << 3 << "5 PLD2";
    QTest::newRow("ILD1") << 4 << "ILD1" << "AB070000" << 7 << "ILSegGaILD1" << "ILD1 " << 4 << "6 ILD1";
    QTest::newRow("PLD1") << 5 << "PLD1" << "AB080000" << 8 << "ILSegGaPLD1" << "PLD1 " << 5 << "7 PLD1";
    // clang-format on
}

void TestCommands::channels()
{
    QFETCH(int, row);
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(int, pollState);
    QFETCH(QString, gauge);
    QFETCH(QString, label);
    QFETCH(int, radioIndex);
    QFETCH(QString, caption);

    // Taken by reference, because the lookups below are compared with this element's address.
    const Channel &c = Channels[std::size_t(row)];
    QCOMPARE(text(c.name), name);
    QCOMPARE(text(c.readCommand), command);
    QCOMPARE(c.pollState, pollState);
    QCOMPARE(text(c.gauge), gauge);
    QCOMPARE(text(c.label), label);
    QCOMPARE(c.radioIndex, radioIndex);
    QCOMPARE(text(c.radioCaption), caption);

    // The polling tick and the manual read of the same channel send the
    // same text, and each way back leads to this row.
    QCOMPARE(text(readCommand(pollState)), command);
    // Pointers are compared, so the lookup has to return the table's own element; a copy with
    // equal fields would fail.
    QCOMPARE(channelForPollState(pollState), &c);
    // The code is 10000 x (radio index + 3): index 0 gives 30000, the number in "AB030000".
    const std::int32_t code = manualReadCode(radioIndex);
    QCOMPARE(text(manualReadCommand(code)), command);
    QCOMPARE(channelForReadCode(code), &c);
}

void TestCommands::codesOutsideTheTable()
{
    // 2 and 9 lie just outside the table's poll states 3 to 8. Such a state gives a null channel
    // and an empty command.
    for (int state : {2, 9, 0, -1}) {
        QVERIFY(!channelForPollState(state));
        QVERIFY(readCommand(state).empty());
    }
    // No item chosen: index -1 gives code 20000, which names no channel
    // (ChannelLabel stays as it was).
    QCOMPARE(manualReadCode(-1), 20000);
    QVERIFY(!channelForReadCode(20000));
    // 35000 lies between the codes of the first two channels. A code must match exactly; it is not
    // rounded down to 30000.
    QVERIFY(!channelForReadCode(35000));
    // The command text is built without consulting the table: index 6 gives 90000 and a
    // well-formed command, though no channel has that code.
    QCOMPARE(text(manualReadCommand(manualReadCode(6))), "AB090000");
}

void TestCommands::pollCycle()
{
    std::int32_t state = FirstPollState;
    QStringList order;
    // Six channels but seven ticks, so the last one shows the step from state 8 back to 3.
    for (int tick = 0; tick < 7; ++tick) {
        order << text(readCommand(state));
        state = nextPollState(state);
    }
    QCOMPARE(order, QStringList({"AB030000", "AB040000", "AB050000", "AB060000", "AB070000", "AB080000", "AB030000"}));
}

void TestCommands::errorReply_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("error");

    // A match needs the whole line, byte for byte. The next rows differ by one letter's case, one
    // extra blank or one missing letter, and each is refused.
    QTest::newRow("error") << QByteArray("ERROR Switch") << true;
    QTest::newRow("one letter's case") << QByteArray("ERROR switch") << false;
    QTest::newRow("longer") << QByteArray("ERROR Switch ") << false;
    QTest::newRow("shorter") << QByteArray("ERROR Switc") << false;
    QTest::newRow("ready") << QByteArray("Ready to go!") << false;
    QTest::newRow("status line") << QByteArray("Data sent !") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestCommands::errorReply()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, error);
    QCOMPARE(isErrorReply(line.toStdString()), error);
}

void TestCommands::readings_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reading");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    // The reading is the first four bytes of the line, and the label after it is dropped: "0123
    // PDL    " gives "0123", then 123.
    QTest::newRow("digits") << "0123 PDL    " << "0123" << true << 123;
    QTest::newRow("leading blanks") << "  12 PDL    " << "  12" << true << 12;
    QTest::newRow("negative") << "-012 PDL    " << "-012" << true << -12;
    QTest::newRow("plus") << "+999 PDL    " << "+999" << true << 999;
    // Only the unit's decimal: hexadecimal is junk glued to a reply.
    QTest::newRow("hexadecimal") << "$1F0xxxxxxxx" << "$1F0" << false << 0;
    // The set-point edit takes this same text as 16, so the two conversions must not be merged.
    QTest::newRow("$10") << "$10" << "$10" << false << 0;
    QTest::newRow("x1F") << "x1F" << "x1F" << false << 0;
    QTest::newRow("0x1F") << "0x1F PDL    " << "0x1F" << false << 0;
    QTest::newRow("X, four") << "X1F0PDL     " << "X1F0" << false << 0;
    // A leading zero does not mean octal, and the result is 708.
    QTest::newRow("0708") << "0708 PDL    " << "0708" << true << 708;
    QTest::newRow("blank, 708") << " 708 PDL    " << " 708" << true << 708;
    QTest::newRow("+708") << "+708 PDL    " << "+708" << true << 708;
    QTest::newRow("-001") << "-001 PDL    " << "-001" << true << -1;
    QTest::newRow("sign alone") << "-   PDL     " << "-   " << false << 0;
    QTest::newRow("two signs") << "+-12 PDL    " << "+-12" << false << 0;
    QTest::newRow("tab") << "\t708 PDL    " << "\t708" << true << 708;
    QTest::newRow("short line, whole") << "7" << "7" << true << 7;
    // A line shorter than four bytes is taken whole, so the closing blank stays in the reading and
    // the conversion refuses it.
    QTest::newRow("blank after digits") << "12 " << "12 " << false << 0;
    QTest::newRow("error reply") << "ERROR Switch" << "ERRO" << false << 0;
    QTest::newRow("status line") << "Connected !" << "Conn" << false << 0;
    QTest::newRow("empty log") << "" << "" << false << 0;
    // clang-format on
}

void TestCommands::readings()
{
    QFETCH(QString, line);
    QFETCH(QString, reading);
    QFETCH(bool, valid);
    QFETCH(int, value);

    const std::string got = readingText(line.toStdString());
    QCOMPARE(text(got), reading);
    // For a refused reading, readingValue throws before the comparison, so the 0 in those rows is
    // a filler. The two checks of valid catch a refused reading that converts and a good one that
    // throws.
    try {
        QCOMPARE(readingValue(got), value);
        QVERIFY(valid);
    } catch (const EConvertError &e) {
        QVERIFY(!valid);
        // The message quotes the cut reading, not the line: "ERROR Switch" is reported as 'ERRO'.
        QCOMPARE(QString::fromLatin1(e.what()), "'" + reading + "' is not a valid integer value");
    }
}

void TestCommands::scaling_data()
{
    QTest::addColumn<int>("pollState");
    QTest::addColumn<int>("r");
    QTest::addColumn<double>("exact"); // the products formed left to right
    QTest::addColumn<double>("value"); // what that is, near enough

    for (int r : {8200, 1, 4095, -12, 3333}) {
        // Floating-point products depend on their order, so the factors stay in this sequence. For
        // 8200 they run 8.2, about 0.001, about 1, then about 708.68.
        QTest::addRow("PDL %d", r) << 3 << r << r * 0.001 * (1.0 / 8200) * 1000 * 708.68 << r * 708.68 / 8200;
        QTest::addRow("PDH %d", r) << 4 << r << r * 0.3976125 << r * 0.3976125;
        // This channel and the next two pass the reading through unscaled: 4095 stays 4095.0.
        QTest::addRow("ILD2 %d", r) << 5 << r << double(r) << double(r);
        QTest::addRow("PLD2 %d", r) << 6 << r << double(r) << double(r);
        QTest::addRow("ILD1 %d", r) << 7 << r << double(r) << double(r);
        QTest::addRow("PLD1 %d", r) << 8 << r << r * 0.001 * (1.0 / 93.516) * 1000 << r / 93.516;
    }
}

void TestCommands::scaling()
{
    QFETCH(int, pollState);
    QFETCH(int, r);
    QFETCH(double, exact);
    QFETCH(double, value);

    // QVERIFY leaves the slot on a null channel, before the pointer is dereferenced below.
    const Channel *channel = channelForPollState(pollState);
    QVERIFY(channel);
    const double got = channelValue(*channel, r);
    // Bit for bit the listed order of products, not a combined factor.
    QVERIFY2(got == exact, qPrintable(QString::number(got, 'g', 17)));
    // The simpler formula is an independent check on the exact column. It rounds differently, so
    // it gets a tolerance instead of equality.
    QVERIFY(qAbs(got - value) < 1e-9);
    if (pollState == 3 && r == 8200)
        QVERIFY(qAbs(got - 708.68) < 1e-9);
}

// The guiless main sets up a QCoreApplication, so no display is needed. The moc file is included
// after it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same
// unit, after the class.
QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
