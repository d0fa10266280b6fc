// A name's bytes as readable text and back: a table of names and their
// texts, texts that hold no escape, and the round trip over every byte.

#include "base/NameText.h"

#include <QtTest>

#include <random>

// Checks that base::escapeName turns a name's bytes into valid UTF-8 text and that
// base::unescapeName brings back exactly the same bytes. The escape table fixes the written form
// and goes both ways, the notEscapes table goes only from text to bytes, and everyByteRoundTrips
// covers single bytes and random names without fixing their form.
class TestNameText : public QObject
{
    Q_OBJECT

private slots:
    void escape_data();
    void escape();
    void notEscapes_data();
    void notEscapes();
    void everyByteRoundTrips();
};

void TestNameText::escape_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");

    // clang-format off
    QTest::newRow("plain path") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    // Valid sequences of two, three and four bytes stay as they are.
    QTest::newRow("UTF-8 kept") << QByteArray("/dev/serial/by-id/usb-Caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x94\x8c") << QByteArray("/dev/serial/by-id/usb-Caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x94\x8c");
    QTest::newRow("not UTF-8") << QByteArray("/tmp/unit-\xff\xfe") << QByteArray("/tmp/unit-\\xff\\xfe");
    QTest::newRow("Latin-1 byte") << QByteArray("/tmp/caf\xe9") << QByteArray("/tmp/caf\\xe9");
    QTest::newRow("line breaks and tab") << QByteArray("a\nb\rc\td") << QByteArray("a\\nb\\rc\\td");
    QTest::newRow("other controls") << QByteArray("a\x01\x1b\x7f") << QByteArray("a\\x01\\x1b\\x7f");
    // Valid UTF-8 is not enough to be kept: a control character is escaped byte by byte.
    QTest::newRow("C1 control") << QByteArray("a\xc2\x85") << QByteArray("a\\xc2\\x85");
    // The name really holds a backslash followed by xff. Doubling the backslash keeps it apart
    // from the escape for the byte 0xff.
    QTest::newRow("backslash doubled") << QByteArray("a\\xff\\") << QByteArray("a\\\\xff\\\\");
    // An incomplete sequence is escaped one byte at a time, so nothing is lost on the way back.
    QTest::newRow("truncated sequence") << QByteArray("\xe2\x82") << QByteArray("\\xe2\\x82");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80");
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80");
    // clang-format on
}

void TestNameText::escape()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    const std::string shown = base::escapeName(bytes.toStdString());
    QCOMPARE(QByteArray::fromStdString(shown), text);
    QVERIFY(QUtf8StringView(shown).isValidUtf8());
    QCOMPARE(QByteArray::fromStdString(base::unescapeName(shown)), bytes);
}

// What an operator may type that is no escape stands as typed.
void TestNameText::notEscapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");

    // clang-format off
    QTest::newRow("lone backslash") << QByteArray("a\\b") << QByteArray("a\\b");
    QTest::newRow("trailing backslash") << QByteArray("a\\") << QByteArray("a\\");
    QTest::newRow("one hex digit") << QByteArray("\\xf") << QByteArray("\\xf");
    QTest::newRow("not hex") << QByteArray("\\xg1") << QByteArray("\\xg1");
    // A name can't contain NUL, so this stays as typed.
    QTest::newRow("no NUL") << QByteArray("a\\x00b") << QByteArray("a\\x00b");
    // The one row here that is decoded: upper-case digits are accepted, though escapeName writes
    // lower-case ones.
    QTest::newRow("upper-case hex") << QByteArray("\\xFF") << QByteArray("\xff");
    // clang-format on
}

void TestNameText::notEscapes()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(base::unescapeName(text.toStdString())), bytes);
}

// Every byte but NUL alone and among others, and random names.
void TestNameText::everyByteRoundTrips()
{
    // A fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(1, 255);
    // Length 0 is included, so empty names are tried too.
    std::uniform_int_distribution<int> length(0, 12);
    std::vector<std::string> names;
    for (int c = 1; c < 256; ++c) {
        names.emplace_back(1, char(c));
        // Puts each byte before a backslash. When the byte is itself a backslash, the name holds
        // two in a row, and they must not come back as one.
        names.push_back("x" + std::string(1, char(c)) + "\\y");
    }
    for (int i = 0; i < 5000; ++i) {
        std::string name;
        for (int n = length(random); n > 0; --n)
            name += char(byte(random));
        names.push_back(name);
    }
    for (const std::string &name : names) {
        const std::string shown = base::escapeName(name);
        QVERIFY2(base::unescapeName(shown) == name, shown.c_str());
        QVERIFY(QUtf8StringView(shown).isValidUtf8());
        // The text of a name must fit on one line, whatever bytes the name holds.
        QVERIFY(shown.find_first_of("\r\n") == std::string::npos);
    }
}

QTEST_APPLESS_MAIN(TestNameText)
#include "tst_nametext.moc"
