#pragma once

// Seven-segment numeric display: a fixed row of digit cells, the last
// `Precision` of them decimals, with a minus sign area to the left.

#include <QColor>
#include <QPolygonF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

// What one digit cell shows: ' ' (dark), '0'..'9', or '-' (the middle
// segment alone, used for the overload pattern), and whether the decimal
// point after it is lit.
struct SegmentCell
{
    char glyph = ' ';
    bool point = false;
    friend bool operator==(const SegmentCell &, const SegmentCell &) = default;
};

struct SegmentReading
{
    bool minus = false; // sign area lit
    bool overload = false; // the value cannot be shown; every cell shows '-'
    std::vector<SegmentCell> cells;

    // The reading as text: a leading '-' when the sign is lit, then one
    // character per cell with '.' after the cell that ends the integer part,
    // e.g. "   0.00", "-  12.35", "------".
    std::string text() const;
    friend bool operator==(const SegmentReading &, const SegmentReading &) = default;
};

// Formats `value` for a display of `cells` digit cells of which the last
// `decimals` are decimals (kept within 0..cells-1, so the units digit always
// has a cell).
//  - The value is first clamped to [min, max] (the two are swapped if given
//    in the wrong order).
//  - It is rounded to `decimals` places half away from zero, applied to the
//    shortest decimal text that reproduces the double: 2.675 shows as 2.68 and
//    -2.675 as -2.68, the way the number is written and checked by hand, not
//    2.67 as printf gives for the binary value just below the tie.
//  - No leading zeros, but the units digit always shows ("   0.00").
//  - A minus only for a result that is not zero after rounding.
//  - A value whose rounded integer part needs more cells than are left for it,
//    and NaN, give the overload pattern (all cells '-', no point, no sign)
//    rather than a plausible but wrong number with its leading digits cut.
SegmentReading segmentCells(double value, int cells, int decimals, double min, double max);

// Bit i set = segment i lit, in the usual order a (top), b (upper right),
// c (lower right), d (bottom), e (lower left), f (upper left), g (middle).
std::uint8_t segmentMask(char glyph);

// Where the gauge draws, in logical coordinates of a widget of `size`.
struct SegmentLayout
{
    QRectF signArea;
    QRectF signBar;
    std::vector<QRectF> cells; // full cell rectangles, left to right
    std::vector<QRectF> points; // decimal point of each cell
    std::vector<std::vector<QPolygonF>> segments; // seven polygons a..g per cell
};
SegmentLayout segmentLayout(QSizeF size, int cells);

class TSegmentGauge : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double Value READ value WRITE setValue)
    Q_PROPERTY(int DigitCount READ digitCount WRITE setDigitCount)
    Q_PROPERTY(int Precision READ precision WRITE setPrecision)
    Q_PROPERTY(double Min READ minimum WRITE setMinimum)
    Q_PROPERTY(double Max READ maximum WRITE setMaximum)
    Q_PROPERTY(QColor SegmentColor READ segmentColor WRITE setSegmentColor)
    Q_PROPERTY(QColor BackgroundColor READ backgroundColor WRITE setBackgroundColor)

public:
    explicit TSegmentGauge(QWidget *parent = nullptr);

    // The value as given (the display clamps and rounds it).
    double value() const { return value_; }
    int digitCount() const { return digits_; }
    int precision() const { return precision_; }
    double minimum() const { return min_; }
    double maximum() const { return max_; }
    QColor segmentColor() const { return segmentColor_; }
    QColor backgroundColor() const { return background_; }

    // What the display shows now, as SegmentReading::text() gives it.
    QString displayText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void setValue(double value);
    void setDigitCount(int count);
    void setPrecision(int decimals);
    void setMinimum(double min);
    void setMaximum(double max);
    void setSegmentColor(const QColor &color);
    // A stale reading: the lit segments are drawn dimmed until it is fresh.
    void setStale(bool stale);
    bool stale() const { return stale_; }
    void setBackgroundColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    double value_ = 0.0;
    int digits_ = 6;
    int precision_ = 0;
    double min_ = 0.0;
    double max_ = 4095.0;
    QColor segmentColor_ = QColor::fromRgba(0xFFFF0000);
    bool stale_ = false;
    QColor background_ = QColor(0, 0, 0);
    SegmentReading reading_;
};
