/*
 * Holds the measured points of the current and the previous scan and paints one channel of them as
 * mean values with deviation bars over the laser set-point. The model filters its results by
 * channel, leg and scan; the widget works out its axes from those points anew for each paint and
 * each hover, keeping no copy. Positions for the tooltip use the same mapping as the painting, so
 * a hit matches the drawn dot. start() and add() change only the model and do not repaint the
 * widget.
 */
#include "ui/scan/ScanPlot.h"

#include "control/protocol/Channels.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace scanwindow {

namespace {

constexpr double NearPixels = 8;
constexpr double CapHalfWidth = 3;
constexpr int PreviousAlpha = 60;

// Rounds the raw step to 1, 2, 5 or 10 times a power of ten. A range of 106 with 10 ticks gives
// raw 10.6, magnitude 10, norm 1.06 and so a step of 10; a range of 23 with 5 ticks gives 4.6 and
// a step of 5. The range must be above zero, because its logarithm is taken; range() sees to that.
double niceStep(double range, int ticks)
{
    const double raw = range / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
}

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

constexpr std::array<Leg, 2> Legs{Leg::Up, Leg::Down};

} // namespace

void ScanPlotModel::start(const scan::Parameters &parameters)
{
    previous_ = std::move(current_);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared explicitly.
    current_.clear();
    laser_ = parameters.laser;
    // Sorted, since a scan may start at its higher end: start 800 and stop 200 give 200 to 800,
    // shown as 20.0 to 80.0 %.
    span_ = std::minmax(parameters.startTenths, parameters.stopTenths);
}

void ScanPlotModel::add(const scan::PointResult &result)
{
    // Failed points are not stored, so they are missing from count() as well as from the plot.
    if (result.failure.empty())
        current_.push_back(result);
}

std::vector<PlotPoint> ScanPlotModel::points(std::size_t channel, Leg leg, Which which) const
{
    std::vector<PlotPoint> out;
    for (const scan::PointResult &r : which == Which::Current ? current_ : previous_) {
        // The size check has to stand before the indexing: a result may hold fewer channels than
        // asked for. A channel without samples has no mean to draw.
        if (r.point.up != (leg == Leg::Up) || channel >= r.channels.size() || r.channels[channel].samples == 0)
            continue;
        const scan::Statistic &s = r.channels[channel];
        out.push_back({r.point.repeat, r.point.index, r.point.tenths, s.mean, s.deviation, s.samples});
    }
    return out;
}

std::size_t ScanPlotModel::count(Which which) const
{
    return (which == Which::Current ? current_ : previous_).size();
}

QColor legColour(Leg leg)
{
    return leg == Leg::Up ? QColor(0x1f77b4) : QColor(0xd62728);
}

ScanPlot::ScanPlot(const ScanPlotModel &model, QWidget *parent)
    : QWidget(parent)
    , model_(model)
{
    setMouseTracking(true);
}

void ScanPlot::setChannel(std::size_t channel)
{
    // Channels is indexed with this value when the legend and the tooltip are made, so it must
    // stay below the table's size.
    channel_ = std::min(channel, Channels.size() - 1);
    update();
}

// Leaves room for the legend row above, the value labels at the left and two text lines below.
// With a text height of 16 the bottom margin is 44: the axis title begins 22 below the plot and
// ends at 38. The minimum of 10 keeps the area from turning negative in a tiny widget.
QRectF ScanPlot::plotArea() const
{
    const QFontMetricsF metrics(font());
    const double top = metrics.height() + 12;
    const double left = metrics.horizontalAdvance(QStringLiteral("-0000.000")) + 10;
    const double bottom = 2 * metrics.height() + 12;
    return QRectF(left, top, std::max(10.0, width() - left - 12), std::max(10.0, height() - top - bottom));
}

ScanPlot::Range ScanPlot::range(std::size_t channel) const
{
    // The x range starts from the scan's span, so the axis is complete before the first point
    // arrives. The y range starts inverted, which marks "no points" for the test below.
    Range r{model_.span().first / 10.0, model_.span().second / 10.0, std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
    for (Which which : {Which::Current, Which::Previous})
        for (Leg leg : Legs)
            for (const PlotPoint &p : model_.points(channel, leg, which)) {
                r.xLow = std::min(r.xLow, p.tenths / 10.0);
                r.xHigh = std::max(r.xHigh, p.tenths / 10.0);
                // The deviation counts towards the range so that the bars fit, not just the means.
                // Both scans and both legs share one axis.
                r.yLow = std::min(r.yLow, p.mean - p.deviation);
                r.yHigh = std::max(r.yHigh, p.mean + p.deviation);
            }
    // A span of zero width would be divided by in the mapping. Start and stop at 50.0 % become 49
    // to 51, and 48.94 to 51.06 with the margin.
    if (r.xHigh - r.xLow < 0.1) {
        r.xLow -= 1;
        r.xHigh += 1;
    }
    if (r.yLow > r.yHigh) {
        r.yLow = 0;
        r.yHigh = 1;
    } else if (r.yHigh - r.yLow < 1e-6) {
        // The same for a flat reading: a constant 5 gets the axis 4 to 6 before the margin.
        r.yLow -= 1;
        r.yHigh += 1;
    }
    const double xMargin = (r.xHigh - r.xLow) * 0.03;
    const double yMargin = (r.yHigh - r.yLow) * 0.05;
    return {r.xLow - xMargin, r.xHigh + xMargin, r.yLow - yMargin, r.yHigh + yMargin};
}

// Must stay the same mapping as xFor and yFor in paintEvent, or the tooltip would miss the dots.
// The value is subtracted from the bottom because widget y grows downwards.
QPointF ScanPlot::positionOf(std::size_t channel, const PlotPoint &point) const
{
    const QRectF area = plotArea();
    const Range r = range(channel);
    return {area.left() + (point.tenths / 10.0 - r.xLow) / (r.xHigh - r.xLow) * area.width(),
            area.bottom() - (point.mean - r.yLow) / (r.yHigh - r.yLow) * area.height()};
}

std::optional<std::pair<Leg, PlotPoint>> ScanPlot::nearest(QPointF pos) const
{
    std::optional<std::pair<Leg, PlotPoint>> best;
    double bestDistance = NearPixels;
    for (Leg leg : Legs)
        for (const PlotPoint &p : model_.points(channel_, leg)) {
            const QPointF at = positionOf(channel_, p);
            const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
            // On equal distance the later point wins, which is also the one painted on top.
            if (d <= bestDistance) {
                bestDistance = d;
                best = {leg, p};
            }
        }
    return best;
}

QString ScanPlot::textAt(QPointF pos) const
{
    const auto found = nearest(pos);
    if (!found)
        return {};
    const auto &[leg, p] = *found;
    const int decimals = Channels[channel_].decimals + 1;
    // A % followed by a space is not a place marker and stays in the text: tenths 455 on the up
    // leg of laser 1 begin the tip with "L1 45.5 % up". The last argument is the plural s, left
    // out for a single sample.
    return QStringLiteral("L%1 %2 % %3\n%4 %5 ± %6\n%7 sample%8")
        .arg(model_.laser())
        .arg(p.tenths / 10.0, 0, 'f', 1)
        .arg(leg == Leg::Up ? QStringLiteral("up") : QStringLiteral("down"))
        .arg(text(Channels[channel_].name))
        .arg(p.mean, 0, 'f', decimals)
        .arg(p.deviation, 0, 'f', decimals)
        .arg(p.samples)
        .arg(p.samples == 1 ? QString() : QStringLiteral("s"));
}

void ScanPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QFontMetricsF metrics(font());
    const QRectF area = plotArea();
    // Taken once for the whole paint; positionOf would go through all the points again for each
    // dot.
    const Range r = range(channel_);
    const auto xFor = [&](double percent) {
        return area.left() + (percent - r.xLow) / (r.xHigh - r.xLow) * area.width();
    };
    const auto yFor = [&](double v) { return area.bottom() - (v - r.yLow) / (r.yHigh - r.yLow) * area.height(); };

    // Legend: the channel, then the legs.
    {
        double x = 8;
        const double row = metrics.height() + 4;
        p.setPen(Qt::black);
        const QString title = text(Channels[channel_].name) + QLatin1Char(' ') + text(Channels[channel_].caption);
        p.drawText(QRectF(x, 4, metrics.horizontalAdvance(title) + 4, row), Qt::AlignLeft | Qt::AlignVCenter, title);
        x += metrics.horizontalAdvance(title) + 24;
        const std::array<std::pair<QColor, QString>, 3> entries{{
            {legColour(Leg::Up), QStringLiteral("up")},
            {legColour(Leg::Down), QStringLiteral("down")},
            {QColor(0, 0, 0, PreviousAlpha), QStringLiteral("previous scan")},
        }};
        for (const auto &[colour, name] : entries) {
            p.fillRect(QRectF(x, 4 + row / 2 - 2, 16, 3), colour);
            p.setPen(Qt::black);
            p.drawText(QRectF(x + 20, 4, metrics.horizontalAdvance(name) + 4, row), Qt::AlignLeft | Qt::AlignVCenter,
                       name);
            x += 20 + metrics.horizontalAdvance(name) + 16;
        }
    }

    // Value grid and labels.
    const double yStep = niceStep(r.yHigh - r.yLow, std::max(2, int(area.height() / (metrics.height() * 2.5))));
    // Just enough decimals to tell the steps apart: a step of 0.05 has floor(log10) = -2 and gets
    // two, a step of 20 gets none.
    const int yDecimals = std::max(0, -int(std::floor(std::log10(yStep))));
    // Begins at the first multiple of the step inside the range: a low end of 18.2 with step 20
    // starts at 20.
    for (double v = std::ceil(r.yLow / yStep) * yStep; v <= r.yHigh; v += yStep) {
        const double y = std::round(yFor(v));
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawLine(QLineF(area.left(), y, area.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, y - metrics.height() / 2, area.left() - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', yDecimals));
    }
    // Set-point grid and labels.
    const double xStep = niceStep(r.xHigh - r.xLow, std::max(2, int(area.width() / 70)));
    const int xDecimals = std::max(0, -int(std::floor(std::log10(xStep))));
    for (double v = std::ceil(r.xLow / xStep) * xStep; v <= r.xHigh; v += xStep) {
        const double x = std::round(xFor(v));
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(x - 35, area.bottom() + 4, 70, metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                   QString::number(v, 'f', xDecimals));
    }
    p.drawText(QRectF(area.left(), area.bottom() + 6 + metrics.height(), area.width(), metrics.height()),
               Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Laser %1 set-point [%]").arg(model_.laser()));

    // The points: the previous scan first, faint, then the current one.
    p.save();
    // Wider than the plot by the length of a cap's arm, so that caps at the border are not cut
    // off.
    p.setClipRect(area.adjusted(-CapHalfWidth, -CapHalfWidth, CapHalfWidth, CapHalfWidth));
    p.setRenderHint(QPainter::Antialiasing);
    for (Which which : {Which::Previous, Which::Current}) {
        for (Leg leg : Legs) {
            QColor colour = legColour(leg);
            if (which == Which::Previous)
                colour.setAlpha(PreviousAlpha);
            // The points come in the order they were added, which the lines below rely on. A point
            // left out by the model makes no gap: its neighbours in the same repeat are joined
            // directly. A single point gets a dot and no line.
            const std::vector<PlotPoint> points = model_.points(channel_, leg, which);
            p.setPen(QPen(colour, 1.5));
            // A line through each pass of the leg; a new repeat starts a new one.
            for (std::size_t i = 1; i < points.size(); ++i)
                if (points[i].repeat == points[i - 1].repeat)
                    p.drawLine(QPointF(xFor(points[i - 1].tenths / 10.0), yFor(points[i - 1].mean)),
                               QPointF(xFor(points[i].tenths / 10.0), yFor(points[i].mean)));
            p.setPen(QPen(colour, 1));
            for (const PlotPoint &point : points) {
                const double x = xFor(point.tenths / 10.0);
                const double high = yFor(point.mean + point.deviation);
                const double low = yFor(point.mean - point.deviation);
                // Without deviation the bar would shrink to a stray cap line across the dot.
                if (point.deviation > 0) {
                    p.drawLine(QLineF(x, high, x, low));
                    p.drawLine(QLineF(x - CapHalfWidth, high, x + CapHalfWidth, high));
                    p.drawLine(QLineF(x - CapHalfWidth, low, x + CapHalfWidth, low));
                }
                p.setBrush(colour);
                p.drawEllipse(QPointF(x, yFor(point.mean)), 2.5, 2.5);
            }
        }
    }
    // Ends the clipping and the antialiasing, so the frame is drawn over the points with sharp
    // edges.
    p.restore();
    p.setPen(Qt::gray);
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

bool ScanPlot::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = textAt(help->pos());
        if (tip.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), tip, this);
        }
        // Reported as handled in both cases, so QWidget's own tooltip handling does not run as
        // well.
        return true;
    }
    return QWidget::event(event);
}

} // namespace scanwindow
