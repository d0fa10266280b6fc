// StrToInt, TryStrToInt and IntToStr against tables of texts and values.

#include "base/IntText.h"

#include <QtTest>

#include <climits>

// Runs the integer conversions over tables of texts and values. strToInt_data builds its rows
// through the helpers ok and bad, and strToInt sends each one through both TryStrToInt and
// StrToInt, so the two must agree on what is valid. errorText pins the message and base type of
// the exception. intToStr also feeds its result back through StrToInt, so both directions must
// match.
class TestIntText : public QObject
{
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void errorText();
    void intToStr_data();
    void intToStr();
};

void TestIntText::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    // Row names show blanks and other bytes escaped.
    auto tag = [](const char *text) {
        // A byte of 0x80 or more fails one of the two comparisons whether char is signed or not,
        // and uchar keeps its hex form to two digits. "\t-5" is shown as '\x9-5'.
        QByteArray t = "'";
        for (const char *p = text; *p; ++p)
            t += (*p > ' ' && *p < 127) ? QByteArray(1, *p) : "\\x" + QByteArray::number(uchar(*p), 16);
        return t + "'";
    };
    auto ok = [&](const char *text, int value) {
        QTest::newRow(tag(text).constData()) << QByteArray(text) << true << value;
    };
    // The 0 only fills the column; strToInt doesn't look at the value of an invalid row.
    auto bad = [&](const char *text) { QTest::newRow(tag(text).constData()) << QByteArray(text) << false << 0; };

    ok("0", 0);
    ok("123", 123);
    ok("-123", -123);
    ok("+7", 7);
    ok("  42", 42);
    ok("\t-5", -5);
    ok("007", 7);
    // Twenty digits, yet valid: leading zeros don't count towards overflow.
    ok("00000000002147483647", INT_MAX);
    ok("2147483647", INT_MAX);
    ok("-2147483648", INT_MIN);
    ok("-0", 0);
    // Hexadecimal prefixes, after the sign.
    ok("$1F", 31);
    ok("x1f", 31);
    ok("X10", 16);
    ok("0x20", 32);
    ok("0XfF", 255);
    ok("-$10", -16);
    ok("+0x10", 16);
    ok("  -0x1", -1);
    ok("$0000000000001", 1);
    // Hexadecimal uses all 32 bits as a two's-complement pattern.
    ok("0x7FFFFFFF", INT_MAX);
    ok("$FFFFFFFF", -1);
    ok("0x80000000", INT_MIN);
    // The sign negates the 32-bit pattern: negating INT_MIN wraps back to INT_MIN, and in the next
    // row negating -1 gives 1.
    ok("-$80000000", INT_MIN);
    ok("-$FFFFFFFF", 1);

    bad("");
    bad(" ");
    bad("+");
    bad("-");
    bad("$");
    bad("0x");
    bad("x");
    bad("-0x");
    // Blanks are accepted in front of the number but not behind it.
    bad("12 ");
    bad("1 2");
    bad("- 1");
    bad("+-1");
    bad("--1");
    bad("1.0");
    bad("1e3");
    bad("abc");
    bad("yes");
    bad("$G");
    bad("0x1G");
    bad("0x-1");
    bad("$ 1");
    // A prefix counts only directly after the sign, so a zero before "0x" or "$" makes the text
    // invalid.
    bad("00x1");
    bad("0$1");
    bad("2147483648");
    bad("-2147483649");
    bad("99999999999");
    bad("$100000000");
    // The leading zeros are harmless, but 1FFFFFFFF needs 33 bits.
    bad("0x000000001FFFFFFFF");
    bad("\xff");
}

void TestIntText::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));

    // A value that no row expects, so an untouched output can be told from a written one.
    std::int32_t got = 12345;
    QCOMPARE(TryStrToInt(view, got), valid);
    if (valid) {
        QCOMPARE(got, value);
        QCOMPARE(StrToInt(view), value);
        return;
    }
    QCOMPARE(got, 12345); // left alone on failure
    try {
        StrToInt(view);
        QFAIL("no exception");
    } catch (const EConvertError &e) {
        QCOMPARE(QByteArray(e.what()), "'" + text + "' is not a valid integer value");
    }
}

void TestIntText::errorText()
{
    // The text is quoted as given, blanks included, and the error is a
    // std::runtime_error for callers that catch the standard types.
    try {
        StrToInt(" 12 ");
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(e.what(), "' 12 ' is not a valid integer value");
    }
}

void TestIntText::intToStr_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("small") << 7 << QByteArray("7");
    QTest::newRow("tens") << 100 << QByteArray("100");
    QTest::newRow("negative") << -16 << QByteArray("-16");
    QTest::newRow("set-point") << 20500 << QByteArray("20500");
    QTest::newRow("max") << INT_MAX << QByteArray("2147483647");
    QTest::newRow("min") << INT_MIN << QByteArray("-2147483648");
}

void TestIntText::intToStr()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    const std::string s = IntToStr(value);
    QCOMPARE(QByteArray::fromStdString(s), text);
    // The way back covers both ends of the range, including INT_MIN, whose magnitude doesn't fit
    // an int.
    QCOMPARE(StrToInt(s), value);
}

QTEST_GUILESS_MAIN(TestIntText)
#include "tst_inttext.moc"
