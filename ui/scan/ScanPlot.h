#pragma once

// The scan plot: a channel's mean at each set-point with its standard
// deviation as an error bar, the up and down legs in two colours and the
// scan before faintly behind them. The model holds the points; the widget
// only paints it (QPainter, logical coordinates, as the trend plot does).

#include "scan/Scan.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

namespace scanwindow {

enum class Leg { Up, Down };
enum class Which { Current, Previous };

struct PlotPoint
{
    int repeat = 1;
    int index = 0;
    int tenths = 0;
    double mean = 0;
    double deviation = 0;
    int samples = 0;
};

class ScanPlotModel
{
public:
    // A new scan: the one shown so far becomes the previous one.
    void start(const scan::Parameters &parameters);
    // A point that could not complete is not plotted.
    void add(const scan::PointResult &result);

    // A channel's points on one leg, in the order they were taken.
    std::vector<PlotPoint> points(std::size_t channel, Leg leg, Which which = Which::Current) const;
    std::size_t count(Which which = Which::Current) const;
    int laser() const { return laser_; }
    // The set-points the current scan spans (tenths), lower first.
    std::pair<int, int> span() const { return span_; }

private:
    std::vector<scan::PointResult> current_;
    std::vector<scan::PointResult> previous_;
    int laser_ = 1;
    std::pair<int, int> span_{0, 1000};
};

QColor legColour(Leg leg);

class ScanPlot : public QWidget
{
    Q_OBJECT

public:
    explicit ScanPlot(const ScanPlotModel &model, QWidget *parent = nullptr);

    std::size_t channel() const { return channel_; }
    void setChannel(std::size_t channel);
    // The model changed.
    void dataChanged() { update(); }

    QRectF plotArea() const;
    // Where a point of the current scan is drawn.
    QPointF positionOf(std::size_t channel, const PlotPoint &point) const;
    // What the tool tip says at pos: the nearest point of the current scan
    // within a few pixels ("L1 12.5 %", "PDL 1.234 ± 0.010", "3 samples"),
    // empty when there is none.
    QString textAt(QPointF pos) const;

    QSize sizeHint() const override { return {640, 360}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Range
    {
        double xLow, xHigh, yLow, yHigh;
    };
    Range range(std::size_t channel) const;
    std::optional<std::pair<Leg, PlotPoint>> nearest(QPointF pos) const;

    const ScanPlotModel &model_;
    std::size_t channel_ = 0;
};

} // namespace scanwindow
