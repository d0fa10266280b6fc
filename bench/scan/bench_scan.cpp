// bench-scan [runs, default 1]
//
// A scan of 101 points (laser 1, 0 to 100 % in steps of 1, settle 0,
// samples 1) over the real session and guard, with no window, against
// tamor-unit paced at 19200 Bd; the guard's slew (1000 %/s) makes each step
// one command, and polling is on. The loop is the program's: the link's
// messages, the polling timer every 25 ms, the guard's and the scanner's
// timers.
//
// First, in the same run: a few set-points alone (polling off), from the
// request to the unit's confirmation, and a few polling cycles of the six
// channels alone. The floor is 101 x (one confirmation + one cycle): a point
// cannot be shorter than its set-point's round trip and one reading of each
// channel after it. Printed: the scan's length, each point's time (mean,
// median, 99th percentile), the floor and the ratio to it.

#include "tests/support/SessionScreen.h"
#include "tests/support/SimulatedUnit.h"

#include "scan/Scan.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ScanPoints = 101;
constexpr int RoundTrips = 8;
constexpr int PollCycles = 8;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// When laser 1's set-points were confirmed and the first channel was read.
class Times : public control::Listener
{
public:
    std::vector<Clock::time_point> confirmed;
    std::vector<Clock::time_point> firstChannel;

    void reading(const control::Reading &r) override
    {
        if (r.channel == 0)
            firstChannel.push_back(r.received);
    }
    void setPointConfirmed(int laser, control::SteadyTime at) override
    {
        if (laser == 1)
            confirmed.push_back(at);
    }
};

class Done : public scan::Observer
{
public:
    std::vector<Clock::time_point> points;
    void pointDone(const scan::PointResult &) override { points.push_back(Clock::now()); }
};

class Bench
{
public:
    explicit Bench(const QString &port)
    {
        engine_.setEventCallback(LinkEventHandler);
        setLinkPoster(&harness::Inbox::post);
        screen_.session = &session_;
        session_.addListener(guard_);
        session_.addListener(scanner_);
        session_.addListener(times_);
        scanner_.addObserver(done_);
        port_ = port.toStdString();
    }
    ~Bench()
    {
        engine_.closePort();
        setLinkPoster(nullptr);
        engine_.setEventCallback(nullptr);
        harness::Inbox::clear();
    }
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    bool connect()
    {
        session_.ConectExecute(port_);
        screen_.run(5s, [this] { return session_.DeviceReady; });
        return session_.DeviceReady;
    }

    // From the request to the unit's confirmation, polling off; a step
    // period apart, so that the guard hands each to the link at once.
    std::vector<double> roundTrips()
    {
        std::vector<double> out;
        for (int i = 0; i < RoundTrips; ++i) {
            run(guard_.stepPeriod() + 20ms, [] { return false; });
            const std::size_t before = times_.confirmed.size();
            const auto t0 = Clock::now();
            guard_.request(1, i % 2 == 0 ? 500 : 0, t0);
            run(2s, [&] { return times_.confirmed.size() > before && guard_.settled(); });
            if (times_.confirmed.size() > before)
                out.push_back(ms(times_.confirmed[before] - t0));
        }
        return out;
    }

    // From one reading of the first channel to the next, polling on.
    std::vector<double> pollCycles()
    {
        if (!screen_.lamp)
            session_.switchPolling();
        const std::size_t before = times_.firstChannel.size();
        run(5s, [&] { return times_.firstChannel.size() >= before + PollCycles + 2; });
        std::vector<double> out;
        // The first cycle after the lamp went on may be a partial one.
        for (std::size_t i = before + 2; i < times_.firstChannel.size(); ++i)
            out.push_back(ms(times_.firstChannel[i] - times_.firstChannel[i - 1]));
        return out;
    }

    bool scan(Clock::duration &length, std::vector<double> &points, std::string &error)
    {
        const auto parameters =
            scan::parseWords("laser=1 start=0 stop=100 step=1 settle=0 samples=1 end=hold", scan::Parameters{}, error);
        if (!parameters)
            return false;
        done_.points.clear();
        const auto t0 = Clock::now();
        if (!scanner_.start(*parameters, dir_.path().toStdString(), port_, t0, error))
            return false;
        run(120s, [this] { return scanner_.state() == scan::State::Done || scanner_.state() == scan::State::Aborted; });
        length = Clock::now() - t0;
        if (scanner_.state() != scan::State::Done) {
            error = "the scan did not complete: " + scanner_.reason();
            return false;
        }
        points.clear();
        auto from = t0;
        for (const auto at : done_.points) {
            points.push_back(ms(at - from));
            from = at;
        }
        return true;
    }

    int stepTenths() const { return guard_.stepTenths(); }
    std::chrono::milliseconds stepPeriod() const { return guard_.stepPeriod(); }

private:
    // As the program's loop: the link's messages, the polling timer on the
    // 25 ms grid a QTimer keeps (its next time set before the tick runs),
    // and the guard's and the scanner's timers.
    void run(Clock::duration span, const std::function<bool()> &finished)
    {
        const auto end = Clock::now() + span;
        while (!finished() && Clock::now() < end) {
            const auto now = Clock::now();
            if (screen_.pollTimer != polling_) {
                polling_ = screen_.pollTimer;
                nextTick_ = now + harness::PollInterval;
            }
            if (polling_ && now >= nextTick_) {
                nextTick_ += harness::PollInterval;
                if (nextTick_ < now)
                    nextTick_ = now + harness::PollInterval;
                session_.TimerReadTimer();
                continue;
            }
            if (scanDue_ && now >= *scanDue_) {
                scanner_.advance(now);
                continue;
            }
            if (guardDue_ && now >= *guardDue_) {
                guard_.advance(now);
                continue;
            }
            auto until = end;
            if (polling_)
                until = std::min(until, nextTick_);
            for (const auto &due : {guardDue_, scanDue_})
                if (due)
                    until = std::min(until, *due);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            if (auto message = harness::Inbox::take(int(std::max<long long>(0, left))))
                session_.applyLinkEvent(*message);
        }
    }

    QTemporaryDir dir_;
    std::string port_;
    SerialEngine engine_;
    harness::ScreenRecorder screen_;
    UnitSession session_{engine_, screen_};
    std::optional<Clock::time_point> guardDue_;
    std::optional<Clock::time_point> scanDue_;
    bool polling_ = false;
    Clock::time_point nextTick_;
    control::SetPointGuard guard_{session_, control::Limits{.maxTenths = {1000, 1000}, .slewTenthsPerSecond = 10000},
                                  [this](std::optional<Clock::time_point> at) { guardDue_ = at; }};
    scan::Scanner scanner_{session_, guard_, [this](std::optional<Clock::time_point> at) { scanDue_ = at; }};
    Times times_;
    Done done_;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    if (qEnvironmentVariableIsEmpty("TAMOR_UNIT"))
        qputenv("TAMOR_UNIT", TAMOR_UNIT_PATH);
    SimulatedUnit unit({}); // paced at 19200 Bd
    if (!unit.start()) {
        std::fprintf(stderr, "bench-scan: tamor-unit did not start\n");
        return 1;
    }
    Bench bench(unit.portName());
    if (!bench.connect()) {
        std::fprintf(stderr, "bench-scan: no handshake\n");
        return 1;
    }

    for (int r = 0; r < runs; ++r) {
        const std::vector<double> trips = bench.roundTrips();
        const std::vector<double> cycles = bench.pollCycles();
        Clock::duration length{};
        std::vector<double> points;
        std::string error;
        if (!bench.scan(length, points, error)) {
            std::fprintf(stderr, "bench-scan: %s\n", error.c_str());
            return 1;
        }
        const double trip = percentile(trips, 0.5);
        const double cycle = percentile(cycles, 0.5);
        const double floor = ScanPoints * (trip + cycle);
        std::printf("run %d (guard: step %.1f %% every %lld ms):\n", r + 1, bench.stepTenths() / 10.0,
                    static_cast<long long>(bench.stepPeriod().count()));
        std::printf("  set-point confirmation alone, ms: median %.2f, least %.2f, most %.2f (%zu)\n", trip,
                    percentile(trips, 0), percentile(trips, 1), trips.size());
        std::printf("  polling cycle of the six channels alone, ms: median %.2f, least %.2f, most %.2f (%zu)\n", cycle,
                    percentile(cycles, 0), percentile(cycles, 1), cycles.size());
        std::printf("  scan of %zu points: %.0f ms\n", points.size(), ms(length));
        std::printf("  per point, ms: mean %.2f, p50 %.2f, p99 %.2f, most %.2f\n", mean(points),
                    percentile(points, 0.5), percentile(points, 0.99), percentile(points, 1));
        std::printf("  floor %d x (%.2f + %.2f) = %.0f ms; scan / floor = %.2f (goal 1.3)\n", ScanPoints, trip, cycle,
                    floor, ms(length) / floor);
    }
    return 0;
}
