// bench-mqtt [seconds per window, default 20] [rounds, default 2]
//
// What publishing to a broker costs the real program: tamor --headless
// --connect --poll against tamor-unit (paced at 19200 Bd), once without a
// broker and once with --mqtt to a mosquitto on loopback, in rounds that
// interleave the two so that slow drifts of the machine hit both alike.
// Each window is a fresh program, measured after it has polled for a while.
// Printed per window: the program's CPU (utime + stime of /proc/PID/stat,
// all its threads, as a share of one core) and the readings a second the
// unit answered; then the extra CPU of publishing, and the time from a
// reading's "t" (the wall-clock time its reply's last byte arrived, to the
// millisecond, so up to 1 ms is the stamp's own) to its arrival at a
// subscriber on the same machine: p50, p99, max. The program hears of a
// reading only once the line has stayed quiet BurstQuietMs after it, so that
// much of it is the framing's, before any listener.
//
// For reference, the library alone: a process of this benchmark that wakes
// 40 times a second, without and with Connection::publishReading to the
// same broker: what the connection and libmosquitto cost on this machine
// without the program around them. BENCH_KEEP=1 keeps the work folder (the
// program's settings and standard error).

#include "tests/support/Broker.h"
#include "tests/support/SimulatedUnit.h"

#include "control/protocol/ReplyFraming.h"
#include "mqtt/Connection.h"
#include "mqtt/Payload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int WaitMs = 30000;
constexpr auto Settle = 3s;
const std::string Readings = "tamor/bench/reading";

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

// utime + stime of the whole process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The reads the unit answered so far, from its verbose log.
qsizetype readsAnswered(SimulatedUnit &unit)
{
    static const QRegularExpression read(QStringLiteral("<- \"AB0[3-8]0000\""));
    qsizetype count = 0;
    for (auto it = read.globalMatch(QString::fromLatin1(unit.log())); it.hasNext(); it.next())
        ++count;
    return count;
}

// Keeps the unit's standard error drained (a full pipe would stall it) for
// a while, or until the condition holds.
template <class Condition>
bool pump(SimulatedUnit &unit, Clock::duration length, Condition done)
{
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
        unit.process().waitForReadyRead(50);
        unit.log();
        if (done())
            return true;
    }
    return done();
}

struct Window
{
    double cpuPercent = 0;
    double readingsPerSecond = 0;
    std::vector<double> latenciesMs;
    std::size_t published = 0;
};

class Program
{
public:
    Program(const QString &folder, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        proc_.setProcessEnvironment(env);
        proc_.setStandardOutputFile(folder + "/tamor.out", QIODevice::Append);
        proc_.setStandardErrorFile(folder + "/tamor.err", QIODevice::Append);
        proc_.start(folder + "/tamor", QStringList{"--headless", "--connect", "--poll"} + args);
        proc_.waitForStarted(WaitMs);
    }
    ~Program()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(WaitMs))
            proc_.kill();
        proc_.waitForFinished(WaitMs);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    qint64 pid() const { return proc_.processId(); }
    bool running() const { return proc_.state() == QProcess::Running; }

private:
    QProcess proc_;
};

std::optional<Window> measure(const QString &folder, SimulatedUnit &unit, testbroker::Client &subscriber,
                              const QStringList &args, std::chrono::seconds length)
{
    Program program(folder, args);
    const qsizetype before = readsAnswered(unit);
    if (!pump(unit, std::chrono::milliseconds(WaitMs), [&] { return readsAnswered(unit) > before + 40; })) {
        std::fprintf(stderr, "bench-mqtt: the program never polled\n");
        return std::nullopt;
    }
    pump(unit, Settle, [] { return false; });

    Window window;
    subscriber.clear();
    const qsizetype readsFrom = readsAnswered(unit);
    const double cpuFrom = cpuSeconds(program.pid());
    const Clock::time_point from = Clock::now();
    pump(unit, length, [] { return false; });
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    window.cpuPercent = 100 * (cpuSeconds(program.pid()) - cpuFrom) / wall;
    window.readingsPerSecond = double(readsAnswered(unit) - readsFrom) / wall;
    if (!program.running()) {
        std::fprintf(stderr, "bench-mqtt: the program ended during the window\n");
        return std::nullopt;
    }
    const auto messages = subscriber.on(Readings);
    window.published = messages.size();
    for (const auto &message : messages) {
        std::string reason;
        const auto object = mqtt::parseJsonObject(message.payload, reason);
        const auto t = object && !object->empty() ? mqtt::parseIsoTime(object->front().second.text) : std::nullopt;
        if (t)
            window.latenciesMs.push_back(std::chrono::duration<double, std::milli>(message.received - *t).count());
    }
    return window;
}

// The reference process: 40 wake-ups a second, each publishing a reading
// when publish; "ready" on standard output once it runs, then until killed.
int reference(int port, bool publish)
{
    mqtt::Settings settings;
    settings.broker = {false, "127.0.0.1", port};
    settings.station = "reference";
    settings.version = "bench";
    mqtt::Events events;
    mqtt::Connection connection(
        settings, [](const std::function<void()> &) {}, events);
    if (publish) {
        connection.start();
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(WaitMs);
        while (connection.status().state != mqtt::State::Connected && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
    }
    std::puts("ready");
    std::fflush(stdout);
    Clock::time_point next = Clock::now();
    for (double value = 0;; value += 0.01) {
        next += 25ms;
        std::this_thread::sleep_until(next);
        if (publish)
            connection.publishReading(std::chrono::system_clock::now(), "PDL", 700 + value, 2);
    }
}

// The reference's CPU over a window, as a share of one core.
std::optional<double> measureReference(int port, bool publish, std::chrono::seconds length)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {"--reference", QString::number(port), publish ? "1" : "0"});
    if (!process.waitForStarted(WaitMs) || !process.waitForReadyRead(WaitMs)
        || !process.readAllStandardOutput().startsWith("ready"))
        return std::nullopt;
    std::this_thread::sleep_for(1s);
    const double cpuFrom = cpuSeconds(process.processId());
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(length);
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    const double cpu = 100 * (cpuSeconds(process.processId()) - cpuFrom) / wall;
    process.kill();
    process.waitForFinished(WaitMs);
    return cpu;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--reference")
        return reference(std::atoi(argv[2]), std::string(argv[3]) == "1");
    const std::chrono::seconds length(argc > 1 ? std::max(1, std::atoi(argv[1])) : 20);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;

    QTemporaryDir folder;
    folder.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_KEEP"));
    testbroker::Broker broker;
    if (!folder.isValid() || !testbroker::Broker::available() || !broker.start()) {
        std::fprintf(stderr, "bench-mqtt: no mosquitto: %s\n", broker.log().constData());
        return 1;
    }
    qputenv("TAMOR_UNIT", TAMOR_UNIT_PATH);
    SimulatedUnit unit({"--link", folder.filePath("unit"), "--verbose"});
    if (!unit.start()) {
        std::fprintf(stderr, "bench-mqtt: tamor-unit did not start\n");
        return 1;
    }
    // A copy in a folder of its own: its settings file lands there.
    QFile::copy(QStringLiteral(TAMOR_PROGRAM_PATH), folder.filePath("tamor"));
    QFile ini(folder.filePath("tamor.INI"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write("[COMPORT]\r\nCom=" + folder.filePath("unit").toLocal8Bit() + "\r\n");
    ini.close();

    testbroker::Client subscriber;
    if (subscriber.connect(broker.port()) != 0 || !subscriber.subscribe(Readings)) {
        std::fprintf(stderr, "bench-mqtt: the subscriber could not subscribe\n");
        return 1;
    }
    const QStringList publishing{"--mqtt", QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()), "--station",
                                 "bench"};

    std::printf("bench-mqtt: %d rounds of %lld s per window; tamor --headless --connect --poll, tamor-unit at "
                "19200 Bd, mosquitto on 127.0.0.1:%d\n",
                rounds, static_cast<long long>(length.count()), broker.port());
    std::vector<double> without, with, extra, latencies;
    std::size_t published = 0;
    double readingsWith = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto plain = measure(folder.path(), unit, subscriber, {}, length);
        const auto station = measure(folder.path(), unit, subscriber, publishing, length);
        if (!plain || !station)
            return 1;
        without.push_back(plain->cpuPercent);
        with.push_back(station->cpuPercent);
        extra.push_back(station->cpuPercent - plain->cpuPercent);
        latencies.insert(latencies.end(), station->latenciesMs.begin(), station->latenciesMs.end());
        published += station->published;
        readingsWith += station->readingsPerSecond / rounds;
        std::printf("round %d: CPU without a broker %.2f %% of one core (%.1f readings/s), publishing %.2f %% "
                    "(%.1f readings/s, %zu reached the subscriber)\n",
                    r + 1, plain->cpuPercent, plain->readingsPerSecond, station->cpuPercent, station->readingsPerSecond,
                    station->published);
    }
    std::printf("CPU polling, no broker: %.2f %% of one core (median of rounds)\n", median(without));
    std::printf("CPU polling and publishing: %.2f %%\n", median(with));
    std::printf("extra CPU of publishing at %.1f readings/s: %.2f %% of one core (%.2f to %.2f)\n", readingsWith,
                median(extra), *std::min_element(extra.begin(), extra.end()),
                *std::max_element(extra.begin(), extra.end()));
    if (!latencies.empty())
        std::printf("reading's t to the subscriber, ms: p50 %.2f, p99 %.2f, max %.2f over %zu readings "
                    "(%d ms of it the reply's quiet time, before any listener)\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99),
                    *std::max_element(latencies.begin(), latencies.end()), latencies.size(), int(BurstQuietMs));
    else
        std::printf("no reading reached the subscriber (%zu)\n", published);

    std::vector<double> idle, busy, libraryExtra;
    for (int r = 0; r < rounds; ++r) {
        const auto quiet = measureReference(broker.port(), false, length);
        const auto publishingAlone = measureReference(broker.port(), true, length);
        if (!quiet || !publishingAlone)
            return 1;
        idle.push_back(*quiet);
        busy.push_back(*publishingAlone);
        libraryExtra.push_back(*publishingAlone - *quiet);
    }
    std::printf("reference, the library alone in a process waking 40 times a second: %.2f %% without, %.2f %% "
                "publishing a reading each time; extra %.2f %% of one core (%.2f to %.2f)\n",
                median(idle), median(busy), median(libraryExtra),
                *std::min_element(libraryExtra.begin(), libraryExtra.end()),
                *std::max_element(libraryExtra.begin(), libraryExtra.end()));
    return 0;
}
