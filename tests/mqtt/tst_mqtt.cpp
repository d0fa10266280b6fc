// The broker connection. Its payloads, the JSON reader, ISO times and the
// command parser from tables; its settings against real files; then a
// Connection against a real mosquitto on loopback (tests/support/Broker.h):
// what a subscriber sees, the last will of a killed station, a broker that
// dies and comes back, the bound on what waits unwritten, commands, accounts
// and ACLs, TLS, and a stop() that a broker out of reach cannot hold up.

#include "tests/support/Broker.h"

#include "base/TextFormat.h"
#include "mqtt/Connection.h"
#include "mqtt/Payload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A name whose lookup takes its time: no resolver here can be made to, so the
// process's own getaddrinfo stands in for that one name and passes every
// other lookup on.
constexpr std::string_view SlowName = "slow-lookup.invalid";
constexpr auto SlowLookup = 2s;
std::atomic<int> slowLookups{0};

} // namespace

extern "C" int getaddrinfo(const char *__restrict name, const char *__restrict service,
                           const struct addrinfo *__restrict hints, struct addrinfo **__restrict found)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (name && name == SlowName) {
        std::this_thread::sleep_for(SlowLookup);
        ++slowLookups;
        return EAI_NONAME;
    }
    return real(name, service, hints, found);
}

namespace {

using mqtt::State;
using testbroker::Broker;
using testbroker::Client;

// 12:30:00.234 local under the test's fixed zone, UTC+01:30.
const mqtt::WallTime WallBase = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + 11h + 234ms;
const std::string WallBaseText = "2026-12-22T12:30:00.234+01:30";
// Generous: a loaded machine running the sanitizer builds is slow.
constexpr int WaitMs = 15000;

class Recorder : public mqtt::Events
{
public:
    std::vector<mqtt::Status> statuses;
    std::vector<mqtt::Command> commands;
    std::vector<std::pair<std::string, std::string>> ignored;

    void statusChanged(const mqtt::Status &status) override { statuses.push_back(status); }
    void command(const mqtt::Command &command) override { commands.push_back(command); }
    void commandIgnored(std::string_view id, std::string_view reason) override
    {
        ignored.emplace_back(std::string(id), std::string(reason));
    }

    State state() const { return statuses.empty() ? State::Stopped : statuses.back().state; }
    QString reason() const { return statuses.empty() ? QString() : QString::fromStdString(statuses.back().reason); }
    bool reached(State state) const
    {
        return std::any_of(statuses.begin(), statuses.end(), [&](const mqtt::Status &s) { return s.state == state; });
    }
};

// The owner's thread is the test's: every Events call comes through its loop.
mqtt::Connection::Post queuedPost()
{
    return [](std::function<void()> call) { QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection); };
}

mqtt::Settings local(int port, const std::string &station = "lab1")
{
    mqtt::Settings settings;
    settings.broker = {false, "127.0.0.1", port};
    settings.station = station;
    settings.version = "3.10";
    return settings;
}

// One station: what its owner heard, and its connection.
struct Station
{
    explicit Station(mqtt::Settings settings)
        : connection(std::move(settings), queuedPost(), events)
    { }
    Recorder events;
    mqtt::Connection connection;
};

std::string isoText(mqtt::WallTime t)
{
    std::string text;
    base::appendLocalTime(text, t, true);
    return text;
}

std::string command(const std::string &id, const std::string &body, const std::string &ts)
{
    return R"({"id":")" + id + R"(",)" + body + R"(,"ts":")" + ts + R"("})";
}

std::string setCommand(const std::string &id, int laser, const std::string &percent, mqtt::WallTime ts)
{
    return command(id, R"("op":"set","laser":)" + std::to_string(laser) + R"(,"percent":)" + percent, isoText(ts));
}

QByteArray summary(const mqtt::JsonObject &object)
{
    QByteArray text;
    for (const auto &[key, value] : object) {
        if (!text.isEmpty())
            text += ';';
        text += QByteArray::fromStdString(key) + '=';
        switch (value.kind) {
        case mqtt::JsonValue::Kind::String: text += "s:" + QByteArray::fromStdString(value.text); break;
        case mqtt::JsonValue::Kind::Number: text += "n:" + QByteArray::fromStdString(value.text); break;
        case mqtt::JsonValue::Kind::Boolean: text += value.boolean ? "true" : "false"; break;
        case mqtt::JsonValue::Kind::Null: text += "null"; break;
        }
    }
    return text;
}

QByteArray verdictText(const mqtt::CommandVerdict &verdict)
{
    if (!verdict.command)
        return "ignored: " + QByteArray::fromStdString(verdict.reason);
    const mqtt::Command &c = *verdict.command;
    if (c.op == mqtt::Command::Op::Set)
        return "set " + QByteArray::number(c.laser) + " " + QByteArray::number(c.tenths);
    return QByteArray("poll ") + (c.on ? "on" : "off");
}

#define NEED_BROKER(broker)                                                                                            \
    do {                                                                                                               \
        if (!Broker::available())                                                                                      \
            QSKIP("mosquitto is not installed");                                                                       \
        QVERIFY2((broker).start(), (broker).log().constData());                                                        \
    } while (false)

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void payloads_data();
    void payloads();
    void jsonReader_data();
    void jsonReader();
    void isoTime_data();
    void isoTime();
    void commands_data();
    void commands();
    void url_data();
    void url();
    void station_data();
    void station();
    void passwordFile_data();
    void passwordFile();

    void status_retainedOnlineWithTheLink();
    void readingsInOrder_setPointsRetained();
    void killedStation_leavesItsWill();
    void stop_leavesOffline();
    void brokerKilled_dropsCountedAndResumes();
    void stalledBroker_boundsWhatWaits();
    void commandsOn_takenOrIgnoredAndAnswered();
    void commandsOff_nothingSubscribed();
    void accounts_aclAndWrongPassword();
    void tls_verifiesTheBroker();
    void stop_boundedWhenUnreachable_data();
    void stop_boundedWhenUnreachable();
    void stop_doesNotWaitForANameLookup();
};

void TestMqtt::initTestCase()
{
    // A zone with a half-hour offset and no daylight saving, as the remote test's.
    qputenv("TZ", "XST-01:30");
    tzset();
}

void TestMqtt::payloads_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    auto row = [](const char *name, const std::string &built, const QByteArray &expected) {
        QTest::newRow(name) << QByteArray::fromStdString(built) << expected;
    };
    row("status online", mqtt::statusJson("online", "3.10", "/dev/ttyUSB0", "ready"),
        R"({"state":"online","version":"3.10","port":"/dev/ttyUSB0","link":"ready"})");
    row("status lost, nothing known", mqtt::statusJson("lost", "3.10", "", ""),
        R"({"state":"lost","version":"3.10","port":"","link":""})");
    row("reading", mqtt::readingJson(WallBase, "PDL", 708.68, 2),
        R"({"t":"2026-12-22T12:30:00.234+01:30","ch":"PDL","value":708.68})");
    row("reading, 3 decimals", mqtt::readingJson(WallBase, "ILD1", 10.4371, 3),
        R"({"t":"2026-12-22T12:30:00.234+01:30","ch":"ILD1","value":10.437})");
    row("reading, no decimals", mqtt::readingJson(WallBase, "PLD1", 48.0, 0),
        R"({"t":"2026-12-22T12:30:00.234+01:30","ch":"PLD1","value":48})");
    row("reading, negative", mqtt::readingJson(WallBase, "PDH", -0.5, 1),
        R"({"t":"2026-12-22T12:30:00.234+01:30","ch":"PDH","value":-0.5})");
    row("reading, no number", mqtt::readingJson(WallBase, "PDH", std::nan(""), 2),
        R"({"t":"2026-12-22T12:30:00.234+01:30","ch":"PDH","value":null})");
    row("set-point", mqtt::setPointJson(WallBase, 405), R"({"t":"2026-12-22T12:30:00.234+01:30","percent":40.5})");
    row("set-point 0", mqtt::setPointJson(WallBase, 0), R"({"t":"2026-12-22T12:30:00.234+01:30","percent":0.0})");
    row("set-point 100", mqtt::setPointJson(WallBase, 1000),
        R"({"t":"2026-12-22T12:30:00.234+01:30","percent":100.0})");
    row("reply ok", mqtt::replyJson("a1", true, "unused"), R"({"id":"a1","ok":true})");
    row("reply refused", mqtt::replyJson("a1", false, "laser 1 taken over"),
        R"({"id":"a1","ok":false,"error":"laser 1 taken over"})");
    row("escapes", mqtt::replyJson("q\"b\\s/\n\r\t\b\f\x01\x1f\x7f", true, ""),
        "{\"id\":\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\",\"ok\":true}");
    row("UTF-8 kept, bad bytes replaced", mqtt::replyJson("\xc3\xa9\xf0\x9f\x98\x80|\xff|\xc3|\xed\xa0\x80", true, ""),
        "{\"id\":\"\xc3\xa9\xf0\x9f\x98\x80|\xef\xbf\xbd|\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"ok\":true}");
}

void TestMqtt::payloads()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
    // What we write, we read back.
    std::string reason;
    QVERIFY2(mqtt::parseJsonObject(built.toStdString(), reason), reason.c_str());
}

void TestMqtt::jsonReader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected"); // the members, or a part of the reason

    auto good = [](const char *name, const QByteArray &text, const QByteArray &members) {
        QTest::newRow(name) << text << true << members;
    };
    auto bad = [](const char *name, const QByteArray &text, const QByteArray &reason) {
        QTest::newRow(name) << text << false << reason;
    };
    good("empty object", "{}", "");
    good("every kind, blanks around",
         " {\n\t\"a\" : \"x\" , \"b\":-1.5e-3, \"c\":true,\"d\":false,\"e\":null,\"f\":0}\r\n",
         "a=s:x;b=n:-1.5e-3;c=true;d=false;e=null;f=n:0");
    good("escapes", R"({"s":"\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00"})",
         "s=s:\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    good("raw UTF-8", "{\"\xc3\xa9\":\"\xf0\x9f\x98\x80\"}", "\xc3\xa9=s:\xf0\x9f\x98\x80");
    good("numbers", R"({"a":-0,"b":12.50,"c":1E+2,"d":0.001e-0})", "a=n:-0;b=n:12.50;c=n:1E+2;d=n:0.001e-0");
    good("4096 bytes", "{\"a\":\"" + QByteArray(4096 - 8, 'x') + "\"}", "a=s:" + QByteArray(4096 - 8, 'x'));

    bad("nothing", "", "not a JSON object");
    bad("an array", "[1]", "not a JSON object");
    bad("a number", "42", "not a JSON object");
    bad("nested object", R"({"a":{}})", "a nested object or array at byte 5");
    bad("nested array", R"({"a":[1]})", "a nested object or array");
    bad("a key twice", R"({"a":1,"a":2})", "a key given twice");
    bad("text after it", R"({"a":1} x)", "text after the object");
    bad("two objects", R"({}{})", "text after the object");
    bad("a comma before the end", R"({"a":1,})", "a key that is not a string");
    bad("a bare key", R"({a:1})", "a key that is not a string");
    bad("no colon", R"({"a" 1})", "no ':' after a key");
    bad("no comma", R"({"a":1 "b":2})", "no ',' or '}' after a value");
    bad("not closed", R"({"a":1)", "no ',' or '}' after a value");
    bad("a string left open", R"({"a":"x)", "a string left open");
    bad("a high surrogate alone", R"({"a":"\ud800"})", "a high surrogate without its low one");
    bad("a high surrogate, then no low one", R"({"a":"\ud800\u0041"})", "a high surrogate without its low one");
    bad("a low surrogate alone", R"({"a":"\udc00"})", "a lone low surrogate");
    bad("an unknown escape", R"({"a":"\x41"})", "an unknown escape");
    bad("a bad \\u", R"({"a":"\u12g4"})", "not hexadecimal");
    bad("a \\u cut off", R"({"a":"\u12)", "cut off");
    bad("a raw TAB", "{\"a\":\"\t\"}", "a control character in a string");
    bad("a raw NUL", QByteArray("{\"a\":\"\0\"}", 9), "a control character in a string");
    bad("a byte that is no UTF-8", "{\"a\":\"\xff\"}", "not valid UTF-8");
    bad("overlong UTF-8", "{\"a\":\"\xc0\xaf\"}", "not valid UTF-8");
    bad("an encoded surrogate", "{\"a\":\"\xed\xa0\x80\"}", "not valid UTF-8");
    bad("UTF-8 cut off", "{\"a\":\"\xe2\x82\"}", "not valid UTF-8");
    bad("beyond U+10FFFF", "{\"a\":\"\xf4\x90\x80\x80\"}", "not valid UTF-8");
    bad("a leading zero", R"({"a":01})", "a leading zero");
    bad("a point without digits", R"({"a":1.})", "without digits after its point");
    bad("a point first", R"({"a":.5})", "not a JSON value");
    bad("a minus alone", R"({"a":-})", "a number without digits");
    bad("a plus", R"({"a":+1})", "not a JSON value");
    bad("an empty exponent", R"({"a":1e})", "without digits in its exponent");
    bad("NaN", R"({"a":NaN})", "not a JSON value");
    bad("a broken word", R"({"a":tru})", "not a JSON value");
    bad("single quotes", R"({'a':1})", "a key that is not a string");
    bad("4097 bytes", "{\"a\":\"" + QByteArray(4097 - 8, 'x') + "\"}", "longer than 4096 bytes");
}

void TestMqtt::jsonReader()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    std::string reason;
    const auto object = mqtt::parseJsonObject(std::string_view(text.constData(), std::size_t(text.size())), reason);
    QCOMPARE(bool(object), ok);
    if (ok)
        QCOMPARE(summary(*object), expected);
    else
        QVERIFY2(reason.find(expected.toStdString()) != std::string::npos, reason.c_str());
}

void TestMqtt::isoTime_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("offsetNs"); // from WallBase
    auto good = [](const char *text, std::chrono::nanoseconds offset) {
        QTest::newRow(text) << QByteArray(text) << true << qint64(offset.count());
    };
    auto bad = [](const char *text) { QTest::newRow(text) << QByteArray(text) << false << qint64(0); };
    good("2026-12-22T12:30:00.234+01:30", 0ns);
    good("2026-12-22T11:00:00.234Z", 0ns);
    good("2026-12-22T05:30:00.234-05:30", 0ns);
    good("2026-12-22T11:00:00Z", -234ms);
    good("2026-12-22T11:00:00.2Z", -34ms);
    good("2026-12-22T11:00:00.234567Z", 567us);
    good("2026-12-22T11:00:00.234567891Z", 567891ns);
    good("2026-12-23T00:00:00.234+13:00", 0ns);
    good("2024-02-29T11:00:00.234Z", std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}
                                         - std::chrono::sys_days{std::chrono::year{2026} / 12 / 22});
    bad("");
    bad("2026-12-22T11:00:00");
    bad("2026-12-22t11:00:00Z");
    bad("2026-12-22 11:00:00Z");
    bad("2026-12-22T11:00:00z");
    bad("2026-12-22T11:00:00.Z");
    bad("2026-12-22T11:00:00.2345678901Z");
    bad("2026-12-22T11:00:00Zx");
    bad("2026-12-22T11:00:00+01:00 ");
    bad("2026-12-22T11:00:00+0100");
    bad("2026-12-22T11:00:00+01");
    bad("2026-12-22T11:00:00+24:00");
    bad("2026-12-22T11:00:00+01:60");
    bad("2026-13-01T11:00:00Z");
    bad("2026-00-01T11:00:00Z");
    bad("2025-02-29T11:00:00Z");
    bad("2026-12-32T11:00:00Z");
    bad("2026-12-22T24:00:00Z");
    bad("2026-12-22T11:60:00Z");
    bad("2026-12-22T11:00:60Z");
    bad("26-12-22T11:00:00Z");
    bad("2026-1-22T11:00:00Z");
    bad("+2026-12-22T11:00:00Z");
    bad("4052-12-22T11:00:00Z");
    bad("1899-12-31T23:59:59Z");
}

void TestMqtt::isoTime()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(qint64, offsetNs);
    const auto time = mqtt::parseIsoTime(text.toStdString());
    QCOMPARE(bool(time), ok);
    if (ok)
        QCOMPARE(qint64((*time - WallBase) / 1ns), offsetNs);
}

void TestMqtt::commands_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QByteArray>("id"); // answered with this id; empty: not answered

    auto row = [](const char *name, const std::string &payload, const QByteArray &expected, const QByteArray &id = "c1",
                  bool retained = false) {
        QTest::newRow(name) << QByteArray::fromStdString(payload) << retained << expected << id;
    };
    const std::string now = WallBaseText;
    auto set = [&](const std::string &percent, int laser = 1) {
        return command("c1", R"("op":"set","laser":)" + std::to_string(laser) + R"(,"percent":)" + percent, now);
    };
    const QByteArray outOfRange = "ignored: malformed: percent is not 0 to 100 in steps of 0.1";

    row("set", set("42.5"), "set 1 425");
    row("set laser 2 to 0", set("0", 2), "set 2 0");
    row("set 100", set("100"), "set 1 1000");
    row("set 100.0", set("100.0"), "set 1 1000");
    row("set 1e2", set("1e2"), "set 1 1000");
    row("set 4.25e1", set("4.25e1"), "set 1 425");
    row("set 42.50", set("42.50"), "set 1 425");
    row("set -0", set("-0"), "set 1 0");
    row("laser 2.0 is 2", command("c1", R"("op":"set","laser":2.0,"percent":40)", now), "set 2 400");
    row("poll on", command("c1", R"("op":"poll","on":true)", now), "poll on");
    row("poll off", command("c1", R"("op":"poll","on":false)", now), "poll off");
    row("unknown members left alone", command("c1", R"("op":"poll","on":true,"by":"lab-pc","n":3)", now), "poll on");
    row("ts in UTC", command("c1", R"("op":"poll","on":true)", "2026-12-22T11:00:00.234Z"), "poll on");
    row("ts 1.9 s old", command("c1", R"("op":"poll","on":true)", isoText(WallBase - 1900ms)), "poll on");
    row("ts 1.9 s ahead", command("c1", R"("op":"poll","on":true)", isoText(WallBase + 1900ms)), "poll on");
    row("an id of 64 characters", command(std::string(64, 'x'), R"("op":"poll","on":true)", now), "poll on",
        QByteArray(64, 'x'));
    {
        std::string wide;
        for (int i = 0; i < 64; ++i)
            wide += "\xc3\xa9";
        row("64 characters of two bytes", command(wide, R"("op":"poll","on":true)", now), "poll on",
            QByteArray::fromStdString(wide));
    }

    row("retained", set("42.5"), "ignored: retained: a command is taken only as it is sent", "c1", true);
    row("retained and malformed", command("c1", R"("op":"jump")", now),
        "ignored: retained: a command is taken only as it is sent", "c1", true);
    row("stale", command("c1", R"("op":"poll","on":true)", isoText(WallBase - 2500ms)),
        "ignored: stale: ts is 2.5 s old");
    row("an hour old", command("c1", R"("op":"poll","on":true)", isoText(WallBase - 1h)),
        "ignored: stale: ts is 3600.0 s old");
    row("ahead", command("c1", R"("op":"poll","on":true)", isoText(WallBase + 3s)),
        "ignored: stale: ts is 3.0 s ahead of this clock");

    row("percent 42.55", set("42.55"), outOfRange);
    row("percent 100.1", set("100.1"), outOfRange);
    row("percent -0.1", set("-0.1"), outOfRange);
    row("percent 1e3", set("1e3"), outOfRange);
    row("percent 0.05", set("0.05"), outOfRange);
    row("percent \"42\"", set("\"42\""), "ignored: malformed: percent is not a number");
    row("percent true", set("true"), "ignored: malformed: percent is not a number");
    row("no percent", command("c1", R"("op":"set","laser":1)", now), "ignored: malformed: no percent");
    row("laser 3", set("40", 3), "ignored: malformed: laser is not 1 or 2");
    row("laser 0", set("40", 0), "ignored: malformed: laser is not 1 or 2");
    row("laser 1.5", command("c1", R"("op":"set","laser":1.5,"percent":40)", now),
        "ignored: malformed: laser is not 1 or 2");
    row("laser \"1\"", command("c1", R"("op":"set","laser":"1","percent":40)", now),
        "ignored: malformed: laser is not 1 or 2");
    row("no laser", command("c1", R"("op":"set","percent":40)", now), "ignored: malformed: no laser");
    row("unknown op", command("c1", R"("op":"jump")", now), "ignored: malformed: op is not \"set\" or \"poll\"");
    row("op not a string", command("c1", R"("op":1)", now), "ignored: malformed: op is not \"set\" or \"poll\"");
    row("no op", command("c1", R"("on":true)", now), "ignored: malformed: no op");
    row("on \"true\"", command("c1", R"("op":"poll","on":"true")", now), "ignored: malformed: on is not true or false");
    row("on 1", command("c1", R"("op":"poll","on":1)", now), "ignored: malformed: on is not true or false");
    row("no on", command("c1", R"("op":"poll")", now), "ignored: malformed: no on");
    row("no ts", R"({"id":"c1","op":"poll","on":true})", "ignored: malformed: no ts");
    row("ts not a time", command("c1", R"("op":"poll","on":true)", "yesterday"),
        "ignored: malformed: ts is not an ISO 8601 time (2026-12-22T12:34:56.789+01:00)");
    row("ts without zone", command("c1", R"("op":"poll","on":true)", "2026-12-22T12:30:00.234"),
        "ignored: malformed: ts is not an ISO 8601 time (2026-12-22T12:34:56.789+01:00)");
    row("ts a number", R"({"id":"c1","op":"poll","on":true,"ts":1766401800})",
        "ignored: malformed: ts is not an ISO 8601 time (2026-12-22T12:34:56.789+01:00)");

    row("no id", R"({"op":"poll","on":true,"ts":")" + now + R"("})", "ignored: malformed: no id", "");
    row("id a number", R"({"id":7,"op":"poll","on":true,"ts":")" + now + R"("})",
        "ignored: malformed: id is not a string", "");
    row("id empty", command("", R"("op":"poll","on":true)", now), "ignored: malformed: id is empty", "");
    row("id of 65 characters", command(std::string(65, 'x'), R"("op":"poll","on":true)", now),
        "ignored: malformed: id is longer than 64 characters", "");
    row("not JSON", "LAS1 40", "ignored: malformed: not a JSON object", "");
    row("bad UTF-8", command("c1", "\"op\":\"poll\",\"on\":true,\"x\":\"\xff\"", now),
        "ignored: malformed: not valid UTF-8", "");
    row("4097 bytes", command("c1", R"("op":"poll","on":true,"pad":")" + std::string(4097, ' ') + "\"", now),
        "ignored: malformed: longer than 4096 bytes", "");
}

void TestMqtt::commands()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, id);
    const mqtt::CommandVerdict verdict = mqtt::parseCommand(payload.toStdString(), retained, WallBase);
    QCOMPARE(verdictText(verdict), expected);
    QCOMPARE(QByteArray::fromStdString(verdict.id), id);
    if (verdict.command)
        QCOMPARE(QByteArray::fromStdString(verdict.command->id), id);
}

void TestMqtt::url_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");
    auto good = [](const char *text, bool tls, const char *host, int port) {
        QTest::newRow(text) << QString(text) << true << tls << QString(host) << port << QString();
    };
    auto bad = [](const char *text, const char *reason) {
        QTest::newRow(text) << QString(text) << false << false << QString() << 0 << QString(reason);
    };
    good("mqtt://localhost", false, "localhost", 1883);
    good("mqtts://broker.lab.example:8884", true, "broker.lab.example", 8884);
    good("MQTT://10.0.0.5:1884/", false, "10.0.0.5", 1884);
    good("mqtts://[::1]", true, "::1", 8883);
    good("mqtt://[fe80::1]:1884", false, "fe80::1", 1884);
    bad("tcp://localhost", "not an mqtt:// or mqtts:// URL");
    bad("localhost:1883", "not an mqtt:// or mqtts:// URL");
    bad("mqtt://", "no host");
    bad("mqtt://:1883", "no host");
    bad("mqtt://localhost:0", "not a port from 1 to 65535");
    bad("mqtt://localhost:65536", "not a port from 1 to 65535");
    bad("mqtt://localhost:", "not a port from 1 to 65535");
    bad("mqtt://localhost:18x3", "not a port from 1 to 65535");
    bad("mqtt://localhost:+1883", "not a port from 1 to 65535");
    bad("mqtt://localhost:1883:1", "not a port from 1 to 65535");
    bad("mqtt://tamor:hunter2@localhost", "a user or password in the URL (the password belongs in its file)");
    bad("mqtt://localhost/tamor", "not a host name or address");
    bad("mqtt://local host", "not a host name or address");
    bad("mqtt://[::1", "an IPv6 address without its ']'");
    bad("mqtt://[::1]x", "text after the host");
    bad("mqtt://[nohost]", "not an IPv6 address between '[' and ']'");
}

void TestMqtt::url()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    std::string why;
    const auto url = mqtt::parseUrl(text.toStdString(), why);
    QCOMPARE(bool(url), ok);
    if (ok) {
        QFETCH(bool, tls);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(url->tls, tls);
        QCOMPARE(QString::fromStdString(url->host), host);
        QCOMPARE(url->port, port);
    } else {
        QFETCH(QString, reason);
        QCOMPARE(QString::fromStdString(why), reason);
        QVERIFY(why.find("hunter2") == std::string::npos);
    }
}

void TestMqtt::station_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("lab1") << QByteArray("lab1") << true;
    QTest::newRow("blanks and dots") << QByteArray("Lab 2.left") << true;
    QTest::newRow("UTF-8") << QByteArray("Laborat\xc3\xb3rio-\xe2\x82\xac") << true;
    QTest::newRow("256 bytes") << QByteArray(256, 's') << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("257 bytes") << QByteArray(257, 's') << false;
    QTest::newRow("a level") << QByteArray("lab/1") << false;
    QTest::newRow("a wildcard +") << QByteArray("lab+") << false;
    QTest::newRow("a wildcard #") << QByteArray("lab#") << false;
    QTest::newRow("NUL") << QByteArray("lab\0"
                                       "1",
                                       5)
                         << false;
    QTest::newRow("a control character") << QByteArray("lab\t1") << false;
    QTest::newRow("DEL") << QByteArray("lab\x7f") << false;
    QTest::newRow("a C1 control character") << QByteArray("lab\xc2\x85") << false;
    QTest::newRow("not UTF-8") << QByteArray("lab\xff") << false;
    QTest::newRow("an encoded surrogate") << QByteArray("lab\xed\xa0\x80") << false;
}

void TestMqtt::station()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, valid);
    QCOMPARE(mqtt::validStation(std::string_view(name.constData(), std::size_t(name.size()))), valid);
}

void TestMqtt::passwordFile_data()
{
    QTest::addColumn<QString>("kind"); // file, fifo, folder, none, foreign (another user's)
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("password"); // empty: refused
    QTest::addColumn<QString>("reason");
    const QString others = "others may read it (it must be yours, mode 0600); not used";
    QTest::newRow("first line") << "file" << QByteArray("s3cret-pw\nsecond line\n") << 0600 << QByteArray("s3cret-pw")
                                << QString();
    QTest::newRow("CR LF") << "file" << QByteArray("s3cret-pw\r\n") << 0600 << QByteArray("s3cret-pw") << QString();
    QTest::newRow("no line end") << "file" << QByteArray("s3cret-pw") << 0400 << QByteArray("s3cret-pw") << QString();
    QTest::newRow("1024 bytes") << "file" << QByteArray(1024, 'p') + "\n" << 0600 << QByteArray(1024, 'p') << QString();
    QTest::newRow("1025 bytes") << "file" << QByteArray(1025, 'p') << 0600 << QByteArray()
                                << "its first line is longer than 1024 bytes; not used";
    QTest::newRow("group may read") << "file" << QByteArray("s3cret-pw\n") << 0640 << QByteArray() << others;
    QTest::newRow("others may read") << "file" << QByteArray("s3cret-pw\n") << 0604 << QByteArray() << others;
    QTest::newRow("another user's") << "foreign" << QByteArray("s3cret-pw\n") << 0600 << QByteArray() << others;
    QTest::newRow("empty") << "file" << QByteArray() << 0600 << QByteArray() << "its first line is empty; not used";
    QTest::newRow("empty first line") << "file" << QByteArray("\ns3cret-pw\n") << 0600 << QByteArray()
                                      << "its first line is empty; not used";
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << 0600 << QByteArray() << "not a regular file: a FIFO";
    QTest::newRow("a folder") << "folder" << QByteArray() << 0700 << QByteArray() << "Is a directory";
    QTest::newRow("missing") << "none" << QByteArray() << 0600 << QByteArray() << "No such file or directory";
}

void TestMqtt::passwordFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    const std::string path = folder.filePath("mqtt-password").toStdString();
    if (kind == "file" || kind == "foreign") {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(::chmod(path.c_str(), mode_t(mode)), 0);
        if (kind == "foreign") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file away");
            QCOMPARE(::chown(path.c_str(), 65534, 65534), 0);
        }
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.c_str(), mode_t(mode)), 0);
    } else if (kind == "folder") {
        QCOMPARE(::mkdir(path.c_str(), mode_t(mode)), 0);
    }
    std::string why;
    const auto read = mqtt::readPasswordFile(path, why);
    QCOMPARE(QByteArray::fromStdString(read.value_or("")), password);
    if (password.isEmpty()) {
        QCOMPARE(QString::fromStdString(why), QString::fromStdString(path) + ": " + reason);
        QVERIFY(why.find("s3cret") == std::string::npos);
    }
}

void TestMqtt::status_retainedOnlineWithTheLink()
{
    Broker broker;
    NEED_BROKER(broker);
    Station station(local(broker.port()));
    station.connection.publishStatus(mqtt::LinkWord::Connected, "/dev/ttyUSB0");
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);
    QCOMPARE(station.events.statuses.front().state, State::Connecting);
    QCOMPARE(station.connection.status().state, State::Connected);

    // One that subscribes later gets it retained.
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/#"));
    QVERIFY(viewer.waitCount("tamor/lab1/status", 1));
    const auto status = viewer.on("tamor/lab1/status").front();
    QVERIFY(status.retained);
    QCOMPARE(status.payload, R"({"state":"online","version":"3.10","port":"/dev/ttyUSB0","link":"connected"})");

    // A change of the link goes out at once.
    station.connection.publishStatus(mqtt::LinkWord::Ready, "/dev/ttyUSB0");
    QVERIFY(viewer.waitCount("tamor/lab1/status", 2));
    QCOMPARE(viewer.on("tamor/lab1/status").back().payload,
             R"({"state":"online","version":"3.10","port":"/dev/ttyUSB0","link":"ready"})");
    QCOMPARE(station.connection.status().dropped, 0u);
}

void TestMqtt::readingsInOrder_setPointsRetained()
{
    Broker broker;
    NEED_BROKER(broker);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/reading"));
    Station station(local(broker.port()));
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);

    constexpr int Count = 500;
    for (int i = 0; i < Count; ++i)
        station.connection.publishReading(WallBase + std::chrono::milliseconds(25 * i), "PDL", 700 + i / 100.0, 2);
    station.connection.publishSetPoint(1, WallBase, 405);
    station.connection.publishSetPoint(2, WallBase + 1s, 1000);
    QVERIFY(viewer.waitCount("tamor/lab1/reading", Count));
    const auto readings = viewer.on("tamor/lab1/reading");
    QCOMPARE(int(readings.size()), Count);
    for (int i = 0; i < Count; ++i) {
        std::string expected =
            R"({"t":")" + isoText(WallBase + std::chrono::milliseconds(25 * i)) + R"(","ch":"PDL","value":)";
        base::appendFixed(expected, 700 + i / 100.0, 2);
        QCOMPARE(readings[std::size_t(i)].payload, expected + "}");
        QVERIFY(!readings[std::size_t(i)].retained);
    }

    // The broker keeps the set-points for one that comes later; not the readings.
    Client late;
    QCOMPARE(late.connect(broker.port()), 0);
    QVERIFY(late.subscribe("tamor/lab1/#"));
    QVERIFY(late.waitCount("tamor/lab1/setpoint/1", 1));
    QVERIFY(late.waitCount("tamor/lab1/setpoint/2", 1));
    QCOMPARE(late.on("tamor/lab1/setpoint/1").at(0).payload, R"({"t":")" + WallBaseText + R"(","percent":40.5})");
    QVERIFY(late.on("tamor/lab1/setpoint/1").at(0).retained);
    QCOMPARE(late.on("tamor/lab1/setpoint/2").at(0).payload,
             R"({"t":"2026-12-22T12:30:01.234+01:30","percent":100.0})");
    QVERIFY(late.on("tamor/lab1/reading").empty());
    QCOMPARE(station.connection.status().dropped, 0u);
}

void TestMqtt::killedStation_leavesItsWill()
{
    Broker broker;
    NEED_BROKER(broker);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/will1/status"));

    QProcess child;
    child.start(MQTT_STATION, {QString::number(broker.port()), "will1"});
    QVERIFY(child.waitForStarted(WaitMs));
    QVERIFY(viewer.waitFor("tamor/will1/status", R"("state":"online")", WaitMs));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(WaitMs));
    QVERIFY(viewer.waitFor("tamor/will1/status", R"("state":"lost")", WaitMs));

    Client late;
    QCOMPARE(late.connect(broker.port()), 0);
    QVERIFY(late.subscribe("tamor/will1/status"));
    QVERIFY(late.waitCount("tamor/will1/status", 1));
    QCOMPARE(late.on("tamor/will1/status").at(0).payload,
             R"({"state":"lost","version":"3.10","port":"/dev/ttyUSB0","link":"ready"})");
    QVERIFY(late.on("tamor/will1/status").at(0).retained);
}

void TestMqtt::stop_leavesOffline()
{
    Broker broker;
    NEED_BROKER(broker);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/#"));
    Station station(local(broker.port()));
    station.connection.publishStatus(mqtt::LinkWord::Ready, "/dev/ttyUSB0");
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);
    for (int i = 0; i < 100; ++i)
        station.connection.publishReading(WallBase, "PDH", i, 2);

    QElapsedTimer stopping;
    stopping.start();
    station.connection.stop();
    QVERIFY2(stopping.elapsed() < 1500, QByteArray::number(stopping.elapsed()));
    QCOMPARE(station.connection.status().state, State::Stopped);
    // What was queued before the stop went out first, then "offline", then a
    // clean disconnect: no will.
    QVERIFY(viewer.waitFor("tamor/lab1/status", R"("state":"offline")"));
    QCOMPARE(int(viewer.on("tamor/lab1/reading").size()), 100);
    Client late;
    QCOMPARE(late.connect(broker.port()), 0);
    QVERIFY(late.subscribe("tamor/lab1/status"));
    QVERIFY(late.waitCount("tamor/lab1/status", 1));
    QCOMPARE(late.on("tamor/lab1/status").at(0).payload,
             R"({"state":"offline","version":"3.10","port":"/dev/ttyUSB0","link":"ready"})");

    // Nothing is published after the stop, and the owner hears nothing more.
    const std::size_t heard = station.events.statuses.size();
    station.connection.publishReading(WallBase, "PDH", 1, 2);
    QCoreApplication::processEvents();
    QCOMPARE(station.events.statuses.size(), heard);
    QCOMPARE(station.connection.status().dropped, 1u);
    for (const auto &status : viewer.on("tamor/lab1/status"))
        QVERIFY(status.payload.find("lost") == std::string::npos);
}

void TestMqtt::brokerKilled_dropsCountedAndResumes()
{
    Broker broker;
    NEED_BROKER(broker);
    Station station(local(broker.port()));
    station.connection.publishStatus(mqtt::LinkWord::Ready, "/dev/ttyUSB0");
    station.connection.publishSetPoint(1, WallBase, 405);
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);
    station.connection.publishScan(R"({"state":"running","point":3})");

    broker.kill();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Waiting, WaitMs);
    QCOMPARE(station.events.reason(), QString("connection lost"));
    QVERIFY(station.events.statuses.back().retryIn >= 1s);
    const std::uint64_t before = station.connection.status().dropped;
    for (int i = 0; i < 10; ++i)
        station.connection.publishReading(WallBase, "PDL", i, 2);
    QCOMPARE(station.connection.status().dropped, before + 10);
    // Retained values are not lost: they go out again at the next connect.
    station.connection.publishSetPoint(2, WallBase, 250);
    QCOMPARE(station.connection.status().dropped, before + 10);

    // The same port again: it comes back by itself, the broker forgot
    // everything, and the station tells it again.
    QVERIFY(broker.start());
    const std::size_t connects = std::count_if(station.events.statuses.begin(), station.events.statuses.end(),
                                               [](const mqtt::Status &s) { return s.state == State::Connected; });
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(station.events.statuses.begin(), station.events.statuses.end(),
                                           [](const mqtt::Status &s) { return s.state == State::Connected; })
                                 > std::ptrdiff_t(connects),
                             40000);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/#"));
    QVERIFY(viewer.waitCount("tamor/lab1/status", 1));
    QVERIFY(viewer.waitCount("tamor/lab1/setpoint/1", 1));
    QVERIFY(viewer.waitCount("tamor/lab1/setpoint/2", 1));
    QCOMPARE(viewer.on("tamor/lab1/status").at(0).payload,
             R"({"state":"online","version":"3.10","port":"/dev/ttyUSB0","link":"ready"})");
    QCOMPARE(viewer.on("tamor/lab1/setpoint/1").at(0).payload, R"({"t":")" + WallBaseText + R"(","percent":40.5})");
    QCOMPARE(viewer.on("tamor/lab1/setpoint/2").at(0).payload, R"({"t":")" + WallBaseText + R"(","percent":25.0})");
    QVERIFY(viewer.waitCount("tamor/lab1/scan", 1));
    QCOMPARE(viewer.on("tamor/lab1/scan").at(0).payload, R"({"state":"running","point":3})");
    station.connection.publishReading(WallBase, "PDL", 1.5, 2);
    QVERIFY(viewer.waitFor("tamor/lab1/reading", R"("value":1.50)"));
}

void TestMqtt::stalledBroker_boundsWhatWaits()
{
    Broker broker;
    NEED_BROKER(broker);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/reading"));
    Station station(local(broker.port()));
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);

    // A broker that reads nothing: the socket's buffers fill, then at most
    // MaxUnsent wait in the library and the rest is dropped, the owner never
    // waiting for any of it.
    broker.pause();
    constexpr int Count = 200000;
    QElapsedTimer offering;
    offering.start();
    for (int i = 0; i < Count; ++i)
        station.connection.publishReading(WallBase, "PDL", i, 0);
    const qint64 offered = offering.elapsed();
    const std::uint64_t dropped = station.connection.status().dropped;
    QVERIFY2(dropped > 0, QByteArray::number(qulonglong(dropped)));
    QVERIFY(dropped < Count);
    QVERIFY2(offered < 20000, QByteArray::number(offered));

    // Everything that was not dropped arrives, in order, once it reads again.
    broker.resume();
    QVERIFY(viewer.waitCount("tamor/lab1/reading", std::size_t(Count - dropped), 60000));
    station.connection.publishReading(WallBase, "PDL", -1, 0);
    QVERIFY(viewer.waitFor("tamor/lab1/reading", R"("value":-1})"));
    const auto readings = viewer.on("tamor/lab1/reading");
    QCOMPARE(readings.size(), std::size_t(Count - dropped + 1));
    QCOMPARE(station.connection.status().dropped, dropped);
    std::string reason;
    double previous = -1;
    for (std::size_t i = 0; i + 1 < readings.size(); ++i) {
        const auto object = mqtt::parseJsonObject(readings[i].payload, reason);
        QVERIFY(object);
        const double value = std::stod(object->back().second.text);
        QVERIFY(value > previous);
        previous = value;
    }
    QCOMPARE(station.events.state(), State::Connected);
}

void TestMqtt::commandsOn_takenOrIgnoredAndAnswered()
{
    Broker broker;
    NEED_BROKER(broker);
    Client lab;
    QCOMPARE(lab.connect(broker.port()), 0);
    QVERIFY(lab.subscribe("tamor/lab1/reply"));
    // Left retained before the station comes: never taken.
    QCOMPARE(lab.publish("tamor/lab1/cmd", setCommand("r1", 1, "40", std::chrono::system_clock::now()), true),
             MQTT_RC_NO_MATCHING_SUBSCRIBERS);

    mqtt::Settings settings = local(broker.port());
    settings.commands = true;
    Station station(settings);
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.ignored.size(), std::size_t(1), WaitMs);
    QCOMPARE(station.events.ignored[0].first, "r1");
    QCOMPARE(station.events.ignored[0].second, "retained: a command is taken only as it is sent");
    QVERIFY(lab.waitCount("tamor/lab1/reply", 1));
    QCOMPARE(lab.on("tamor/lab1/reply")[0].payload,
             R"({"id":"r1","ok":false,"error":"retained: a command is taken only as it is sent"})");

    QCOMPARE(lab.publish("tamor/lab1/cmd", setCommand("s1", 2, "42.5", std::chrono::system_clock::now())), 0);
    QTRY_COMPARE_WITH_TIMEOUT(station.events.commands.size(), std::size_t(1), WaitMs);
    const mqtt::Command set = station.events.commands[0];
    QCOMPARE(set.id, "s1");
    QVERIFY(set.op == mqtt::Command::Op::Set);
    QCOMPARE(set.laser, 2);
    QCOMPARE(set.tenths, 425);
    station.connection.reply("s1", true);
    QVERIFY(lab.waitCount("tamor/lab1/reply", 2));
    QCOMPARE(lab.on("tamor/lab1/reply")[1].payload, R"({"id":"s1","ok":true})");

    QCOMPARE(lab.publish("tamor/lab1/cmd",
                         command("p1", R"("op":"poll","on":true)", isoText(std::chrono::system_clock::now()))),
             0);
    QTRY_COMPARE_WITH_TIMEOUT(station.events.commands.size(), std::size_t(2), WaitMs);
    QVERIFY(station.events.commands[1].op == mqtt::Command::Op::Poll);
    QVERIFY(station.events.commands[1].on);
    station.connection.reply("p1", false, "the unit is not ready");
    QVERIFY(lab.waitCount("tamor/lab1/reply", 3));
    QCOMPARE(lab.on("tamor/lab1/reply")[2].payload, R"({"id":"p1","ok":false,"error":"the unit is not ready"})");

    // Old ones and malformed ones are answered by the station itself.
    QCOMPARE(lab.publish("tamor/lab1/cmd", setCommand("o1", 1, "40", std::chrono::system_clock::now() - 10s)), 0);
    QCOMPARE(lab.publish("tamor/lab1/cmd", setCommand("m1", 1, "42.55", std::chrono::system_clock::now())), 0);
    QCOMPARE(lab.publish("tamor/lab1/cmd", "not json at all"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(station.events.ignored.size(), std::size_t(4), WaitMs);
    QCOMPARE(station.events.ignored[1].first, "o1");
    QVERIFY2(station.events.ignored[1].second.starts_with("stale: ts is 10."),
             station.events.ignored[1].second.c_str());
    QCOMPARE(station.events.ignored[2].first, "m1");
    QCOMPARE(station.events.ignored[3].first, "");
    QCOMPARE(station.events.ignored[3].second, "malformed: not a JSON object");
    QVERIFY(lab.waitCount("tamor/lab1/reply", 5));
    const std::string staleReply = "{\"id\":\"o1\",\"ok\":false,\"error\":\"stale: ts is 10.";
    QVERIFY(lab.on("tamor/lab1/reply")[3].payload.starts_with(staleReply));
    QCOMPARE(lab.on("tamor/lab1/reply")[4].payload,
             R"({"id":"m1","ok":false,"error":"malformed: percent is not 0 to 100 in steps of 0.1"})");
    QCOMPARE(station.events.commands.size(), std::size_t(2));
}

void TestMqtt::commandsOff_nothingSubscribed()
{
    Broker broker;
    NEED_BROKER(broker);
    Client lab;
    QCOMPARE(lab.connect(broker.port()), 0);
    QVERIFY(lab.subscribe("tamor/+/reply"));
    Station off(local(broker.port(), "lab1"));
    mqtt::Settings settings = local(broker.port(), "lab2");
    settings.commands = true;
    Station on(settings);
    off.connection.start();
    on.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(off.events.state(), State::Connected, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(on.events.state(), State::Connected, WaitMs);

    // The broker itself says that nobody takes lab1's commands; the same
    // command after it reaches lab2.
    const std::string sent = setCommand("x1", 1, "40", std::chrono::system_clock::now());
    QCOMPARE(lab.publish("tamor/lab1/cmd", sent), MQTT_RC_NO_MATCHING_SUBSCRIBERS);
    QCOMPARE(lab.publish("tamor/lab2/cmd", sent), 0);
    QTRY_COMPARE_WITH_TIMEOUT(on.events.commands.size(), std::size_t(1), WaitMs);
    on.connection.reply("x1", true);
    QVERIFY(lab.waitCount("tamor/lab2/reply", 1));
    QVERIFY(off.events.commands.empty());
    QVERIFY(off.events.ignored.empty());
    QVERIFY(lab.on("tamor/lab1/reply").empty());
    const QByteArray log = broker.log();
    QVERIFY2(log.contains("\ttamor/lab2/cmd (QoS 1)"), log.constData());
    QVERIFY(!log.contains("\ttamor/lab1/cmd (QoS"));
}

void TestMqtt::accounts_aclAndWrongPassword()
{
    Broker::Options options;
    options.anonymous = false;
    options.users = {{"tamor", "s3cret-station"}, {"viewer", "look-only"}};
    options.acl = "user tamor\ntopic readwrite tamor/#\n\nuser viewer\ntopic read tamor/#\n";
    Broker broker(options);
    NEED_BROKER(broker);

    const QString passwordPath = broker.folder() + "/station-password";
    {
        QFile file(passwordPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("s3cret-station\n");
    }
    QCOMPARE(::chmod(passwordPath.toLocal8Bit().constData(), 0600), 0);
    std::string reason;
    const auto password = mqtt::readPasswordFile(passwordPath.toStdString(), reason);
    QVERIFY2(password, reason.c_str());

    mqtt::Settings settings = local(broker.port());
    settings.username = "tamor";
    settings.password = *password;
    settings.commands = true;
    Station station(settings);
    station.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Connected, WaitMs);
    QCOMPARE(station.events.reason(), QString());

    // The viewer reads everything, and may not command.
    Client viewer;
    QCOMPARE(viewer.connect(broker.port(), "viewer", "look-only"), 0);
    QVERIFY(viewer.subscribe("tamor/lab1/#"));
    station.connection.publishReading(WallBase, "PDL", 708.68, 2);
    QVERIFY(viewer.waitFor("tamor/lab1/reading", R"("value":708.68)"));
    QCOMPARE(viewer.publish("tamor/lab1/cmd", setCommand("v1", 1, "40", std::chrono::system_clock::now())),
             MQTT_RC_NOT_AUTHORIZED);
    Client lab;
    QCOMPARE(lab.connect(broker.port(), "tamor", "s3cret-station"), 0);
    QCOMPARE(lab.publish("tamor/lab1/cmd", setCommand("t1", 1, "40", std::chrono::system_clock::now())), 0);
    QTRY_COMPARE_WITH_TIMEOUT(station.events.commands.size(), std::size_t(1), WaitMs);
    QCOMPARE(station.events.commands[0].id, "t1");
    QVERIFY(station.events.ignored.empty());

    // A wrong password, and no account at all: the broker's words, never the password.
    settings.password = "wr0ng-pa55word";
    Station wrong(settings);
    wrong.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(wrong.events.state(), State::Waiting, WaitMs);
    QCOMPARE(wrong.events.reason(), QString("refused by the broker: Not authorized"));
    settings.username.clear();
    settings.password.clear();
    Station anonymous(settings);
    anonymous.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(anonymous.events.state(), State::Waiting, WaitMs);
    QCOMPARE(anonymous.events.reason(), QString("refused by the broker: Not authorized"));
    for (const mqtt::Status &status : wrong.events.statuses)
        QVERIFY(status.reason.find("wr0ng") == std::string::npos);
}

void TestMqtt::tls_verifiesTheBroker()
{
    Broker::Options options;
    options.tls = true;
    Broker broker(options);
    NEED_BROKER(broker);
    Client viewer;
    QCOMPARE(viewer.connect(broker.port()), 0);
    QVERIFY(viewer.subscribe("tamor/+/status"));

    auto secure = [&](const std::string &host, const QString &caFile, const std::string &station) {
        mqtt::Settings settings = local(broker.tlsPort(), station);
        settings.broker.tls = true;
        settings.broker.host = host;
        settings.caFile = caFile.toStdString();
        return settings;
    };
    Station byName(secure("localhost", broker.caFile(), "byname"));
    Station byAddress(secure("127.0.0.1", broker.caFile(), "byaddress"));
    byName.connection.start();
    byAddress.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(byName.events.state(), State::Connected, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(byAddress.events.state(), State::Connected, WaitMs);
    QVERIFY(viewer.waitFor("tamor/byname/status", R"("state":"online")"));

    // No CA file: the system's, which OpenSSL takes from SSL_CERT_FILE when set.
    qputenv("SSL_CERT_FILE", broker.caFile().toLocal8Bit());
    const auto unset = qScopeGuard([] { qunsetenv("SSL_CERT_FILE"); });
    Station bySystem(secure("localhost", {}, "bysystem"));
    bySystem.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(bySystem.events.state(), State::Connected, WaitMs);
    qunsetenv("SSL_CERT_FILE");

    QVERIFY(testbroker::makeCertificates(broker.folder(), "other", true));
    Station stranger(secure("localhost", broker.folder() + "/other-ca.crt", "stranger"));
    stranger.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(stranger.events.state(), State::Waiting, WaitMs);
    QVERIFY2(stranger.events.reason().startsWith("TLS failure"), qPrintable(stranger.events.reason()));

    Station noCa(secure("localhost", broker.folder() + "/missing-ca.crt", "noca"));
    noCa.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(noCa.events.state(), State::Waiting, WaitMs);
    QCOMPARE(noCa.events.reason(), broker.folder() + "/missing-ca.crt: the CA file cannot be read");

    // Plain MQTT to the TLS port does not pass for a connection either.
    Station plain(local(broker.tlsPort(), "plain"));
    plain.connection.start();
    QTRY_COMPARE_WITH_TIMEOUT(plain.events.state(), State::Waiting, WaitMs);
}

void TestMqtt::stop_boundedWhenUnreachable_data()
{
    QTest::addColumn<QString>("peer");
    QTest::newRow("nobody listens") << "closed";
    QTest::newRow("no such host") << "unknown host";
    QTest::newRow("the connect is never answered") << "full backlog";
    QTest::newRow("no CONNACK") << "silent";
}

void TestMqtt::stop_boundedWhenUnreachable()
{
    QFETCH(QString, peer);
    // A listening socket: with a backlog of 0 filled by two connections
    // nobody accepts, the kernel drops the station's SYNs, and its connect
    // waits; accepted and never answered, it waits for the CONNACK.
    std::vector<int> sockets;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : sockets)
            ::close(fd);
    });
    int port = testbroker::freePort();
    if (peer == "full backlog" || peer == "silent") {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockets.push_back(listener);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        QCOMPARE(::listen(listener, peer == "silent" ? 4 : 0), 0);
        QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
        port = ntohs(address.sin_port);
        if (peer == "full backlog") {
            for (int i = 0; i < 2; ++i) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockets.push_back(filler);
                const int rc = ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
                QVERIFY(rc == 0 || errno == EINPROGRESS);
            }
        }
    }
    mqtt::Settings settings = local(port);
    if (peer == "unknown host")
        settings.broker.host = "no-such-host.invalid";
    Station station(settings);
    station.connection.start();
    QTRY_VERIFY_WITH_TIMEOUT(station.events.reached(State::Connecting), WaitMs);
    if (peer == "closed") {
        QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Waiting, WaitMs);
        QCOMPARE(station.events.reason(), QString("Connection refused"));
    } else if (peer == "unknown host") {
        QTRY_COMPARE_WITH_TIMEOUT(station.events.state(), State::Waiting, WaitMs);
        QVERIFY2(station.events.reason().startsWith("host not found: "), qPrintable(station.events.reason()));
    }
    station.connection.publishReading(WallBase, "PDL", 1, 2);
    QCOMPARE(station.connection.status().dropped, 1u);

    QElapsedTimer stopping;
    stopping.start();
    station.connection.stop(500ms);
    QVERIFY2(stopping.elapsed() < 1000, QByteArray::number(stopping.elapsed()));
    QCOMPARE(station.connection.status().state, State::Stopped);
    QVERIFY(!station.events.reached(State::Connected));
}

void TestMqtt::stop_doesNotWaitForANameLookup()
{
    const auto threads = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype before = threads();
    {
        mqtt::Settings settings = local(1883);
        settings.broker.host = std::string(SlowName);
        Station station(settings);
        station.connection.start();
        QTRY_VERIFY_WITH_TIMEOUT(station.events.reached(State::Connecting), WaitMs);
        QElapsedTimer stopping;
        stopping.start();
        station.connection.stop(300ms);
        QVERIFY2(stopping.elapsed() < 800, QByteArray::number(stopping.elapsed()));
        QCOMPARE(station.connection.status().state, State::Stopped);
        QCOMPARE(slowLookups.load(), 0);
    }
    // The connection is gone; its thread ends by itself once the lookup is
    // back, and its owner hears nothing of it.
    QTRY_COMPARE_WITH_TIMEOUT(slowLookups.load(), 1, WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(threads(), before, WaitMs);
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
