// The remote interface of the real program, offscreen and headless, against
// the simulated unit, through real TCP clients: what the unit receives for a
// client's set-points, the token, every reading through DATA:READ?, and
// clients that misbehave, with the program's descriptors and its polling
// rate looked at afterwards. The program runs from a copy in a folder of
// its own, so its settings file and token lie there.

#include "tests/support/SimulatedUnit.h"

#include "control/protocol/Commands.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The upper bound for a single wait, not a delay: the waits using it return as soon as their
// condition holds, so a larger value only makes a failing test slower.
constexpr int WaitMs = 15000;

// A file that is missing or cannot be opened gives the same empty array as an empty file, so a
// caller can poll for content before the program has created the file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Port 0 lets the system choose an unused port. The number is held only while probe lives; probe
// closes on return, and that is what lets the program listen there.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program as a process.
class Program
{
public:
    // Starts the process and returns without waiting for it to be ready; startProgram() does that
    // waiting. The settings text goes in behind the [COMPORT] section, so it has to begin with a
    // section header of its own and end its lines with \r\n.
    Program(const QString &folder, const QString &unitPath, const QStringList &extra, bool headless,
            const QByteArray &settings = {})
        : folder_(folder)
        , port_(freePort())
    {
        // The tests share one folder, and QFile::copy refuses to overwrite, so the copy left by
        // the test before has to go first.
        QFile::remove(folder + "/tamor");
        QFile::copy(QStringLiteral(TAMOR_PROGRAM), folder + "/tamor");
        QFile ini(folder + "/tamor.INI");
        // WriteOnly truncates, so no setting of an earlier test survives into this one.
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[COMPORT]\r\nCom=" + unitPath.toLocal8Bit() + "\r\n" + settings);
        // Closing flushes the text to disk; the program started below could otherwise read an
        // empty or partial settings file.
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With the display variables gone, a headless program has to start with no display server
        // and no platform named. The other case still builds its windows, but on Qt's offscreen
        // platform.
        if (headless) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
            env.remove("QT_QPA_PLATFORM");
        } else {
            env.insert("QT_QPA_PLATFORM", "offscreen");
        }
        proc_.setProcessEnvironment(env);
        // A file, not a pipe: a pipe nobody reads while the test works
        // would stop the program at its next line.
        proc_.setStandardErrorFile(folder + "/tamor.err");
        QStringList args{"--connect", QStringLiteral("--remote=127.0.0.1:%1").arg(port_)};
        if (headless)
            args << "--headless";
        // The extra arguments follow the built-in ones. portInUse() depends on this order: it
        // passes a second --remote and expects the program to try that port instead of port_.
        proc_.start(folder + "/tamor", args + extra);
    }
    // Asks for a normal end first, so that the program can shut down its link to the unit, and
    // kills it only after WaitMs. The last wait reaps the process before the next test replaces
    // the files in the folder.
    ~Program()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(WaitMs))
                proc_.kill();
            proc_.waitForFinished(WaitMs);
        }
    }

    quint16 port() const { return port_; }
    qint64 pid() const { return proc_.processId(); }
    QProcess &process() { return proc_; }
    QByteArray errors() const
    {
        QFile file(folder_ + "/tamor.err");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The program writes this file itself, so it is read only after startProgram() has succeeded.
    // Trimming matters because the token is put inside a command line, where a line end would
    // split it.
    QByteArray token() const
    {
        QFile file(folder_ + "/tamor-remote.token");
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }
    // Open descriptors of the process.
    int descriptors() const
    {
        // Linux shows one entry per open descriptor here. QDir::System is needed for sockets to be
        // listed, and those are what a connection that was not closed would leave behind.
        return int(
            QDir(QStringLiteral("/proc/%1/fd").arg(pid())).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    }

private:
    QString folder_;
    quint16 port_;
    QProcess proc_;
};

// A client of the interface, one line at a time.
class Client
{
public:
    // Tries again until WaitMs is over, because a program just started may not be listening yet
    // and refuses at once. abort() returns the socket to its unconnected state, without which the
    // next connectToHost() would be rejected.
    bool open(quint16 port)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < WaitMs) {
            socket_.connectToHost(QHostAddress::LocalHost, port);
            if (socket_.waitForConnected(1000))
                return true;
            socket_.abort();
            QTest::qWait(50);
        }
        return false;
    }
    // Sends the bytes exactly as given; the caller adds the line end. badClients() uses this to
    // send a line that never ends.
    void send(const QByteArray &line)
    {
        socket_.write(line);
        socket_.flush();
    }
    // The next line of answer, without its end; empty on a timeout.
    QByteArray line(int timeoutMs = WaitMs)
    {
        QElapsedTimer t;
        t.start();
        while (!socket_.canReadLine() && t.elapsed() < timeoutMs) {
            // The clock may pass the limit between the loop's test and this call. With 15000
            // allowed and 15001 elapsed the difference is -1, which Qt takes as waiting without
            // limit; the lower bound of 1 prevents that.
            if (!socket_.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed()))))
                break;
        }
        QByteArray answer = socket_.canReadLine() ? socket_.readLine() : QByteArray();
        // Takes off "\n" as well as "\r\n". An empty line from the server therefore looks the same
        // as a timeout.
        while (answer.endsWith('\n') || answer.endsWith('\r'))
            answer.chop(1);
        return answer;
    }
    // Returns the next line that arrives, whichever query it belongs to. Every earlier answer on
    // this connection must have been read before, or all later answers shift by one.
    QByteArray ask(const QByteArray &query)
    {
        send(query + "\n");
        return line();
    }
    // The server closed the connection within the time.
    bool closedByServer(int timeoutMs = WaitMs)
    {
        QElapsedTimer t;
        t.start();
        // The state changes only while the socket is being serviced, which the short waits do.
        // Reading and discarding the data matters too: with a limited read buffer, the end of the
        // connection lies behind bytes not yet fetched.
        while (socket_.state() == QAbstractSocket::ConnectedState && t.elapsed() < timeoutMs) {
            socket_.waitForReadyRead(100);
            socket_.readAll();
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket &socket() { return socket_; }

private:
    QTcpSocket socket_;
};

// Read commands the unit answered since from, and their replies.
QStringList readsAnswered(const QByteArray &log)
{
    // Matches a read command together with its reply: four digits, a blank, a name and padding. A
    // reply "0123 PDL  " becomes "PDL=0123". A command logged without such a reply is not counted.
    static const QRegularExpression read(QStringLiteral("<- \"AB0([3-8])0000\" -> \"(\\d{4}) ([A-Z0-9]+) *\""));
    QStringList replies;
    for (auto it = read.globalMatch(QString::fromLatin1(log)); it.hasNext();) {
        const auto m = it.next();
        replies << m.captured(3) + QLatin1Char('=') + m.captured(2);
    }
    return replies;
}

QStringList setPointsReceived(const QByteArray &log)
{
    // Takes AB01 or AB02 with four digits, the position in tenths: AB010045 is laser 1 at 4.5.
    // Reads (AB03 to AB08) and the stop command AB120001 do not match.
    static const QRegularExpression setPoint(QStringLiteral("<- \"(AB0[12]\\d{4})\""));
    QStringList commands;
    for (auto it = setPoint.globalMatch(QString::fromLatin1(log)); it.hasNext();)
        commands << it.next().captured(1);
    return commands;
}

} // namespace

class TestRemoteProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queriesAndToken_data();
    void queriesAndToken();
    void setPointsOnTheWire_data();
    void setPointsOnTheWire();
    void everyReadingOnce();
    void badClients_data();
    void badClients();
    void portInUse();
    void linkLostDuringRamp();
    void scanOfCommandLine_data();
    void scanOfCommandLine();
    void scanByScript();

private:
    // False when the program did not report READY in time. Callers wrap it in QVERIFY, since the
    // steps after it need a working link.
    bool startProgram(const QStringList &extra = {}, bool headless = false, const QByteArray &settings = {});
    // Readings the unit answered per second over span.
    double pollingRate(int spanMs);

    // Members are destroyed in reverse order, so the folder outlives the unit and the program that
    // use files in it.
    QTemporaryDir dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<Program> program_;
};

void TestRemoteProgram::initTestCase()
{
    QVERIFY(dir_.isValid());
    // A failure here makes QtTest skip all tests, instead of letting each one fail in init() with
    // a less clear message.
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestRemoteProgram::init()
{
    // A new unit for each test and each data row, so its log starts empty and the counts and lists
    // taken from it belong to one row only. The path given to --link is the one the program later
    // gets as its port.
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit_->start());
}

void TestRemoteProgram::cleanup()
{
    // The program goes first, so that it can still talk to the unit while it closes.
    program_.reset();
    unit_.reset();
}

bool TestRemoteProgram::startProgram(const QStringList &extra, bool headless, const QByteArray &settings)
{
    program_ = std::make_unique<Program>(dir_.path(), dir_.filePath("unit"), extra, headless, settings);
    // Ready once the handshake passed.
    Client probe;
    if (!probe.open(program_->port()))
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < WaitMs) {
        // The interface already answers before the link to the unit is up, so the question is
        // repeated until READY. This connection gives no token and closes on return; tests open
        // their own client.
        if (probe.ask("LINK?") == "READY")
            return true;
        QTest::qWait(100);
    }
    return false;
}

double TestRemoteProgram::pollingRate(int spanMs)
{
    const qsizetype before = readsAnswered(unit_->log()).size();
    QElapsedTimer t;
    t.start();
    QTest::qWait(spanMs);
    const qsizetype after = readsAnswered(unit_->log()).size();
    // Divides by the time that really passed, as qWait may overshoot: 80 readings in 2000 ms and
    // 84 in 2100 ms both give 40 per second.
    return double(after - before) * 1000.0 / double(t.elapsed());
}

void TestRemoteProgram::queriesAndToken_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("offscreen") << false;
    QTest::newRow("headless") << true;
}

// Queries are free on loopback; a change needs the token first, on that
// connection only.
void TestRemoteProgram::queriesAndToken()
{
    QFETCH(bool, headless);
    const QString recording = dir_.filePath("readings.csv");
    // Both rows use the same file name, so a recording left by the first could satisfy the second.
    QFile::remove(recording);
    QVERIFY(startProgram({"--poll", "--record", recording}, headless));
    Client client;
    QVERIFY(client.open(program_->port()));
    const QByteArray idn = client.ask("*IDN?");
    QVERIFY2(idn.startsWith("Tamor,Tamor,") && idn.endsWith(",3.10"), idn.constData());
    QCOMPARE(client.ask("LINK?"), QByteArray("READY"));
    QCOMPARE(client.ask("POLL?"), QByteArray("1"));
    // The first poll may not have brought a PDL value yet. The whole condition is asked again
    // until there is a value and the error query reports none.
    QTRY_VERIFY_WITH_TIMEOUT(!client.ask("MEAS? PDL").isEmpty() && client.ask("SYST:ERR?").startsWith("0,"), WaitMs);
    const QByteArray all = client.ask("MEAS:ALL?");
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d(,[0-9.]*){6}$"))
                 .match(QString::fromLatin1(all))
                 .hasMatch(),
             all.constData());

    // No token has been given on this connection. The command has no answer of its own, so the
    // error query behind it both shows the refusal and proves that the line was processed before
    // the unit's log is looked at.
    client.send("LAS1 30\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-203,\"Command protected\""));
    QVERIFY(!unit_->log().contains("AB010300"));
    QCOMPARE(client.ask("*IDN?"), idn); // still answered

    const QByteArray token = program_->token();
    QCOMPARE(token.size(), 64);
    // Whoever reads the token may change set-points, so neither group nor others may have read
    // permission.
    QVERIFY((QFileInfo(dir_.filePath("tamor-remote.token")).permissions() & (QFile::ReadGroup | QFile::ReadOther))
            == 0);
    client.send("SYST:AUTH " + token + "\n");
    client.send("LAS1 3\n");
    // Answered only when the ramp has ended, with 1 for completed, so the unit has its last step
    // by then: 3.0 is 30 tenths, AB010030.
    QCOMPARE(client.ask("*OPC?"), QByteArray("1"));
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("0,\"No error\""));
    QVERIFY(unit_->logHas("AB010030"));
    // A remote change is a comment of the recording and a line of the
    // program's event log.
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("\\n# LAS1 3\\.0 from 127\\.0\\.0\\.1:\\d+\\r\\n"))
                                 .match(QString::fromUtf8(readFile(recording)))
                                 .hasMatch(),
                             WaitMs);
    QVERIFY(program_->errors().contains("LAS1 3.0 from 127.0.0.1:"));

    // Another connection has not given the token.
    Client other;
    QVERIFY(other.open(program_->port()));
    other.send("POLL OFF\n");
    QCOMPARE(other.ask("SYST:ERR?"), QByteArray("-203,\"Command protected\""));
    QCOMPARE(other.ask("POLL?"), QByteArray("1"));
    // The token never reaches the program's output.
    QVERIFY(!program_->errors().contains(token));
}

void TestRemoteProgram::setPointsOnTheWire_data()
{
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("received");

    // The 80 commands from AB010010 to AB010800, one unit of position (10 tenths) apart and padded
    // to four digits.
    QStringList ramp;
    for (int tenths = 10; tenths <= 800; tenths += 10)
        ramp << QStringLiteral("AB01%1").arg(tenths, 4, 10, QLatin1Char('0'));
    QTest::newRow("LAS1 0.5, within a step") << QByteArray("LAS1 0.5") << QStringList{"AB010005"};
    // From 0 to 4 in four whole steps, then the half step that remains to 4.5, sent as 45 tenths.
    // The *OPC? between them holds the second set-point back until the first ramp is done, so 4.0
    // is certain to appear.
    QTest::newRow("LAS1 40 as a ramp, then 40.5")
        << QByteArray("LAS1 4;*OPC?;LAS1 4.5")
        << QStringList{"AB010010", "AB010020", "AB010030", "AB010040", "AB010045"};
    QTest::newRow("0 to 80 within the slew") << QByteArray("LAS1 80") << ramp;
    // One tenth above the Laser2Max=60 that the test writes into the settings. The empty list
    // stands for a refusal: error -222 and no set-point at the unit.
    QTest::newRow("beyond the soft maximum") << QByteArray("LAS2 60.1") << QStringList{};
}

// What the unit receives: steps within the slew limit, each a tenth's
// resolution, the last one the position asked for; a position beyond the
// limit moves nothing.
void TestRemoteProgram::setPointsOnTheWire()
{
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, received);
    QVERIFY(startProgram({"--poll"}, false, "[Limits]\r\nLaser2Max=60\r\n"));
    Client client;
    QVERIFY(client.open(program_->port()));
    client.send("SYST:AUTH " + program_->token() + "\n");
    client.send(commands + "\n");
    // A *OPC? inside the row's own commands has an answer too; it must be taken here, or the
    // queries below would read it as theirs.
    if (commands.contains("*OPC?"))
        QCOMPARE(client.line(), QByteArray("1"));
    // Waits for the last ramp to end, so that the list compared below is complete. A refused
    // set-point leaves nothing pending, and the answer is 1 as well.
    QCOMPARE(client.ask("*OPC?"), QByteArray("1"));
    const QByteArray error = client.ask("SYST:ERR?");
    QCOMPARE(error, received.isEmpty() ? QByteArray("-222,\"Data out of range\"") : QByteArray("0,\"No error\""));
    if (!received.isEmpty())
        QVERIFY(unit_->logHas(received.last().toLatin1()));
    QCOMPARE(setPointsReceived(unit_->log()), received);
    // Cuts off the four characters of the command and turns tenths into a position: AB010045 gives
    // 45, then "4.5".
    if (!received.isEmpty())
        QCOMPARE(client.ask("LAS1?"), QByteArray::number(received.last().mid(4).toInt() / 10.0, 'f', 1));
}

// Ten seconds of polling drained through DATA:READ?: every reading the unit
// answered, once, in order, with the value its display shows.
void TestRemoteProgram::everyReadingOnce()
{
    QVERIFY(startProgram());
    Client client;
    QVERIFY(client.open(program_->port()));
    client.send("SYST:AUTH " + program_->token() + "\n");
    // Polling is off at the start, so nothing is waiting and every reading in the unit's log falls
    // after POLL ON.
    QCOMPARE(client.ask("DATA:READ?"), QByteArray("0"));
    client.send("POLL ON\n");
    QStringList got;
    QElapsedTimer t;
    t.start();
    bool stopped = false;
    for (;;) {
        QTest::qWait(200);
        if (!stopped && t.elapsed() >= 10000) {
            client.send("POLL OFF\n");
            stopped = true;
        }
        // The answer is a count and then that many entries, separated by semicolons; each entry
        // has three fields, of which the second is the name and the third the value. The count is
        // checked against the entries, so a cut-off answer fails here.
        const QList<QByteArray> parts = client.ask("DATA:READ?").split(';');
        QVERIFY(!parts.isEmpty());
        QCOMPARE(parts.size() - 1, parts.first().toInt());
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QList<QByteArray> fields = parts[i].split(',');
            QCOMPARE(fields.size(), 3);
            got << QString::fromLatin1(fields[1] + '=' + fields[2]);
        }
        // An empty batch ends the loop only after POLL OFF was sent. Before that it merely means
        // that nothing new has come, and after it the batches still waiting must be drained.
        if (stopped && parts.first() == "0")
            break;
    }
    QCOMPARE(client.ask("DATA:LOST?"), QByteArray("0"));
    // The unit's replies turned into displayed values, in its order.
    QStringList expected;
    for (const QString &reply : readsAnswered(unit_->log())) {
        const QString name = reply.section('=', 0, 0);
        // The expected text uses the channel table and shownValue() from the protocol header, so
        // the comparison is about loss, repetition, order and formatting on the way to the client.
        for (const Channel &channel : Channels) {
            if (name == QLatin1String(channel.name.data(), qsizetype(channel.name.size())))
                expected << name + '='
                                + QString::number(shownValue(channel, reply.section('=', 1).toInt()), 'f',
                                                  channel.decimals);
        }
    }
    // Ten seconds at 40 readings a second give about 400. The floor keeps two short or empty lists
    // from passing as equal.
    QVERIFY2(got.size() >= 300, qPrintable(QString::number(got.size())));
    QCOMPARE(got, expected);
}

void TestRemoteProgram::badClients_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("cutOff");
    QTest::newRow("1 MiB without a line end") << "long" << true;
    QTest::newRow("NUL bytes") << "nul" << true;
    QTest::newRow("invalid UTF-8") << "utf8" << false;
    QTest::newRow("a thousand connections opened and dropped") << "many" << false;
    QTest::newRow("a client that never reads") << "deaf" << true;
    QTest::newRow("half-close after a query") << "half" << false;
}

// Each costs bounded memory and is cut off with a reason where it must be;
// the descriptors come back and polling keeps its rate meanwhile.
void TestRemoteProgram::badClients()
{
    QFETCH(QString, what);
    QFETCH(bool, cutOff);
    QVERIFY(startProgram({"--poll"}));
    // Polling has to be running before the baseline is taken, or the rate before the attempt would
    // be too low.
    QTRY_VERIFY_WITH_TIMEOUT(readsAnswered(unit_->log()).size() > 20, WaitMs);
    // Counted before the client connects, so the client's own descriptor has to be given back too.
    const int baseline = program_->descriptors();
    const double rateBefore = pollingRate(2000);

    Client client;
    QVERIFY(client.open(program_->port()));
    if (what == "long") {
        client.send(QByteArray(1024 * 1024, 'A'));
    } else if (what == "nul") {
        // The length is given because a plain C string would end at the first NUL: five
        // characters, three NULs and the line end make 9.
        client.send(QByteArray("*IDN?\0\0\0\n", 9));
    } else if (what == "utf8") {
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The line costs an error, but the
        // connection must go on answering.
        client.send("MEAS? \xff\xfe\n");
        QVERIFY(client.ask("SYST:ERR?").startsWith("-"));
        QVERIFY(client.ask("*IDN?").startsWith("Tamor"));
    } else if (what == "many") {
        // Each connection is fully established before it is dropped. The client opened earlier
        // must still be served afterwards.
        for (int i = 0; i < 1000; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, program_->port());
            QVERIFY(s.waitForConnected(WaitMs));
            s.abort();
        }
        QVERIFY(client.ask("*IDN?").startsWith("Tamor"));
    } else if (what == "deaf") {
        // With room for one byte Qt stops fetching from the kernel, whose receive buffer then
        // fills up, and the answers pile up on the program's side.
        client.socket().setReadBufferSize(1);
        // Far more answers than the kernel's buffers and the program's bound
        // hold together.
        const QByteArray queries = QByteArray("MEAS:ALL?\n").repeated(6553);
        // Each round adds 6553 queries of 10 bytes, 65530 bytes in all. The loop ends early once
        // the program has cut the connection.
        for (int i = 0; i < 100 && client.socket().state() == QAbstractSocket::ConnectedState; ++i) {
            client.socket().write(queries);
            client.socket().waitForBytesWritten(200);
        }
    } else if (what == "half") {
        // Plain sockets, because QTcpSocket cannot close only its sending side. After SHUT_WR the
        // program sees the end of the input, yet its answer must still arrive.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(program_->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::write(fd, "*IDN?\n", 6), ssize_t(6));
        ::shutdown(fd, SHUT_WR);
        QByteArray answer;
        char buffer[256];
        // Reads until the program closes its side, which gives 0, so an answer that comes in
        // pieces is put together whole.
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, n);
        ::close(fd);
        QVERIFY2(answer.startsWith("Tamor,Tamor,") && answer.endsWith("\n"), answer.constData());
    }
    if (cutOff)
        QVERIFY(client.closedByServer());
    const double rateDuring = pollingRate(2000);
    // The client must let go first: where it was not cut off, its connection would keep the count
    // above the baseline.
    client.socket().abort();
    QTRY_VERIFY_WITH_TIMEOUT(program_->descriptors() <= baseline, WaitMs);
    QVERIFY2(rateDuring > 0.8 * rateBefore,
             qPrintable(QStringLiteral("%1/s before, %2/s during").arg(rateBefore).arg(rateDuring)));
    // Polling at its rate: 40 readings a second.
    QVERIFY2(rateDuring > 30, qPrintable(QString::number(rateDuring)));
}

// Another program holds the port: the program says so and goes on polling.
void TestRemoteProgram::portInUse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    // Not through startProgram(), whose probe would wait for a port the program never gets. The
    // unit's log shows instead that polling runs.
    program_ = std::make_unique<Program>(
        dir_.path(), dir_.filePath("unit"),
        QStringList{"--poll", QStringLiteral("--remote=127.0.0.1:%1").arg(holder.serverPort())}, true);
    QTRY_VERIFY_WITH_TIMEOUT(readsAnswered(unit_->log()).size() > 20, WaitMs);
    const QByteArray err = program_->errors();
    QVERIFY2(err.contains("cannot listen") && err.contains(QByteArray::number(holder.serverPort())), err.constData());
    QCOMPARE(program_->process().state(), QProcess::Running);
}

// The cable pulled while a ramp runs: the client waiting for it learns that
// it did not complete, and nothing more is taken until the link is back.
void TestRemoteProgram::linkLostDuringRamp()
{
    QVERIFY(startProgram({"--poll"}));
    Client client;
    QVERIFY(client.open(program_->port()));
    client.send("SYST:AUTH " + program_->token() + "\nLAS2 50\n");
    // The third step, 3.0 of 50, so the link is pulled with most of the ramp still ahead.
    QVERIFY(unit_->logHas("AB020030"));
    QVERIFY(unit_->controlOk("unplug"));
    QCOMPARE(client.ask("*OPC?"), QByteArray("0"));
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-240,\"Not connected\""));
    QCOMPARE(client.ask("LINK?"), QByteArray("LOST"));
    client.send("LAS2 10\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-240,\"Not connected\""));
    // AB020500 would be the 50.0 asked for. Its absence shows that the ramp did not run to its
    // end.
    QVERIFY(!setPointsReceived(unit_->log()).contains("AB020500"));
}

// SCAN:RUN through a real client: refused with its reason and nothing sent,
// then RUNNING i/n to DONE, and SCAN:FILE? names the file that appeared.
void TestRemoteProgram::scanByScript()
{
    const QString folder = dir_.filePath("scans");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(
        startProgram({}, true, "[Recording]\r\nFolder=" + folder.toLocal8Bit() + "\r\n[Limits]\r\nLaser1Max=80\r\n"));
    Client client;
    QVERIFY(client.open(program_->port()));
    QCOMPARE(client.ask("SCAN:STAT?"), QByteArray("IDLE"));
    QCOMPARE(client.ask("SCAN:FILE?"), QByteArray("-"));
    // This scan would also go beyond the limit, but without the token the answer is -203: the
    // protection is checked before the range.
    client.send("SCAN:RUN laser=1 start=70 stop=80.5 step=5\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-203,\"Command protected\""));
    // Steps of 5 from 70 give 70, 75 and 80, yet the error names 80.5: the stop is a point of its
    // own, and it lies above Laser1Max=80.
    client.send("SYST:AUTH " + program_->token() + "\nSCAN:RUN laser=1 start=70 stop=80.5 step=5\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-222,\"Data out of range;point 80.5 beyond laser 1's limit 80.0\""));
    client.send("SCAN:RUN laser=1 speed=3\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("-224,\"Illegal parameter value;unknown word 'speed'\""));
    QVERIFY(setPointsReceived(unit_->log()).isEmpty());

    // The points are 10, 15, 20, 25 and 30, hence the "/5" expected of the RUNNING states below.
    client.send("SCAN:RUN laser=1 start=10 stop=30 step=5 settle=200 samples=2 sweep=up repeat=1 end=start\n");
    QCOMPARE(client.ask("SYST:ERR?"), QByteArray("0,\"No error\""));
    QByteArrayList states;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        const QByteArray state = client.ask("SCAN:STAT?");
        // Keeps a state only when it differs from the one before, so the list shows the sequence
        // and not the number of queries.
        if (states.isEmpty() || states.back() != state)
            states << state;
        if (state == "DONE" || state.startsWith("ABORTED"))
            break;
        QTest::qWait(50);
    }
    QCOMPARE(states.back(), QByteArray("DONE"));
    QVERIFY(states.size() >= 2);
    QVERIFY2(states.front().startsWith("RUNNING ") && states.front().endsWith("/5"), states.front().constData());
    const QString file = QString::fromLocal8Bit(client.ask("SCAN:FILE?"));
    QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
    QFile csv(file);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    // The row of the last point: index 4, counted from 0, is 10 + 4 * 5 = 30.0.
    QVERIFY(text.contains("\r\n1,up,4,30.0,"));
    QVERIFY(text.contains("# Ended: completed "));
    QVERIFY(unit_->logHas("AB010300"));
}

void TestRemoteProgram::scanOfCommandLine_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("unplug");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("ended");
    QTest::newRow("completed") << "laser=1 start=5 stop=7 step=1 settle=0 samples=1 end=zero" << false << 0
                               << "# Ended: completed";
    // The empty text for the ending tells the test to expect neither a file nor a set-point.
    QTest::newRow("refused before anything moves") << "laser=1 start=5 stop=150" << false << 1 << "";
    // 39 points with 100 ms of settling each leave time to pull the link while the scan is still
    // running.
    QTest::newRow("the link lost, no reconnect")
        << "laser=1 start=2 stop=40 step=1 settle=100 samples=1 end=zero" << true << 1 << "# Ended: aborted";
}

// --scan: the program runs the scan once the handshake has passed and ends by
// the close road, with the end action and then the stop command at the unit;
// exit code 0 only for a scan that completed.
void TestRemoteProgram::scanOfCommandLine()
{
    QFETCH(QString, words);
    QFETCH(bool, unplug);
    QFETCH(int, exitCode);
    QFETCH(QString, ended);
    const QString folder = dir_.filePath("scans");
    // scanByScript() and the other rows write to the same folder, and exactly one file, or none,
    // is expected here.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    // Not through startProgram(): the program ends by itself, and a short scan could be over
    // before the probe had its answer. LostAbortSeconds=2 lets the row with the lost link end well
    // within the wait below.
    program_ = std::make_unique<Program>(dir_.path(), dir_.filePath("unit"), QStringList{"--scan", words}, true,
                                         "[Recording]\r\nFolder=" + folder.toLocal8Bit()
                                             + "\r\n[Scan]\r\nLostAbortSeconds=2\r\n");
    if (unplug) {
        // 3.0 is the second point of this row, so the scan is under way when the link goes.
        QVERIFY(unit_->logHas("\"AB010030\""));
        QVERIFY(unit_->controlOk("unplug"));
    }
    QVERIFY(program_->process().waitForFinished(60000));
    QCOMPARE(program_->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program_->process().exitCode(), exitCode);
    const QStringList files = QDir(folder).entryList({"scan-*.csv"}, QDir::Files);
    if (ended.isEmpty()) {
        QVERIFY(files.isEmpty());
        QCOMPARE(setPointsReceived(unit_->log()), QStringList{});
        return;
    }
    QCOMPARE(files.size(), 1);
    const QByteArray csv = readFile(QDir(folder).filePath(files.first()));
    QVERIFY2(csv.contains(ended.toLatin1()), csv.constData());
    if (!unplug) {
        // The end action, then the stop command.
        QVERIFY(unit_->logHas("\"AB120001\""));
        // Only the last occurrence of each command counts, so earlier ones do not disturb the
        // check: AB010000 is laser 1 back at zero, and the stop has to follow it.
        const QByteArray log = unit_->log();
        QVERIFY(log.lastIndexOf("\"AB010000\"") >= 0);
        QVERIFY(log.lastIndexOf("\"AB120001\"") > log.lastIndexOf("\"AB010000\""));
    }
}

// The test itself needs only an event loop; the windows, if any, belong to the program it starts.
QTEST_GUILESS_MAIN(TestRemoteProgram)
#include "tst_remoteprogram.moc"
