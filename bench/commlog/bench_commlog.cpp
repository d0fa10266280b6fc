// bench-commlog: what the communication log and its view cost as polling
// traffic (half "Data sent !", half twelve-character replies) grows the log
// to 1 thousand, 100 thousand, 1 million and 10 million lines.
//
// Usage: bench-commlog [largest-size]   (default 10000000)
// Prints figures only; it judges nothing.

#include "connection/commlog/CommLog.h"
#include "connection/commlog/CommLogView.h"

#include <QApplication>
#include <QElapsedTimer>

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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const Index largest = argc > 1 ? Index(std::atoll(argv[1])) : 10'000'000;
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
    return 0;
}
