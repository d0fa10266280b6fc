/*
 * Tests the trend recorder from the bottom up: the series that stores readings and set-point
 * marks, the plot that draws them, and the window that receives both from the control layer.
 * Readings enter through append() or the window's listener interface, and are checked by reading
 * stored samples back, by asking the plot for positions and texts, or by counting coloured pixels
 * in a rendered image. Most plot tests replace the plot's clock with a fixed end time, so that the
 * visible range and the expected positions do not drift while the test runs. The window tests
 * share one settings file in a temporary folder, so those that depend on its content delete it
 * first.
 */
#include "app/Screen.h"
#include "app/Settings.h"
#include "tests/support/FifoRescue.h"
#include "ui/trend/Trend.h"
#include "ui/trend/TrendPlot.h"
#include "ui/trend/TrendSeries.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <tuple>

#include <sys/stat.h>

using namespace std::chrono_literals;
using trend::Sample;
using trend::Time;
using trend::TrendPlot;
using trend::TrendSeries;

namespace {

// One channel therefore gets a reading every 6 × 25 = 150 ms.
constexpr auto ReadingEvery = 25ms; // 40 readings/s, the six channels in turn

// Feeds `length` of readings at 40/s ending at `end`; channel ch reads about
// 100 * (ch + 1) with a small wobble.
void feed(TrendSeries &series, Time end, std::chrono::seconds length)
{
    // Whole intervals only, and the last reading falls one interval before `end`: one minute gives
    // 2400 readings, the last at end - 25 ms. Two calls whose ranges touch therefore never store
    // the same instant twice.
    const auto count = length / ReadingEvery;
    const Time start = end - length;
    for (long long i = 0; i < count; ++i) {
        const std::size_t ch = std::size_t(i % 6);
        series.append(ch, start + i * ReadingEvery, 100.0 * double(ch + 1) + double(i % 17));
    }
}

// Copies out what visit() yields for the range, so that tests can index and count it. An element
// may be a single reading or a folded bucket; for a bucket, min and max differ where its readings
// did.
std::vector<Sample> samples(const TrendSeries &series, std::size_t ch, Time from, Time to)
{
    std::vector<Sample> out;
    series.visit(ch, from, to, [&](const Sample &s) { out.push_back(s); });
    return out;
}

// Of the channel's hue, antialiased or not; the grid and text are grey.
bool near(QColor pixel, QColor line)
{
    // Grey has no usable hue, so it must be turned away before hues are compared.
    if (pixel.hsvSaturation() < 40)
        return false;
    // Hue is a circle of 360 degrees. Hues 355 and 5 differ by 350 directly but by 360 - 350 = 10
    // the short way round, and so count as near.
    const int d = std::abs(pixel.hsvHue() - line.hsvHue());
    return std::min(d, 360 - d) < 12;
}

// Pixels of the channel's colour in the logical column x of the plot area.
int colourInColumn(const QImage &img, const QRectF &area, double x, std::size_t ch)
{
    // pixelColor() takes device pixels while the plot reports logical ones, so both coordinates
    // are scaled: at a ratio of 2, logical column 100 is read at pixel 200. The outermost rows are
    // left out of the count.
    const qreal dpr = img.devicePixelRatio();
    int n = 0;
    for (int y = int(area.top() * dpr) + 1; y < int(area.bottom() * dpr) - 1; ++y)
        if (near(img.pixelColor(int(x * dpr), y), trend::channelColour(ch)))
            ++n;
    return n;
}

// Draws the widget into an image at a chosen pixel ratio, independent of the screen. The image is
// allocated in device pixels and then told its ratio, so the widget still paints in logical
// coordinates.
QImage renderAt(QWidget &w, qreal dpr)
{
    QImage img(w.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    // A background the plot does not use: any pixel the widget leaves unpainted stays magenta and
    // shows up in a check for white.
    img.fill(Qt::magenta);
    w.render(&img);
    return img;
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first. A slot ending in
// _data fills the table for the test of the same name, which then runs once for each row and reads
// its columns with QFETCH.
class TestTrend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void seriesBoundedOverADay();
    void fastChannelCapped();
    void decimationKeepsExtremesAndBreaks();
    void gaps_data();
    void gaps();

    void plotPaintsADay();
    void plotBreaksTheLineAtAGap_data();
    void plotBreaksTheLineAtAGap();
    void pauseKeepsTheView();
    void repaintsCoalescedNeverHidden();
    void pointerShowsNearestValues();
    void setPointMarks();
    void axisPerUnit();
    void pointerLabelHasUnits();
    void marksOfFastDragsDoNotOverlap_data();
    void marksOfFastDragsDoNotOverlap();

    void windowFollowsTheStream();
    void placeAndSpanPersist_data();
    void placeAndSpanPersist();
    void placeKeysInTheFile_data();
    void placeKeysInTheFile();
    void savePicture();
    void savePictureToAFifo();

private:
    // Lives as long as the test object, and is removed with its files afterwards. It holds the
    // settings file, the saved picture and the FIFO.
    QTemporaryDir dir_;
};

// Must run before any window is built, because windows read their place and span from the settings
// file and write them on closing.
void TestTrend::initTestCase()
{
    QVERIFY(dir_.isValid());
    setSettingsFileName(dir_.filePath("tamor.INI"));
}

void TestTrend::seriesBoundedOverADay()
{
    // 26 hours at 40 readings/s (3.7 million) and a set-point every minute.
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    feed(series, end, 26h);
    for (Time t = end - 26h; t <= end; t += 1min)
        series.mark(t, 1, 40);

    // The last hour is kept reading by reading: 3600 × 40 / 6 = 24,000 for each channel. One
    // either way is allowed for a reading right at the hour's edge.
    const std::size_t finePerChannel = 3600 * 40 / 6;
    for (std::size_t ch = 0; ch < trend::ChannelCount; ++ch) {
        QVERIFY2(series.fineCount(ch) <= finePerChannel + 1, qPrintable(QString::number(series.fineCount(ch))));
        QVERIFY(series.fineCount(ch) >= finePerChannel - 1);
        // The other 23 hours are held as ten-second buckets, 360 an hour, so at most 8280 plus two
        // for partly filled ones at the ends.
        QVERIFY2(series.bucketCount(ch) <= 23 * 360 + 2, qPrintable(QString::number(series.bucketCount(ch))));
    }
    QVERIFY(series.marks().size() <= 24 * 60 + 1);
    // 26 hours went in, so the oldest two must have been dropped. The extra bucket width is there
    // because the oldest bucket may begin shortly before the 24-hour limit.
    QVERIFY(*series.first() >= end - 24h - trend::BucketWidth);
    // feed() stops 25 ms short of `end`, but the loop of marks reaches it exactly, since 26 hours
    // is a whole number of minutes. last() thus has to take marks into account as well as
    // readings.
    QCOMPARE(*series.last(), end); // the last mark
    qInfo("a day at 40 readings/s: %zu bytes held", series.memoryBytes());
    QVERIFY(series.memoryBytes() < 5'000'000);
}

void TestTrend::fastChannelCapped()
{
    // A channel far above the unit's rate folds early instead of growing.
    TrendSeries series;
    const Time start = std::chrono::steady_clock::now();
    const std::size_t count = trend::MaxFinePoints + 50'000;
    for (std::size_t i = 0; i < count; ++i)
        series.append(0, start + i * 1ms, double(i % 100));
    QCOMPARE(series.fineCount(0), trend::MaxFinePoints);
    // The 50,000 readings over the cap are 1 ms apart, so 50 s were folded: five ten-second
    // buckets, or up to two more when the start does not fall on a bucket's edge.
    QVERIFY(series.bucketCount(0) >= 5 && series.bucketCount(0) <= 7);
    const std::vector<Sample> old = samples(series, 0, start, start + 40s);
    // The values cycle through 0 to 99 every 100 ms, so a bucket that kept only an average or a
    // last value would miss these extremes.
    QCOMPARE(old.front().min, 0.0f);
    QCOMPARE(old.front().max, 99.0f);
}

void TestTrend::decimationKeepsExtremesAndBreaks()
{
    // Two hours of channel 0 at 4/s around 100, a spike at 30 min, a dip at
    // 40 min and a minute of silence at 50 min: all in the folded hour.
    TrendSeries series;
    const Time start = std::chrono::steady_clock::now() - 2h;
    for (Time t = start; t < start + 2h; t += 250ms) {
        const auto since = t - start;
        if (since >= 50min && since < 51min)
            continue;
        // Ordinary values run from 100 to 106, so neither 4000 nor 0 can be mistaken for one of
        // them.
        double value = 100 + double((since / 250ms) % 7);
        if (since == 30min)
            value = 4000;
        if (since == 40min)
            value = 0;
        series.append(0, t, value);
    }
    QVERIFY(series.fineCount(0) <= 3600 * 4 + 1);

    // Reading stops at 59 minutes to stay inside the part already folded; the second hour is still
    // held as single readings.
    const std::vector<Sample> folded = samples(series, 0, start, start + 59min);
    float low = 1e9f, high = -1e9f;
    int breaks = 0;
    for (const Sample &s : folded) {
        QVERIFY(s.min <= s.max);
        low = std::min(low, s.min);
        high = std::max(high, s.max);
        // The first sample is not counted, since nothing stands before it in the range. What
        // remains is the one break after the minute of silence.
        if (s.breakBefore && &s != &folded.front())
            ++breaks;
    }
    QCOMPARE(low, 0.0f);
    QCOMPARE(high, 4000.0f);
    QCOMPARE(breaks, 1);

    const std::optional<Sample> spike = series.nearest(0, start + 30min);
    QVERIFY(spike);
    QCOMPARE(spike->max, 4000.0f);
    // The bucket with the spike also holds its ordinary neighbours, so its minimum must stay
    // between 100 and 106. A minimum of 4000 would mean that the spike had replaced them instead
    // of widening the range.
    QVERIFY(spike->min >= 100.0f && spike->min <= 106.0f);
    const std::optional<Sample> afterSilence = series.nearest(0, start + 51min + 1s);
    // The silence ends at 51 min. The bucket found just after it must carry the break and must not
    // begin earlier, or readings from both sides of the silence would have been merged into one.
    QVERIFY(afterSilence->breakBefore);
    QVERIFY(afterSilence->at >= start + 51min);
    // Ten-second buckets for the folded hour, one more for the break.
    QVERIFY(series.bucketCount(0) >= 354 && series.bucketCount(0) <= 363);
}

void TestTrend::gaps_data()
{
    QTest::addColumn<int>("staleAfterMs");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<bool>("linkClosed");
    QTest::addColumn<bool>("broken");
    // clang-format off
    QTest::newRow("silence over two cycles") << 3300 << 3400 << false << true;
    // 3200 ms stays under the bound of 3300 ms, so the line goes on. Together with the row above,
    // this pins the bound from both sides.
    QTest::newRow("silence within two cycles") << 3300 << 3200 << false << false;
    // 275 ms is the normal spacing in this test, so only the explicit gap() can cause the break
    // here.
    QTest::newRow("link closed, short pause") << 3300 << 275 << true << true;
    QTest::newRow("own stale bound") << 1000 << 1100 << false << true;
    // clang-format on
}

void TestTrend::gaps()
{
    QFETCH(int, staleAfterMs);
    QFETCH(int, silenceMs);
    QFETCH(bool, linkClosed);
    QFETCH(bool, broken);

    // The bound is a constructor argument; the last row shows that a series obeys its own,
    // breaking after 1100 ms when given 1000 ms.
    TrendSeries series{std::chrono::milliseconds(staleAfterMs)};
    Time t = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i, t += 275ms) {
        series.append(2, t, i);
        series.append(5, t, i);
    }
    if (linkClosed)
        series.gap();
    // The loop has already moved t one step past the last reading, so that step is taken back. The
    // new reading then lies exactly silenceMs after the last: for 3400 ms, 275 - 275 + 3400.
    t += std::chrono::milliseconds(silenceMs) - 275ms;
    series.append(2, t, 10);
    series.append(5, t, 10);

    for (std::size_t ch : {2, 5}) {
        const std::vector<Sample> all = samples(series, ch, t - 1h, t);
        // Ten regular readings and the one after the silence, which lies exactly at `to`: the
        // range includes its end.
        QCOMPARE(all.size(), std::size_t(11));
        for (std::size_t i = 1; i < 10; ++i)
            QVERIFY(!all[i].breakBefore);
        // Checked on both channels, since one call of gap() has to break every channel that goes
        // on afterwards, not just the next one to report.
        QCOMPARE(all.back().breakBefore, broken);
    }
}

void TestTrend::plotPaintsADay()
{
    // A day at 40 readings/s, and one PLD1 spike twelve hours ago, long
    // folded: the widest span must still reach it.
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    // Time must run forwards for the channel, so the spike is appended between the two halves of
    // the day. The second feed() reaches channel 5 again only 125 ms after it.
    feed(series, end - 12h, 12h);
    series.append(5, end - 12h, 4000);
    feed(series, end, 12h);

    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.resize(1000, 400);
    for (trend::Span span : trend::Spans) {
        plot.setSpan(span);
        QElapsedTimer timer;
        timer.start();
        const QImage img = renderAt(plot, 1);
        const qint64 ms = timer.elapsed();
        qInfo("repaint of %s over a day of data: %.2f ms", qPrintable(trend::spanText(span)),
              double(plot.lastPaintTime().count()) / 1e6);
        // A generous limit, so that a slow or busy machine does not fail the test; the exact paint
        // time is only logged.
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
        if (span == trend::Span::All) {
            const QRectF area = plot.plotArea();
            const double spikeX = plot.xForTime(end - 12h);
            // With a day stored, the widest span runs from 24 hours ago to now, which puts the
            // spike of twelve hours ago in the middle of the area.
            QVERIFY(std::abs(spikeX - (area.left() + area.width() / 2)) < 2);
            // The spike's column reaches the top tenth of the area.
            int top = 0;
            // One column to either side is searched too, because the position is fractional and
            // antialiasing can spread a thin line over its neighbours.
            for (int x = int(spikeX) - 1; x <= int(spikeX) + 1; ++x)
                for (int y = int(area.top()) + 1; y < int(area.top() + area.height() / 10); ++y)
                    top += near(img.pixelColor(x, y), trend::channelColour(5)) ? 1 : 0;
            QVERIFY(top > 0);
        }
    }
}

void TestTrend::plotBreaksTheLineAtAGap_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("1x") << qreal(1);
    QTest::newRow("2x") << qreal(2);
}

void TestTrend::plotBreaksTheLineAtAGap()
{
    QFETCH(qreal, dpr);
    // The readings leave out the stretch from 40 s to 20 s ago. The columns checked lie 10 s away
    // from the edges of that hole, well clear of the line's width at either pixel ratio.
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    for (Time t = end - 60s; t <= end; t += 250ms)
        if (t < end - 40s || t > end - 20s)
            series.append(0, t, 50);

    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(700, 300);
    const QImage img = renderAt(plot, dpr);
    QCOMPARE(img.pixelColor(0, 0), QColor(Qt::white)); // nothing left unpainted
    const QRectF area = plot.plotArea();
    QVERIFY(colourInColumn(img, area, plot.xForTime(end - 50s), 0) > 0);
    QVERIFY(colourInColumn(img, area, plot.xForTime(end - 10s), 0) > 0);
    QCOMPARE(colourInColumn(img, area, plot.xForTime(end - 30s), 0), 0);
    // Channel 1 was never fed, so its colour must not appear either.
    QCOMPARE(colourInColumn(img, area, plot.xForTime(end - 30s), 1), 0);
}

void TestTrend::pauseKeepsTheView()
{
    TrendSeries series;
    Time now = std::chrono::steady_clock::now();
    feed(series, now, 10min);
    TrendPlot plot(series);
    // The clock reads `now` by reference, so advancing the variable below moves the plot's time
    // without waiting.
    plot.setClock([&now] { return now; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(700, 300);

    plot.setPaused(true);
    const auto range = plot.visibleRange();
    QCOMPARE(range.second, now);
    const QImage before = renderAt(plot, 1);

    // Thirty seconds more, at other values: stored, not shown.
    const std::size_t stored = series.fineCount(0);
    // 1200 readings at 25 ms fill exactly the 30 s by which the clock is then advanced, 200 of
    // them for each channel. The value 3000 lies far above the earlier ones, so a single one
    // reaching the paused view would change its scale and the picture.
    for (int i = 0; i < 1200; ++i)
        series.append(std::size_t(i % 6), now + (i + 1) * ReadingEvery, 3000);
    now += 30s;
    plot.dataChanged();
    QVERIFY(series.fineCount(0) > stored);
    QVERIFY(plot.visibleRange() == range);
    // Compared pixel by pixel: the curves, the scales and the time axis all have to stand still
    // while the clock runs on.
    QVERIFY(renderAt(plot, 1) == before);

    plot.setPaused(false);
    QCOMPARE(plot.visibleRange().second, now);
    QVERIFY(renderAt(plot, 1) != before);
}

void TestTrend::repaintsCoalescedNeverHidden()
{
    TrendSeries series;
    TrendPlot plot(series);
    plot.resize(600, 300);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    QTRY_VERIFY(plot.paintCount() > 0);
    // Lets the paints that come with showing the window finish, so that they are not charged to
    // the readings.
    QTest::qWait(50);

    // A reading every 5 ms for a second: a handful of paints, not 200.
    int painted = plot.paintCount();
    QElapsedTimer second;
    second.start();
    std::size_t i = 0;
    while (second.elapsed() < 1000) {
        series.append(i % 6, std::chrono::steady_clock::now(), double(i));
        ++i;
        plot.dataChanged();
        QTest::qWait(5);
    }
    // The last change may still be waiting for its repaint; two intervals let it happen before the
    // paints are counted.
    QTest::qWait(int(trend::RepaintInterval.count()) * 2);
    painted = plot.paintCount() - painted;
    qInfo("%zu readings in a second gave %d paints", i, painted);
    // The lower bound matters as much as the upper one: if each new reading put the pending
    // repaint off again, a steady stream would never be painted.
    QVERIFY(painted >= 2);
    QVERIFY(painted <= 8);

    // Paused or hidden, new readings paint nothing.
    for (bool hidden : {false, true}) {
        // The two cases are kept apart: first paused and visible, then running but hidden. Were
        // the plot still paused when hidden, the second pass would prove nothing about hiding.
        plot.setPaused(!hidden);
        if (hidden)
            plot.hide();
        // Pausing or hiding may itself cause a paint, so the count is taken only after things have
        // settled.
        QTest::qWait(100);
        const int before = plot.paintCount();
        for (int k = 0; k < 20; ++k) {
            series.append(0, std::chrono::steady_clock::now(), double(k));
            plot.dataChanged();
            QTest::qWait(25);
        }
        QTest::qWait(int(trend::RepaintInterval.count()) * 2);
        QCOMPARE(plot.paintCount(), before);
    }
}

void TestTrend::pointerShowsNearestValues()
{
    // PDL every 250 ms over the last minute with a 10 s hole; PLD2 silent.
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    std::vector<std::pair<Time, double>> points;
    for (int i = 0; i < 240; ++i) {
        const Time t = end - 60s + i * 250ms;
        // Leaves out i = 120 to 159, so an index into `points` past the hole is 40 behind i:
        // points[150] is i = 190, with the value 285.125.
        if (t >= end - 30s && t < end - 20s)
            continue;
        // Multiples of 1.5 plus 0.125 are exact even in single precision, so three decimals can be
        // compared as text without rounding trouble.
        series.append(0, t, i * 1.5 + 0.125);
        points.emplace_back(t, i * 1.5 + 0.125);
    }
    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(800, 400);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));

    const double py = plot.plotArea().center().y();
    for (std::size_t k : {std::size_t(3), std::size_t(60), std::size_t(150)}) {
        const auto [t, value] = points[k];
        // Readings stand about three pixels apart at this width, so rounding to a whole pixel
        // still leaves the intended one the nearest.
        QTest::mouseMove(&plot, QPoint(int(std::lround(plot.xForTime(t))), int(py)));
        const QStringList lines = plot.cursorText().split('\n');
        // One heading line and one line for each of the six channels, so channel ch stands at
        // lines[ch + 1].
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[1], QStringLiteral("PDL ") + QString::number(value, 'f', 3));
        QCOMPARE(lines[4], QStringLiteral("PLD2 -"));
    }
    // In the hole there is no value, left of the area no label at all.
    QTest::mouseMove(&plot, QPoint(int(plot.xForTime(end - 25s)), int(py)));
    QCOMPARE(plot.cursorText().split('\n').value(1), QStringLiteral("PDL -"));
    QTest::mouseMove(&plot, QPoint(2, int(py)));
    QVERIFY(plot.cursorText().isEmpty());
}

void TestTrend::setPointMarks()
{
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    series.mark(end - 90s, 2, 10); // outside the minute shown
    series.mark(end - 30s, 1, 40);
    // 20 ms is far less than a pixel here, so both lasers' marks share one place and must both be
    // reported.
    series.mark(end - 30s + 20ms, 2, 55);
    series.mark(end - 10s, 1, 41);
    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(700, 300);

    QCOMPARE(plot.marksNear(plot.xForTime(end - 30s)), QStringLiteral("L1 40%\nL2 55%"));
    QCOMPARE(plot.marksNear(plot.xForTime(end - 10s) + 2), QStringLiteral("L1 41%"));
    QVERIFY(plot.marksNear(plot.xForTime(end - 20s)).isEmpty());
    // The mark of 90 s ago lies beyond the left edge and must not be pulled in to it.
    QVERIFY(plot.marksNear(plot.plotArea().left()).isEmpty());
}

// PDL in µW rising from 400 to 600 and ILD1 in mA falling from 55 to 45:
// each fills its own axis, and a jump of the current leaves the µW scale
// alone.
void TestTrend::axisPerUnit()
{
    QCOMPARE(trend::AxisCount, std::size_t(2));
    QCOMPARE(trend::axisUnit(0), QStringLiteral("µW"));
    QCOMPARE(trend::axisUnit(1), QStringLiteral("mA"));
    const std::array<std::size_t, 6> axes{0, 0, 1, 0, 1, 1}; // PDL PDH ILD2 PLD2 ILD1 PLD1
    for (std::size_t ch = 0; ch < trend::ChannelCount; ++ch)
        QCOMPARE(trend::axisOf(ch), axes[ch]);

    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    // 241 points, not 240, so that the last one lies at `end` itself and both ranges are reached
    // in full: 600 and 45.
    for (int i = 0; i < 241; ++i) {
        const Time t = end - 60s + i * 250ms;
        series.append(0, t, 400 + i * 200.0 / 240);
        series.append(4, t, 55 - i * 10.0 / 240);
    }
    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(800, 400);
    const QRectF area = plot.plotArea();

    const trend::AxisScale microwatts = plot.axisScale(0);
    const trend::AxisScale milliamps = plot.axisScale(1);
    // The scale may leave a small margin around the data, but no more than a tenth of its range at
    // either end.
    QVERIFY2(microwatts.low >= 380 && microwatts.low <= 400 && microwatts.high >= 600 && microwatts.high <= 620,
             qPrintable(QStringLiteral("%1..%2").arg(microwatts.low).arg(microwatts.high)));
    QVERIFY2(milliamps.low >= 44 && milliamps.low <= 45 && milliamps.high >= 55 && milliamps.high <= 56,
             qPrintable(QStringLiteral("%1..%2").arg(milliamps.low).arg(milliamps.high)));
    // A quarter of the way in, PDL (450) stands a quarter up its axis and
    // ILD1 (52.5) three quarters up its own, where a shared axis would put
    // it at the bottom; each is painted where its axis says.
    const QImage img = renderAt(plot, 1);
    const double x = plot.xForTime(end - 45s);
    // At 45 s ago i is 60, a quarter of the way: 400 + 50 = 450 is (450 - 400) / 200 = 0.25 up the
    // range, and 55 - 2.5 = 52.5 is (52.5 - 45) / 10 = 0.75.
    for (const auto &[ch, value, up] : {std::tuple<std::size_t, double, double>{0, 450, 0.25}, {4, 52.5, 0.75}}) {
        const double y = plot.yForValue(ch, value);
        QVERIFY2(std::abs(y - (area.bottom() - up * area.height())) < area.height() / 10,
                 qPrintable(QString::number(y)));
        // The mean row of the channel's pixels stands for the middle of the line, whatever its
        // thickness.
        double sum = 0;
        int n = 0;
        for (int row = int(area.top()) + 1; row < int(area.bottom()) - 1; ++row)
            if (near(img.pixelColor(int(x), row), trend::channelColour(ch))) {
                sum += row;
                ++n;
            }
        QVERIFY(n > 0);
        QVERIFY2(std::abs(sum / n - y) < 4, qPrintable(QStringLiteral("%1 against %2").arg(sum / n).arg(y)));
    }

    // The scale of the first axis is asked for again without a repaint, so it must follow from the
    // stored data alone.
    series.append(4, end, 4000);
    const trend::AxisScale after = plot.axisScale(0);
    QCOMPARE(after.low, microwatts.low);
    QCOMPARE(after.high, microwatts.high);
    QVERIFY(plot.axisScale(1).high >= 4000);
}

// The label at the pointer gives each value with its channel's unit.
void TestTrend::pointerLabelHasUnits()
{
    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    for (std::size_t ch = 0; ch < trend::ChannelCount; ++ch)
        if (ch != 3) // PLD2 silent
            series.append(ch, end - 30s, 10.0 * double(ch + 1));
    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Span::Minute);
    plot.resize(800, 400);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    QTest::mouseMove(&plot, QPoint(int(std::lround(plot.xForTime(end - 30s))), int(plot.plotArea().center().y())));

    const QStringList lines = plot.cursorLabel().split('\n');
    QCOMPARE(lines.size(), 7);
    // The number of decimals also depends on the channel, and a silent channel shows a dash
    // without a unit.
    QCOMPARE(lines.mid(1), QStringList({"PDL 10.000 µW", "PDH 20.00 µW", "ILD2 30.00 mA", "PLD2 -", "ILD1 50.0 mA",
                                        "PLD1 60.000 mA"}));
    QCOMPARE(lines[0], plot.cursorText().split('\n')[0]);
}

void TestTrend::marksOfFastDragsDoNotOverlap_data()
{
    QTest::addColumn<int>("span"); // index in trend::Spans
    QTest::addColumn<int>("width");
    QTest::newRow("1 min, wide") << 0 << 900;
    QTest::newRow("1 min, narrow") << 0 << 360;
    QTest::newRow("10 min") << 1 << 700;
    QTest::newRow("1 h") << 2 << 700;
}

// Drags of both sliders (a set-point every 30 ms), single moves close
// together and one just now: no two labels overlap, each mark is in one
// label, and a label shows each laser's last position among its marks.
void TestTrend::marksOfFastDragsDoNotOverlap()
{
    QFETCH(int, span);
    QFETCH(int, width);

    TrendSeries series;
    const Time end = std::chrono::steady_clock::now();
    std::vector<trend::Mark> marks;
    // Records each mark in the series and in a plain list, so the labels can be checked against
    // the full set. Calls must come in time order, because the check below takes the last match as
    // the newest.
    const auto mark = [&](Time at, int laser, int position) {
        series.mark(at, laser, position);
        marks.push_back({at, laser, position});
    };
    // 41 moves of laser 1 within 1.2 s, ending at 40 %. The later double drag interleaves the
    // lasers 15 ms apart, laser 1 falling from 40 to 20 while laser 2 rises from 10 to 70. In all
    // 168 marks are set, all within the last minute and so visible in every span tested.
    for (int i = 0; i <= 40; ++i)
        mark(end - 50s + i * 30ms, 1, i);
    mark(end - 35s, 2, 10);
    mark(end - 34s, 1, 20);
    mark(end - 33s, 2, 12);
    for (int i = 0; i <= 60; ++i) {
        mark(end - 20s + i * 30ms, 1, 40 - i / 3);
        mark(end - 20s + i * 30ms + 15ms, 2, 10 + i);
    }
    mark(end - 8s, 1, 5);
    mark(end - 200ms, 2, 100);

    TrendPlot plot(series);
    plot.setClock([end] { return end; });
    plot.setSpan(trend::Spans[std::size_t(span)]);
    plot.resize(width, 300);
    const QRectF area = plot.plotArea();
    const std::vector<trend::MarkLabel> labels = plot.markLabels();
    QVERIFY(!labels.empty());

    int counted = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const trend::MarkLabel &label = labels[i];
        counted += label.count;
        // Relies on the labels coming in order from left to right; comparing neighbours is then
        // enough to rule out any overlap.
        if (i > 0)
            QVERIFY2(labels[i - 1].box.right() < label.box.left(),
                     qPrintable(QStringLiteral("%1 and %2").arg(labels[i - 1].text, label.text)));
        QVERIFY(label.box.left() >= area.left() - 0.01 && label.box.right() <= area.right() + 0.01);
        QVERIFY(label.firstX <= label.lastX);
        // Each laser's last position among the marks it stands for.
        std::array<int, 2> last{-1, -1};
        int inside = 0;
        for (const trend::Mark &m : marks)
            if (m.at >= label.first && m.at <= label.last) {
                last[std::size_t(m.laser - 1)] = m.position;
                ++inside;
            }
        QCOMPARE(inside, label.count);
        QStringList parts;
        for (int laser = 1; laser <= 2; ++laser)
            if (last[std::size_t(laser - 1)] >= 0)
                parts << QStringLiteral("L%1 %2%").arg(laser).arg(last[std::size_t(laser - 1)]);
        // A label may come without text; its count is still checked above.
        if (!label.text.isEmpty()) {
            QCOMPARE(label.text, parts.join(' '));
            QVERIFY(label.box.contains(label.textRect));
        }
    }
    // With each label's count matching the marks in its time range, this total shows that no mark
    // is lost or counted twice.
    QCOMPARE(counted, int(marks.size()));
    // A drag is one label; the newest stands whole at the right edge.
    QVERIFY(labels.size() <= 6);
    QVERIFY(labels.back().text.contains(QStringLiteral("L2 100%")));
    QVERIFY(labels.back().textRect.right() <= area.right() + 0.01);

    // Over a label of many marks the tip tells how many.
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    const auto many = std::find_if(labels.begin(), labels.end(), [](const auto &l) { return l.count > 1; });
    QVERIFY(many != labels.end());
    const QPoint at = many->box.center().toPoint();
    // Sending the help event directly avoids waiting for the hover delay.
    QHelpEvent help(QEvent::ToolTip, at, plot.mapToGlobal(at));
    QApplication::sendEvent(&plot, &help);
    QVERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().startsWith((many->text.isEmpty() ? QStringLiteral("set-points") : many->text)
                                         + QStringLiteral(": the last of %1 set-points, ").arg(many->count)),
             qPrintable(QToolTip::text()));
}

void TestTrend::windowFollowsTheStream()
{
    TTrend window;
    QVERIFY(!window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Trend"));
    // The calls go through the listener interface, the same way the window is told of readings,
    // link changes and set-points.
    control::Listener &listener = window;
    const Time t = std::chrono::steady_clock::now();

    control::Reading reading;
    reading.channel = 1;
    reading.value = 12.5;
    reading.received = t;
    listener.reading(reading);
    // Opening the link must not break the line: got[1] follows this and is expected to continue
    // it.
    listener.linkChanged(control::LinkState::Opened, t);
    reading.received = t + 275ms;
    listener.reading(reading);
    listener.linkChanged(control::LinkState::ClosedByFailure, t + 300ms);
    // Only 275 ms after the previous reading, too short for silence to count, so the break before
    // got[2] can come only from the link's closing.
    reading.received = t + 550ms;
    reading.value = 13;
    listener.reading(reading);
    listener.setPointSent({2, 37, 370, t + 600ms, {}});

    const std::vector<Sample> got = samples(window.series(), 1, t - 1s, t + 1s);
    QCOMPARE(got.size(), std::size_t(3));
    QVERIFY(!got[1].breakBefore);
    QVERIFY(got[2].breakBefore);
    QCOMPARE(got[2].max, 13.0f);
    QCOMPARE(window.series().marks().size(), std::size_t(1));
    QCOMPARE(window.series().marks().front().laser, 2);
    QCOMPARE(window.series().marks().front().position, 37);

    QTest::mouseClick(window.PauseButton, Qt::LeftButton);
    QVERIFY(window.Plot->paused());
    QCOMPARE(window.PauseButton->text(), QStringLiteral("Resume"));
    QTest::mouseClick(window.PauseButton, Qt::LeftButton);
    QVERIFY(!window.Plot->paused());
    QCOMPARE(window.PauseButton->text(), QStringLiteral("Pause"));

    QCOMPARE(window.SpanBox->count(), 4);
    window.SpanBox->setCurrentIndex(0);
    QCOMPARE(window.Plot->span(), trend::Span::Minute);
}

void TestTrend::placeAndSpanPersist_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("seconds");
    QTest::newRow("1 min") << 0 << 60;
    QTest::newRow("10 min") << 1 << 600;
    QTest::newRow("1 h") << 2 << 3600;
    QTest::newRow("all") << 3 << 0;
}

void TestTrend::placeAndSpanPersist()
{
    QFETCH(int, index);
    QFETCH(int, seconds);
    QFile::remove(settingsFileName());
    // Places where the 760 × 420 window fits the 800 × 800 screen.
    const int left = 10 + index * 5, top = 90 + index * 7;
    int savedLeft = 0, savedTop = 0;
    {
        TTrend window;
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SetLeft(left);
        window.SetTop(top);
        window.SpanBox->setCurrentIndex(index);
        // A window may be moved with some delay, so the place is awaited before closing stores it.
        QTRY_COMPARE(window.Left(), left);
        window.Close();
        QVERIFY(!window.isVisible());
        savedLeft = window.Left();
        savedTop = window.Top();
    }
    const TIniFile file = openSettings();
    // The default of -1 tells a missing key from the 0 that stands for the whole day.
    QCOMPARE(file.ReadInteger("Trend", "Span", -1), seconds);
    QCOMPARE(file.ReadInteger("Trend", "Left", -1), savedLeft);
    QCOMPARE(file.ReadInteger("Trend", "Top", -1), savedTop);
    QCOMPARE(savedLeft, left);
    QCOMPARE(savedTop, top);

    // Never shown: place and span must already be restored by the constructor.
    TTrend again;
    QCOMPARE(again.Left(), left);
    QCOMPARE(again.Top(), top);
    QCOMPARE(again.SpanBox->currentIndex(), index);
    QCOMPARE(again.Plot->span(), trend::Spans[std::size_t(index)]);
}

void TestTrend::placeKeysInTheFile_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("no file") << QByteArray() << QByteArray("[Trend]\n");
    // The trend has no InitMax of its own: one in its section is left alone.
    QTest::newRow("InitMax stored") << QByteArray("[Trend]\nInitMax=1\n") << QByteArray("[Trend]\nInitMax=1\n");
}

// Nothing stored: centred on the screen, Top the height's and Left the
// width's; closed, the section holds Top, Left and Span in that order.
void TestTrend::placeKeysInTheFile()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, kept);
    QFile::remove(settingsFileName());
    if (!stored.isEmpty()) {
        // Closed at the end of this block, which writes the bytes out before the window reads the
        // settings.
        QFile file(settingsFileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    const int top = (screenHeight() - 480) / 2, left = (screenWidth() - 760) / 2;
    {
        TTrend window;
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.Maximized());
        QCOMPARE(window.Top(), top);
        QCOMPARE(window.Left(), left);
        window.Close();
    }
    QFile file(settingsFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is compared byte by byte, so the order of the keys counts and an extra key
    // fails. 600 is the ten-minute span in seconds, the default when none is stored; on an 800
    // pixel wide screen Left would be (800 - 760) / 2 = 20.
    QCOMPARE(file.readAll(), kept + QStringLiteral("Top=%1\nLeft=%2\nSpan=600\n").arg(top).arg(left).toLatin1());
}

void TestTrend::savePicture()
{
    // A span the window does not offer falls back to 10 min.
    QFile::remove(settingsFileName());
    TIniFile(openSettings()).WriteInteger("Trend", "Span", 123);
    TTrend window;
    QCOMPARE(window.Plot->span(), trend::Span::TenMinutes);

    feed(window.series(), std::chrono::steady_clock::now(), 2min);
    window.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString name = dir_.filePath("trend.png");
    QVERIFY(window.savePicture(name));
    QImage picture(name);
    QVERIFY(!picture.isNull());
    // The picture holds the plot alone, without the window's controls, and at the screen's full
    // resolution: logical size times pixel ratio.
    QCOMPARE(picture.size(), window.Plot->size() * window.Plot->devicePixelRatioF());
    QVERIFY(!window.savePicture(dir_.filePath("no/such/folder/trend.png")));
    window.Close();
}

// A FIFO nobody reads as the picture's file: refused at once, and through the
// Save button the error box names the file and the reason.
void TestTrend::savePictureToAFifo()
{
    TTrend window;
    feed(window.series(), std::chrono::steady_clock::now(), 1min);
    window.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString fifo = dir_.filePath("picture.png");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto removeFifo = qScopeGuard([&] { QFile::remove(fifo); });
    // Declared after removeFifo and so destroyed before it, while the FIFO's name still exists.
    // Opening a FIFO for writing normally blocks until somebody reads it, which would hang the
    // test rather than fail it.
    const FifoRescue rescue(QFile::encodeName(fifo).toStdString(), 5000);
    const QString reason = QStringLiteral("not a regular file: a FIFO");

    QElapsedTimer took;
    took.start();
    QString why;
    QVERIFY(!window.savePicture(fifo, &why));
    QCOMPARE(why, reason);

    // The operator's way: the dialog, its question about the existing name,
    // then the error box.
    QStringList errors;
    // click() below does not return until the dialogs are closed, so they must be answered from
    // inside their own event loops. This timer fires there and deals with whichever modal window
    // is on top: first the file dialog, then the question, then the error.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // Typed: the dialog lists no FIFO to pick.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(fifo);
            // Queued: the dialog's question runs a loop of its own, in which
            // this timer must fire again.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The button tells the two boxes apart: the question about the existing name has a
            // Yes, the error box only an OK. Only the error's text is kept.
            if (QAbstractButton *yes = box->button(QMessageBox::Yes)) {
                yes->click();
            } else if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
                errors << box->text();
                ok->click();
            }
        }
    });
    operatorHand.start(20);
    window.SaveButton->click();
    operatorHand.stop();
    QVERIFY2(!rescue.rescued(), "the save waited on the FIFO");
    // Covers both attempts, the direct call and the one through the dialog.
    QVERIFY2(took.elapsed() < 4000, qPrintable(QString::number(took.elapsed())));
    // Comparing the whole list also shows that the error came up exactly once.
    QCOMPARE(errors, QStringList{QStringLiteral("Cannot write %1: %2").arg(fifo, reason)});
    // The FIFO must still be there as a FIFO: a refused save may neither delete it nor put a
    // regular file in its place.
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    window.Close();
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestTrend)
#include "tst_trend.moc"
