#pragma once

// A scroll bar that repaints only where its slider was and is. QScrollBar
// repaints itself whole on every change of its range, value or steps, three
// times a sync of a growing log, though the slider moves by a pixel or less;
// and its gradient groove is a fill tall enough for the raster engine to
// share it out over the thread pool. Resizes and style changes stay with
// QScrollBar; the pointer's doings repaint the whole bar.

#include <QRect>
#include <QScrollBar>
#include <QStyle>

#include <optional>

namespace widgets {

class SliderScrollBar : public QScrollBar
{
public:
    using QScrollBar::QScrollBar;

    // Range, steps and value as one change: what lies between (a longer
    // range before its value) is never painted.
    void setAll(int maximum, int pageStep, int value);

protected:
    bool event(QEvent *e) override;
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *e) override;

private:
    struct Look
    {
        QRect slider;
        bool empty = false; // no range: a style may leave the slider out
        bool atMin = false; // at an end: a style may grey out an arrow
        bool atMax = false;
    };

    Look look() const;
    QRect partRect(QStyle::SubControl part) const;
    QStyle::SubControl partAt(QPoint pos) const;
    void updateChanged();

    std::optional<Look> shown_; // none until first painted
    QStyle::SubControl hovered_ = QStyle::SC_None;
    bool inSetAll_ = false;
};

} // namespace widgets
