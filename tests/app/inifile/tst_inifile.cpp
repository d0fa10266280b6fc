// TIniFile against real files in a temporary folder: tables of file contents
// and the values read from them, of files before and after a write, refused
// writes, values stored to read back exactly, a FIFO or a device at the path,
// permissions, atomic replacement, links and bad input.

#include "app/inifile/IniFile.h"
#include "app/inifile/IniText.h"
#include "tests/support/FifoRescue.h"

#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The explicit length lets NUL bytes and empty arrays through unchanged. The result borrows the
// array's storage, so the array must outlive it.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Copies by length rather than up to the first NUL, so a comparison covers the whole string that
// was read.
QByteArray bytesOf(const std::string &s)
{
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// Opening with WriteOnly truncates an existing file in place, so its inode and mode stay. There is
// no Text flag, so CR LF reaches the disk as given. The file is closed when f goes out of scope,
// before the caller looks at the path.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a null array, which QCOMPARE treats as equal to an empty one.
// Tests that must tell a missing file from an empty one check entries() as well.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and System make dot files, FIFOs and dangling links show up too, so a leftover temporary
// file cannot hide from the comparisons. The list comes back sorted by name, which lets tests
// compare it with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Follows symbolic links, so it names the target's inode. A failed stat gives 0.
ino_t inodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives 0.
unsigned modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Serves as both the user id and the group id: chown, setgid and setuid below all take it.
const uid_t OrdinaryUser = 65534;

// Runs check in a child process under an ordinary user id, so that file
// permissions bind even when the tests run as root. check returns a failure
// text, empty when all is well; the child prints it and exits with 1. 77
// means the child could not drop its privileges. The child uses no Qt Test
// macros and leaves by _exit, so the runner's state stays in the parent.
int runAsOrdinaryUser(const QString &folder, const std::function<QByteArray()> &check)
{
    // The temporary folder belongs to the user running the tests and is closed to others, so a
    // root runner must hand it over or the child could not enter it. A runner that is not root is
    // an ordinary user already and skips both this and the id change in the child.
    if (::geteuid() == 0 && ::chown(QFile::encodeName(folder).constData(), OrdinaryUser, OrdinaryUser) != 0)
        return 77;
    // Empties the stdio buffers before the fork, so the child does not start with a copy of the
    // parent's pending text.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return 77;
    if (pid == 0) {
        // The groups must go first: after setuid the process no longer has the privilege to change
        // them, and root's supplementary groups could still grant access that the test expects to
        // be denied.
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setgid(OrdinaryUser) != 0 || ::setuid(OrdinaryUser) != 0))
            ::_exit(77);
        // Nothing may escape into the test runner's copy in this process.
        QByteArray failure;
        try {
            failure = check();
        } catch (const std::exception &e) {
            failure = QByteArray("exception: ") + e.what();
        } catch (...) {
            failure = "unknown exception";
        }
        // Reports on stderr because the parent sees nothing of the child's memory; the exit code
        // is all that comes back to it.
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "child: %s\n", failure.constData());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    // A signal that interrupts the wait is no result, so the call is repeated until the child has
    // really ended.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal counts as 100, which is neither success (0) nor the skip code
    // (77), so callers that compare with 0 fail the test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared, feeding a slot from the table
// built by the slot of the same name with _data. init and cleanup run around each table row, so a
// row starts in an empty folder of its own. Most tests write a file with writeBytes, go through
// TIniFile, then compare raw bytes and the folder's listing, so that stray changes and leftover
// files are caught as well as wrong values.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readString_data();
    void readString();
    void readNumber_data();
    void readNumber();
    void write_data();
    void write();
    void typedWrites();
    void storedValue_data();
    void storedValue();
    void invalidNames_data();
    void invalidNames();
    void everyCallUsesTheFile();

    void refusedWrite_data();
    void refusedWrite();
    void notAFile_data();
    void notAFile();
    void permissions_data();
    void permissions();
    void replacementLeavesOldFileWhole();
    void hardLink();
    void newFileMode();
    void symlink_data();
    void symlink();

    void binaryFile();
    void largeFile();
    void longLines();

private:
    // Owns the folder on disk: destroying the object deletes the folder with whatever the test
    // left in it.
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_; // tamor.INI in the temporary folder
};

// Runs before each data row, not once per test function. path_ names a file that does not exist
// yet, so a test that needs one must write it.
void TestIniFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath("tamor.INI");
}

// Removes the folder now rather than when the next init replaces it, so the last row is cleared up
// too.
void TestIniFile::cleanup()
{
    dir_.reset();
}

// File contents and the text read. A null file means no file.
void TestIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray def = "DEF";
    // Fixes the section to Form and the key to Caption. The row that asks in another case needs
    // other names and so is added by hand.
    auto row = [](const char *name, const QByteArray &file, const QByteArray &expected) {
        QTest::newRow(name) << file << QByteArray("Form") << QByteArray("Caption") << expected;
    };

    row("plain", "[Form]\nCaption=Tamor\n", "Tamor");
    row("names without case", "[fORM]\ncaPTION=Tamor\n", "Tamor");
    QTest::newRow("asked in other case") << QByteArray("[Form]\nCaption=Tamor\n") << QByteArray("FORM")
                                         << QByteArray("caption") << QByteArray("Tamor");
    row("blanks around names and value", " \t[  Form\t]  \n\t Caption \t=  Tamor v.3.10 \t\n", "Tamor v.3.10");
    row("CRLF", "[Form]\r\nTop=1\r\nCaption=Tamor\r\n", "Tamor");
    row("no line end at the end", "[Form]\nCaption=Tamor", "Tamor");
    row("UTF-8 byte order mark", "\xEF\xBB\xBF[Form]\r\nCaption=Tamor\r\n", "Tamor");
    // Each line before the last is a near miss: the first [Form] is commented out, Caption=other
    // belongs to [Other], two captions are comments, and a bare Caption has no equals sign.
    // "[broken" lacks its bracket, so it is no header and does not end the Form section; otherwise
    // the final key would be lost.
    row("comments and junk",
        "junk before\n;[Form]\n[Other]\nCaption=other\n[Form]\n;Caption=comment\n"
        "  ; Caption=comment\nCaption\nnot a key line\n[broken\n\nCaption=Tamor\n",
        "Tamor");
    row("header with trailing text", "[Form] ; main window\nCaption=Tamor\n", "Tamor");
    row("value holding =", "[Form]\nCaption=a=b\n", "a=b");
    row("key before any section", "Caption=outside\n[Form]\nTop=1\n", def);
    row("key in another section", "[COMPORT]\nCaption=x\n[ViewCom]\nCaption=y\n", def);
    row("missing key", "[Form]\nTop=1\n", def);
    row("duplicate key", "[Form]\nCaption=first\ncaption=second\n", "first");
    row("duplicate section", "[Form]\nCaption=first\n[form]\nCaption=second\n", "first");
    // Only the first section of a name is searched. The key exists in the second [Form], yet the
    // default comes back; the write table's duplicate section row relies on the same rule.
    row("key only in a later duplicate", "[Form]\nTop=1\n[Form]\nCaption=second\n", def);
    // A key that is present with nothing after the equals sign gives an empty text, not the
    // default. Numbers differ: an empty value there does give the default.
    row("empty value", "[Form]\nCaption=\n", "");
    row("blank value", "[Form]\nCaption= \t \r\n", "");
    // A read value is cut to 2047 bytes, without an error.
    row("3000 characters", "[Form]\nCaption=" + QByteArray(3000, 'x') + "\n", QByteArray(2047, 'x'));
    // The length is given because the constructor would otherwise stop at the NUL: 7 bytes of
    // header line, 8 of "Caption=", then ab, NUL, cd and the line feed make 21. The value ends at
    // the NUL, so cd is dropped.
    row("NUL in value", QByteArray("[Form]\nCaption=ab\0cd\n", 21), "ab");
    row("double quotes", "[Form]\nCaption=\"Tamor\"\n", "Tamor");
    row("single quotes", "[Form]\nCaption='Tamor'\n", "Tamor");
    // Outer blanks are trimmed first and one pair of quotes second, so blanks inside the quotes
    // survive. iniStoredValue depends on this order.
    row("quotes inside blanks", "[Form]\nCaption=  \"  padded  \"  \n", "  padded  ");
    row("empty quotes", "[Form]\nCaption=\"\"\n", "");
    // Quotes are removed as a matching pair. A double quote closed by a single one stays, and so
    // does the lone quote in the next row, which cannot be both ends of a pair.
    row("unmatched quotes", "[Form]\nCaption=\"Tamor'\n", "\"Tamor'");
    row("lone quote", "[Form]\nCaption=\"\n", "\"");
    row("inner quotes", "[Form]\nCaption=say \"hi\"\n", "say \"hi\"");
    // An empty literal makes an array that is empty but not null, so a file of zero bytes is
    // written. The next row's null array leaves the path without a file.
    row("empty file", "", def);
    row("no file", QByteArray(), def);
}

void TestIniFile::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    if (!file.isNull())
        QVERIFY(writeBytes(path_, file));

    // Built after the file has been written, and const, since reading changes nothing in the
    // object.
    const TIniFile ini(path_.toStdString());
    QCOMPARE(bytesOf(ini.ReadString(view(section), view(key), "DEF")), expected);
}

// The value of Form/Top (null: no such key) read as integer and as boolean.
void TestIniFile::readNumber_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("def");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("boolDefault");
    QTest::addColumn<bool>("expectedBool");

    QTest::newRow("decimal") << QByteArray("468") << 7 << 468 << false << true;
    QTest::newRow("negative") << QByteArray("-16") << 7 << -16 << false << true;
    QTest::newRow("blanks") << QByteArray("  12 \t") << 7 << 12 << false << true;
    QTest::newRow("0x20") << QByteArray("0x20") << 7 << 32 << false << true;
    QTest::newRow("0X1f") << QByteArray("0X1f") << 7 << 31 << false << true;
    // A leading $ marks hexadecimal just as 0x does, so $10 is 16.
    QTest::newRow("$10") << QByteArray("$10") << 7 << 16 << false << true;
    QTest::newRow("0x alone") << QByteArray("0x") << 7 << 7 << false << false;
    QTest::newRow("abc") << QByteArray("abc") << 7 << 7 << false << false;
    QTest::newRow("trailing text") << QByteArray("12px") << 7 << 7 << false << false;
    // One more than the largest 32-bit int. The value is refused as a whole and the default 7
    // returned, rather than wrapped or clamped.
    QTest::newRow("overflow") << QByteArray("2147483648") << 7 << 7 << false << false;
    // Hexadecimal is taken as a 32-bit pattern, so all bits set reads as -1, although the same
    // number written in decimal would be out of range.
    QTest::newRow("hex all bits") << QByteArray("0xFFFFFFFF") << 7 << -1 << false << true;
    QTest::newRow("quoted") << QByteArray("\"5\"") << 7 << 5 << false << true;
    // Any number other than 0 counts as true, not just 1.
    QTest::newRow("2") << QByteArray("2") << 7 << 2 << false << true;
    QTest::newRow("0x1") << QByteArray("0x1") << 7 << 1 << false << true;
    // Words are not understood as booleans: "yes" is no number, so the default decides, false here
    // and true in the next row.
    QTest::newRow("yes") << QByteArray("yes") << 7 << 7 << false << false;
    QTest::newRow("yes, default true") << QByteArray("yes") << 7 << 7 << true << true;
    QTest::newRow("0, default true") << QByteArray("0") << 7 << 0 << true << false;
    QTest::newRow("empty, default true") << QByteArray("") << 7 << 7 << true << true;
    QTest::newRow("absent") << QByteArray() << -3 << -3 << false << false;
    QTest::newRow("absent, default true") << QByteArray() << 7 << 7 << true << true;
}

void TestIniFile::readNumber()
{
    QFETCH(QByteArray, value);
    QFETCH(int, def);
    QFETCH(int, expected);
    QFETCH(bool, boolDefault);
    QFETCH(bool, expectedBool);
    // For a null value the section exists but holds another key, so the default comes from the
    // missing key and not from a missing section.
    const QByteArray file = value.isNull() ? "[Form]\nLeft=1\n" : "[Form]\nTop=" + value + "\n";
    QVERIFY(writeBytes(path_, file));

    const TIniFile ini(path_.toStdString());
    QCOMPARE(ini.ReadInteger("Form", "Top", def), expected);
    QCOMPARE(ini.ReadBool("Form", "Top", boolDefault), expectedBool);
}

// The file before and after one WriteString. A null "before" means no file.
void TestIniFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");

    auto row = [](const char *name, const QByteArray &before, const char *section, const char *key,
                  const QByteArray &value, const QByteArray &after) {
        QTest::newRow(name) << before << QByteArray(section) << QByteArray(key) << value << after;
    };

    row("replace value", "[Form]\nTop=1\nLeft=2\n", "Form", "Top", "468", "[Form]\nTop=468\nLeft=2\n");
    // The changed line is rebuilt without its blanks, but with the key spelled as the file has it:
    // "  TOP = 1 " becomes "TOP=5". The comment, the junk line, the CR LF ends and the Top of
    // another section stay as they were.
    row("replace keeps the rest byte for byte",
        "; saved by Tamor\r\n[Form]\r\n  TOP = 1 \r\nx y z\r\n\r\n[ViewCom]\r\nTop=9\r\n", "Form", "Top", "5",
        "; saved by Tamor\r\n[Form]\r\nTOP=5\r\nx y z\r\n\r\n[ViewCom]\r\nTop=9\r\n");
    row("replace in the named section only", "[Form]\nTop=1\n[ViewCom]\nTop=2\n", "ViewCom", "Top", "-16",
        "[Form]\nTop=1\n[ViewCom]\nTop=-16\n");
    // A replaced last line stays without a line end. Adding a line after such a line is different:
    // the missing end has to be supplied first, as rows below show.
    row("replace a last line without line end", "[Form]\nTop=1", "Form", "Top", "5", "[Form]\nTop=5");
    row("replace the first duplicate", "[Form]\nTop=1\nTop=2\n[form]\nTop=3\n", "Form", "Top", "5",
        "[Form]\nTop=5\nTop=2\n[form]\nTop=3\n");
    // The new key goes straight after the last key, ahead of the comment and the blank line, so
    // the gap before the next section is kept.
    row("add key after the section's last key", "[Form]\nTop=1\n; note\n\n[COMPORT]\nCom=COM2\n", "Form", "Left", "12",
        "[Form]\nTop=1\nLeft=12\n; note\n\n[COMPORT]\nCom=COM2\n");
    row("add key to a section without keys", "[Form]\n\n[COMPORT]\n", "Form", "Left", "12",
        "[Form]\nLeft=12\n\n[COMPORT]\n");
    // New lines take the file's own line end, here CR LF, and the unfinished line gets one too.
    // Where the file has no line end to follow, as in the next row, a line feed is used.
    row("add key after a last line without line end", "[Form]\r\nTop=1", "Form", "Left", "12",
        "[Form]\r\nTop=1\r\nLeft=12\r\n");
    row("add key after a header without line end", "[Form]", "Form", "Left", "12", "[Form]\nLeft=12\n");
    // Left exists in the second [Form], but reads look at the first, so the key is added there.
    // Changing the later one would leave the written value unreadable.
    row("add key to the first duplicate section", "[Form]\nTop=1\n[Form]\nLeft=2\n", "Form", "Left", "12",
        "[Form]\nTop=1\nLeft=12\n[Form]\nLeft=2\n");
    row("section named in other case", "[form]\nTop=1\n", "Form", "Left", "2", "[form]\nTop=1\nLeft=2\n");
    row("create section at the end, CRLF", "[Form]\r\nTop=1\r\n", "COMPORT", "Com", "COM3",
        "[Form]\r\nTop=1\r\n[COMPORT]\r\nCom=COM3\r\n");
    row("create section after junk without line end", "junk", "COMPORT", "Com", "COM3", "junk\n[COMPORT]\nCom=COM3\n");
    row("create the file", QByteArray(), "COMPORT", "Com", "COM3", "[COMPORT]\nCom=COM3\n");
    row("empty file", "", "COMPORT", "Com", "COM3", "[COMPORT]\nCom=COM3\n");
    row("empty value", "[Form]\nCaption=x\n", "Form", "Caption", "", "[Form]\nCaption=\n");
    // WriteString adds no quotes of its own. Written like this, the outer blanks would be trimmed
    // on reading; callers who need them back pass the value through iniStoredValue first.
    row("value written as given", "[Form]\nCaption=x\n", "Form", "Caption", " a \"b\" ", "[Form]\nCaption= a \"b\" \n");
    // Everything from the first line break on is dropped, so a value cannot bring a header or a
    // key of its own into the file.
    row("value cut at a line break", "[Form]\nCaption=x\n", "Form", "Caption", "Tamor\r\n[Evil]\nk=v",
        "[Form]\nCaption=Tamor\n");
    row("byte order mark kept", "\xEF\xBB\xBF[Form]\nTop=1\n", "Form", "Top", "2", "\xEF\xBB\xBF[Form]\nTop=2\n");
    // The literal has 20 characters and the length 21 takes in its terminator, so the file ends in
    // two NUL bytes. The "[" line near the start is an unclosed header and must pass through as
    // junk.
    row("binary bytes kept", QByteArray("\0\xff\x01[\n[Form]\nTop=1\n\xfe\0", 21), "Form", "Top", "2",
        QByteArray("\0\xff\x01[\n[Form]\nTop=2\n\xfe\0", 21));
}

void TestIniFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    // A null array means the write has to create the file.
    if (!before.isNull())
        QVERIFY(writeBytes(path_, before));

    TIniFile ini(path_.toStdString());
    ini.WriteString(view(section), view(key), view(value));
    QCOMPARE(readBytes(path_), after);
    // The listing must hold the settings file alone: a temporary file used for the write may not
    // stay behind.
    QCOMPARE(entries(dir_->path()), QStringList{"tamor.INI"});
}

void TestIniFile::typedWrites()
{
    TIniFile ini(path_.toStdString());
    ini.WriteInteger("Form", "Top", -16);
    ini.WriteInteger("Form", "Left", INT_MIN);
    ini.WriteBool("Form", "InitMax", true);
    ini.WriteBool("ViewCom", "InitMax", true);
    // Replaces the line written just before, so the section ends up with a single InitMax=0 and no
    // duplicate.
    ini.WriteBool("ViewCom", "InitMax", false);
    ini.WriteString("COMPORT", "Com", "/dev/ttyUSB0");
    QCOMPARE(readBytes(path_), "[Form]\nTop=-16\nLeft=-2147483648\nInitMax=1\n[ViewCom]\nInitMax=0\n"
                               "[COMPORT]\nCom=/dev/ttyUSB0\n");

    // A second object has nothing but the file to read from. The defaults passed below differ from
    // the expected values, so a read that fell back to its default would fail the comparison.
    const TIniFile again(path_.toStdString());
    QCOMPARE(again.ReadInteger("Form", "Top", 0), -16);
    QCOMPARE(again.ReadInteger("Form", "Left", 0), INT_MIN);
    QCOMPARE(again.ReadBool("Form", "InitMax", false), true);
    QCOMPARE(again.ReadBool("ViewCom", "InitMax", true), false);
    QCOMPARE(again.ReadString("COMPORT", "Com", "COM1"), "/dev/ttyUSB0");
}

// A value's stored text, and the value read back from a real file holding
// it; a refused value is one no line can hold.
void TestIniFile::storedValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored"); // null: refused

    // clang-format off
    QTest::newRow("plain") << QByteArray("/dev/ttyUSB0") << QByteArray("/dev/ttyUSB0");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("/tmp/u\xff\xfe") << QByteArray("/tmp/u\xff\xfe");
    // Stays bare: the blank and the quotes are inside the text, where reading leaves them alone.
    QTest::newRow("backslashes and quotes inside") << QByteArray("a\\n \"b\" 'c") << QByteArray("a\\n \"b\" 'c");
    QTest::newRow("one quote at the start") << QByteArray("\"abc") << QByteArray("\"abc");
    // Reading trims outer blanks, so the text is wrapped in double quotes, which reading then
    // takes off.
    QTest::newRow("blank before") << QByteArray(" COM3") << QByteArray("\" COM3\"");
    QTest::newRow("tab after") << QByteArray("COM3\t") << QByteArray("\"COM3\t\"");
    // Reading would strip the value's own quotes, so a second pair goes around them: \"x\" is
    // stored as \"\"x\"\", and taking one pair off gives \"x\" again.
    QTest::newRow("in double quotes") << QByteArray("\"x\"") << QByteArray("\"\"x\"\"");
    QTest::newRow("in single quotes") << QByteArray("'x'") << QByteArray("\"'x'\"");
    QTest::newRow("a lone quote") << QByteArray("\"") << QByteArray("\"");
    // The longest value that a read returns whole. One byte more would come back cut, so the next
    // row is refused.
    QTest::newRow("2047 bytes") << QByteArray(2047, 'x') << QByteArray(2047, 'x');
    QTest::newRow("2048 bytes") << QByteArray(2048, 'x') << QByteArray();
    QTest::newRow("line feed") << QByteArray("/tmp/a\nb") << QByteArray();
    QTest::newRow("carriage return") << QByteArray("/tmp/a\rb") << QByteArray();
    QTest::newRow("NUL") << QByteArray("/tmp/a\0b", 8) << QByteArray();
    // clang-format on
}

void TestIniFile::storedValue()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);
    const std::optional<std::string> text = iniStoredValue(view(value));
    // Checks acceptance and refusal in one comparison; a refused row has nothing further to test
    // and returns after it.
    QCOMPARE(text.has_value(), !stored.isNull());
    if (!text)
        return;
    QCOMPARE(bytesOf(*text), stored);
    // The key to change sits ahead of another section, so the last comparison can show that the
    // stored text did not spill into the lines after it.
    QVERIFY(writeBytes(path_, "[COMPORT]\nCom=COM1\n[Form]\nTop=1\n"));
    TIniFile ini(path_.toStdString());
    ini.WriteString("COMPORT", "Com", *text);
    QCOMPARE(bytesOf(ini.ReadString("COMPORT", "Com", "COM1")), value);
    QCOMPARE(ini.ReadInteger("Form", "Top", 0), 1);
}

// Names that would not read back as written are refused before the file is
// touched.
void TestIniFile::invalidNames_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("empty section") << QByteArray("") << QByteArray("Top");
    QTest::newRow("blank section") << QByteArray("  ") << QByteArray("Top");
    // The first closing bracket ends a header, so [Fo]rm] would be read as section Fo.
    QTest::newRow("] in section") << QByteArray("Fo]rm") << QByteArray("Top");
    QTest::newRow("line break in section") << QByteArray("Form\n[X") << QByteArray("Top");
    QTest::newRow("empty key") << QByteArray("Form") << QByteArray("");
    // Written out, the line would be a=b=1, which reads as key a with the value b=1.
    QTest::newRow("= in key") << QByteArray("Form") << QByteArray("a=b");
    QTest::newRow("key starting [") << QByteArray("Form") << QByteArray("[Top");
    QTest::newRow("key starting ;") << QByteArray("Form") << QByteArray(";Top");
    QTest::newRow("line break in key") << QByteArray("Form") << QByteArray("T\nop");
    QTest::newRow("NUL in key") << QByteArray("Form") << QByteArray("T\0p", 3);
}

void TestIniFile::invalidNames()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    TIniFile ini(path_.toStdString());
    // A bad name is the caller's mistake and throws std::invalid_argument, unlike a failed write,
    // which throws EIniFileException.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ini.WriteString(view(section), view(key), "1"));
    QVERIFY(entries(dir_->path()).isEmpty());
}

// Nothing is kept between calls: each reads what the file holds now.
void TestIniFile::everyCallUsesTheFile()
{
    TIniFile writer(path_.toStdString());
    const TIniFile reader(path_.toStdString());
    writer.WriteString("Form", "Caption", "one");
    QCOMPARE(reader.ReadString("Form", "Caption", "DEF"), "one");

    // Changes the file behind both objects. The write that follows must start from this content; a
    // remembered copy would bring back "one" and lose the new caption.
    QVERIFY(writeBytes(path_, "[Form]\nCaption=two\nTop=3\n"));
    QCOMPARE(writer.ReadString("Form", "Caption", "DEF"), "two");
    writer.WriteInteger("Form", "Top", 4);
    QCOMPARE(readBytes(path_), "[Form]\nCaption=two\nTop=4\n");

    QVERIFY(QFile::remove(path_));
    QCOMPARE(reader.ReadString("Form", "Caption", "DEF"), "DEF");
}

// Refusals that hold for root too. Reads at such paths give the default.
void TestIniFile::refusedWrite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "missing folder";
    // Callers of the class see one kind of error for all these rows, whatever the system call that
    // failed.
    QTest::newRow("directory at the path") << "directory";
    QTest::newRow("pipe at the path") << "pipe";
    QTest::newRow("path through a file") << "through file";
    QTest::newRow("under /proc") << "proc";
}

void TestIniFile::refusedWrite()
{
    QFETCH(QString, kind);
    QString path = path_;
    if (kind == "missing folder") {
        path = dir_->filePath("missing/tamor.INI");
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(path_));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path_).constData(), 0644), 0);
    } else if (kind == "through file") {
        // The plain file holds a valid Top=1, so the default 7 below also shows that it was not
        // read in place of the impossible path.
        QVERIFY(writeBytes(dir_->filePath("plain"), "[Form]\nTop=1\n"));
        path = dir_->filePath("plain/tamor.INI");
    } else {
        path = "/proc/tamor-settings-test.INI";
    }
    // Taken after the set-up, so the comparison at the end covers just what the calls under test
    // did.
    const QStringList before = entries(dir_->path());

    TIniFile ini(path.toStdString());
    // Reads do not throw at a path they cannot use; only the write reports the failure.
    QCOMPARE(ini.ReadInteger("Form", "Top", 7), 7);
    QCOMPARE(ini.ReadString("Form", "Caption", "Tamor v.3.10"), "Tamor v.3.10");
    try {
        ini.WriteInteger("Form", "Top", 5);
        QFAIL("the write was not refused");
    } catch (const EIniFileException &e) {
        // The message must carry the path exactly as it was given to the object.
        QCOMPARE(QString::fromUtf8(e.what()), "Unable to write to " + path);
    }
    QCOMPARE(entries(dir_->path()), before);
    // The folder listing does not reach /proc, so that path is checked separately.
    QVERIFY(!QFileInfo::exists("/proc/tamor-settings-test.INI"));
}

// A FIFO or a device at the path is neither read nor written, and no call
// waits on it: a FIFO without a peer would hold a blocking open for good, a
// FIFO held open by someone would give its bytes to a read.
void TestIniFile::notAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO without a peer") << "fifo";
    QTest::newRow("FIFO holding a settings text") << "fifo held";
    QTest::newRow("link to a FIFO holding a settings text") << "link";
    QTest::newRow("pty") << "pty";
}

void TestIniFile::notAFile()
{
    QFETCH(QString, kind);
    const QByteArray text = "[Form]\nTop=5\n";
    QString path = path_;
    int held = -1;
    // A failed QVERIFY or QCOMPARE returns from the function at once, so the descriptor is closed
    // by a guard rather than at the end.
    const auto release = qScopeGuard([&] {
        if (held >= 0)
            ::close(held);
    });
    if (kind == "pty") {
        // O_NOCTTY keeps the pty from becoming the runner's controlling terminal.
        held = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        // The terminal side must be granted and unlocked before its path can be opened. Without
        // this, a refusal could come from the locked pty instead of from the code under test.
        QVERIFY(held >= 0 && ::grantpt(held) == 0 && ::unlockpt(held) == 0);
        path = QString::fromLocal8Bit(::ptsname(held));
    } else {
        // For the link case the FIFO gets another name and path_ becomes a link to it, so a check
        // that looked at the link alone would miss the FIFO.
        const QString fifo = kind == "link" ? dir_->filePath("real.INI") : path_;
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        if (kind == "link")
            QCOMPARE(::symlink("real.INI", QFile::encodeName(path_).constData()), 0);
        if (kind != "fifo") {
            // Opening a FIFO for both reading and writing does not wait for a peer on Linux. It
            // also keeps both ends open, so the text written next stays in the pipe.
            held = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(held >= 0);
            QCOMPARE(::write(held, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
        }
    }
    const QStringList before = entries(dir_->path());

    TIniFile ini(path.toStdString());
    QElapsedTimer took;
    took.start();
    {
        const FifoRescue rescue(path.toStdString(), 3000);
        // The FIFO holds Top=5, so a result of 5 instead of 7 would mean that its bytes had been
        // read.
        QCOMPARE(ini.ReadInteger("Form", "Top", 7), 7);
        try {
            ini.WriteInteger("Form", "Top", 6);
            QFAIL("the write was not refused");
        } catch (const EIniFileException &e) {
            QCOMPARE(QString::fromUtf8(e.what()), "Unable to write to " + path);
        }
        QVERIFY2(!rescue.rescued(), "a call waited on the FIFO");
    }
    // Bounds the read and the write together, for the pty as well as for the FIFO kinds.
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(entries(dir_->path()), before);

    if (kind == "pty") {
        // Never opened: the master hangs up once a terminal opened on the pty is closed.
        pollfd master{held, POLLIN, 0};
        // poll reports a hang-up even though POLLIN alone was asked for, so a result of 0 means
        // that neither data nor a hang-up is waiting.
        QCOMPARE(::poll(&master, 1, 0), 0);
    } else if (held >= 0) {
        // Its bytes still in it, nothing taken and nothing added.
        QByteArray left(64, '\0');
        // The buffer of 64 bytes is larger than the 13 of the text, so added bytes would show up
        // too. The descriptor is non-blocking: an emptied FIFO fails the read instead of hanging
        // the test.
        const ssize_t n = ::read(held, left.data(), std::size_t(left.size()));
        QCOMPARE(left.left(qsizetype(n)), text);
    }
}

// Permission cases, run under an ordinary user id so that they bind for root.
void TestIniFile::permissions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("read-only file in read-only folder") << "read-only both";
    QTest::newRow("read-only file in writable folder") << "read-only file";
    QTest::newRow("unreadable file") << "unreadable";
    QTest::newRow("writable file in read-only folder") << "read-only folder";
    QTest::newRow("someone else's writable file") << "other owner";
}

void TestIniFile::permissions()
{
    QFETCH(QString, kind);
    // A folder inside the temporary one, so that its owner and mode can be set apart from those of
    // the folder handed to the child.
    const QString folder = dir_->filePath("settings");
    const QString path = folder + "/tamor.INI";
    const QByteArray original = "; keep\r\n[Form]\r\nTop=1\r\n";

    if (kind == "other owner") {
        // A file of root's that the ordinary user may write, in a folder the
        // user may write: a replacement would make it the user's.
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QVERIFY(QDir().mkdir(folder));
        // Set explicitly because the umask would take write permission for others away from a
        // newly made folder; the same goes for the file below.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        QVERIFY(writeBytes(path, original));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        // Only the outer folder changes owner, so the settings folder and the file in it remain
        // root's while the child writes.
        const int result = runAsOrdinaryUser(dir_->path(), [&]() -> QByteArray {
            TIniFile(path.toStdString()).WriteInteger("Form", "Top", 5);
            return readBytes(path) == "; keep\r\n[Form]\r\nTop=5\r\n" ? QByteArray() : readBytes(path);
        });
        if (result == 77)
            QSKIP("cannot run as an ordinary user here");
        QCOMPARE(result, 0);
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // A file created by the child and renamed into place would belong to the child's user.
        // Owner and group still being 0 shows that the existing file was rewritten.
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, gid_t(0));
        QCOMPARE(entries(folder), QStringList{"tamor.INI"});
        return;
    }

    // The child makes the folder and the file itself, so they belong to the user whose permissions
    // are tested. Results come back as texts because Qt Test macros may not be used here.
    const int result = runAsOrdinaryUser(dir_->path(), [&]() -> QByteArray {
        const QByteArray f = QFile::encodeName(folder);
        const QByteArray p = QFile::encodeName(path);
        if (::mkdir(f.constData(), 0755) != 0 || !writeBytes(path, original))
            return "set-up failed";
        const ino_t inode = inodeOf(path);
        // Unreadable means 0200, which still allows writing. The write must be refused all the
        // same, as the lines to be kept cannot be read. The read-only folder case needs a writable
        // file; both remaining kinds take 0444.
        const mode_t fileMode = kind == "unreadable" ? 0200 : kind == "read-only folder" ? 0644 : 0444;
        if (::chmod(p.constData(), fileMode) != 0)
            return "chmod file failed";
        // Without write permission on the folder no file can be created, renamed or deleted in it.
        // The parent sets 0755 again once the child is done, so that cleanup can remove the
        // contents.
        if (kind.endsWith("both") || kind == "read-only folder") {
            if (::chmod(f.constData(), 0555) != 0)
                return "chmod folder failed";
        }

        TIniFile ini(path.toStdString());
        if (kind == "read-only folder") {
            // Rewritten in place: the same file, no temporary files.
            ini.WriteInteger("Form", "Top", 468);
            ini.WriteString("COMPORT", "Com", "COM2");
            // Going from 468 to 5 makes the content two bytes shorter. Unless the file is cut to
            // the new length, two old bytes would remain at its end.
            ini.WriteInteger("Form", "Top", 5); // shorter than before
            if (readBytes(path) != "; keep\r\n[Form]\r\nTop=5\r\n[COMPORT]\r\nCom=COM2\r\n")
                return "content after in-place writes: " + readBytes(path);
            // The same inode proves that the file was written in place and not swapped for a new
            // one.
            if (inodeOf(path) != inode)
                return "the file was replaced";
            if (entries(folder) != QStringList{"tamor.INI"})
                return "folder holds " + entries(folder).join(' ').toUtf8();
            return {};
        }

        if (kind == "unreadable" && ini.ReadInteger("Form", "Top", 7) != 7)
            return "unreadable file did not give the default";
        try {
            // In the kind with a writable folder a rename could replace the read-only file, yet
            // the write must still be refused: the file's own mode decides.
            ini.WriteInteger("Form", "Top", 5);
            return "the write was not refused";
        } catch (const EIniFileException &e) {
            if (QByteArray(e.what()) != "Unable to write to " + p)
                return QByteArray("wrong text: ") + e.what();
        }
        if (entries(folder) != QStringList{"tamor.INI"})
            return "folder holds " + entries(folder).join(' ').toUtf8();
        ::chmod(p.constData(), 0644);
        // Read permission was given back just before this; with mode 0200 the comparison would see
        // an empty array.
        if (readBytes(path) != original)
            return "the refused write changed the file";
        return {};
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    if (result == 77)
        QSKIP("cannot run as an ordinary user here");
    QCOMPARE(result, 0);
}

// The new content replaces the file whole: a reader holding the old file sees
// it unchanged, and the permission bits stay.
void TestIniFile::replacementLeavesOldFileWhole()
{
    const QByteArray original = "[Form]\nTop=1\nLeft=2\n";
    QVERIFY(writeBytes(path_, original));
    // An unusual mode, which a newly created file would hardly get from the umask by chance, so
    // finding it afterwards means that it was carried over.
    QCOMPARE(::chmod(QFile::encodeName(path_).constData(), 0604), 0);
    QFile old(path_);
    QVERIFY(old.open(QIODevice::ReadOnly));

    TIniFile ini(path_.toStdString());
    ini.WriteInteger("Form", "Top", 1000);
    ini.WriteString("Form", "Caption", "Tamor");

    // The open descriptor stays with the old inode. Had the file been rewritten in place, the new
    // content would show up here.
    QCOMPARE(old.readAll(), original);
    QCOMPARE(readBytes(path_), "[Form]\nTop=1000\nLeft=2\nCaption=Tamor\n");
    QCOMPARE(modeOf(path_), 0604u);
    QCOMPARE(entries(dir_->path()), QStringList{"tamor.INI"});
}

// Every name of a hard-linked file sees the new content.
void TestIniFile::hardLink()
{
    const QString other = dir_->filePath("other.INI");
    QVERIFY(writeBytes(path_, "[Form]\nTop=1\n"));
    QCOMPARE(::link(QFile::encodeName(path_).constData(), QFile::encodeName(other).constData()), 0);
    TIniFile(path_.toStdString()).WriteInteger("Form", "Top", 2);
    QCOMPARE(readBytes(other), "[Form]\nTop=2\n");
    QCOMPARE(inodeOf(path_), inodeOf(other));
    QCOMPARE(entries(dir_->path()), (QStringList{"other.INI", "tamor.INI"}));
}

void TestIniFile::newFileMode()
{
    // A new file starts from 0666, and taking away 027 leaves 0640. The umask belongs to the whole
    // process, so it is put back before any comparison can return early.
    const mode_t saved = ::umask(027);
    TIniFile(path_.toStdString()).WriteBool("Form", "InitMax", false);
    ::umask(saved);
    QCOMPARE(modeOf(path_), 0640u);
    QCOMPARE(readBytes(path_), "[Form]\nInitMax=0\n");
}

// A link is followed: its target is rewritten (or created) and the link stays.
void TestIniFile::symlink_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

void TestIniFile::symlink()
{
    QFETCH(bool, targetExists);
    QVERIFY(QDir(dir_->path()).mkdir("a"));
    QVERIFY(QDir(dir_->path()).mkdir("b"));
    const QString link = dir_->filePath("a/tamor.INI");
    const QString target = dir_->filePath("b/real.INI");
    if (targetExists)
        QVERIFY(writeBytes(target, "[Form]\nTop=1\n"));
    // The link text is relative and link and target lie in different folders, so it has to be
    // resolved from the link's folder and not from the current directory.
    QCOMPARE(::symlink("../b/real.INI", QFile::encodeName(link).constData()), 0);

    TIniFile ini(link.toStdString());
    ini.WriteInteger("Form", "Top", 2);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QCOMPARE(readBytes(target), "[Form]\nTop=2\n");
    QCOMPARE(ini.ReadInteger("Form", "Top", 0), 2);
    // Both folders are listed, as a temporary file could be left beside the link or beside its
    // target.
    QCOMPARE(entries(dir_->filePath("a")), QStringList{"tamor.INI"});
    QCOMPARE(entries(dir_->filePath("b")), QStringList{"real.INI"});
}

void TestIniFile::binaryFile()
{
    QByteArray junk(64 * 1024, '\0');
    // A fixed start value gives the same bytes on every run, so a failure can be repeated.
    quint32 x = 12345;
    for (char &c : junk) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30, because the low bits of a generator of this kind repeat after short
        // cycles.
        c = static_cast<char>(x >> 23);
    }
    // A precondition of the test: a chance [form in the junk could be taken for the section and
    // spoil the results below.
    QVERIFY(!junk.toLower().contains("[form"));
    QVERIFY(writeBytes(path_, junk));

    TIniFile ini(path_.toStdString());
    QCOMPARE(ini.ReadString("Form", "Caption", "DEF"), "DEF");
    QCOMPARE(ini.ReadInteger("Form", "Top", 7), 7);
    ini.WriteInteger("Form", "Top", 5);
    const QByteArray after = readBytes(path_);
    QVERIFY(after.startsWith(junk));
    // The new header and key take 13 bytes with line feeds or 15 with CR LF, and a line end to
    // finish the junk adds at most 2, so 17 is the largest growth.
    QVERIFY(after.size() - junk.size() < 20);
    QCOMPARE(ini.ReadInteger("Form", "Top", 7), 5);
}

// 20 MB of other sections before the one read and written.
void TestIniFile::largeFile()
{
    QByteArray content;
    content.reserve(21 * 1024 * 1024);
    for (int i = 0; content.size() < 20 * 1024 * 1024; ++i)
        content += "[Section" + QByteArray::number(i) + "]\r\nKey=" + QByteArray::number(i) + "\r\n; comment\r\n";
    // Remembers where the tail starts, so the expected content can be built by changing the tail
    // alone.
    const qsizetype formAt = content.size();
    content += "[Form]\r\nTop=77\r\n";
    QVERIFY(writeBytes(path_, content));

    TIniFile ini(path_.toStdString());
    QCOMPARE(ini.ReadInteger("Form", "Top", 0), 77);
    // Finds a section near the start and asks for its key in another case, so the size of the file
    // must not affect name matching.
    QCOMPARE(ini.ReadString("Section123", "key", ""), "123");
    QCOMPARE(ini.ReadString("Form", "Caption", "DEF"), "DEF");

    ini.WriteInteger("Form", "Top", 78);
    content.replace(formAt, content.size() - formAt, "[Form]\r\nTop=78\r\n");
    QVERIFY(readBytes(path_) == content); // QCOMPARE would print 20 MB on failure
}

void TestIniFile::longLines()
{
    const QByteArray longJunk(5 * 1024 * 1024, 'a');
    QVERIFY(writeBytes(path_, longJunk + "\n[Form]\nCaption=" + QByteArray(3 * 1024 * 1024, 'b') + "\nTop=9\n"));
    TIniFile ini(path_.toStdString());
    QCOMPARE(bytesOf(ini.ReadString("Form", "Caption", "")), QByteArray(2047, 'b'));
    // The 3 MB value was cut when read, but the search must still pass over its whole line to find
    // the key after it.
    QCOMPARE(ini.ReadInteger("Form", "Top", 0), 9);

    // One line and no line end at all.
    QVERIFY(writeBytes(path_, longJunk));
    QCOMPARE(ini.ReadInteger("Form", "Top", 7), 7);
    ini.WriteInteger("Form", "Top", 1);
    // With no line end in the file to copy, a line feed closes the long line before the new
    // section begins.
    QVERIFY(readBytes(path_) == longJunk + "\n[Form]\nTop=1\n");
}

// Supplies main with a QCoreApplication, so the tests run without a display. The moc file included
// after it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
