// bench-polling [seconds per phase, default 30] [phases to run, in order, default 12345]
//
// The real main window offscreen, connected to tamor-unit paced at 19200 Bd.
// The main window is shown (painted offscreen). Phase 1 polls; phase 2 polls
// while a slider moves every 100 ms; phase 3 polls with the communication log
// window open; phase 4 polls with one listener on the session's reading
// stream, which keeps every reading as a recorder would (without writing
// it); phase 5 polls while a recording writes every reading to a CSV file.
// A phase may be given more than once ("1515"). Printed:
// fresh readings per second per channel, the tick period (median, 99th
// percentile), the age of each shown reading (from the engine taking the
// reply's last byte to the end of the tick that showed it), the slider
// positions the unit received against those chosen, and CPU use.

#include "app/Application.h"
#include "app/Settings.h"
#include "bench/support/ProcessFigures.h"
#include "bench/support/RunFor.h"
#include "control/protocol/Commands.h"
#include "serial/LinkBridge.h"
#include "ui/Recording.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::countSwitches;
using bench::cpuSeconds;
using bench::runFor;
using bench::Switches;

QElapsedTimer benchClock;
// When the worker handed over the last received byte, in ns of benchClock.
std::atomic<qint64> lastByteNs{0};

void timedPoster(const LinkMessage &message)
{
    if (message.code == LINK_RECEIVED)
        lastByteNs = benchClock.nsecsElapsed();
    postLinkEvent(message);
}

// What a bare wake-up costs on this machine, counted the way the phases are:
// two threads hand a token over an eventfd every 0.5 ms (the spacing of
// bytes at the line rate); process CPU divided by the sleeps that ended.
double bareWakeUpCostUs()
{
    const int there = eventfd(0, EFD_CLOEXEC), back = eventfd(0, EFD_CLOEXEC);
    constexpr int Rounds = 2000;
    auto wait = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        std::uint64_t v;
        (void)!::read(fd, &v, sizeof v);
    };
    auto signal = [](int fd) {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    };
    const Switches s0 = countSwitches();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    std::thread peer([&] {
        for (int i = 0; i < Rounds; ++i) {
            wait(there);
            signal(back);
        }
    });
    for (int i = 0; i < Rounds; ++i) {
        const timespec gap{0, 500000};
        nanosleep(&gap, nullptr);
        signal(there);
        wait(back);
    }
    peer.join();
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const Switches s1 = countSwitches();
    ::close(there);
    ::close(back);
    // The peer has ended: its switches are gone from the count; it slept once a round.
    const long sleeps = (s1.ui - s0.ui) + (s1.others - s0.others) + Rounds;
    return 1e6 * cpu / double(std::max(1L, sleeps));
}

// The same for the UI's message loop with nothing to do: a thread posts an
// empty message every 0.5 ms; UI thread CPU per message applied.
double emptyMessageCostUs()
{
    constexpr int Rounds = 2000;
    std::atomic<int> applied{0};
    const double cpu0 = cpuSeconds(RUSAGE_THREAD);
    std::thread poster([&] {
        for (int i = 0; i < Rounds; ++i) {
            const timespec gap{0, 500000};
            nanosleep(&gap, nullptr);
            Application->PostMessage([&applied] { ++applied; });
        }
    });
    // Each message wakes the loop; the bound only ends a stalled hand-over.
    runFor(10000, [&] { return applied.load() >= Rounds; });
    const int done = applied.load();
    const double cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
    poster.join();
    if (done < Rounds)
        std::printf("(the empty messages stalled: %d of %d applied in 10 s)\n", done, Rounds);
    return 1e6 * cpu / std::max(1, done);
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Keeps the last readings in a ring, and counts them.
class KeepingListener : public control::Listener
{
public:
    void reading(const control::Reading &r) override
    {
        kept_[count_ % kept_.size()] = {r.channel, r.value, r.received};
        ++count_;
    }
    std::uint64_t count() const { return count_; }

private:
    struct Kept
    {
        std::size_t channel;
        double value;
        control::SteadyTime received;
    };
    std::array<Kept, 4096> kept_{};
    std::uint64_t count_ = 0;
};

struct Phase
{
    std::map<int, int> fresh; // per channel digit
    int ticks = 0;
    std::vector<double> periodsMs;
    std::vector<double> agesMs;
};

} // namespace

int main(int argc, char *argv[])
{
    TQtApplication qt(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const QByteArray chosenPhases = argc > 2 ? QByteArray(argv[2]) : QByteArray("12345");
    QTemporaryDir dir;
    setSettingsFileName(dir.filePath("tamor.INI"));

    QProcess unit;
    unit.setProgram(qEnvironmentVariable("TAMOR_UNIT", TAMOR_UNIT_PATH));
    unit.setArguments({"--verbose"});
    // The unit's command log goes to a file, read at the end: read from a
    // pipe while polling it would wake this process for every command.
    const QString unitLog = dir.filePath("unit.log");
    unit.setStandardErrorFile(unitLog);
    unit.start();
    if (!unit.waitForStarted(5000) || !unit.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench-polling: tamor-unit did not start\n");
        return 1;
    }
    const QString port = QString::fromLocal8Bit(unit.readLine().trimmed());

    TApplication app;
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    Form1->Show(); // painted offscreen, as on a screen
    benchClock.start();
    setLinkPoster(timedPoster);

    Form1->PortName = port;
    Form1->Button1->click();
    runFor(8000, [] { return Form1->DeviceReady; });
    if (!Form1->DeviceReady) {
        std::fprintf(stderr, "bench-polling: no handshake\n");
        return 1;
    }

    std::vector<Phase> phases(std::size_t(chosenPhases.size()));
    Phase *phase = &phases[0];
    qint64 lastTickNs = -1;
    std::int64_t lastAnswer = -1;
    // Runs after TimerReadTimer on each timer event: connected later.
    QObject::connect(Form1->TimerRead, &QTimer::timeout, [&] {
        const qint64 now = benchClock.nsecsElapsed();
        const std::int64_t answer = Form1->Poll.answerIndex();
        if (answer == lastAnswer)
            return; // a timer event dropped inside a tick, or no answer
        lastAnswer = answer;
        const int channel = Form1->PollState == FirstPollState ? LastPollState : Form1->PollState - 1;
        ++phase->fresh[channel];
        ++phase->ticks;
        if (lastTickNs >= 0)
            phase->periodsMs.push_back(double(now - lastTickNs) / 1e6);
        lastTickNs = now;
        phase->agesMs.push_back(double(now - lastByteNs.load()) / 1e6);
    });

    std::vector<int> chosen[2];
    QTimer mover;
    int step = 0;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const int laser = step % 2;
        const int position = (step * 37 + 11) % 101;
        ++step;
        (laser == 0 ? Form1->TrackBar1 : Form1->TrackBar2)->setValue(position);
        chosen[laser].push_back((laser == 0 ? Form1->TrackBar1 : Form1->TrackBar2)->value());
    });

    struct PhaseSetup
    {
        const char *name;
        bool slider;
        bool logOpen;
        bool listener;
        bool recording;
    };
    const PhaseSetup setups[] = {
        {"polling", false, false, false, false},
        {"polling, slider every 100 ms", true, false, false, false},
        {"polling, communication log open", false, true, false, false},
        {"polling, one listener on the reading stream", false, false, true, false},
        {"polling, recording to a CSV file", false, false, false, true},
    };
    const int runs = int(chosenPhases.size());
    const auto n = static_cast<std::size_t>(runs);
    std::vector<int> kind(n);
    std::vector<double> cpuAll(n), cpuUi(n), wall(n);
    std::vector<Switches> wakes(n);
    KeepingListener listener;
    for (int r = 0; r < runs; ++r) {
        const int p = std::clamp(chosenPhases[r] - '1', 0, int(std::size(setups)) - 1);
        kind[std::size_t(r)] = p;
        phase = &phases[std::size_t(r)];
        lastTickNs = -1;
        if (setups[p].logOpen)
            ViewCom->Show();
        if (setups[p].slider)
            mover.start(100);
        if (setups[p].listener)
            Form1->Session.addListener(listener);
        if (setups[p].recording)
            Form1->Recording->start(dir.filePath(QStringLiteral("run%1.csv").arg(r)), Form1->PortName);
        Form1->ILLed1->click();
        const double all0 = cpuSeconds(RUSAGE_SELF);
        const double ui0 = cpuSeconds(RUSAGE_THREAD);
        const Switches switches0 = countSwitches();
        QElapsedTimer t;
        t.start();
        runFor(seconds * 1000.0);
        Form1->ILLed1->click();
        mover.stop();
        Form1->Session.removeListener(listener);
        if (setups[p].recording) {
            std::printf("(recorded %llu rows)\n", static_cast<unsigned long long>(Form1->Recording->recorder().rows()));
            Form1->Recording->stop();
        }
        const std::size_t i = std::size_t(r);
        wall[i] = double(t.elapsed()) / 1000;
        cpuAll[i] = cpuSeconds(RUSAGE_SELF) - all0;
        cpuUi[i] = cpuSeconds(RUSAGE_THREAD) - ui0;
        const Switches switches1 = countSwitches();
        wakes[i] = {switches1.ui - switches0.ui, switches1.others - switches0.others};
        if (setups[p].logOpen)
            ViewCom->Hide();
    }
    runFor(1000); // the last set-points reach the unit

    // Set-points the unit took, from its log.
    std::vector<int> received[2];
    QFile logFile(unitLog);
    logFile.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = logFile.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int at = line.indexOf("<- \"AB0");
        if (at < 0)
            continue;
        const QByteArray command = line.mid(at + 4, 8);
        if (command.startsWith("AB01") || command.startsWith("AB02"))
            received[command[3] - '1'].push_back((command.mid(4).toInt()) / 10);
    }

    for (int r = 0; r < runs; ++r) {
        const std::size_t p = std::size_t(r);
        const Phase &ph = phases[p];
        std::printf("phase %d (%s), %.1f s:\n", kind[p] + 1, setups[kind[p]].name, wall[p]);
        std::printf("  readings/s:");
        for (const Channel &c : Channels)
            std::printf(" %s %.2f", std::string(c.name).c_str(),
                        ph.fresh.count(c.pollState) ? ph.fresh.at(c.pollState) / wall[p] : 0.0);
        std::printf("  (all %.2f)\n", ph.ticks / wall[p]);
        std::printf("  tick period ms: median %.2f, p99 %.2f\n", percentile(ph.periodsMs, 0.5),
                    percentile(ph.periodsMs, 0.99));
        std::printf("  reading age ms: median %.2f, p99 %.2f, max %.2f\n", percentile(ph.agesMs, 0.5),
                    percentile(ph.agesMs, 0.99), percentile(ph.agesMs, 1.0));
        std::printf("  CPU: %.2f %% of one core (UI thread %.2f %%, other threads, the link worker %.2f %%)\n",
                    100.0 * cpuAll[p] / wall[p], 100.0 * cpuUi[p] / wall[p], 100.0 * (cpuAll[p] - cpuUi[p]) / wall[p]);
        std::printf("  wake-ups/s: UI thread %.0f, other threads %.0f; CPU per wake-up %.1f us\n",
                    wakes[p].ui / wall[p], wakes[p].others / wall[p],
                    1e6 * cpuAll[p] / double(std::max(1L, wakes[p].ui + wakes[p].others)));
        std::printf("  UI thread CPU per reading: %.1f us\n", 1e6 * cpuUi[p] / std::max(1, ph.ticks));
    }
    if (listener.count() > 0)
        std::printf("the listener kept %llu readings\n", static_cast<unsigned long long>(listener.count()));
    std::printf("reference: a bare thread wake-up on this machine costs %.1f us of CPU\n", bareWakeUpCostUs());
    std::printf("reference: the UI thread applying an empty message costs %.1f us of CPU\n", emptyMessageCostUs());
    {
        QWidget *gauge = Form1->findChild<QWidget *>("ILSegGaPDL");
        const double c0 = cpuSeconds(RUSAGE_THREAD);
        for (int i = 0; i < 1000; ++i)
            gauge->repaint();
        std::printf("reference: one repaint of a gauge costs %.1f us of CPU\n",
                    1e6 * (cpuSeconds(RUSAGE_THREAD) - c0) / 1000);
        const double c1 = cpuSeconds(RUSAGE_THREAD);
        for (int i = 0; i < 200; ++i)
            Form1->repaint();
        std::printf("reference: one repaint of the main window costs %.1f us of CPU\n",
                    1e6 * (cpuSeconds(RUSAGE_THREAD) - c1) / 200);
    }
    for (int laser = 0; laser < 2; ++laser) {
        const bool finalReceived =
            !chosen[laser].empty() && !received[laser].empty() && received[laser].back() == chosen[laser].back();
        std::printf("laser %d: %zu positions chosen, %zu set-points received, final %d %s\n", laser + 1,
                    chosen[laser].size(), received[laser].size(), chosen[laser].empty() ? -1 : chosen[laser].back(),
                    finalReceived ? "received" : "NOT received");
    }

    Form1->Button2->click();
    unit.kill();
    unit.waitForFinished(2000);
    return 0;
}
