#pragma once

// The trend plot: the channels against time, painted with QPainter in
// logical coordinates (crisp at any device pixel ratio, nothing cached).
// Only the visible span is walked; samples are gathered per pixel column
// (first, min, max, last), so a day of readings costs a few thousand line
// points per channel, not millions. New data repaints at most RepaintInterval
// apart and never while the plot is hidden or paused.

#include "ui/trend/TrendSeries.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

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

    // The label at the pointer ("12:03:05" and a line per channel), empty
    // when the pointer is not over the plot area.
    QString cursorText() const { return cursorText_; }
    // The set-point marks within a few pixels of x, as their tooltip shows
    // them ("L1 40%"); empty when there are none.
    QString marksNear(double x) const;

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

    const TrendSeries &series_;
    Clock clock_;
    Span span_ = Span::TenMinutes;
    bool paused_ = false;
    Time pausedAt_{};
    Duration pausedWallOffset_{};
    QTimer repaintTimer_;
    std::optional<double> cursorX_;
    QString cursorText_;
    std::chrono::nanoseconds lastPaintTime_{0};
    int paintCount_ = 0;
};

} // namespace trend
