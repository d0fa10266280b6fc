#include "ui/widgets/SliderScrollBar.h"

#include <QEvent>
#include <QHoverEvent>
#include <QRegion>
#include <QStyleOptionSlider>

namespace widgets {

namespace {

// Styles draw the slider's frame a pixel beyond its rectangle.
constexpr int SliderOverdraw = 2;

} // namespace

void SliderScrollBar::setAll(int maximum, int pageStep, int value)
{
    inSetAll_ = true;
    setRange(0, maximum);
    setPageStep(pageStep);
    setSingleStep(1);
    setValue(value);
    inSetAll_ = false;
    updateChanged();
}

bool SliderScrollBar::event(QEvent *e)
{
    const bool done = QScrollBar::event(e);
    // QScrollBar repaints the part pressed or under the pointer by its
    // rectangle, which Fusion's slider overdraws by a pixel; while the
    // log grows, nothing else would mend that pixel.
    switch (e->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
        const QStyle::SubControl part = e->type() == QEvent::HoverLeave
                                            ? QStyle::SC_None
                                            : partAt(static_cast<QHoverEvent *>(e)->position().toPoint());
        if (part != hovered_) {
            hovered_ = part;
            update();
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: update(); break;
    default: break;
    }
    return done;
}

void SliderScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange)
        QScrollBar::sliderChange(change);
    else if (!inSetAll_)
        updateChanged();
}

void SliderScrollBar::paintEvent(QPaintEvent *e)
{
    QScrollBar::paintEvent(e);
    // Every change since the last paint asked for the parts it changed:
    // what is shown now is the bar as it is.
    shown_ = look();
}

SliderScrollBar::Look SliderScrollBar::look() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
            minimum() == maximum(), value() == minimum(), value() == maximum()};
}

QRect SliderScrollBar::partRect(QStyle::SubControl part) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, this);
}

QStyle::SubControl SliderScrollBar::partAt(QPoint pos) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_All;
    return style()->hitTestComplexControl(QStyle::CC_ScrollBar, &opt, pos, this);
}

void SliderScrollBar::updateChanged()
{
    const Look now = look();
    // A transient bar fades in on changes; QScrollBar knows how.
    if (!shown_ || now.empty != shown_->empty || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        update();
        return;
    }
    QRegion changed;
    if (now.slider != shown_->slider)
        changed = QRegion(now.slider.adjusted(-SliderOverdraw, -SliderOverdraw, SliderOverdraw, SliderOverdraw))
                  + shown_->slider.adjusted(-SliderOverdraw, -SliderOverdraw, SliderOverdraw, SliderOverdraw);
    if (now.atMin != shown_->atMin)
        changed += partRect(QStyle::SC_ScrollBarSubLine);
    if (now.atMax != shown_->atMax)
        changed += partRect(QStyle::SC_ScrollBarAddLine);
    if (!changed.isEmpty())
        update(changed);
}

} // namespace widgets
