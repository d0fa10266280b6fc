/*
 * Paints the recorded samples against time, with a legend, an axis for each unit, set-point labels
 * and a readout at the pointer. A paint fixes the visible time range once, reduces each channel to
 * at most a few points per pixel column, scales the axes to what is left and only then turns
 * values into pixels. The queries for positions, scales and labels go through the same layout and
 * gathering helpers, so they agree with the picture for the same time range. New data asks for a
 * repaint through a single-shot timer, which limits how often a busy stream can cause one. Times
 * are steady-clock times; an offset turns them into wall time for display.
 */
#include "ui/trend/TrendPlot.h"

#include "control/protocol/Channels.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QToolTip>

#include <cmath>
#include <limits>
#include <vector>

namespace trend {

namespace {

// Seconds, in rising order: paintEvent takes the first that is wide enough and falls back to the
// last.
constexpr std::array<int, 16> TimeSteps{1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600};

constexpr double MinimumTickSpacing = 90; // px between time labels
constexpr double MarkTickLength = 6;

// Rounds the spacing to 1, 2, 5 or 10 times a power of ten. A range of 11 over 4 ticks gives 2.75,
// magnitude 1, and so a step of 2; a range of 0.9 over 5 gives 0.18 and a step of 0.2. The range
// must be above zero, for its logarithm is taken; gatherScene sees to that.
double niceStep(double range, int ticks)
{
    const double raw = range / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
}

constexpr double MarkGap = 4; // px between two set-point labels

QString utf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Name and unit: the captions of the main window are not all right about
// what a channel is.
QString legendText(std::size_t channel)
{
    return utf8(Channels[channel].name) + QStringLiteral(" [") + channelUnit(channel) + QLatin1Char(']');
}

QString markText(int laser, int position)
{
    // The last percent sign has no digit behind it, so arg leaves it alone: "L1 50%".
    return QStringLiteral("L%1 %2%").arg(laser).arg(position);
}

QString valueText(std::size_t channel, double value)
{
    return QString::number(value, 'f', Channels[channel].decimals);
}

// Per pixel column the first, lowest, highest and last value: a bar from
// the lowest to the highest, and the line entering at the first and leaving
// at the last, cover exactly what every sample in the column would.
class Gatherer
{
public:
    // Writes into the caller's two vectors, which must outlive it. Lines and bars stay in values,
    // since the scale is not known until every channel has been gathered.
    Gatherer(double left, Time t0, double nsPerPixel, std::vector<QPolygonF> &strokes, std::vector<QLineF> &bars)
        : left_(left)
        , t0_(t0)
        , nsPerPixel_(nsPerPixel)
        , strokes_(strokes)
        , bars_(bars)
    { }

    // Samples must come in time order, because a column is closed as soon as a sample falls into
    // another one.
    void add(const Sample &s)
    {
        const double x = left_ + double((s.at - t0_).count()) / nsPerPixel_;
        // floor and not a plain cast: a sample 0.4 px left of the edge belongs to column -1, while
        // a cast would put it into column 0.
        const auto column = static_cast<long long>(std::floor(x - left_));
        if (s.breakBefore) {
            // The open column belongs to the old stroke, so it is flushed before the stroke ends.
            flush();
            endStroke();
        } else if (n_ && column != column_) {
            flush();
        }
        if (!n_) {
            column_ = column;
            x_ = x;
            // A sample can itself span a range from min to max; the line enters it at min and
            // leaves it at max.
            first_ = s.min;
            min_ = s.min;
            max_ = s.max;
        }
        min_ = std::min(min_, s.min);
        max_ = std::max(max_, s.max);
        last_ = s.max;
        ++n_;
    }

    // Has to follow the last add, or the last column and its stroke would be lost.
    void finish()
    {
        flush();
        endStroke();
    }

private:
    void flush()
    {
        if (!n_)
            return;
        // A lone sample keeps its exact place. Several share the column's centre: with the left
        // edge at 70, column 12 is drawn at 82.5.
        const double x = n_ == 1 ? x_ : left_ + double(column_) + 0.5;
        line_ << QPointF(x, first_);
        // The second point has the same x, a step straight up or down; paintEvent skips it because
        // the bar covers it.
        if (last_ != first_)
            line_ << QPointF(x, last_);
        // A column with a single value needs no bar, as the line passes through it.
        if (max_ != min_)
            bars_.emplace_back(x, min_, x, max_);
        n_ = 0;
    }

    void endStroke()
    {
        // Empty strokes are not stored, so the users of a stroke can rely on its first point.
        if (!line_.isEmpty())
            strokes_.push_back(std::move(line_));
        // A moved-from polygon has no promised content, so the next stroke starts from a new one.
        line_ = QPolygonF();
    }

    double left_;
    Time t0_;
    double nsPerPixel_;
    std::vector<QPolygonF> &strokes_;
    std::vector<QLineF> &bars_;
    QPolygonF line_;
    long long column_ = 0;
    double x_ = 0;
    float first_ = 0, min_ = 0, max_ = 0, last_ = 0;
    int n_ = 0;
};

// The sample before the range is cut at its left edge, so the autoscale sees
// only what is drawn.
void clipToLeftEdge(std::vector<QPolygonF> &strokes, double left)
{
    if (strokes.empty())
        return;
    QPolygonF &front = strokes.front();
    // Drops points until at most one lies left of the edge; that one is needed for the slope into
    // the area.
    while (front.size() >= 2 && front[1].x() < left)
        front.removeFirst();
    if (front.first().x() < left) {
        // A stroke that ended before the edge has nothing to show.
        if (front.size() < 2) {
            strokes.erase(strokes.begin());
            return;
        }
        // Moves the outside point along its line to the edge. From (60, 2) to (80, 6) with the
        // edge at 70, f is 0.5 and the point becomes (70, 4). inside lies at or right of the edge
        // and outside left of it, so the divisor is above zero.
        const QPointF inside = front[1], outside = front.first();
        const double f = (left - outside.x()) / (inside.x() - outside.x());
        front.first() = QPointF(left, outside.y() + (inside.y() - outside.y()) * f);
    }
}

// The lines of the visible span, x in pixels and y still in values, and
// each axis scaled to what its channels show.
struct Scene
{
    std::array<std::vector<QPolygonF>, ChannelCount> strokes;
    std::array<std::vector<QLineF>, ChannelCount> bars;
    std::array<AxisScale, AxisCount> scales;
};

Scene gatherScene(const TrendSeries &series, const QRectF &area, Time t0, Time t1)
{
    Scene scene;
    // Needs t1 after t0 and a width above zero; visibleRange and layoutFor provide both. A minute
    // across 600 px is 1e8 ns per pixel.
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    std::array<double, AxisCount> low, high;
    // Starting from the infinities lets the first value replace both limits, and low above high
    // afterwards means that an axis had no value.
    low.fill(std::numeric_limits<double>::infinity());
    high.fill(-std::numeric_limits<double>::infinity());
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        std::vector<QPolygonF> &strokes = scene.strokes[ch];
        Gatherer gather(area.left(), t0, nsPerPixel, strokes, scene.bars[ch]);
        // What came after the right edge (paused) is not shown.
        series.visit(ch, t0, t1, [&](const Sample &s) {
            if (s.at <= t1)
                gather.add(s);
        });
        gather.finish();
        // Must come before the limits are taken, or a value outside the view would stretch the
        // axis.
        clipToLeftEdge(strokes, area.left());
        // References into the axis arrays: channels on the same axis widen the same pair of
        // limits.
        double &lo = low[axisOf(ch)];
        double &hi = high[axisOf(ch)];
        for (const QPolygonF &line : strokes)
            for (const QPointF &point : line) {
                lo = std::min(lo, point.y());
                hi = std::max(hi, point.y());
            }
        // Bars are not cut by clipToLeftEdge, so those left of the area are passed over here. The
        // Gatherer stores the lower value first, so y1 is the low end and y2 the high one.
        for (const QLineF &bar : scene.bars[ch])
            if (bar.x1() >= area.left()) {
                lo = std::min(lo, bar.y1());
                hi = std::max(hi, bar.y2());
            }
    }
    for (std::size_t axis = 0; axis < AxisCount; ++axis) {
        double lo = low[axis], hi = high[axis];
        // An axis without values still gets a range, 0 to 1, so that it can be drawn with labels.
        if (lo > hi) {
            lo = 0;
            hi = 1;
        } else if (hi - lo < 1e-6) {
            lo -= 1;
            hi += 1;
        }
        // A twentieth at each end keeps the extremes off the frame.
        const double margin = (hi - lo) * 0.05;
        scene.scales[axis] = {lo - margin, hi + margin};
    }
    return scene;
}

// Pixel y grows downwards, so scale.low lies at the bottom edge and scale.high at the top. The two
// must differ; gatherScene widens them where they would not.
double yOnAxis(const AxisScale &scale, const QRectF &area, double value)
{
    return area.bottom() - (value - scale.low) / (scale.high - scale.low) * area.height();
}

// Right to left, so the newest label stands whole at the right edge: a mark
// joins the label to its right when its own label would reach into it.
std::vector<MarkLabel> layoutMarks(const std::deque<Mark> &marks, Time t0, Time t1, const QRectF &area,
                                   const QFontMetricsF &metrics)
{
    std::vector<MarkLabel> labels;
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    // The text stands just above the ticks, with its descenders clear of them by a pixel.
    const double baseline = area.bottom() - MarkTickLength - metrics.descent() - 1;
    const double top = baseline - metrics.ascent();
    // The widths of "L1 0%" to "L2 100%", measured once each.
    std::array<std::array<double, 101>, 2> widths{};
    const auto width = [&](int laser, int position) {
        // Positions outside the table's 0 to 100 are measured each time, as they have no slot.
        if (position < 0 || position > 100)
            return metrics.horizontalAdvance(markText(laser, position));
        // Zero means not measured yet. laser must be 1 or 2 here, which the clamp in the loop
        // ensures.
        double &w = widths[std::size_t(laser - 1)][std::size_t(position)];
        if (w == 0)
            w = metrics.horizontalAdvance(markText(laser, position));
        return w;
    };
    // At first the area's edge, later the left side of the label placed before, less the gap.
    double limit = area.right(); // the open label ends here at the latest
    std::optional<MarkLabel> open;
    std::array<int, 2> positions{}; // each laser's last in the open label, -1 for none
    double textWidth = 0;
    // Centres the open label's text on its newest mark unless limit pushes it left. With lastX
    // 690, a width of 40 and limit 700, right is 700 and not 710, and left is 660. The box takes
    // in the ticks too, because the tool tip and the next mark are tested against it.
    const auto place = [&] {
        const double right = std::min(open->lastX + textWidth / 2, limit);
        const double left = right - textWidth;
        if (left >= area.left()) {
            open->box = QRectF(QPointF(std::min(open->firstX, left), top),
                               QPointF(std::max(open->lastX, right), area.bottom()));
            open->textRect = QRectF(left, top, textWidth, metrics.ascent() + metrics.descent());
        } else {
            // No room left of it: its ticks alone.
            open->box = QRectF(QPointF(open->firstX, top), QPointF(open->lastX, area.bottom()));
            open->textRect = QRectF();
        }
    };
    // Sets the text and its width together; place must run afterwards, as the box depends on the
    // width.
    const auto retext = [&] {
        QStringList parts;
        for (int laser = 1; laser <= 2; ++laser)
            if (positions[std::size_t(laser - 1)] >= 0)
                parts << markText(laser, positions[std::size_t(laser - 1)]);
        open->text = parts.join(QLatin1Char(' '));
        textWidth = metrics.horizontalAdvance(open->text);
    };
    // Newest first. Marks must be in time order: newer ones than the range are skipped, and the
    // first older one ends the loop.
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (it->at > t1)
            continue;
        if (it->at < t0)
            break;
        // The number indexes arrays of two, so it is held to 1 or 2.
        const int laser = std::clamp(it->laser, 1, 2);
        const double x = area.left() + double((it->at - t0).count()) / nsPerPixel;
        // Tests the mark's own label, centred on x, against the open box. With the box starting at
        // 660 and a width of 40, a mark at 640 reaches 660 + 4 and joins; one at 630 reaches 654
        // and gets a label of its own.
        if (open && x + width(laser, it->position) / 2 + MarkGap > open->box.left()) {
            open->firstX = x;
            open->first = it->at;
            ++open->count;
            int &position = positions[std::size_t(laser - 1)];
            // Going backwards, the first position met for a laser is its latest, so older marks
            // add to the count but do not replace it.
            if (position < 0) {
                position = it->position;
                retext();
            }
        } else {
            if (open) {
                // Taken from the finished label before open is overwritten by the new one.
                limit = open->box.left() - MarkGap;
                labels.push_back(*open);
            }
            open = MarkLabel{{}, {}, {}, x, x, it->at, it->at, 1};
            positions = {-1, -1};
            positions[std::size_t(laser - 1)] = it->position;
            retext();
        }
        // Needed for a joined mark as well: firstX has moved left, and the box with it.
        place();
    }
    if (open)
        labels.push_back(*open);
    // Done at the end because a later join could have built the text again. An empty text tells
    // paintEvent and markLabelTip that there are only ticks.
    for (MarkLabel &label : labels)
        if (label.textRect.isNull())
            label.text.clear();
    // They were collected from right to left; callers get them in time order.
    std::reverse(labels.begin(), labels.end());
    return labels;
}

} // namespace

QString spanText(Span span)
{
    switch (span) {
    case Span::Minute: return QStringLiteral("1 min");
    case Span::TenMinutes: return QStringLiteral("10 min");
    case Span::Hour: return QStringLiteral("1 h");
    case Span::All: return QStringLiteral("all");
    }
    // Reached by a value outside the enumeration alone.
    return {};
}

std::chrono::seconds spanLength(Span span)
{
    switch (span) {
    case Span::Minute: return std::chrono::seconds(60);
    case Span::TenMinutes: return std::chrono::seconds(600);
    case Span::Hour: return std::chrono::seconds(3600);
    // Zero stands for no fixed length; visibleRange treats this span separately and does not
    // subtract it.
    case Span::All: return std::chrono::seconds(0);
    }
    return std::chrono::seconds(0);
}

QColor channelColour(std::size_t channel)
{
    // at() throws for a channel number outside the table.
    return QColor::fromRgb(QRgb(Channels.at(channel).trendColour));
}

QString channelUnit(std::size_t channel)
{
    return utf8(Channels.at(channel).unit);
}

QString axisUnit(std::size_t axis)
{
    // The first channel on an axis speaks for it, since an axis is shared by channels of one unit.
    // An axis without channels has an empty unit.
    for (std::size_t ch = 0; ch < ChannelCount; ++ch)
        if (axisOf(ch) == axis)
            return channelUnit(ch);
    return {};
}

TrendPlot::TrendPlot(const TrendSeries &series, QWidget *parent)
    : QWidget(parent)
    , series_(series)
    , clock_([] { return std::chrono::steady_clock::now(); })
{
    // Without tracking Qt sends mouse moves only while a button is held, and the readout would not
    // follow the pointer.
    setMouseTracking(true);
    // Qt then leaves out clearing the background, so paintEvent has to fill the whole widget
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The first change starts the timer, and further ones are absorbed until it fires, so many
    // readings share a single paint.
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(RepaintInterval);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { update(); });
}

void TrendPlot::setSpan(Span span)
{
    if (span == span_)
        return;
    span_ = span;
    // Another span puts another time under a resting pointer.
    updateCursorText();
    update();
}

void TrendPlot::setPaused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    if (paused_) {
        // Becomes the right edge until the pause ends.
        pausedAt_ = clock_();
        pausedWallOffset_ = wallOffset();
        // A repaint already waiting has nothing new to show in a standing view.
        repaintTimer_.stop();
    }
    updateCursorText();
    // Data that came in during the pause asked for no repaint, so resuming has to.
    update();
}

void TrendPlot::dataChanged()
{
    // A paused view does not move, and a hidden one is painted when shown.
    if (paused_ || !isVisible() || repaintTimer_.isActive())
        return;
    repaintTimer_.start();
}

void TrendPlot::setClock(Clock clock)
{
    clock_ = std::move(clock);
    update();
}

Time TrendPlot::rightEdge() const
{
    // A live view reads the clock at each call, so two calls differ slightly. Code that needs a
    // consistent picture takes visibleRange once and passes it on, as paintEvent does.
    return paused_ ? pausedAt_ : clock_();
}

Duration TrendPlot::wallOffset() const
{
    if (paused_)
        return pausedWallOffset_;
    // What has to be added to a steady time to get the time since the epoch. It is measured anew
    // here, so that a change of the system clock shows in the labels.
    return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch())
           - clock_().time_since_epoch();
}

std::pair<Time, Time> TrendPlot::visibleRange() const
{
    const Time right = rightEdge();
    const Time shortest = right - spanLength(Span::Minute);
    if (span_ != Span::All)
        return {right - spanLength(span_), right};
    const std::optional<Time> first = series_.first();
    // The whole recording, but at least a minute. An empty or very young series thus still gives a
    // range that can be divided by.
    return {first ? std::min(*first, shortest) : shortest, right};
}

// The legend decides the height left for the plot, so its rows are counted here first. The widths
// and the wrapping must stay the same as in paintEvent's legend loop, or the legend would run into
// the plot.
TrendPlot::Layout TrendPlot::layoutFor(double width, double height) const
{
    const QFontMetricsF metrics(font());
    const double row = metrics.height() + 4;
    double x = 8;
    double rows = 1;
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        const double entry = 20 + metrics.horizontalAdvance(legendText(ch)) + 16;
        // The second test keeps an entry too wide for the widget on the row it starts, instead of
        // leaving an empty row above it.
        if (x + entry > width - 8 && x > 8) {
            x = 8;
            ++rows;
        }
        x += entry;
    }
    Layout layout;
    layout.legendHeight = rows * row + 4;
    // Value labels left and, for a second unit, right; the units above them.
    const double labels = metrics.horizontalAdvance(QStringLiteral("-00000.0")) + 10;
    const double left = labels;
    const double right = AxisCount > 1 ? labels : 10;
    const double top = layout.legendHeight + metrics.height() * 1.5 + 6;
    const double bottom = height - metrics.height() - 8;
    // At least 1 by 1 even in a tiny widget, because the width and height are used as divisors
    // elsewhere.
    layout.plot = QRectF(left, top, std::max(1.0, width - right - left), std::max(1.0, bottom - top));
    return layout;
}

QRectF TrendPlot::plotArea() const
{
    return layoutFor(width(), height()).plot;
}

double TrendPlot::xForTime(Time t) const
{
    const QRectF area = plotArea();
    const auto [t0, t1] = visibleRange();
    return area.left() + area.width() * double((t - t0).count()) / double((t1 - t0).count());
}

Time TrendPlot::timeAtX(double x) const
{
    const QRectF area = plotArea();
    const auto [t0, t1] = visibleRange();
    // The inverse of xForTime: the middle of the area gives 0.5, which in a ten minute view is 300
    // s after t0. An x outside the area gives a time outside the range.
    const double f = (x - area.left()) / area.width();
    return t0
           + std::chrono::duration_cast<Duration>(
               std::chrono::duration<double, Duration::period>(f * double((t1 - t0).count())));
}

QString TrendPlot::marksNear(double x) const
{
    const auto [t0, t1] = visibleRange();
    QStringList texts;
    for (const Mark &mark : series_.marks()) {
        // Within 4 px on either side, so a thin tick can be hit; several close marks each give a
        // line.
        if (mark.at < t0 || mark.at > t1 || std::abs(xForTime(mark.at) - x) > 4)
            continue;
        texts << markText(mark.laser, mark.position);
    }
    return texts.join(QLatin1Char('\n'));
}

QString TrendPlot::markLabelTip(const MarkLabel &label) const
{
    const auto wall = [this](Time t) {
        // The offset is added before the cut to milliseconds, so both parts keep their full
        // resolution.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch() + wallOffset());
        return QDateTime::fromMSecsSinceEpoch(ms.count()).toString(QStringLiteral("hh:mm:ss"));
    };
    // The label shows the latest positions alone; the count and the two times tell what it stands
    // for.
    return QStringLiteral("%1: the last of %2 set-points, %3 to %4")
        .arg(label.text.isEmpty() ? QStringLiteral("set-points") : label.text)
        .arg(label.count)
        .arg(wall(label.first), wall(label.last));
}

// Used for both the layout and the painting of set-point labels; measuring with another font would
// make the boxes miss the text.
QFont TrendPlot::markFont() const
{
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

std::vector<MarkLabel> TrendPlot::markLabels() const
{
    const auto [t0, t1] = visibleRange();
    // Laid out again for each call, with the same inputs as in paintEvent, so the tool tip's boxes
    // match what is drawn.
    return layoutMarks(series_.marks(), t0, t1, plotArea(), QFontMetricsF(markFont()));
}

AxisScale TrendPlot::axisScale(std::size_t axis) const
{
    const auto [t0, t1] = visibleRange();
    // Gathers the visible samples of every channel to get at one scale, so it is no cheap getter.
    // An axis out of range throws.
    return gatherScene(series_, plotArea(), t0, t1).scales.at(axis);
}

double TrendPlot::yForValue(std::size_t channel, double value) const
{
    return yOnAxis(axisScale(axisOf(channel)), plotArea(), value);
}

void TrendPlot::updateCursorText()
{
    const QRectF area = plotArea();
    // A pointer over the legend's margin or the axis labels has no time, and the old readout must
    // not stay behind.
    if (!cursorX_ || *cursorX_ < area.left() || *cursorX_ > area.right()) {
        cursorText_.clear();
        cursorLabel_.clear();
        cursorRows_.clear();
        return;
    }
    const Time at = timeAtX(*cursorX_);
    const auto [t0, t1] = visibleRange();
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    // Across a break there is no value to show.
    const double within = std::max(double(std::chrono::nanoseconds(series_.staleAfter()).count()), 3 * nsPerPixel);
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch() + wallOffset());
    const QString time = QDateTime::fromMSecsSinceEpoch(wall.count()).toString(QStringLiteral("hh:mm:ss"));
    // The first row holds the time alone; paintEvent relies on this and starts the columns at row
    // 1.
    cursorRows_.assign(1, {time, {}, {}});
    QStringList lines{time}, labelLines{time};
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        QString text = QStringLiteral("-");
        QString unit;
        const std::optional<Sample> s = series_.nearest(ch, at);
        // The nearest sample counts if it is no further off than the series' stale time or three
        // pixels, whichever is longer. At 60 s per pixel that is at least 180 s, since the pointer
        // cannot be placed more finely.
        if (s && std::abs(double(std::chrono::nanoseconds(s->at - at).count())) <= within) {
            text = valueText(ch, s->min);
            // A sample that holds a range shows both ends, as in "1.2..1.4".
            if (s->max != s->min)
                text += QStringLiteral("..") + valueText(ch, s->max);
            unit = channelUnit(ch);
        }
        const QString name = utf8(Channels[ch].name);
        lines << name + QLatin1Char(' ') + text;
        // A channel without a value shows its dash with no unit.
        labelLines << (unit.isEmpty() ? lines.back() : lines.back() + QLatin1Char(' ') + unit);
        cursorRows_.push_back({name, text, unit});
    }
    cursorText_ = lines.join(QLatin1Char('\n'));
    cursorLabel_ = labelLines.join(QLatin1Char('\n'));
}

void TrendPlot::paintEvent(QPaintEvent *)
{
    QElapsedTimer timer;
    // Started before any drawing, so the time stored at the end covers the whole paint.
    timer.start();

    QPainter p(this);
    // Required by WA_OpaquePaintEvent: what is not filled here would keep old pixels.
    p.fillRect(rect(), Qt::white);
    const QFontMetricsF metrics(font());
    const Layout layout = layoutFor(width(), height());
    const QRectF area = layout.plot;

    // Legend.
    {
        const double row = metrics.height() + 4;
        double x = 8, y = 4;
        for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
            const QString text = legendText(ch);
            const double entry = 20 + metrics.horizontalAdvance(text) + 16;
            // The same wrapping rule as in layoutFor, which has reserved the height for these
            // rows.
            if (x + entry > width() - 8 && x > 8) {
                x = 8;
                y += row;
            }
            p.fillRect(QRectF(x, y + row / 2 - 2, 16, 3), channelColour(ch));
            p.setPen(Qt::black);
            p.drawText(QRectF(x + 20, y, entry - 20, row), Qt::AlignLeft | Qt::AlignVCenter, text);
            x += entry;
        }
    }

    // Variables, not a structured binding: lambdas below capture them.
    const std::pair<Time, Time> visible = visibleRange();
    const Time t0 = visible.first;
    const Time t1 = visible.second;
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    // Gathered once with a fixed range, so the lines, axes and grid of this paint belong together.
    Scene scene = gatherScene(series_, area, t0, t1);

    // Each axis with its labels and unit: the first left with the grid, the
    // second right with ticks of its own.
    for (std::size_t axis = 0; axis < AxisCount; ++axis) {
        const AxisScale scale = scene.scales[axis];
        const bool left = axis == 0;
        const double step =
            niceStep(scale.high - scale.low, std::max(2, int(area.height() / (metrics.height() * 2.5))));
        // As many decimals as the step needs: 0.2 gives 1, and 5 gives 0.
        const int decimals = std::max(0, -int(std::floor(std::log10(step))));
        const QRectF labels = left ? QRectF(0, area.top(), area.left() - 5, area.height())
                                   : QRectF(area.right() + 5, area.top(), width() - area.right() - 5, area.height());
        const Qt::Alignment align = (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        // Starts at the first multiple of the step inside the scale: a low of 10.9 with a step of
        // 0.5 gives 11.
        for (double v = std::ceil(scale.low / step) * step; v <= scale.high; v += step) {
            // Rounded to a whole pixel, so the thin grid lines come out sharp and evenly strong.
            const double y = std::round(yOnAxis(scale, area, v));
            p.setPen(QColor(0xe0, 0xe0, 0xe0));
            if (left)
                p.drawLine(QLineF(area.left(), y, area.right(), y));
            else
                p.drawLine(QLineF(area.right() - 5, y, area.right(), y));
            p.setPen(Qt::black);
            p.drawText(QRectF(labels.left(), y - metrics.height() / 2, labels.width(), metrics.height()), align,
                       QString::number(v, 'f', decimals));
        }
        p.drawText(QRectF(labels.left(), area.top() - metrics.height() * 1.5 - 2, labels.width(), metrics.height()),
                   (left ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignBottom, axisUnit(axis));
    }

    // Time grid and labels, on whole steps of the local clock.
    const Duration offset = wallOffset();
    const qint64 utcOffset = QDateTime::currentDateTime().offsetFromUtc();
    const auto wallSeconds = [&](Time t) {
        return double(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch() + offset).count())
               / 1000.0;
    };
    int timeStep = TimeSteps.back();
    // At 1 s per pixel, ten minutes across 600 px, 60 s would put the labels 60 px apart, too
    // close; 120 s is the first step to reach the minimum of 90.
    for (int s : TimeSteps)
        if (s * 1e9 / nsPerPixel >= MinimumTickSpacing) {
            timeStep = s;
            break;
        }
    const double start = wallSeconds(t0), end = wallSeconds(t1);
    const double pixelsPerSecond = 1e9 / nsPerPixel;
    // Shifting by the UTC offset before rounding puts the lines on whole local steps, and
    // subtracting it returns to epoch seconds. In a zone at +5:30 an hourly grid so falls on the
    // full local hour and not on the half.
    for (double s = std::ceil((start + utcOffset) / timeStep) * timeStep - utcOffset; s <= end; s += timeStep) {
        const double x = std::round(area.left() + (s - start) * pixelsPerSecond);
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        p.setPen(Qt::black);
        // Seconds are written only where the steps are shorter than a minute.
        const QString text = QDateTime::fromMSecsSinceEpoch(qint64(s * 1000))
                                 .toString(timeStep < 60 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
        p.drawText(QRectF(x - MinimumTickSpacing / 2, area.bottom() + 4, MinimumTickSpacing, metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop, text);
    }

    // Lines, each on its unit's axis.
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    // Separate segments: one long polyline of a wide pen is filled as a
    // single self-overlapping outline, many times slower to rasterise.
    // Steps within a column are left to its bar.
    std::vector<QLineF> segments;
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        const AxisScale scale = scene.scales[axisOf(ch)];
        const auto yFor = [&](double v) { return yOnAxis(scale, area, v); };
        QPen pen(channelColour(ch), 1.5);
        // Square caps run half a pen width past each end, which closes the joints between separate
        // segments and makes a lone point visible.
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        std::vector<QLineF> &bars = scene.bars[ch];
        // Converts values to pixels in place. The scene belongs to this paint, so nothing else
        // sees the change, but it must happen once only.
        for (QLineF &bar : bars)
            bar = QLineF(bar.x1(), yFor(bar.y1()), bar.x2(), yFor(bar.y2()));
        p.drawLines(bars.data(), int(bars.size()));
        for (QPolygonF &line : scene.strokes[ch]) {
            for (QPointF &point : line)
                point.setY(yFor(point.y()));
            // A stroke of one point has no segment and would otherwise vanish.
            if (line.size() == 1) {
                p.drawPoint(line.first());
                continue;
            }
            segments.clear();
            // Equal x means a step inside one column.
            for (qsizetype i = 1; i < line.size(); ++i)
                if (line[i].x() != line[i - 1].x())
                    segments.emplace_back(line[i - 1], line[i]);
            p.drawLines(segments.data(), int(segments.size()));
        }
    }
    p.restore();

    // Set-point marks on the time axis: a tick at each label's last mark, a
    // bar back to its first.
    {
        const QFont small = markFont();
        // The layout below is measured with this font, so it has to be the one set for drawing.
        p.setFont(small);
        const QFontMetricsF smallMetrics(small);
        p.setPen(QPen(Qt::black, 1.5));
        for (const MarkLabel &label : layoutMarks(series_.marks(), t0, t1, area, smallMetrics)) {
            p.drawLine(QLineF(label.lastX, area.bottom(), label.lastX, area.bottom() - MarkTickLength));
            // Marks less than a pixel apart share the one tick.
            if (label.lastX - label.firstX >= 1) {
                p.drawLine(QLineF(label.firstX, area.bottom(), label.firstX, area.bottom() - MarkTickLength / 2));
                p.drawLine(QLineF(label.firstX, area.bottom() - MarkTickLength / 2, label.lastX,
                                  area.bottom() - MarkTickLength / 2));
            }
            // drawText at a point takes the baseline, so the ascent is added to the top of the
            // rectangle.
            if (!label.text.isEmpty())
                p.drawText(QPointF(label.textRect.left(), label.textRect.top() + smallMetrics.ascent()), label.text);
        }
        // The readout below is measured with the widget's own font.
        p.setFont(font());
    }

    p.setPen(Qt::gray);
    p.drawRect(area);

    // The pointer's time and values: name, value and unit in columns.
    updateCursorText();
    if (!cursorRows_.empty()) {
        // Rows exist only while cursorX_ has a value; updateCursorText clears them otherwise.
        const double x = *cursorX_;
        p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        std::array<double, 3> columns{};
        // Each column is as wide as its widest cell, so the values line up on the right and the
        // units behind them.
        for (std::size_t row = 1; row < cursorRows_.size(); ++row)
            for (std::size_t c = 0; c < 3; ++c)
                columns[c] = std::max(columns[c], metrics.horizontalAdvance(cursorRows_[row][c]));
        constexpr double Space = 6;
        const double rowsWidth = std::max(columns[0] + Space + columns[1] + Space + columns[2],
                                          metrics.horizontalAdvance(cursorRows_.front()[0]));
        QRectF box(x + 8, area.top() + 4, rowsWidth + 10, metrics.height() * double(cursorRows_.size()) + 6);
        // Near the right edge the box goes to the pointer's other side: at x 650 with a width of
        // 120 and the edge at 700 it would end at 778, so its right side moves to 642.
        if (box.right() > area.right())
            box.moveRight(x - 8);
        p.fillRect(box, QColor(255, 255, 225, 230));
        p.setPen(Qt::gray);
        p.drawRect(box);
        p.setPen(Qt::black);
        double y = box.top() + 3;
        const double left = box.left() + 5;
        p.drawText(QRectF(left, y, rowsWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop, cursorRows_.front()[0]);
        for (std::size_t row = 1; row < cursorRows_.size(); ++row) {
            y += metrics.height();
            const std::array<QString, 3> &cells = cursorRows_[row];
            p.drawText(QRectF(left, y, columns[0], metrics.height()), Qt::AlignLeft | Qt::AlignTop, cells[0]);
            p.drawText(QRectF(left + columns[0] + Space, y, columns[1], metrics.height()),
                       Qt::AlignRight | Qt::AlignTop, cells[1]);
            p.drawText(QRectF(left + columns[0] + Space + columns[1] + Space, y, columns[2], metrics.height()),
                       Qt::AlignLeft | Qt::AlignTop, cells[2]);
        }
    }

    ++paintCount_;
    lastPaintTime_ = std::chrono::nanoseconds(timer.nsecsElapsed());
}

void TrendPlot::mouseMoveEvent(QMouseEvent *event)
{
    cursorX_ = event->position().x();
    // Brings the stored texts up to date at once, without waiting for the paint.
    updateCursorText();
    update();
}

void TrendPlot::leaveEvent(QEvent *)
{
    // Without a position updateCursorText empties the readout, and the repaint removes the line
    // and the box.
    cursorX_.reset();
    updateCursorText();
    update();
}

void TrendPlot::hideEvent(QHideEvent *)
{
    // A hidden plot needs no repaint; dataChanged does not start the timer again until it is
    // visible.
    repaintTimer_.stop();
}

void TrendPlot::resizeEvent(QResizeEvent *)
{
    // The area has changed under the same pointer position, so another time belongs to it. Qt
    // itself repaints after a resize.
    updateCursorText();
}

bool TrendPlot::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QString text;
        // Labels that stand for several marks come first, as their tip gives the count and the
        // times. A single mark is left to marksNear.
        for (const MarkLabel &label : markLabels())
            if (label.count > 1 && label.box.contains(help->pos()))
                text = markLabelTip(label);
        if (text.isEmpty())
            text = marksNear(help->pos().x());
        if (text.isEmpty()) {
            QToolTip::hideText();
            // Lets Qt know that there is no tip for this place.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        // The event is dealt with in both cases and must not reach QWidget, which would handle the
        // tool tip in its own way.
        return true;
    }
    return QWidget::event(event);
}

} // namespace trend
