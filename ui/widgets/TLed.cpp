#include "ui/widgets/TLed.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace {

// Fractions of the lamp's shorter side.
constexpr double OuterBevel = 0.1; // raised ring at the edge
constexpr double InnerBevel = 0.1; // sunken ring around the lamp face
constexpr double CornerRadius = 0.3; // of the outer outline; inner ones follow it
// Border width 0: there is no outline line around the outer bevel.

QPainterPath roundedRect(const QRectF &r, double radius)
{
    QPainterPath path;
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A ring lit from the top left (raised) or from the bottom right (sunken).
void drawBevel(QPainter &p, const QPainterPath &outer, const QPainterPath &inner, const QRectF &box,
               const QPalette &pal, bool raised)
{
    QLinearGradient g(box.topLeft(), box.bottomRight());
    const QColor light = pal.color(QPalette::Light);
    const QColor dark = pal.color(QPalette::Dark);
    g.setColorAt(0, raised ? light : dark);
    g.setColorAt(1, raised ? dark : light);
    p.fillPath(outer.subtracted(inner), g);
}

} // namespace

TLed::TLed(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAccessibleName(tr("Lamp"));
    setAccessibleDescription(tr("Unlit"));
}

QSize TLed::sizeHint() const
{
    return QSize(25, 25);
}

QSize TLed::minimumSizeHint() const
{
    return QSize(8, 8);
}

void TLed::setValue(bool on)
{
    if (on == value_)
        return;
    value_ = on;
    setAccessibleDescription(on ? tr("Lit") : tr("Unlit"));
    update();
    emit valueChanged(on);
}

void TLed::setLitColor(const QColor &color)
{
    if (color == lit_)
        return;
    lit_ = color;
    if (value_)
        update();
}

void TLed::setUnlitColor(const QColor &color)
{
    if (color == unlit_)
        return;
    unlit_ = color;
    if (!value_)
        update();
}

// QAbstractButton handles Space; Enter and Return click at once, as an
// autoDefault push button does.
void TLed::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TLed::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), palette().color(QPalette::Window));

    const QRectF r0 = QRectF(rect());
    const double side = std::min(r0.width(), r0.height());
    const double bo = OuterBevel * side;
    const double bi = InnerBevel * side;
    const double radius = CornerRadius * side;
    const QRectF r1 = r0.adjusted(bo, bo, -bo, -bo);
    const QRectF r2 = r1.adjusted(bi, bi, -bi, -bi);

    const QPainterPath outer = roundedRect(r0, radius);
    const QPainterPath middle = roundedRect(r1, radius - bo);
    const QPainterPath face = roundedRect(r2, radius - bo - bi);

    // The frame sinks while the lamp is held down, as a button's does.
    drawBevel(p, outer, middle, r0, palette(), !isDown());
    drawBevel(p, middle, face, r1, palette(), false);

    const QColor base = value_ ? lit_ : unlit_;
    QRadialGradient glow(r2.center() - QPointF(r2.width(), r2.height()) * 0.15,
                         std::max(r2.width(), r2.height()) * 0.75);
    glow.setColorAt(0, base.lighter(value_ ? 140 : 120));
    glow.setColorAt(1, base);
    p.fillPath(face, glow);

    if (hasFocus()) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = r1.toAlignedRect();
        opt.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}
