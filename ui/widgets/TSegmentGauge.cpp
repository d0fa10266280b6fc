#include "ui/widgets/TSegmentGauge.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Shape of the display as fractions of a cell. "Size" below is the shorter
// side of the cell, so segments keep their proportions when the widget is
// stretched.
constexpr double SegmentGap = 0.01; // clearance at each pointed segment end (x size)
constexpr double SegmentWidth = 0.13; // segment thickness (x size)
constexpr double PointSize = 0.13; // side of the square decimal point (x size)
constexpr double PointOffsetX = 0.04; // point's left edge right of the digit's right edge (x cell width)
constexpr double PointOffsetY = 0.1; // point's bottom edge above the cell's bottom edge (x cell height)
constexpr double IndentLeft = 0.1; // empty margins of the digit inside its cell
constexpr double IndentRight = 0.1; //   (x cell width)
constexpr double IndentTop = 0.1; //   (x cell height)
constexpr double IndentBottom = 0.1;
constexpr double SignSize = 0.6; // width of the sign area left of the cells (x cell width)
constexpr double SignLength = 0.4; // length of the minus bar (x cell width)
constexpr double SignWidth = 0.15; // thickness of the minus bar (x size)
constexpr double SignSeparation = 0.3; // gap between sign area and first cell (x cell width)
constexpr double SignOffsetX = 0.0; // shift of the bar from the middle of the sign area
constexpr double SignOffsetY = 0.0; //   and from the digits' middle segment line

// Unlit segments are drawn as a faint ghost, as on a real LED display.
constexpr double GhostStrength = 0.15;

constexpr int MaxCells = 15; // keeps 10^cells exact in a double

// A segment along P->Q of thickness t with pointed (45 degree) ends, drawn
// `gap` short of both end points.
QPolygonF hexSegment(QPointF p, QPointF q, double t, double gap)
{
    const QPointF d = q - p;
    const double len = std::hypot(d.x(), d.y());
    if (len <= 2 * gap)
        return {};
    const QPointF dir = d / len;
    const QPointF n(-dir.y(), dir.x());
    const QPointF a = p + dir * gap;
    const QPointF b = q - dir * gap;
    const double h = std::min(t / 2, (len - 2 * gap) / 2);
    return QPolygonF({a, a + dir * h + n * h, b - dir * h + n * h, b, b - dir * h - n * h, a + dir * h - n * h});
}

QColor mix(const QColor &from, const QColor &to, double f)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * f,
                            from.greenF() + (to.greenF() - from.greenF()) * f,
                            from.blueF() + (to.blueF() - from.blueF()) * f);
}

SegmentReading overload(int cells)
{
    SegmentReading r;
    r.overload = true;
    r.cells.assign(cells, SegmentCell{'-', false});
    return r;
}

} // namespace

std::string SegmentReading::text() const
{
    std::string s;
    if (minus)
        s += '-';
    for (const SegmentCell &c : cells) {
        s += c.glyph;
        if (c.point)
            s += '.';
    }
    return s;
}

SegmentReading segmentCells(double value, int cells, int decimals, double min, double max)
{
    cells = std::clamp(cells, 1, MaxCells);
    decimals = std::clamp(decimals, 0, cells - 1);
    const int intCells = cells - decimals;

    if (std::isnan(value))
        return overload(cells);
    if (min > max)
        std::swap(min, max);
    // Comparisons rather than std::clamp: a NaN limit is then simply ignored.
    if (value < min)
        value = min;
    if (value > max)
        value = max;
    if (std::isnan(value)) // both limits NaN and nothing else to go by
        return overload(cells);

    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // Certainly too wide (also keeps the text below short and finite).
    if (magnitude >= std::pow(10.0, intCells))
        return overload(cells);

    // Shortest fixed text that reads back as the same double; the longest,
    // a subnormal, has some 330 digits.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    const auto dot = text.find('.');
    std::string intDigits = text.substr(0, dot);
    std::string fracDigits = dot == std::string::npos ? std::string() : text.substr(dot + 1);

    // Keep intDigits + `decimals` fraction digits, rounding half up on the
    // magnitude (= half away from zero on the value).
    std::string digits = intDigits + fracDigits.substr(0, std::min<size_t>(decimals, fracDigits.size()));
    digits.append(intDigits.size() + decimals - digits.size(), '0');
    if (fracDigits.size() > size_t(decimals) && fracDigits[decimals] >= '5') {
        int i = int(digits.size()) - 1;
        for (; i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (i >= 0)
            ++digits[i];
        else
            digits.insert(digits.begin(), '1');
    }

    std::string whole = digits.substr(0, digits.size() - decimals);
    const std::string frac = digits.substr(digits.size() - decimals);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    if (int(whole.size()) > intCells)
        return overload(cells);

    SegmentReading r;
    r.minus = negative && digits.find_first_not_of('0') != std::string::npos;
    r.cells.assign(cells, SegmentCell{});
    const std::string shown = whole + frac;
    for (size_t i = cells - shown.size(); i < size_t(cells); ++i)
        r.cells[i].glyph = shown[i - (cells - shown.size())];
    if (decimals > 0)
        r.cells[intCells - 1].point = true;
    return r;
}

std::uint8_t segmentMask(char glyph)
{
    //                                    0     1     2     3     4     5     6     7     8     9
    static constexpr std::uint8_t Digits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    if (glyph >= '0' && glyph <= '9')
        return Digits[glyph - '0'];
    if (glyph == '-')
        return 0x40;
    return 0;
}

SegmentLayout segmentLayout(QSizeF size, int cells)
{
    cells = std::clamp(cells, 1, MaxCells);
    SegmentLayout l;
    const double cw = size.width() / (cells + SignSize + SignSeparation);
    const double ch = size.height();
    const double s = std::min(cw, ch);
    const double t = SegmentWidth * s;
    const double gap = SegmentGap * s;
    const double y0 = IndentTop * ch;
    const double y1 = ch - IndentBottom * ch;
    const double yT = y0 + t / 2, yM = (y0 + y1) / 2, yB = y1 - t / 2;

    l.signArea = QRectF(0, 0, SignSize * cw, ch);
    const QPointF barCentre(l.signArea.center().x() + SignOffsetX * cw, yM + SignOffsetY * ch);
    const double barLen = SignLength * cw;
    const double barThick = SignWidth * s;
    l.signBar = QRectF(barCentre.x() - barLen / 2, barCentre.y() - barThick / 2, barLen, barThick);

    for (int i = 0; i < cells; ++i) {
        const QRectF cell((SignSize + SignSeparation + i) * cw, 0, cw, ch);
        const double x0 = cell.left() + IndentLeft * cw;
        const double x1 = cell.right() - IndentRight * cw;
        const double xL = x0 + t / 2, xR = x1 - t / 2;
        l.cells.push_back(cell);
        l.segments.push_back({
            hexSegment({xL, yT}, {xR, yT}, t, gap), // a
            hexSegment({xR, yT}, {xR, yM}, t, gap), // b
            hexSegment({xR, yM}, {xR, yB}, t, gap), // c
            hexSegment({xL, yB}, {xR, yB}, t, gap), // d
            hexSegment({xL, yM}, {xL, yB}, t, gap), // e
            hexSegment({xL, yT}, {xL, yM}, t, gap), // f
            hexSegment({xL, yM}, {xR, yM}, t, gap), // g
        });
        const double p = PointSize * s;
        const double bottom = ch - PointOffsetY * ch;
        l.points.push_back(QRectF(x1 + PointOffsetX * cw, bottom - p, p, p));
    }
    return l;
}

TSegmentGauge::TSegmentGauge(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The background covers every pixel: nothing under the display needs
    // repainting when a reading changes.
    setAttribute(Qt::WA_OpaquePaintEvent, background_.alpha() == 255);
    reading_ = segmentCells(value_, digits_, precision_, min_, max_);
}

QString TSegmentGauge::displayText() const
{
    return QString::fromStdString(reading_.text());
}

QSize TSegmentGauge::sizeHint() const
{
    return QSize(81, 33);
}

QSize TSegmentGauge::minimumSizeHint() const
{
    return QSize(20, 10);
}

void TSegmentGauge::setValue(double value)
{
    // Compare bit patterns so that setting NaN again is a no-op too.
    if (std::memcmp(&value, &value_, sizeof value) == 0)
        return;
    value_ = value;
    refresh();
}

void TSegmentGauge::setDigitCount(int count)
{
    count = std::clamp(count, 1, MaxCells);
    if (count == digits_)
        return;
    digits_ = count;
    refresh();
    update(); // the layout changes even if the text would not
}

void TSegmentGauge::setPrecision(int decimals)
{
    decimals = std::clamp(decimals, 0, MaxCells - 1); // the display keeps a units cell besides
    if (decimals == precision_)
        return;
    precision_ = decimals;
    refresh();
}

void TSegmentGauge::setMinimum(double min)
{
    if (min == min_)
        return;
    min_ = min;
    refresh();
}

void TSegmentGauge::setMaximum(double max)
{
    if (max == max_)
        return;
    max_ = max;
    refresh();
}

void TSegmentGauge::setSegmentColor(const QColor &color)
{
    if (color == segmentColor_)
        return;
    segmentColor_ = color;
    update();
}

void TSegmentGauge::setStale(bool stale)
{
    if (stale == stale_)
        return;
    stale_ = stale;
    update();
}

void TSegmentGauge::setBackgroundColor(const QColor &color)
{
    if (color == background_)
        return;
    background_ = color;
    setAttribute(Qt::WA_OpaquePaintEvent, background_.alpha() == 255);
    update();
}

// Repaints only when what the display shows changes: the polling sets values
// many times a second, mostly to the same reading.
void TSegmentGauge::refresh()
{
    SegmentReading r = segmentCells(value_, digits_, precision_, min_, max_);
    if (r == reading_)
        return;
    reading_ = std::move(r);
    update();
}

void TSegmentGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), background_);
    p.setPen(Qt::NoPen);

    // Dimmed to a third of the way between the background and the colour.
    const QColor lit = stale_ ? mix(background_, segmentColor_, 0.35) : segmentColor_;
    const QColor ghost = mix(background_, segmentColor_, GhostStrength);
    const SegmentLayout l = segmentLayout(size(), digits_);

    const QRectF &bar = l.signBar;
    p.setBrush(reading_.minus ? lit : ghost);
    p.drawPolygon(hexSegment({bar.left(), bar.center().y()}, {bar.right(), bar.center().y()}, bar.height(), 0));

    for (size_t i = 0; i < l.cells.size(); ++i) {
        const SegmentCell &cell = reading_.cells[i];
        const std::uint8_t mask = segmentMask(cell.glyph);
        for (int s = 0; s < 7; ++s) {
            p.setBrush(mask & (1u << s) ? lit : ghost);
            p.drawPolygon(l.segments[i][s]);
        }
        // No point after the last cell: it would stick out of the widget.
        if (i + 1 < l.cells.size()) {
            p.setBrush(cell.point ? lit : ghost);
            p.drawRect(l.points[i]);
        }
    }
}
