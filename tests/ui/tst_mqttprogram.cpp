// The program's station on a real mosquitto, headless, against the simulated
// unit, seen by a subscriber of the test's own: the retained status through
// a clean end and a kill, every reading against the unit's log, the broker
// killed and started again while polling goes on, commands through the
// guard and commands refused, a wrong password, and settings the program
// refuses. The program runs from a copy in a folder of its own, so its
// settings file lies there.

#include "tests/support/Broker.h"
#include "tests/support/SimulatedUnit.h"

#include "control/protocol/Commands.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <memory>

namespace {

constexpr int WaitMs = 15000;
constexpr const char *Station = "bench";
const std::string Prefix = "tamor/bench/";

QJsonObject json(const std::string &payload)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// The program as a process, headless, connected to the unit.
class Program
{
public:
    Program(const QString &folder, const QString &unitPath, const QStringList &args, const QByteArray &settings = {})
        : folder_(folder)
    {
        QFile::remove(folder + "/tamor");
        QFile::copy(QStringLiteral(TAMOR_PROGRAM), folder + "/tamor");
        QFile ini(folder + "/tamor.INI");
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[COMPORT]\r\nCom=" + unitPath.toLocal8Bit() + "\r\n" + settings);
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        proc_.setProcessEnvironment(env);
        // A file, not a pipe nobody reads while the test works.
        proc_.setStandardErrorFile(folder + "/tamor.err");
        proc_.setStandardOutputFile(folder + "/tamor.out");
        proc_.start(folder + "/tamor", QStringList{"--headless", "--connect"} + args);
    }
    ~Program()
    {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.terminate();
            if (!proc_.waitForFinished(WaitMs))
                proc_.kill();
            proc_.waitForFinished(WaitMs);
        }
    }
    QProcess &process() { return proc_; }
    void signal(int number) { ::kill(pid_t(proc_.processId()), number); }
    QByteArray errors() const
    {
        QFile file(folder_ + "/tamor.err");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Waits until text stands in the program's standard error.
    bool errorsHave(const QByteArray &text, int timeoutMs = WaitMs)
    {
        QElapsedTimer t;
        t.start();
        while (!errors().contains(text)) {
            if (t.elapsed() > timeoutMs || proc_.state() == QProcess::NotRunning)
                return errors().contains(text);
            QTest::qWait(50);
        }
        return true;
    }

private:
    QString folder_;
    QProcess proc_;
};

// A reading the unit answered: when it took the command (ms since the
// epoch), the channel and the value its display shows.
struct Answered
{
    qint64 at = 0;
    QString reading; // "PDL=156.082"
};

QList<Answered> readsAnswered(const QByteArray &log)
{
    static const QRegularExpression read(
        QStringLiteral("tamor-unit: (\\d+ )?<- \"AB0[3-8]0000\" -> \"(\\d{4}) ([A-Z0-9]+) *\""));
    QList<Answered> answered;
    for (auto it = read.globalMatch(QString::fromLatin1(log)); it.hasNext();) {
        const auto m = it.next();
        for (const Channel &channel : Channels) {
            if (m.captured(3) == QLatin1String(channel.name.data(), qsizetype(channel.name.size())))
                answered.push_back(
                    {m.captured(1).trimmed().toLongLong(),
                     m.captured(3) + '='
                         + QString::number(shownValue(channel, m.captured(2).toInt()), 'f', channel.decimals)});
        }
    }
    return answered;
}

// Set-point commands the unit received, with when it took each.
QList<QPair<qint64, QString>> setPointsReceived(const QByteArray &log)
{
    static const QRegularExpression setPoint(QStringLiteral("tamor-unit: (\\d+ )?<- \"(AB0[12]\\d{4})\""));
    QList<QPair<qint64, QString>> commands;
    for (auto it = setPoint.globalMatch(QString::fromLatin1(log)); it.hasNext();) {
        const auto m = it.next();
        commands.push_back({m.captured(1).trimmed().toLongLong(), m.captured(2)});
    }
    return commands;
}

QStringList commandsOf(const QList<QPair<qint64, QString>> &received)
{
    QStringList commands;
    for (const auto &r : received)
        commands << r.second;
    return commands;
}

// The readings a subscriber got, as "PDL=156.082".
QStringList readingsOf(const std::vector<testbroker::Client::Message> &messages)
{
    QStringList readings;
    for (const auto &m : messages) {
        if (m.topic != Prefix + "reading")
            continue;
        const QJsonObject o = json(m.payload);
        // As written: the display's decimals.
        const QByteArray raw = QByteArray::fromStdString(m.payload);
        const qsizetype at = raw.indexOf("\"value\":") + 8;
        readings << o.value("ch").toString() + '=' + QString::fromLatin1(raw.mid(at, raw.indexOf('}', at) - at));
    }
    return readings;
}

// The time stamp of the program's event-log line holding text.
qint64 noteTime(const QByteArray &errors, const QByteArray &text)
{
    for (const QByteArray &line : errors.split('\n')) {
        if (line.contains(text))
            return QDateTime::fromString(QString::fromLatin1(line.left(line.indexOf(' '))), Qt::ISODateWithMs)
                .toMSecsSinceEpoch();
    }
    return -1;
}

std::string commandJson(const QString &id, const QString &what, qint64 sentMs)
{
    const QString ts = QDateTime::fromMSecsSinceEpoch(sentMs).toOffsetFromUtc(0).toString(Qt::ISODateWithMs);
    return QStringLiteral("{\"id\":\"%1\",\"ts\":\"%2\",%3}").arg(id, ts, what).toStdString();
}

} // namespace

class TestMqttProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusToTheEnd_data();
    void statusToTheEnd();
    void everyReadingInOrder();
    void brokerAway();
    void commands_data();
    void commands();
    void scanProgress();
    void password_data();
    void password();
    void refusedSettings_data();
    void refusedSettings();
    void dashboard();

private:
    bool startBroker(testbroker::Broker::Options options = {});
    void startProgram(const QStringList &extra = {}, const QByteArray &settings = {});
    // A subscriber of tamor/bench/#, subscribed.
    std::unique_ptr<testbroker::Client> subscriber(const std::string &user = {}, const std::string &password = {});
    bool waitForStatus(testbroker::Client &client, const QString &state, const QString &link = {});
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(broker_->port()); }

    QTemporaryDir dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<testbroker::Broker> broker_;
    std::unique_ptr<Program> program_;
};

void TestMqttProgram::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
    if (!testbroker::Broker::available())
        QSKIP("no mosquitto here");
}

void TestMqttProgram::init()
{
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose", "--timestamps"});
    QVERIFY(unit_->start());
}

void TestMqttProgram::cleanup()
{
    program_.reset();
    unit_.reset();
    broker_.reset();
}

bool TestMqttProgram::startBroker(testbroker::Broker::Options options)
{
    broker_ = std::make_unique<testbroker::Broker>(std::move(options));
    return broker_->start();
}

void TestMqttProgram::startProgram(const QStringList &extra, const QByteArray &settings)
{
    program_ = std::make_unique<Program>(dir_.path(), dir_.filePath("unit"),
                                         QStringList{"--mqtt", url(), "--station", Station} + extra, settings);
}

std::unique_ptr<testbroker::Client> TestMqttProgram::subscriber(const std::string &user, const std::string &password)
{
    auto client = std::make_unique<testbroker::Client>();
    if (client->connect(broker_->port(), user, password) != 0 || !client->subscribe(Prefix + "#"))
        return nullptr;
    return client;
}

bool TestMqttProgram::waitForStatus(testbroker::Client &client, const QString &state, const QString &link)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < WaitMs) {
        const auto messages = client.on(Prefix + "status");
        if (!messages.empty()) {
            const QJsonObject status = json(messages.back().payload);
            if (status.value("state").toString() == state && (link.isEmpty() || status.value("link") == link))
                return true;
        }
        QTest::qWait(20);
    }
    return false;
}

void TestMqttProgram::statusToTheEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("left");
    QTest::newRow("SIGTERM: the close road") << int(SIGTERM) << "offline";
    QTest::newRow("SIGKILL: the broker's will") << int(SIGKILL) << "lost";
}

// Retained online with the link's state while it runs; what a subscriber
// coming later finds once the program is gone. The clean end says the link
// closed, after the unit's stop command, before it goes offline.
void TestMqttProgram::statusToTheEnd()
{
    QFETCH(int, signal);
    QFETCH(QString, left);
    QVERIFY(startBroker());
    startProgram();
    auto watcher = subscriber();
    QVERIFY(watcher);
    QVERIFY(waitForStatus(*watcher, "online", "ready"));
    {
        auto later = subscriber();
        QVERIFY(later);
        QVERIFY(waitForStatus(*later, "online", "ready"));
        const auto status = later->on(Prefix + "status");
        QVERIFY(status.front().retained);
        const QJsonObject payload = json(status.front().payload);
        QCOMPARE(payload.value("version").toString(), QStringLiteral("3.10"));
        QVERIFY2(!payload.value("port").toString().isEmpty(), status.front().payload.c_str());
    }

    program_->signal(signal);
    QVERIFY(program_->process().waitForFinished(WaitMs));
    QVERIFY(waitForStatus(*watcher, left));
    auto after = subscriber();
    QVERIFY(after);
    QVERIFY(waitForStatus(*after, left));
    QVERIFY(after->on(Prefix + "status").back().retained);
    if (signal == SIGTERM) {
        QCOMPARE(program_->process().exitCode(), 0);
        QVERIFY(unit_->logHas("<- \"AB120001\""));
        QStringList links;
        for (const auto &m : watcher->on(Prefix + "status"))
            links << json(m.payload).value("state").toString() + '/' + json(m.payload).value("link").toString();
        QVERIFY2(links.size() >= 3, qPrintable(links.join(' ')));
        QCOMPARE(links.mid(links.size() - 2), (QStringList{"online/closed", "offline/closed"}));
        QVERIFY(program_->errors().contains("MQTT: station bench offline"));
    }
}

// Ten seconds of polling, switched on and off from the broker: every reading
// the unit answered arrives once, in order, with the value its display shows.
void TestMqttProgram::everyReadingInOrder()
{
    QVERIFY(startBroker());
    startProgram({"--mqtt-commands"});
    auto client = subscriber();
    QVERIFY(client);
    QVERIFY(waitForStatus(*client, "online", "ready"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(client->publish(Prefix + "cmd", commandJson("on", "\"op\":\"poll\",\"on\":true", now)), 0);
    QVERIFY(client->waitFor(Prefix + "reply", "\"id\":\"on\",\"ok\":true"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000)
        QTest::qWait(100);
    QCOMPARE(client->publish(Prefix + "cmd",
                             commandJson("off", "\"op\":\"poll\",\"on\":false", QDateTime::currentMSecsSinceEpoch())),
             0);
    QVERIFY(client->waitFor(Prefix + "reply", "\"id\":\"off\",\"ok\":true"));
    // Polling has stopped: the last reading the unit answered arrives.
    QStringList expected;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            expected.clear();
            for (const Answered &a : readsAnswered(unit_->log()))
                expected << a.reading;
            return readingsOf(client->messages()).size() == expected.size();
        }(),
        WaitMs);
    const QStringList got = readingsOf(client->messages());
    QVERIFY2(got.size() >= 300, qPrintable(QString::number(got.size())));
    QCOMPARE(got, expected);
    const QByteArray errors = program_->errors();
    QVERIFY(errors.contains("POLL ON from mqtt (id on)"));
    QVERIFY(errors.contains("POLL OFF from mqtt (id off)"));
    // A reading carries the reply's wall time.
    const QJsonObject first = json(client->on(Prefix + "reading").front().payload);
    const QDateTime t0 = QDateTime::fromString(first.value("t").toString(), Qt::ISODateWithMs);
    QVERIFY2(t0.isValid() && std::abs(t0.toMSecsSinceEpoch() - now) < 60000, qPrintable(first.value("t").toString()));
}

// The broker killed for ten seconds and started again: polling keeps its
// rate meanwhile, publishing resumes by itself, and the drop count the
// program reports is the readings the unit answered between the event log's
// lines of the loss and of the reconnect, give or take those within 250 ms
// of either line (in flight as the state changed).
void TestMqttProgram::brokerAway()
{
    QVERIFY(startBroker());
    startProgram({"--poll"});
    auto before = subscriber();
    QVERIFY(before);
    QVERIFY(before->waitCount(Prefix + "reading", 80, WaitMs));
    broker_->kill();
    const qsizetype readsAtKill = readsAnswered(unit_->log()).size();
    QElapsedTimer away;
    away.start();
    QVERIFY(program_->errorsHave("MQTT: lost the broker at"));
    while (away.elapsed() < 10000)
        QTest::qWait(100);
    const qsizetype readsAtRestart = readsAnswered(unit_->log()).size();
    const double rate = double(readsAtRestart - readsAtKill) * 1000.0 / double(away.elapsed());
    QVERIFY2(rate > 30, qPrintable(QString::number(rate)));
    QVERIFY(broker_->start());

    auto after = subscriber();
    QVERIFY(after);
    QVERIFY(after->waitCount(Prefix + "reading", 40, 60000));
    QVERIFY(waitForStatus(*after, "online", "ready"));
    QVERIFY(program_->errorsHave("readings dropped while the broker was away"));

    const QByteArray errors = program_->errors();
    static const QRegularExpression droppedLine(QStringLiteral("connected again to [^;]*; (\\d+) readings dropped"));
    const auto m = droppedLine.match(QString::fromLatin1(errors));
    QVERIFY2(m.hasMatch(), errors.constData());
    const qint64 dropped = m.captured(1).toLongLong();
    const qint64 lostAt = noteTime(errors, "MQTT: lost the broker at");
    const qint64 backAt = noteTime(errors, "MQTT: connected again to");
    QVERIFY(lostAt > 0 && backAt > lostAt);
    // The unit's log read past the edge: what Qt has taken from its pipe.
    QTRY_VERIFY_WITH_TIMEOUT(readsAnswered(unit_->log()).back().at > backAt + 500, WaitMs);
    qint64 between = 0;
    qint64 edges = 0;
    for (const Answered &a : readsAnswered(unit_->log())) {
        if (a.at > lostAt && a.at < backAt)
            ++between;
        if (std::abs(a.at - lostAt) <= 250 || std::abs(a.at - backAt) <= 250)
            ++edges;
    }
    QVERIFY2(std::abs(dropped - between) <= edges,
             qPrintable(QStringLiteral("%1 dropped, %2 answered while away, %3 at the edges")
                            .arg(dropped)
                            .arg(between)
                            .arg(edges)));
    QVERIFY2(between >= 300, qPrintable(QString::number(between)));
}

void TestMqttProgram::commands_data()
{
    QTest::addColumn<bool>("commandsOn");
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("retain");
    QTest::addColumn<int>("ageMs");
    QTest::addColumn<QStringList>("received");
    QTest::addColumn<QString>("reply"); // "": none
    QTest::addColumn<QString>("logged"); // "": nothing

    QStringList ramp;
    for (int tenths = 10; tenths <= 50; tenths += 10)
        ramp << QStringLiteral("AB01%1").arg(tenths, 4, 10, QLatin1Char('0'));
    const QString set5 = "\"op\":\"set\",\"laser\":1,\"percent\":5";
    // clang-format off
    QTest::newRow("a set-point as a ramp")
        << true << set5 << false << 0 << ramp << "\"ok\":true" << "LAS1 5.0 from mqtt (id c1)";
    QTest::newRow("within a step")
        << true << QString("\"op\":\"set\",\"laser\":2,\"percent\":0.5") << false << 0 << QStringList{"AB020005"}
        << "\"ok\":true" << "LAS2 0.5 from mqtt (id c1)";
    QTest::newRow("beyond the soft maximum")
        << true << QString("\"op\":\"set\",\"laser\":2,\"percent\":60.1") << false << 0 << QStringList{}
        << "beyond laser 2's limit 60.0" << "LAS2 60.1 from mqtt (id c1) refused: 60.1 is beyond laser 2's limit 60.0";
    QTest::newRow("retained") << true << set5 << true << 0 << QStringList{} << "retained"
                              << "MQTT command ignored (id c1): retained";
    QTest::newRow("stale") << true << set5 << false << 10000 << QStringList{} << "stale"
                           << "MQTT command ignored (id c1): stale";
    QTest::newRow("commands off") << false << set5 << false << 0 << QStringList{} << "" << "";
    // clang-format on
}

// What the unit receives for a command: a ramp at the slew limit through the
// guard, or nothing with the reason in the reply and the event log.
void TestMqttProgram::commands()
{
    QFETCH(bool, commandsOn);
    QFETCH(QString, what);
    QFETCH(bool, retain);
    QFETCH(int, ageMs);
    QFETCH(QStringList, received);
    QFETCH(QString, reply);
    QFETCH(QString, logged);
    QVERIFY(startBroker());
    auto client = subscriber();
    QVERIFY(client);
    const std::string command = commandJson("c1", what, QDateTime::currentMSecsSinceEpoch() - ageMs);
    // A retained one waits on the broker for the station's subscription.
    if (retain)
        QCOMPARE(client->publish(Prefix + "cmd", command, true), 0);
    startProgram(commandsOn ? QStringList{"--poll", "--mqtt-commands"} : QStringList{"--poll"},
                 "[Limits]\r\nLaser2Max=60\r\n");
    QVERIFY(waitForStatus(*client, "online", "ready"));
    if (!retain)
        QCOMPARE(client->publish(Prefix + "cmd", command), 0);
    if (!reply.isEmpty()) {
        QVERIFY(client->waitFor(Prefix + "reply", "\"id\":\"c1\""));
        const std::string answer = client->on(Prefix + "reply").front().payload;
        QVERIFY2(QString::fromStdString(answer).contains(reply), answer.c_str());
        QVERIFY(program_->errorsHave(logged.toUtf8()));
    } else {
        // Nothing comes back: a generous while for it to move anything.
        QTest::qWait(3000);
        QVERIFY(client->on(Prefix + "reply").empty());
        QVERIFY(!program_->errors().contains("from mqtt"));
    }
    if (!received.isEmpty())
        QVERIFY(unit_->logHas(received.last().toLatin1()));
    const auto sent = setPointsReceived(unit_->log());
    QCOMPARE(commandsOf(sent), received);
    // One step of 1 % every 100 ms at the default slew of 10 %/s.
    for (qsizetype i = 1; i < sent.size(); ++i)
        QVERIFY2(sent[i].first - sent[i - 1].first >= 80,
                 qPrintable(QStringLiteral("%1 ms between steps").arg(sent[i].first - sent[i - 1].first)));
    if (!received.isEmpty()) {
        // The set-point last sent, retained.
        const QString laser = received.last().mid(3, 1).toInt() == 1 ? "1" : "2";
        QVERIFY(client->waitFor(
            Prefix + "setpoint/" + laser.toStdString(),
            QStringLiteral("\"percent\":%1").arg(received.last().mid(4).toInt() / 10.0, 0, 'f', 1).toStdString()));
    }
    QCOMPARE(program_->process().state(), QProcess::Running);
}

// A scan of the command line: its retained state from the first point to
// DONE, each point in turn.
void TestMqttProgram::scanProgress()
{
    QVERIFY(startBroker());
    const QString folder = dir_.filePath("scans");
    QVERIFY(QDir().mkpath(folder));
    auto client = subscriber();
    QVERIFY(client);
    startProgram({"--scan", "laser=1 start=5 stop=7 step=1 settle=0 samples=1 end=zero"},
                 "[Recording]\r\nFolder=" + folder.toLocal8Bit() + "\r\n");
    QVERIFY(program_->process().waitForFinished(60000));
    QCOMPARE(program_->process().exitCode(), 0);
    QVERIFY(waitForStatus(*client, "offline"));
    QStringList states;
    QString file;
    for (const auto &m : client->on(Prefix + "scan")) {
        const QJsonObject scan = json(m.payload);
        QString state = scan.value("state").toString();
        if (scan.contains("point"))
            state += QStringLiteral(" %1/%2").arg(scan.value("point").toInt()).arg(scan.value("points").toInt());
        if (states.isEmpty() || states.back() != state)
            states << state;
        file = scan.value("file").toString();
    }
    QCOMPARE(states, (QStringList{"IDLE", "RUNNING 1/3", "RUNNING 2/3", "RUNNING 3/3", "DONE 3/3"}));
    QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
}

void TestMqttProgram::password_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("tls");
    QTest::newRow("right") << QByteArray("Rt7-right-pass-4k") << false;
    QTest::newRow("right, over TLS") << QByteArray("Rt7-right-pass-4k") << true;
    QTest::newRow("wrong") << QByteArray("Wq9-wrong-pass-2m") << false;
}

// The account from the settings file, the password from a file only its
// owner reads: a wrong one is said clearly, the password nowhere.
void TestMqttProgram::password()
{
    QFETCH(QByteArray, password);
    QFETCH(bool, tls);
    testbroker::Broker::Options options;
    options.anonymous = false;
    options.users = {{"bench", "Rt7-right-pass-4k"}, {"viewer", "look"}};
    options.acl = "pattern readwrite tamor/%u/#\nuser viewer\ntopic read tamor/#\n";
    options.tls = tls;
    QVERIFY(startBroker(options));
    const QString passwordFile = dir_.filePath("mqtt.password");
    QFile::remove(passwordFile);
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    file.write(password + "\n");
    file.close();
    const QString broker = tls ? QStringLiteral("mqtts://127.0.0.1:%1").arg(broker_->tlsPort()) : url();
    QByteArray settings = "[Mqtt]\r\nBroker=" + broker.toLatin1() + "\r\nStation=bench\r\nUsername=bench\r\n"
                          + "PasswordFile=mqtt.password\r\n";
    if (tls)
        settings += "CaFile=" + broker_->caFile().toLocal8Bit() + "\r\n";
    program_ = std::make_unique<Program>(dir_.path(), dir_.filePath("unit"), QStringList{"--poll"}, settings);
    auto viewer = subscriber("viewer", "look");
    QVERIFY(viewer);
    if (password == "Rt7-right-pass-4k") {
        QVERIFY(waitForStatus(*viewer, "online", "ready"));
        QVERIFY(viewer->waitCount(Prefix + "reading", 40));
    } else {
        QVERIFY(program_->errorsHave("MQTT: cannot connect to"));
        QVERIFY2(program_->errors().contains("the broker refused the user name or password"),
                 program_->errors().constData());
        QVERIFY(viewer->on(Prefix + "status").empty());
        // Polling goes on without the broker.
        QTRY_VERIFY_WITH_TIMEOUT(readsAnswered(unit_->log()).size() > 40, WaitMs);
    }
    QVERIFY(!program_->errors().contains(password));
}

void TestMqttProgram::refusedSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("not a broker's URL") << QStringList{"--mqtt", "http://127.0.0.1:1883"} << QByteArray()
                                        << QByteArray("The broker's address \"http://127.0.0.1:1883\" cannot be used");
    QTest::newRow("a station that cannot stand in a topic")
        << QStringList{"--mqtt", "mqtt://127.0.0.1:1", "--station", "a/b"} << QByteArray()
        << QByteArray("The station name \"a/b\" cannot stand in a topic");
    QTest::newRow("a password file others may read")
        << QStringList{} << QByteArray("[Mqtt]\r\nBroker=mqtt://127.0.0.1:1\r\nPasswordFile=open.password\r\n")
        << QByteArray("The broker's password file");
}

// Said as a box captioned MQTT (headless: its line); the program goes on
// polling without the broker.
void TestMqttProgram::refusedSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, reason);
    QFile open(dir_.filePath("open.password"));
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.write("Op3-open-pass-8x\n");
    open.close();
    QVERIFY(open.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    program_ = std::make_unique<Program>(dir_.path(), dir_.filePath("unit"), QStringList{"--poll"} + args, settings);
    QVERIFY(program_->errorsHave("tamor: MQTT: " + reason));
    QVERIFY(program_->errorsHave("The program goes on without the broker."));
    QTRY_VERIFY_WITH_TIMEOUT(readsAnswered(unit_->log()).size() > 40, WaitMs);
    QCOMPARE(program_->process().state(), QProcess::Running);
    QVERIFY(!program_->errors().contains("Op3-open-pass-8x"));
}

// The example dashboard (Debian's python3-paho-mqtt) sees the station.
void TestMqttProgram::dashboard()
{
    QProcess probe;
    probe.start("/usr/bin/python3", {"-c", "import paho.mqtt.client"});
    if (!probe.waitForFinished(WaitMs) || probe.exitCode() != 0)
        QSKIP("no paho-mqtt for /usr/bin/python3");
    QVERIFY(startBroker());
    startProgram({"--poll"});
    auto client = subscriber();
    QVERIFY(client);
    QVERIFY(client->waitCount(Prefix + "reading", 40));
    QProcess dashboard;
    dashboard.start("/usr/bin/python3", {QStringLiteral(TAMOR_SOURCE "/examples/mqtt_dashboard.py"), "--port",
                                         QString::number(broker_->port()), "--once", "2"});
    QVERIFY(dashboard.waitForFinished(WaitMs));
    const QString out = QString::fromUtf8(dashboard.readAllStandardOutput());
    QCOMPARE(dashboard.exitCode(), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("\\nbench +online +ready +\\d")).match(out).hasMatch(), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestMqttProgram)
#include "tst_mqttprogram.moc"
