#include "ui/widgets/TCGauge.h"

#include <QPainter>

#include <algorithm>

TCGauge::TCGauge(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The black border fill covers every pixel before the bar is drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QString TCGauge::text() const
{
    return known_ ? QString::number(progress_) + QLatin1Char('%') : QStringLiteral("-");
}

QSize TCGauge::sizeHint() const
{
    return QSize(457, 17);
}

QSize TCGauge::minimumSizeHint() const
{
    return QSize(20, 8);
}

void TCGauge::setProgress(int progress)
{
    progress = std::clamp(progress, 0, 100);
    if (progress == progress_ && known_)
        return;
    progress_ = progress;
    known_ = true;
    update();
}

void TCGauge::clearProgress()
{
    if (!known_)
        return;
    progress_ = 0;
    known_ = false;
    update();
}

void TCGauge::setForeColor(const QColor &color)
{
    if (color == fore_)
        return;
    fore_ = color;
    update();
}

void TCGauge::setBackColor(const QColor &color)
{
    if (color == back_)
        return;
    back_ = color;
    update();
}

void TCGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black); // the single border
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    if (inner.isEmpty())
        return;

    const int filled = (inner.width() * progress_ + 50) / 100;
    const QRect done(inner.left(), inner.top(), filled, inner.height());
    const QRect rest(inner.left() + filled, inner.top(), inner.width() - filled, inner.height());
    p.fillRect(done, fore_);
    p.fillRect(rest, back_);

    // The text takes the opposite colour over each part, so every glyph
    // stays readable wherever the edge of the fill runs through it.
    const QString t = text();
    p.setClipRect(rest);
    p.setPen(fore_);
    p.drawText(inner, Qt::AlignCenter, t);
    p.setClipRect(done);
    p.setPen(back_);
    p.drawText(inner, Qt::AlignCenter, t);
}
