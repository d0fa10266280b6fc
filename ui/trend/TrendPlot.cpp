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

constexpr std::array<int, 16> TimeSteps{1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600};

constexpr double MinimumTickSpacing = 90; // px between time labels
constexpr double MarkTickLength = 6;

double niceStep(double range, int ticks)
{
    const double raw = range / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * magnitude;
}

QString legendText(std::size_t channel)
{
    return QString::fromUtf8(Channels[channel].name.data(), qsizetype(Channels[channel].name.size())) + QLatin1Char(' ')
           + QString::fromUtf8(Channels[channel].caption.data(), qsizetype(Channels[channel].caption.size()));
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
    Gatherer(double left, Time t0, double nsPerPixel, std::vector<QPolygonF> &strokes, std::vector<QLineF> &bars)
        : left_(left)
        , t0_(t0)
        , nsPerPixel_(nsPerPixel)
        , strokes_(strokes)
        , bars_(bars)
    { }

    void add(const Sample &s)
    {
        const double x = left_ + double((s.at - t0_).count()) / nsPerPixel_;
        const auto column = static_cast<long long>(std::floor(x - left_));
        if (s.breakBefore) {
            flush();
            endStroke();
        } else if (n_ && column != column_) {
            flush();
        }
        if (!n_) {
            column_ = column;
            x_ = x;
            first_ = s.min;
            min_ = s.min;
            max_ = s.max;
        }
        min_ = std::min(min_, s.min);
        max_ = std::max(max_, s.max);
        last_ = s.max;
        ++n_;
    }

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
        const double x = n_ == 1 ? x_ : left_ + double(column_) + 0.5;
        line_ << QPointF(x, first_);
        if (last_ != first_)
            line_ << QPointF(x, last_);
        if (max_ != min_)
            bars_.emplace_back(x, min_, x, max_);
        n_ = 0;
    }

    void endStroke()
    {
        if (!line_.isEmpty())
            strokes_.push_back(std::move(line_));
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
    while (front.size() >= 2 && front[1].x() < left)
        front.removeFirst();
    if (front.first().x() < left) {
        if (front.size() < 2) {
            strokes.erase(strokes.begin());
            return;
        }
        const QPointF inside = front[1], outside = front.first();
        const double f = (left - outside.x()) / (inside.x() - outside.x());
        front.first() = QPointF(left, outside.y() + (inside.y() - outside.y()) * f);
    }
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
    return {};
}

std::chrono::seconds spanLength(Span span)
{
    switch (span) {
    case Span::Minute: return std::chrono::seconds(60);
    case Span::TenMinutes: return std::chrono::seconds(600);
    case Span::Hour: return std::chrono::seconds(3600);
    case Span::All: return std::chrono::seconds(0);
    }
    return std::chrono::seconds(0);
}

QColor channelColour(std::size_t channel)
{
    return QColor::fromRgb(QRgb(Channels.at(channel).trendColour));
}

TrendPlot::TrendPlot(const TrendSeries &series, QWidget *parent)
    : QWidget(parent)
    , series_(series)
    , clock_([] { return std::chrono::steady_clock::now(); })
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(RepaintInterval);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] { update(); });
}

void TrendPlot::setSpan(Span span)
{
    if (span == span_)
        return;
    span_ = span;
    updateCursorText();
    update();
}

void TrendPlot::setPaused(bool paused)
{
    if (paused == paused_)
        return;
    paused_ = paused;
    if (paused_) {
        pausedAt_ = clock_();
        pausedWallOffset_ = wallOffset();
        repaintTimer_.stop();
    }
    updateCursorText();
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
    return paused_ ? pausedAt_ : clock_();
}

Duration TrendPlot::wallOffset() const
{
    if (paused_)
        return pausedWallOffset_;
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
    return {first ? std::min(*first, shortest) : shortest, right};
}

TrendPlot::Layout TrendPlot::layoutFor(double width, double height) const
{
    const QFontMetricsF metrics(font());
    const double row = metrics.height() + 4;
    double x = 8;
    double rows = 1;
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        const double entry = 20 + metrics.horizontalAdvance(legendText(ch)) + 16;
        if (x + entry > width - 8 && x > 8) {
            x = 8;
            ++rows;
        }
        x += entry;
    }
    Layout layout;
    layout.legendHeight = rows * row + 4;
    const double left = metrics.horizontalAdvance(QStringLiteral("-00000.0")) + 10;
    const double top = layout.legendHeight + 6;
    const double bottom = height - metrics.height() - 8;
    layout.plot = QRectF(left, top, std::max(1.0, width - 10 - left), std::max(1.0, bottom - top));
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
        if (mark.at < t0 || mark.at > t1 || std::abs(xForTime(mark.at) - x) > 4)
            continue;
        texts << QStringLiteral("L%1 %2%").arg(mark.laser).arg(mark.position);
    }
    return texts.join(QLatin1Char('\n'));
}

void TrendPlot::updateCursorText()
{
    const QRectF area = plotArea();
    if (!cursorX_ || *cursorX_ < area.left() || *cursorX_ > area.right()) {
        cursorText_.clear();
        return;
    }
    const Time at = timeAtX(*cursorX_);
    const auto [t0, t1] = visibleRange();
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    // Across a break there is no value to show.
    const double within = std::max(double(std::chrono::nanoseconds(series_.staleAfter()).count()), 3 * nsPerPixel);
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch() + wallOffset());
    QStringList lines{QDateTime::fromMSecsSinceEpoch(wall.count()).toString(QStringLiteral("hh:mm:ss"))};
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        QString text = QStringLiteral("-");
        const std::optional<Sample> s = series_.nearest(ch, at);
        if (s && std::abs(double(std::chrono::nanoseconds(s->at - at).count())) <= within) {
            text = valueText(ch, s->min);
            if (s->max != s->min)
                text += QStringLiteral("..") + valueText(ch, s->max);
        }
        lines << QString::fromUtf8(Channels[ch].name.data(), qsizetype(Channels[ch].name.size())) + QLatin1Char(' ')
                     + text;
    }
    cursorText_ = lines.join(QLatin1Char('\n'));
}

void TrendPlot::paintEvent(QPaintEvent *)
{
    QElapsedTimer timer;
    timer.start();

    QPainter p(this);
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

    // The lines, x in pixels and y still in values.
    // Variables, not a structured binding: the lambda below captures them.
    const std::pair<Time, Time> visible = visibleRange();
    const Time t0 = visible.first;
    const Time t1 = visible.second;
    const double nsPerPixel = double((t1 - t0).count()) / area.width();
    std::array<std::vector<QPolygonF>, ChannelCount> strokes;
    std::array<std::vector<QLineF>, ChannelCount> bars;
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        Gatherer gather(area.left(), t0, nsPerPixel, strokes[ch], bars[ch]);
        // What came after the right edge (paused) is not shown.
        series_.visit(ch, t0, t1, [&](const Sample &s) {
            if (s.at <= t1)
                gather.add(s);
        });
        gather.finish();
        clipToLeftEdge(strokes[ch], area.left());
        for (const QPolygonF &line : strokes[ch])
            for (const QPointF &point : line) {
                low = std::min(low, point.y());
                high = std::max(high, point.y());
            }
        for (const QLineF &bar : bars[ch])
            if (bar.x1() >= area.left()) {
                low = std::min(low, bar.y1());
                high = std::max(high, bar.y2());
            }
    }
    if (low > high) {
        low = 0;
        high = 1;
    } else if (high - low < 1e-6) {
        low -= 1;
        high += 1;
    }
    const double margin = (high - low) * 0.05;
    low -= margin;
    high += margin;
    const auto yFor = [&](double v) { return area.bottom() - (v - low) / (high - low) * area.height(); };

    // Value grid and labels.
    p.setPen(QColor(0xe0, 0xe0, 0xe0));
    const double step = niceStep(high - low, std::max(2, int(area.height() / (metrics.height() * 2.5))));
    const int decimals = std::max(0, -int(std::floor(std::log10(step))));
    for (double v = std::ceil(low / step) * step; v <= high; v += step) {
        const double y = std::round(yFor(v));
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawLine(QLineF(area.left(), y, area.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, y - metrics.height() / 2, area.left() - 5, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', decimals));
    }

    // Time grid and labels, on whole steps of the local clock.
    const Duration offset = wallOffset();
    const qint64 utcOffset = QDateTime::currentDateTime().offsetFromUtc();
    const auto wallSeconds = [&](Time t) {
        return double(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch() + offset).count())
               / 1000.0;
    };
    int timeStep = TimeSteps.back();
    for (int s : TimeSteps)
        if (s * 1e9 / nsPerPixel >= MinimumTickSpacing) {
            timeStep = s;
            break;
        }
    const double start = wallSeconds(t0), end = wallSeconds(t1);
    const double pixelsPerSecond = 1e9 / nsPerPixel;
    for (double s = std::ceil((start + utcOffset) / timeStep) * timeStep - utcOffset; s <= end; s += timeStep) {
        const double x = std::round(area.left() + (s - start) * pixelsPerSecond);
        p.setPen(QColor(0xe0, 0xe0, 0xe0));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        p.setPen(Qt::black);
        const QString text = QDateTime::fromMSecsSinceEpoch(qint64(s * 1000))
                                 .toString(timeStep < 60 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
        p.drawText(QRectF(x - MinimumTickSpacing / 2, area.bottom() + 4, MinimumTickSpacing, metrics.height()),
                   Qt::AlignHCenter | Qt::AlignTop, text);
    }

    // Lines.
    p.save();
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing);
    // Separate segments: one long polyline of a wide pen is filled as a
    // single self-overlapping outline, many times slower to rasterise.
    // Steps within a column are left to its bar.
    std::vector<QLineF> segments;
    for (std::size_t ch = 0; ch < ChannelCount; ++ch) {
        QPen pen(channelColour(ch), 1.5);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        for (QLineF &bar : bars[ch])
            bar = QLineF(bar.x1(), yFor(bar.y1()), bar.x2(), yFor(bar.y2()));
        p.drawLines(bars[ch].data(), int(bars[ch].size()));
        for (QPolygonF &line : strokes[ch]) {
            for (QPointF &point : line)
                point.setY(yFor(point.y()));
            if (line.size() == 1) {
                p.drawPoint(line.first());
                continue;
            }
            segments.clear();
            for (qsizetype i = 1; i < line.size(); ++i)
                if (line[i].x() != line[i - 1].x())
                    segments.emplace_back(line[i - 1], line[i]);
            p.drawLines(segments.data(), int(segments.size()));
        }
    }
    p.restore();

    // Set-point marks on the time axis, labelled where there is room.
    {
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        p.setFont(small);
        const QFontMetricsF smallMetrics(small);
        double freeFrom = area.left();
        for (const Mark &mark : series_.marks()) {
            if (mark.at < t0 || mark.at > t1)
                continue;
            const double x = area.left() + double((mark.at - t0).count()) / nsPerPixel;
            p.setPen(QPen(Qt::black, 1.5));
            p.drawLine(QLineF(x, area.bottom(), x, area.bottom() - MarkTickLength));
            const QString text = QStringLiteral("L%1 %2%").arg(mark.laser).arg(mark.position);
            const double w = smallMetrics.horizontalAdvance(text);
            if (x - w / 2 >= freeFrom) {
                p.drawText(QPointF(x - w / 2, area.bottom() - MarkTickLength - smallMetrics.descent() - 1), text);
                freeFrom = x + w / 2 + 4;
            }
        }
        p.setFont(font());
    }

    p.setPen(Qt::gray);
    p.drawRect(area);

    // The pointer's time and values.
    updateCursorText();
    if (!cursorText_.isEmpty()) {
        const double x = *cursorX_;
        p.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
        p.drawLine(QLineF(x, area.top(), x, area.bottom()));
        const QRectF textRect = metrics.boundingRect(QRectF(0, 0, 1000, 1000), Qt::AlignLeft, cursorText_);
        QRectF box(x + 8, area.top() + 4, textRect.width() + 10, textRect.height() + 6);
        if (box.right() > area.right())
            box.moveRight(x - 8);
        p.fillRect(box, QColor(255, 255, 225, 230));
        p.setPen(Qt::gray);
        p.drawRect(box);
        p.setPen(Qt::black);
        p.drawText(box.adjusted(5, 3, -5, -3), Qt::AlignLeft | Qt::AlignTop, cursorText_);
    }

    ++paintCount_;
    lastPaintTime_ = std::chrono::nanoseconds(timer.nsecsElapsed());
}

void TrendPlot::mouseMoveEvent(QMouseEvent *event)
{
    cursorX_ = event->position().x();
    updateCursorText();
    update();
}

void TrendPlot::leaveEvent(QEvent *)
{
    cursorX_.reset();
    cursorText_.clear();
    update();
}

void TrendPlot::hideEvent(QHideEvent *)
{
    repaintTimer_.stop();
}

void TrendPlot::resizeEvent(QResizeEvent *)
{
    updateCursorText();
}

bool TrendPlot::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString text = marksNear(help->pos().x());
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

} // namespace trend
