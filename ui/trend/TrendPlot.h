#pragma once

// The trend plot: the channels against time, each on the y axis of its unit,
// painted with QPainter in logical coordinates (crisp at any device pixel
// ratio, nothing cached).
// Only the visible span is walked; samples are gathered per pixel column
// (first, min, max, last), so a day of readings costs a few thousand line
// points per channel, not millions. New data repaints at most RepaintInterval
// apart and never while the plot is hidden or paused.

#include "ui/trend/TrendSeries.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace trend {

enum class Span { Minute, TenMinutes, Hour, All };
inline constexpr std::array<Span, 4> Spans{Span::Minute, Span::TenMinutes, Span::Hour, Span::All};
// "1 min", "10 min", "1 h", "all".
QString spanText(Span span);
// Its length; zero for All.
std::chrono::seconds spanLength(Span span);

inline constexpr std::chrono::milliseconds RepaintInterval{250};

// The line colour of a channel.
QColor channelColour(std::size_t channel);
// The unit of a channel's values, "µW".
QString channelUnit(std::size_t channel);

// The row of the channel table where this channel's unit first appears.
constexpr std::size_t unitRow(std::size_t channel)
{
    std::size_t row = 0;
    while (Channels[row].unit != Channels[channel].unit)
        ++row;
    return row;
}

// One y axis per unit, in the order the units first appear in the channel
// table: the first stands left of the plot, the second right. Each is
// scaled to what its own channels show.
inline constexpr std::size_t AxisCount = [] {
    std::size_t count = 0;
    for (std::size_t row = 0; row < ChannelCount; ++row)
        count += unitRow(row) == row ? 1 : 0;
    return count;
}();
static_assert(AxisCount >= 1 && AxisCount <= 2, "one axis left and one right: no room for a third unit");

constexpr std::size_t axisOf(std::size_t channel)
{
    std::size_t axis = 0;
    for (std::size_t row = 0; row < unitRow(channel); ++row)
        axis += unitRow(row) == row ? 1 : 0;
    return axis;
}
QString axisUnit(std::size_t axis);

// The values an axis spans, bottom to top.
struct AxisScale
{
    double low = 0;
    double high = 1;
};

// A label of set-point marks on the time axis. Marks closer together than a
// label is wide share one, which shows each laser's last position among
// them; a tick stands at its last mark, and a bar reaches back to its first.
struct MarkLabel
{
    QString text; // "L1 40%", "L1 40% L2 55%"; empty where it does not fit
    QRectF box; // the label and its ticks: no two overlap
    QRectF textRect; // where the text stands; null where it does not fit
    double firstX = 0;
    double lastX = 0;
    Time first;
    Time last;
    int count = 0; // marks it stands for
};

class TrendPlot : public QWidget
{
    Q_OBJECT

public:
    using Clock = std::function<Time()>;

    explicit TrendPlot(const TrendSeries &series, QWidget *parent = nullptr);

    Span span() const { return span_; }
    void setSpan(Span span);

    // Paused, the view stays at the moment of pausing; the series goes on.
    bool paused() const { return paused_; }
    void setPaused(bool paused);

    // The series has new points: a repaint within RepaintInterval, unless
    // hidden or paused.
    void dataChanged();

    // The steady clock; tests give their own.
    void setClock(Clock clock);

    // The time shown at the left and right edges of the plot area.
    std::pair<Time, Time> visibleRange() const;
    // The plot area in logical coordinates, and its time mapping.
    QRectF plotArea() const;
    double xForTime(Time t) const;
    Time timeAtX(double x) const;

    // The label at the pointer ("12:03:05" and a line per channel,
    // "PDL 12.345"), empty when the pointer is not over the plot area.
    QString cursorText() const { return cursorText_; }
    // The same as the label shows it, each value with its unit
    // ("PDL 12.345 µW").
    QString cursorLabel() const { return cursorLabel_; }
    // The set-point marks within a few pixels of x, as their tooltip shows
    // them ("L1 40%"); empty when there are none. Over a label of several
    // marks the tool tip tells their count and times instead.
    QString marksNear(double x) const;
    // The set-point labels as drawn now, left to right.
    std::vector<MarkLabel> markLabels() const;

    // An axis's scale as drawn now, for what the visible span holds (a walk
    // of it), and where a channel's value stands on its own axis.
    AxisScale axisScale(std::size_t axis) const;
    double yForValue(std::size_t channel, double value) const;

    QSize sizeHint() const override { return {720, 360}; }

    // How long the last paint took, and how many paints there were.
    std::chrono::nanoseconds lastPaintTime() const { return lastPaintTime_; }
    int paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Layout
    {
        QRectF plot;
        double legendHeight = 0;
    };
    Layout layoutFor(double width, double height) const;
    Time rightEdge() const;
    // System clock minus steady clock; frozen while paused, so the paused
    // view's time labels stay put.
    Duration wallOffset() const;
    void updateCursorText();
    QFont markFont() const;
    // What a label that stands for several marks says over them.
    QString markLabelTip(const MarkLabel &label) const;

    const TrendSeries &series_;
    Clock clock_;
    Span span_ = Span::TenMinutes;
    bool paused_ = false;
    Time pausedAt_{};
    Duration pausedWallOffset_{};
    QTimer repaintTimer_;
    std::optional<double> cursorX_;
    QString cursorText_;
    QString cursorLabel_;
    // The label's rows: the time, then name, value and unit per channel.
    std::vector<std::array<QString, 3>> cursorRows_;
    std::chrono::nanoseconds lastPaintTime_{0};
    int paintCount_ = 0;
};

} // namespace trend
