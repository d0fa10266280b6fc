// The command line: each option's effect on what the run starts with, and a
// bad option or a missing value ending the program with the usage on
// standard error and exit code 2, before any window or display is needed.
// The port's bytes as given, through the real program headless to the
// simulated unit behind a name that is not UTF-8, from the command line and
// from the settings file. No display: the decision, and the real program
// ending with exit code 1 and one line instead of Qt's abort.

#include "tests/support/SimulatedUnit.h"

#include "app/Display.h"
#include "base/NameText.h"
#include "base/ScopeExit.h"
#include "control/protocol/Channels.h"
#include "control/protocol/Commands.h"
#include "ui/CommandLine.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. RawProgram hands it to posix_spawn, so the child
// gets this test's own environment unchanged.
extern char **environ;

// addColumn and QFETCH pass the enum through Qt's meta-type system.
Q_DECLARE_METATYPE(CommandLine::Outcome)

namespace {

// Generous, for a loaded machine: the handshake's 1.5 s and the first reads.
constexpr int PollingMs = 20000;
// Bounds both the wait for the end after SIGTERM and the wait for the run without a display.
constexpr int EndMs = 20000;

// Builds the text the simulated unit's verbose log is searched for: an arrow, then the command
// between quotes. The closing quote is part of it, so a longer command that merely begins the same
// gives a different text.
QByteArray quoted(std::string_view command)
{
    return "<- \"" + QByteArray(command.data(), qsizetype(command.size())) + '"';
}

// Answers empty bytes when the file cannot be opened, so a missing file and an empty one look
// alike. A comparison with text that is not empty still fails for both.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program with its arguments' bytes as given (QProcess would take them
// as text), its standard output and error into files.
class RawProgram
{
public:
    // Starts the child at once. Failure is not thrown but left in pid_, so the caller has to ask
    // started() before using the object.
    RawProgram(const QByteArray &program, const QByteArrayList &args, const QString &output)
    {
        // Owns the bytes that argv points into. It must not grow or change between the loop that
        // takes the pointers and the spawn.
        std::vector<QByteArray> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (QByteArray &word : words)
            argv.push_back(word.data());
        // The spawned program finds the end of its arguments by this null pointer.
        argv.push_back(nullptr);
        const QByteArray out = QFile::encodeName(output);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is opened first and then copied onto 2. Sharing one open file means one
        // write position, so the two streams follow each other in the file instead of overwriting
        // one another.
        posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number rather than -1 and leaves the pid unspecified on
        // failure. Resetting it keeps started() false and the destructor idle.
        if (::posix_spawn(&pid_, program.constData(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RawProgram()
    {
        // One check without waiting: only a child that still runs gives -2 and is killed, then
        // reaped so that no zombie stays. The test for a positive pid comes first because kill
        // with -1 would address every process this user may signal.
        if (pid_ > 0 && exitCode(0) == -2) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The object owns one child process; a copy would kill and reap it a second time.
    RawProgram(const RawProgram &) = delete;
    RawProgram &operator=(const RawProgram &) = delete;

    bool started() const { return pid_ > 0; }
    // Needs started() to be true, for the same reason as in the destructor: a pid of -1 does not
    // mean "no process" to kill.
    void signal(int number) { ::kill(pid_, number); }
    // Its exit code once it ended within ms; -1 when it did not end
    // normally, -2 while it still runs.
    int exitCode(int ms)
    {
        // waitpid hands out a child's status once. Without the stored value a second call would
        // find no child, loop until its time ran out and answer -2 for a program that had ended.
        if (status_)
            return *status_;
        // The steady clock keeps the limit right even if the system time is set meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The child is checked before the clock, so exitCode(0) still makes exactly one check.
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // A child ended by a signal it did not handle becomes -1, which keeps it apart
                // from an orderly exit with code 0.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return *status_;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -2;
            // Polling in steps of 20 ms: the answer can come about that much after the child's end
            // or after the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    // Stays -1 when the spawn failed.
    pid_t pid_ = -1;
    // Empty until the child was reaped; once set, the pid is not waited for again.
    std::optional<int> status_;
};

// Tells whether something accepts a stream connection at the address; the connection is closed at
// once. It also answers false when no socket could be made, since connect is then skipped.
bool connects(int family, const sockaddr *address, socklen_t length)
{
    // Close-on-exec keeps the descriptor out of any program started meanwhile.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, address, length) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A local X display number nothing serves: no socket file, no abstract one.
int deadLocalDisplay()
{
    // Answers the first number from 4000 to 4099 that passes both checks, or -1 if none does;
    // noDisplay_data verifies the result before building rows on it.
    for (int n = 4000; n < 4100; ++n) {
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name starts at byte 1, leaving byte 0 zero: that is how Linux marks an abstract
        // socket name, one with no file behind it.
        std::memcpy(address.sun_path + 1, path.constData(), std::size_t(path.size()));
        // Abstract names are not ended by a zero, so the length has to count exactly the bytes
        // used. For X4000 the path has 20 bytes, which makes the offset of sun_path + 1 + 20; a
        // larger length would add zeros to the name and ask for a different socket.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::size_t(path.size()));
        if (!QFile::exists(QString::fromLatin1(path))
            && !connects(AF_UNIX, reinterpret_cast<const sockaddr *>(&address), length))
            return n;
    }
    return -1;
}

// A TCP display number above 6000 whose port was just free: connecting is
// refused.
int closedTcpDisplay()
{
    // The socket is bound but never listens. It only serves to have the system choose a free port,
    // which is given back before the function returns.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // The port in the address is still 0, which asks bind for any free one; getsockname then
    // overwrites the address with the port chosen. If either call fails, port stays -1.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // X display n over TCP is port 6000 + n, so port 45123 gives display 39123. A port of 6000 or
    // below, or the -1 of a failure, gives -1.
    return port > 6000 ? port - 6000 : -1;
}

} // namespace

// Two kinds of test. parse, mqtt, portBytes, argumentsRoundTrip and displayDecision call the
// functions in this process; program, portReachesTheUnit and noDisplay start the built program and
// judge it by exit code and output. A slot ending in _data fills the table for the slot of the
// same name, which then runs once per row.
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
    void portBytes_data();
    void portBytes();
    void argumentsRoundTrip();
    void portReachesTheUnit_data();
    void portReachesTheUnit();
    void displayDecision_data();
    void displayDecision();
    void noDisplay_data();
    void noDisplay();
};

// "-" stands for an absent option because parse() reads the options with value_or("-"), so no row
// can use "-" as a real value. In the Exit and Error rows the last three columns are fillers:
// parse() returns before it looks at them.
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
    // The value with a space is one argument and has to stay whole. Flags 7 is 1 + 2 + 4, all
    // three switches.
    QTest::newRow("everything") << QStringList{"--port", "/dev/x", "--connect", "--poll", "--record", "a b.csv", "--reconnect"}
                                << O::Run << "/dev/x" << "a b.csv" << 7;
    QTest::newRow("connect and poll") << QStringList{"--connect", "--poll"} << O::Run << "-" << "-" << 3;
    QTest::newRow("help") << QStringList{"--help"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("-h") << QStringList{"-h"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("version") << QStringList{"--version"} << O::Exit << "-" << "-" << 0;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << O::Error << "-" << "-" << 0;
    QTest::newRow("missing value") << QStringList{"--port"} << O::Error << "-" << "-" << 0;
    // The option before it is fine; the missing value of the last one is enough to make the whole
    // line an error.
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

    // The first word takes the place of the program's name, as in argv, and is not read as an
    // option.
    const CommandLine line = parseCommandLine(QStringList{"tamor"} + args);
    QCOMPARE(line.outcome, outcome);
    if (outcome == CommandLine::Outcome::Error)
        QVERIFY2(line.text.contains("Usage: tamor"), qPrintable(line.text));
    // Options mean something only for a line that leads to a run.
    if (outcome != CommandLine::Outcome::Run)
        return;
    QCOMPARE(line.options.port.value_or("-"), port);
    QCOMPARE(line.options.record.value_or("-"), record);
    // The mask leaves 0, 1, 2 or 4, and the cast turns that into true or false: with flags 7, 7 &
    // 4 is 4 and becomes true.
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
    // A station without a broker is no error for the parser.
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
    // For the rows with a missing value the outcome is all that is checked.
    if (outcome != CommandLine::Outcome::Run)
        return;
    QCOMPARE(line.options.mqtt.value_or("-"), url);
    QCOMPARE(line.options.station.value_or("-"), station);
    QCOMPARE(line.options.mqttCommands, commands);
}

// The out column is text that standard output must contain, err the text that standard error must
// begin with. An empty column demands that the stream stays silent.
void TestCommandLine::program_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // clang-format off
    QTest::newRow("bad option") << QStringList{"--bogus"} << 2 << "" << "Unknown option 'bogus'.";
    QTest::newRow("missing value") << QStringList{"--record"} << 2 << "" << "Missing value after '--record'.";
    // Both the option and its value are well formed; it is the combination that is refused, with
    // the same exit code 2 as a bad option.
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
    // With both variables gone, a run that reached for a window could not find a display by way of
    // the machine the test runs on.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb"); // would fail at once if a window were needed
    tamor.setProcessEnvironment(env);
    tamor.start(QStringLiteral(TAMOR_PROGRAM), args);
    QVERIFY(tamor.waitForFinished(10000));
    // Comes before the exit code, which has no meaning for a process that crashed.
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
        // The message must be the very first output, so a warning from Qt ahead of it fails the
        // test too. The usage may follow anywhere after.
        QVERIFY2(stdErr.startsWith(err), qPrintable(stdErr));
        QVERIFY(stdErr.contains("Usage: tamor [options]"));
    }
}

// The program's own arguments, as main reads them: --port keeps its bytes;
// another value is the text it always was.
void TestCommandLine::portBytes_data()
{
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<QString>("record"); // "-": none given

    // clang-format off
    QTest::newRow("plain") << QByteArrayList{"--port", "/dev/ttyUSB0"} << QByteArray("/dev/ttyUSB0") << "-";
    // The bytes FF and FE occur nowhere in valid UTF-8, so a plain decoding to text would lose
    // them.
    QTest::newRow("not UTF-8") << QByteArrayList{"--port", "/tmp/u\xff\xfe"} << QByteArray("/tmp/u\xff\xfe") << "-";
    QTest::newRow("port=") << QByteArrayList{"--port=/tmp/u\xff"} << QByteArray("/tmp/u\xff") << "-";
    // The same letter in two encodings within one name: C3 A9 is its UTF-8 form, E9 its Latin-1
    // form. Decoding must not merge them, since they name different files.
    QTest::newRow("UTF-8 and Latin-1") << QByteArrayList{"--port", "caf\xc3\xa9-caf\xe9"} << QByteArray("caf\xc3\xa9-caf\xe9") << "-";
    // ED A0 80 would be the surrogate U+D800 written out in UTF-8's pattern, which the standard
    // forbids, so it has to be kept as three raw bytes.
    QTest::newRow("encoded surrogate") << QByteArrayList{"--port", "\xed\xa0\x80"} << QByteArray("\xed\xa0\x80") << "-";
    // The doubled backslashes put real backslashes into the argument. They must come out as such
    // and not be turned into the byte FF or a line feed.
    QTest::newRow("escape text taken as it is") << QByteArrayList{"--port", "a\\xffb\\n"} << QByteArray("a\\xffb\\n") << "-";
    QTest::newRow("line feed") << QByteArrayList{"--port", "a\nb"} << QByteArray("a\nb") << "-";
    // The same kind of byte in two options: in the record's name it becomes the replacement
    // character, as QString::fromUtf8 does it, while the port keeps it.
    QTest::newRow("record as before") << QByteArrayList{"--record", "r\xff.csv", "--port", "/tmp/\xff"} << QByteArray("/tmp/\xff") << QString::fromUtf8("r\xff.csv");
    // clang-format on
}

void TestCommandLine::portBytes()
{
    QFETCH(QByteArrayList, args);
    QFETCH(QByteArray, port);
    QFETCH(QString, record);

    // The pointers lead into args, which must stay untouched until the call is over. No null
    // pointer ends the list; the count passed along bounds it.
    std::vector<const char *> argv{"tamor"};
    for (const QByteArray &arg : args)
        argv.push_back(arg.constData());
    const CommandLine line = parseCommandLine(int(argv.size()), argv.data());
    QCOMPARE(line.outcome, CommandLine::Outcome::Run);
    // The optional has to hold a value before the next line reads through it.
    QVERIFY(line.options.port);
    // Compared as bytes: comparing decoded text could hide a difference between two undecodable
    // names.
    QCOMPARE(QByteArray::fromStdString(line.options.port->bytes()), port);
    QCOMPARE(line.options.record.value_or("-"), record);
}

// Every byte alone and among text, and random arguments, come back exactly.
void TestCommandLine::argumentsRoundTrip()
{
    // The fixed seed makes a failing word come up again on the next run.
    std::mt19937 random(11);
    // Starts at 1 because a zero byte would end a C argument string and so cannot occur inside
    // one.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 16);
    std::vector<std::string> words;
    // Puts each byte from 1 to 255 between a complete four-byte UTF-8 character and DC, a lead
    // byte with nothing after it. The decoder must neither tie the byte to its neighbours wrongly
    // nor lose its place after a character that takes two units in a QString.
    for (int c = 1; c < 256; ++c)
        words.push_back("\xf0\x9f\x94\x8c" + std::string(1, char(c)) + "\xdc");
    for (int i = 0; i < 5000; ++i) {
        std::string word;
        // The length is drawn once, before the loop; 0 gives an empty word, which must survive as
        // well.
        for (int n = length(random); n > 0; --n)
            word += char(byte(random));
        words.push_back(word);
    }
    // To text and back. The message shows the word in escaped form, since its raw bytes might not
    // print.
    for (const std::string &word : words)
        QVERIFY2(argumentBytes(argumentText(word)) == word, base::escapeName(word).c_str());
    // The round trip alone would also pass with a decoding as Latin-1. This demands that valid
    // UTF-8 becomes the proper text.
    QCOMPARE(argumentText("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
}

void TestCommandLine::portReachesTheUnit_data()
{
    QTest::addColumn<bool>("fromCommandLine");
    QTest::newRow("--port") << true;
    QTest::newRow("the settings file's") << false;
}

// The real program, copied into a folder of its own and headless, opens a
// name that is not UTF-8 (a link to the simulated unit's line), passes the
// handshake and polls; the signal that ends it leaves the settings file as
// it was, byte for byte.
void TestCommandLine::portReachesTheUnit()
{
    QFETCH(bool, fromCommandLine);
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
    // Declared before the unit, the guard for the links and the program. Destruction runs the
    // other way: the program is ended first, then the links go, then the unit, and the folder is
    // removed last.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedUnit unit({"--link", dir.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());
    // The line feed at the end belongs to the name; chopped(1) gives the second name, without it.
    const QByteArray link = QFile::encodeName(dir.path()) + "/unit-\xff\xfe\n";
    // QTemporaryDir cannot remove names that are not UTF-8.
    const ScopeExit removeLinks([&] {
        ::unlink(link.constData());
        ::unlink(link.chopped(1).constData());
    });
    // Made only after the guard above exists, so a check that fails from here on still cleans up.
    // Removing a link that was never made merely fails.
    QCOMPARE(::symlink(unit.path().constData(), link.constData()), 0);

    // The program reads tamor.INI from the folder it lies in, so the copy gets the file written
    // below and no other.
    const QString copy = dir.filePath("tamor");
    QVERIFY(QFile::copy(QStringLiteral(TAMOR_PROGRAM), copy));
    // With --port the file names COM3, so reaching the unit proves that the command line wins.
    // Otherwise the file holds the link's name as raw bytes and args carry no port.
    const QByteArray settings = "[Form]\r\nCaption=Bench\r\n[COMPORT]\r\nCom="
                                + (fromCommandLine ? QByteArray("COM3") : link.chopped(1)) + "\r\n";
    QByteArrayList args{"--headless", "--connect", "--poll"};
    if (fromCommandLine) {
        args << "--port" << link;
    } else {
        // A line cannot hold the line feed: the settings file names the
        // link without it.
        QCOMPARE(::symlink(unit.path().constData(), link.chopped(1).constData()), 0);
    }
    {
        // The block closes the file, which writes out what is buffered, before the program starts
        // and reads it.
        QFile file(dir.filePath("tamor.INI"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }

    RawProgram tamor(QFile::encodeName(copy), args, dir.filePath("tamor.out"));
    QVERIFY(tamor.started());
    // The first channel's read command is sent by polling, so finding it in the log shows that the
    // port was opened and the handshake passed. Should it not come, the program's own output is
    // the message.
    QVERIFY2(unit.logHas(quoted(Channels[0].readCommand), PollingMs), readFile(dir.filePath("tamor.out")));
    tamor.signal(SIGTERM);
    // Code 0 means that the program handled SIGTERM and ended in order; death by the signal itself
    // would give -1.
    QCOMPARE(tamor.exitCode(EndMs), 0);
    QVERIFY(unit.logHas(quoted(StopCommand)));
    // Any saving on the way out would show here, if only by the Caption, which holds a value of
    // the test's own.
    QCOMPARE(readFile(dir.filePath("tamor.INI")), settings);
    const QByteArray out = readFile(dir.filePath("tamor.out"));
    QVERIFY2(!out.contains("No such device"), out.constData());
}

// An empty why means that no obstacle is reported and Qt goes on to choose. Each row gives the
// platform asked for, the two display variables and whether Wayland's default socket exists.
void TestCommandLine::displayDecision_data()
{
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<bool>("waylandSocket");
    QTest::addColumn<QString>("why"); // empty: left to Qt

    const QString neither = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    // clang-format off
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << false << neither;
    QTest::newRow("empty counts as unset") << QByteArray("") << QByteArray("") << QByteArray("") << false << neither;
    QTest::newRow("X") << QByteArray() << QByteArray(":0") << QByteArray() << false << "";
    QTest::newRow("Wayland") << QByteArray() << QByteArray() << QByteArray("wayland-0") << false << "";
    QTest::newRow("Wayland's default socket") << QByteArray() << QByteArray() << QByteArray() << true << "";
    // A platform asked for by name is judged by its own variable; the Wayland display that is
    // present does not help xcb.
    QTest::newRow("xcb without DISPLAY") << QByteArray("xcb") << QByteArray() << QByteArray("wayland-0") << false << "DISPLAY is not set";
    // What follows the colon is options and does not take part in recognising the platform.
    QTest::newRow("xcb with options") << QByteArray("xcb:nograb") << QByteArray(":1") << QByteArray() << false << "";
    QTest::newRow("wayland without WAYLAND_DISPLAY") << QByteArray("wayland") << QByteArray(":0") << QByteArray() << false << "WAYLAND_DISPLAY is not set";
    QTest::newRow("wayland-egl") << QByteArray("wayland-egl") << QByteArray() << QByteArray("wayland-0") << false << "";
    // One usable entry is enough for a list: wayland has nothing here, but DISPLAY serves xcb.
    QTest::newRow("a list, X in it") << QByteArray("wayland;xcb") << QByteArray(":0") << QByteArray() << false << "";
    QTest::newRow("a list without either") << QByteArray("wayland;xcb") << QByteArray() << QByteArray() << false << neither;
    QTest::newRow("offscreen") << QByteArray("offscreen") << QByteArray() << QByteArray() << false << "";
    QTest::newRow("minimal") << QByteArray("minimal") << QByteArray() << QByteArray() << false << "";
    QTest::newRow("vnc with options") << QByteArray("vnc:size=800x600") << QByteArray() << QByteArray() << false << "";
    QTest::newRow("eglfs") << QByteArray("eglfs") << QByteArray() << QByteArray() << false << "";
    // An unknown name is no reason to refuse, even with nothing set.
    QTest::newRow("a platform this does not know") << QByteArray("ours") << QByteArray() << QByteArray() << false << "";
    QTest::newRow("a fallback that needs none") << QByteArray("xcb;offscreen") << QByteArray() << QByteArray() << false << "";
    // clang-format on
}

void TestCommandLine::displayDecision()
{
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(bool, waylandSocket);
    QFETCH(QString, why);
    // The environment comes in as arguments, so the rows need not change this process's own
    // variables.
    QCOMPARE(missingDisplay(platform, display, wayland, waylandSocket), why);
}

void TestCommandLine::noDisplay_data()
{
    QTest::addColumn<QString>("platform"); // empty: unset
    QTest::addColumn<QString>("display"); // empty: unset
    QTest::addColumn<QString>("why");

    // Looked up once, while the table is built, and used by the last two rows. If either search
    // fails, the check below returns before any row is added.
    const int local = deadLocalDisplay();
    const int tcp = closedTcpDisplay();
    QVERIFY(local >= 0 && tcp >= 0);
    const QString dead = QStringLiteral(":%1").arg(local);
    // A host before the colon makes X use TCP, while the bare colon form above means a local
    // socket. The two rows thus cover both ways of connecting.
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(tcp);
    // clang-format off
    QTest::newRow("no display named") << "" << "" << "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("xcb asked for") << "xcb" << "" << "DISPLAY is not set";
    QTest::newRow("DISPLAY at a dead socket") << "" << dead << "cannot connect to DISPLAY=" + dead;
    QTest::newRow("xcb, DISPLAY at a closed port") << "xcb" << closed << "cannot connect to DISPLAY=" + closed;
    // clang-format on
}

// One line on standard error that names --headless, exit code 1, nothing
// on standard output: before the application object, and from inside its
// constructor when the display named does not answer.
void TestCommandLine::noDisplay()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, why);

    QTemporaryDir runtime; // no Wayland socket in it
    QVERIFY(runtime.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removes what could steer Qt's choice of platform, so that only the row's values count.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
        env.remove(name);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // An empty column leaves the variable out altogether instead of setting it to nothing.
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    QProcess tamor;
    tamor.setProcessEnvironment(env);
    tamor.start(QStringLiteral(TAMOR_PROGRAM), {"--port", "/dev/null"});
    QVERIFY(tamor.waitForFinished(EndMs));
    QCOMPARE(tamor.exitStatus(), QProcess::NormalExit);
    // Code 1 keeps a missing display apart from a bad command line, which ends with 2.
    QCOMPARE(tamor.exitCode(), 1);
    QCOMPARE(tamor.readAllStandardOutput(), QByteArray());
    const QString err = QString::fromLocal8Bit(tamor.readAllStandardError());
    // The whole output is compared, so an extra line from Qt, before or after, fails the test.
    QCOMPARE(err, "tamor: no display (" + why + "); use --headless to run without a window\n");
}

// Sets up a core application without a GUI, so the test itself runs on a machine with no display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
