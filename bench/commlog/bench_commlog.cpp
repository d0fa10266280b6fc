// bench-commlog: what the communication log and its view cost as polling
// traffic (half "Data sent !", half twelve-character replies) grows the log
// to 1 thousand, 100 thousand, 1 million and 10 million lines.
//
// Then what the lines' times and notes cost: the log filled as the session
// fills it (each "Data sent !" noted with its command, each reply with its
// reading, every line stamped), the search over the whole log and in the
// view's steps, and the saved text.
//
// Then the log window following polling: two lines every 25 ms appended to
// a shown view, with what its repaints cost the process.
//
// Usage: bench-commlog [largest-size [follow-seconds]]   (defaults 10000000, 5)
// Prints figures only; it judges nothing.

#include "bench/support/ProcessFigures.h"
#include "control/LogNotes.h"
#include "control/log/CommLog.h"
#include "ui/widgets/CommLogView.h"
#include "ui/widgets/LogText.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using Index = CommLog::Index;
using Clock = std::chrono::steady_clock;

namespace {

using bench::countSwitches;
using bench::cpuSeconds;
using bench::Switches;

volatile std::size_t sink; // keeps measured reads from being optimised away

double nsSince(Clock::time_point t0, double per)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / per;
}

long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Distinct replies, so that nothing but the status texts is shared.
std::vector<std::string> makeReplies()
{
    std::vector<std::string> r;
    const char *tags[] = {"PDL ", "PDH ", "ILD2", "PLD2", "ILD1", "PLD1"};
    for (int i = 0; i < 4096; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d %s ok", (i * 37) % 10000, tags[i % 6]);
        r.emplace_back(buf, 12);
    }
    return r;
}

struct Appended
{
    double avgNs;
    double p99Ns; // runs of 1000 appends: the 99th percentile, per append
    double worstNs; // and the slowest (scheduling noise shows here)
};

Appended appendTraffic(CommLog &log, Index upTo, const std::vector<std::string> &replies)
{
    const Index from = log.lineCount();
    std::vector<double> batches;
    const auto t0 = Clock::now();
    for (Index i = from; i < upTo;) {
        const Index start = i;
        const Index end = std::min(upTo, i + 1000);
        const auto b0 = Clock::now();
        for (; i < end; ++i) {
            if (i % 2 == 0)
                log.appendLine("Data sent !");
            else
                log.appendLine(replies[std::size_t(i / 2) % replies.size()]);
        }
        batches.push_back(nsSince(b0, double(end - start)));
    }
    const double avg = nsSince(t0, double(std::max<Index>(upTo - from, 1)));
    if (batches.empty())
        return {avg, avg, avg};
    std::sort(batches.begin(), batches.end());
    return {avg, batches[batches.size() * 99 / 100], batches.back()};
}

// Polling traffic as the session writes it, notes included: readings spread
// over the whole 0..9999 of each channel, the most distinct notes there can be.
void appendNotedTraffic(CommLog &log, Index upTo, std::mt19937 &rng)
{
    std::vector<std::string> commands;
    for (const Channel &c : Channels)
        commands.push_back(control::commandNote(c.readCommand));
    for (Index i = log.lineCount(); i < upTo; ++i) {
        const std::size_t row = std::size_t(i / 2) % Channels.size();
        if (i % 2 == 0) {
            log.appendLine("Data sent !", commands[row]);
            continue;
        }
        const int reading = std::uniform_int_distribution<int>(0, 9999)(rng);
        char reply[16];
        std::snprintf(reply, sizeof reply, "%04d %-7.*s", reading, int(Channels[row].name.size()),
                      Channels[row].name.data());
        log.appendLine(std::string_view(reply, 12), control::readingNote(Channels[row], reading));
    }
}

struct Searched
{
    double wholeMs; // an absent text, the whole log
    double worstStepMs; // of the view's steps of FindLinesPerStep lines
};

Searched searchAll(const CommLog &log)
{
    Searched out{0, 0};
    CommLog::Pos from{0, 0};
    const auto t0 = Clock::now();
    for (;;) {
        const auto s0 = Clock::now();
        const CommLog::Found found = log.find("absent", from, true, CommLogView::FindLinesPerStep);
        out.worstStepMs = std::max(out.worstStepMs, nsSince(s0, 1e6));
        if (found.hit || found.end)
            break;
        from = found.next;
    }
    out.wholeMs = nsSince(t0, 1e6);
    return out;
}

// The saved text into a file, as Save log as writes it; ns per line.
double saveAll(const CommLog &log, const std::string &path)
{
    const auto t0 = Clock::now();
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return -1;
    widgets::LogText text;
    std::string block;
    for (Index i = 0; i < log.lineCount(); ++i) {
        text.append(block, log, i);
        if (block.size() >= (1u << 20) || i + 1 == log.lineCount()) {
            std::fwrite(block.data(), 1, block.size(), f);
            block.clear();
        }
    }
    std::fclose(f);
    const double ns = nsSince(t0, double(std::max<Index>(log.lineCount(), 1)));
    std::remove(path.c_str());
    return ns;
}

// Paint events a widget receives and the pixels their regions cover.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
    long paints = 0;
    double pixels = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            for (const QRect &r : static_cast<QPaintEvent *>(e)->region())
                pixels += double(r.width()) * double(r.height());
        }
        return false;
    }
};

// The event loop, as the program runs it, for `ms`.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Follow
{
    double cpuPercent;
    double viewPaints; // per second
    double barPaints;
    double syncs;
    double viewPixels; // per sync
    double barPixels;
    double uiWakeUps; // per second
    double otherWakeUps;
    int threads;
};

// The log window while polling: two lines every 25 ms into the view,
// which follows them, for `seconds`.
Follow followAppends(CommLog &log, CommLogView &view, const std::vector<std::string> &replies, double seconds)
{
    PaintCounter viewPaints(view.viewport());
    PaintCounter barPaints(view.verticalScrollBar());
    long syncs = 0;
    const auto counted = QObject::connect(view.verticalScrollBar(), &QScrollBar::rangeChanged, [&] { ++syncs; });

    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(25);
    std::size_t next = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        log.appendLine("Data sent !");
        log.appendLine(replies[next++ % replies.size()]);
    });

    // A second to settle (pool threads started, first full repaints done).
    poll.start();
    runFor(1000);
    viewPaints.paints = barPaints.paints = syncs = 0;
    viewPaints.pixels = barPaints.pixels = 0;

    const Switches s0 = countSwitches();
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(int(seconds * 1000));
    const double t = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    const Switches s1 = countSwitches();
    poll.stop();
    QObject::disconnect(counted);

    const double perSync = 1.0 / double(std::max<long>(syncs, 1));
    return {100 * cpu / t,
            double(viewPaints.paints) / t,
            double(barPaints.paints) / t,
            double(syncs) / t,
            viewPaints.pixels * perSync,
            barPaints.pixels * perSync,
            double(s1.ui - s0.ui) / t,
            double(s1.others - s0.others) / t,
            int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size())};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Index largest = argc > 1 ? Index(std::atoll(argv[1])) : 10'000'000;
    const double followSeconds = argc > 2 ? std::atof(argv[2]) : 5;
    std::vector<Index> sizes;
    for (Index s : {Index(1'000), Index(100'000), Index(1'000'000), Index(10'000'000)})
        if (s <= largest)
            sizes.push_back(s);
    const std::vector<std::string> replies = makeReplies();
    std::mt19937 rng(1);

    std::printf("Communication log, polling traffic, log window 241 x 377 shown (%s)\n\n",
                qPrintable(QGuiApplication::platformName()));
    std::printf("%10s %8s %8s %8s %9s %9s %9s %9s %9s %8s %8s %7s\n", "lines", "append", "p99 1k", "worst1k",
                "lastLine", "lineCount", "lineAt", "repaint", "edit", "RSS/line", "own/line", "chunks");
    std::printf("%10s %8s %8s %8s %9s %9s %9s %9s %9s %8s %8s %7s\n", "", "ns", "ns", "ns", "ns", "ns", "ns", "us",
                "us", "bytes", "bytes", "");

    {
        CommLog log;
        CommLogView view(log);
        view.resize(241, 377);
        view.show();
        QCoreApplication::processEvents();
        const long rss0 = residentBytes();

        for (Index size : sizes) {
            const Appended appended = appendTraffic(log, size, replies);
            QCoreApplication::processEvents(); // the view catches up with the appends
            const long rss = residentBytes();

            const CommLog *volatile reader = &log; // read through it so each call really happens
            const int reads = 2'000'000;
            auto t0 = Clock::now();
            for (int i = 0; i < reads; ++i)
                sink = sink + reader->lastLine().size();
            const double lastNs = nsSince(t0, reads);

            t0 = Clock::now();
            for (int i = 0; i < reads; ++i)
                sink = sink + std::size_t(reader->lineCount());
            const double countNs = nsSince(t0, reads);

            std::vector<Index> at(4096);
            for (Index &a : at)
                a = std::uniform_int_distribution<Index>(0, size - 1)(rng);
            t0 = Clock::now();
            for (int i = 0; i < reads; ++i)
                sink = sink + reader->lineAt(at[std::size_t(i) % at.size()]).size();
            const double atNs = nsSince(t0, reads);

            const int paints = 200;
            t0 = Clock::now();
            for (int i = 0; i < paints; ++i)
                view.viewport()->repaint();
            const double paintUs = nsSince(t0, paints) / 1000;

            // The operator presses Enter in the middle of the log, then Backspace.
            const int edits = 50;
            t0 = Clock::now();
            for (int i = 0; i < edits; ++i) {
                const Index mid = size / 2 + i;
                log.splitLine(mid, 6);
                log.joinLines(mid);
            }
            const double editUs = nsSince(t0, 2.0 * edits) / 1000;

            std::printf("%10lld %8.1f %8.1f %8.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %7zu\n", (long long)size,
                        appended.avgNs, appended.p99Ns, appended.worstNs, lastNs, countNs, atNs, paintUs, editUs,
                        double(rss - rss0) / double(size), double(log.allocatedBytes()) / double(size),
                        log.chunkCount());
            std::fflush(stdout);
        }
    }

    // The model alone, without a view listening.
    std::printf("\nThe log alone, no view listening:\n%10s %8s %8s %8s", "lines", "append", "p99 1k", "worst1k");
    {
        CommLog log;
        for (Index size : sizes) {
            const Appended appended = appendTraffic(log, size, replies);
            std::printf("\n%10lld %8.1f %8.1f %8.1f", (long long)size, appended.avgNs, appended.p99Ns,
                        appended.worstNs);
            std::fflush(stdout);
        }
    }
    std::printf("\n\nappend: mean per appendLine up to that size; p99 1k, worst1k: of the runs of 1000 appends\n"
                "the 99th percentile and the slowest, per append;\n"
                "lastLine, lineCount, lineAt (random index): per call; repaint: whole view; edit: one split or\n"
                "join in the middle of the log; RSS/line: resident growth since the empty log (view included);\n"
                "own/line: heap the log holds, index included.\n");

    // Times and notes.
    std::printf("\nTimes and notes, the log as the session fills it:\n%10s %9s %9s %8s %9s %9s %9s\n", "lines",
                "own/line", "own/line", "notes", "find all", "find step", "save");
    std::printf("%10s %9s %9s %8s %9s %9s %9s\n", "", "no notes", "noted", "", "ms", "ms worst", "ns/line");
    {
        CommLog plain;
        CommLog noted;
        std::mt19937 readings(7);
        const std::string savePath = QDir::temp().filePath(QStringLiteral("bench-commlog-save.txt")).toStdString();
        double lastPerLine = 0;
        Index lastSize = 0;
        for (Index size : sizes) {
            appendTraffic(plain, size, replies);
            appendNotedTraffic(noted, size, readings);
            const Searched searched = searchAll(noted);
            const double saveNs = saveAll(noted, savePath);
            lastPerLine = double(noted.allocatedBytes()) / double(size);
            lastSize = size;
            std::printf("%10lld %9.2f %9.2f %8zu %9.1f %9.2f %9.1f\n", (long long)size,
                        double(plain.allocatedBytes()) / double(size), lastPerLine, noted.noteTexts(), searched.wholeMs,
                        searched.worstStepMs, saveNs);
            std::fflush(stdout);
        }
        std::printf("\nBytes a line at %lld lines, with times and notes: %.2f (bound: 24)\n", (long long)lastSize,
                    lastPerLine);
    }
    std::printf("own/line: heap the log holds, times, notes and index included (no notes: the traffic above,\n"
                "every line stamped; noted: each \"Data sent !\" with its command, each reply with its reading,\n"
                "readings spread over 0..9999); notes: distinct note texts stored; find all: an absent text\n"
                "over the whole log; find step: the slowest step of %lld lines, as the view runs them between\n"
                "events; save: the saved text of the noted log, formatted and written to a file in /tmp.\n",
                (long long)CommLogView::FindLinesPerStep);

    // The log window as the program shows it, following polling traffic.
    std::printf("\nLog window following appends (2 lines / 25 ms, 20000 lines before unless told), %.0f s per row:\n",
                followSeconds);
    std::printf("%-28s %6s %7s %7s %6s %10s %10s %8s %8s %7s\n", "", "CPU", "paints", "paints", "syncs", "px/sync",
                "px/sync", "wake-ups", "wake-ups", "threads");
    std::printf("%-28s %6s %7s %7s %6s %10s %10s %8s %8s %7s\n", "", "%", "view/s", "bar/s", "/s", "view", "bar",
                "ui/s", "others/s", "");
    struct Row
    {
        const char *name;
        bool focused;
        int poolThreads; // 0: Qt's default
        Index lines = 20'000; // before
    };
    const int defaultPool = QThreadPool::globalInstance()->maxThreadCount();
    for (const Row &row :
         {Row{"default pool", false, 0}, Row{"default pool, focused", true, 0},
          Row{"pool of 1 (as the program)", false, 1}, Row{"short log (200 lines before)", false, 0, 200}}) {
        QThreadPool::globalInstance()->setMaxThreadCount(row.poolThreads > 0 ? row.poolThreads : defaultPool);
        CommLog log;
        appendTraffic(log, row.lines, replies);
        QWidget window;
        window.setFixedSize(244, 380);
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(11);
        window.setFont(font);
        CommLogView view(log, &window);
        view.setGeometry(0, 0, 241, 377);
        window.show();
        window.activateWindow();
        QCoreApplication::processEvents();
        // The window's activation hands the view the focus: taken back when it
        // stands for a log window beside the main one.
        if (row.focused)
            view.setFocus();
        else
            view.clearFocus();
        const Follow f = followAppends(log, view, replies, followSeconds);
        std::printf("%-28s %6.2f %7.1f %7.1f %6.1f %10.0f %10.0f %8.1f %8.1f %7d%s\n", row.name, f.cpuPercent,
                    f.viewPaints, f.barPaints, f.syncs, f.viewPixels, f.barPixels, f.uiWakeUps, f.otherWakeUps,
                    f.threads, row.focused != view.hasFocus() ? " (focus not as asked)" : "");
        std::fflush(stdout);
    }
    QThreadPool::globalInstance()->setMaxThreadCount(defaultPool);
    std::printf("\nCPU: of one core, the whole process; paints: paint events of the view's rows and of its\n"
                "scroll bar; syncs: the view's scroll bar brought up to date; px/sync: pixels of the paint\n"
                "events' regions per sync; wake-ups: voluntary context switches of this (ui) thread and of\n"
                "the others (Qt's thread pool among them); threads: of the process at the end.\n");
    return 0;
}
