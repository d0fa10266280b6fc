// The trend over a day of readings at 40/s (the six channels in turn): the
// time an append takes, the memory the store holds, and how long a repaint
// of each span takes at 1x and 2x. Prints figures, asserts nothing. With a
// file name it also saves the one-hour view there as a PNG, to look at.

#include "ui/trend/TrendPlot.h"
#include "ui/trend/TrendSeries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);

    const std::size_t heapBefore = mallinfo2().uordblks;
    auto series = std::make_unique<trend::TrendSeries>();
    const trend::Time end = std::chrono::steady_clock::now();
    const auto length = 24h;
    const auto every = 25ms;
    const long long count = length / every;
    QElapsedTimer timer;
    timer.start();
    for (long long i = 0; i < count; ++i) {
        const std::size_t ch = std::size_t(i % 6);
        series->append(ch, end - length + i * every, 100.0 * double(ch + 1) + double(i % 17));
    }
    const double appendNs = double(timer.nsecsElapsed()) / double(count);
    const std::size_t heapAfter = mallinfo2().uordblks;

    std::printf("a day at 40 readings/s: %lld readings, %.0f ns an append\n", count, appendNs);
    for (std::size_t ch = 0; ch < trend::ChannelCount; ++ch)
        std::printf("  channel %zu: %zu readings at full resolution, %zu buckets\n", ch, series->fineCount(ch),
                    series->bucketCount(ch));
    std::printf("points held: %.2f MB; heap grown by %.2f MB\n", double(series->memoryBytes()) / 1e6,
                double(heapAfter - heapBefore) / 1e6);

    trend::TrendPlot plot(*series);
    plot.setClock([end] { return end; });
    plot.resize(1000, 400);
    for (qreal dpr : {1.0, 2.0}) {
        QImage img(plot.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        for (trend::Span span : trend::Spans) {
            plot.setSpan(span);
            std::vector<double> ms;
            for (int i = 0; i < 7; ++i) {
                plot.render(&img);
                ms.push_back(double(plot.lastPaintTime().count()) / 1e6);
            }
            std::sort(ms.begin(), ms.end());
            std::printf("repaint %-6s at %gx, 1000 x 400: median %.2f ms, slowest %.2f ms\n",
                        qPrintable(trend::spanText(span)), dpr, ms[ms.size() / 2], ms.back());
        }
    }
    if (argc > 1) {
        plot.setSpan(trend::Span::Hour);
        plot.grab().save(QString::fromLocal8Bit(argv[1]), "PNG");
    }
    return 0;
}
