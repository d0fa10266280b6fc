/*
 * Shows a CommLog as an editable, scrolling text view whose caret, selection and drawing work in
 * byte columns. Keys and mouse end in moveCaret, or in replaceSelection, which edits the log and
 * then places the caret. The log reports its changes to logChanged, which updates plain state and
 * starts syncTimer_; syncChanges later shifts the pixels already painted and repaints the rows
 * that differ. shown_ records what the viewport displays, so that a sync knows what it can reuse,
 * and updateAll gives that knowledge up. Searches run in slices on findTimer_, between which input
 * and appends get their turn.
 */
#include "ui/widgets/CommLogView.h"

#include "base/ScopeExit.h"
#include "ui/widgets/ByteText.h"
#include "ui/widgets/SliderScrollBar.h"

#include <QBackingStore>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleHints>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>

using Index = CommLog::Index;

namespace {

constexpr qreal Margin = 2; // left of the text, pixels
constexpr qreal Top = 1; // above the first row

// A line's time in the column, local: 12:34:56.789.
QString columnTime(CommLog::Millis ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Digits, ASCII letters, the underscore and the Latin-1 letters from 0xC0 up, less the signs 0xD7
// (multiplication) and 0xF7 (division). The parameter is unsigned because a plain char may be
// negative from 0x80 on and would fail these range tests; callers cast first.
bool isWordByte(unsigned char b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'
           || (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}

// Blends linearly from a (t = 0) to b (t = 1). Alpha is not carried over: the result is opaque.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Printable input that becomes text of the line.
bool isTypedText(const QKeyEvent *e)
{
    const QString t = e->text();
    // A character outside the basic plane arrives as two surrogates, and half a pair does not
    // count as printable by itself, hence the second test.
    if (t.isEmpty() || !(t.front().isPrint() || t.front().isSurrogate()))
        return false;
    const Qt::KeyboardModifiers m = e->modifiers();
    // Ctrl together with Alt is let through because AltGr arrives that way on Windows, and AltGr
    // types characters such as @ on many layouts.
    return !(m & Qt::ControlModifier) || (m & Qt::AltModifier);
}

enum class Step {
    CharLeft,
    CharRight,
    LineUp,
    LineDown,
    PageUp,
    PageDown,
    LineStart,
    LineEnd,
    DocStart,
    DocEnd,
    WordLeft,
    WordRight
};

// Ties a platform key binding to a caret movement; select tells whether the anchor stays behind
// and the selection grows.
struct MoveKey
{
    QKeySequence::StandardKey key;
    Step step;
    bool select;
};

// Searched from the top by handleEditKey, the first match winning. isOwnKey goes through the same
// table, so a movement added here is also claimed from window shortcuts.
constexpr MoveKey MoveKeys[] = {
    {QKeySequence::MoveToPreviousChar, Step::CharLeft, false},
    {QKeySequence::SelectPreviousChar, Step::CharLeft, true},
    {QKeySequence::MoveToNextChar, Step::CharRight, false},
    {QKeySequence::SelectNextChar, Step::CharRight, true},
    {QKeySequence::MoveToPreviousLine, Step::LineUp, false},
    {QKeySequence::SelectPreviousLine, Step::LineUp, true},
    {QKeySequence::MoveToNextLine, Step::LineDown, false},
    {QKeySequence::SelectNextLine, Step::LineDown, true},
    {QKeySequence::MoveToPreviousPage, Step::PageUp, false},
    {QKeySequence::SelectPreviousPage, Step::PageUp, true},
    {QKeySequence::MoveToNextPage, Step::PageDown, false},
    {QKeySequence::SelectNextPage, Step::PageDown, true},
    {QKeySequence::MoveToStartOfLine, Step::LineStart, false},
    {QKeySequence::SelectStartOfLine, Step::LineStart, true},
    {QKeySequence::MoveToEndOfLine, Step::LineEnd, false},
    {QKeySequence::SelectEndOfLine, Step::LineEnd, true},
    {QKeySequence::MoveToStartOfDocument, Step::DocStart, false},
    {QKeySequence::SelectStartOfDocument, Step::DocStart, true},
    {QKeySequence::MoveToEndOfDocument, Step::DocEnd, false},
    {QKeySequence::SelectEndOfDocument, Step::DocEnd, true},
    {QKeySequence::MoveToPreviousWord, Step::WordLeft, false},
    {QKeySequence::SelectPreviousWord, Step::WordLeft, true},
    {QKeySequence::MoveToNextWord, Step::WordRight, false},
    {QKeySequence::SelectNextWord, Step::WordRight, true},
};

// These are just claimed here; handleEditKey does the work for them. A key added to one place
// needs its counterpart in the other, or a window shortcut could take it first, or it would be
// claimed and then do nothing.
constexpr QKeySequence::StandardKey EditKeys[] = {
    QKeySequence::SelectAll,       QKeySequence::Copy,   QKeySequence::Cut,
    QKeySequence::Paste,           QKeySequence::Delete, QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfWord,
};

// Keys this view handles itself even where a window shortcut uses them.
bool isOwnKey(QKeyEvent *e)
{
    for (const MoveKey &m : MoveKeys)
        if (e->matches(m.key))
            return true;
    for (QKeySequence::StandardKey k : EditKeys)
        if (e->matches(k))
            return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return true;
    // Shift, the keypad and the group switch are part of plain typing. With Ctrl, Alt or Meta
    // still left, the key stays free for the window's shortcuts unless one of the tests above has
    // claimed it.
    const Qt::KeyboardModifiers m =
        e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return m == Qt::NoModifier && isTypedText(e);
}

} // namespace

// Members are initialised in the order of their declaration, so own_ has to stay declared ahead of
// log_, which is read from it.
CommLogView::CommLogView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , own_(std::make_unique<CommLog>())
    , log_(own_.get())
{
    init();
}

CommLogView::CommLogView(CommLog &log, QWidget *parent)
    : QAbstractScrollArea(parent)
    , log_(&log)
{
    init();
}

CommLogView::~CommLogView()
{
    // The listener holds this view's pointer and must go before the view does. The log is still
    // used here, so one handed in by reference has to outlive the view; an own log is destroyed
    // after this body has run.
    log_->setListener(nullptr);
}

void CommLogView::init()
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBar(new widgets::SliderScrollBar(Qt::Vertical));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer clears the background before a paint, so paintEvent has to fill the whole
    // region it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    // One shot per burst: changes that come while the timer runs are drawn by the same sync.
    syncTimer_.setSingleShot(true);
    syncTimer_.setInterval(SyncIntervalMs);
    connect(&syncTimer_, &QTimer::timeout, this, &CommLogView::syncChanges);
    findTimer_.setSingleShot(true);
    connect(&findTimer_, &QTimer::timeout, this, &CommLogView::findStep);

    // Over the viewport's corner, a sibling of it: the viewport's blits
    // would carry a child along.
    mark_ = new QToolButton(this);
    mark_->setObjectName(QStringLiteral("newLinesMark"));
    mark_->setCursor(Qt::ArrowCursor);
    mark_->setFocusPolicy(Qt::NoFocus);
    mark_->hide();
    connect(mark_, &QToolButton::clicked, this, &CommLogView::followEnd);

    // Has to come before anything that counts rows, since visibleLineCount divides by lineHeight_.
    updateMetrics();
    log_->setListener([this](const CommLog::Change &c) { logChanged(c); });
    // A log that already holds lines is shown at its end, as after its last append.
    if (log_->lineCount() > 0) {
        const Index last = log_->lineCount() - 1;
        caret_ = anchor_ = Pos{last, log_->lineLength(last)};
        // Lets resizeEvent and showEvent bring the end into view again once the real size of the
        // viewport is known.
        follow_ = true;
        ensureCaretVisible();
    }
    syncScrollBar();
}

void CommLogView::updateMetrics()
{
    // No kerning or shaping: a line's width is then the sum of its byte widths,
    // which is what caret placement and hit testing add up.
    textFont_ = font();
    textFont_.setKerning(false);
    textFont_.setStyleStrategy(QFont::StyleStrategy(textFont_.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF fm(textFont_);
    // Whole pixels, because syncChanges moves painted rows by int(lineHeight_) times a row count.
    // With a fractional height the moved rows would drift from where paintEvent puts them.
    lineHeight_ = std::max<qreal>(1, std::ceil(fm.lineSpacing()));
    ascent_ = fm.ascent();

    boxFont_ = textFont_;
    // pixelSize() is -1 for a font set in points, so the box font is scaled in the unit the text
    // font uses, to 70 per cent with a lower limit.
    if (textFont_.pixelSize() > 0)
        boxFont_.setPixelSize(std::max(5, textFont_.pixelSize() * 7 / 10));
    else
        boxFont_.setPointSizeF(std::max<qreal>(4, textFont_.pointSizeF() * 0.7));
    const qreal boxWidth = std::ceil(QFontMetricsF(boxFont_).horizontalAdvance(QStringLiteral("DD"))) + 4;

    // One width per byte value, so that xOf, colAt and painting add up table entries and agree
    // with each other without measuring text.
    for (int b = 0; b < 256; ++b)
        advance_[std::size_t(b)] = widgets::isBoxed(static_cast<unsigned char>(b))
                                       ? boxWidth
                                       : fm.horizontalAdvance(widgets::byteToChar(static_cast<unsigned char>(b)));
    if (timeWidth_ > 0)
        timeWidth_ = std::ceil(fm.horizontalAdvance(QStringLiteral("00:00:00.000"))) + 3 * Margin;
}

void CommLogView::setShowsTimes(bool on)
{
    if (on == showsTimes())
        return;
    // A positive timeWidth_ is also the flag for the column being on. The 1 is a placeholder that
    // makes updateMetrics compute the real width; 0 makes it leave the column out.
    timeWidth_ = on ? 1 : 0;
    updateMetrics();
    ensureCaretVisible();
    syncScrollBar();
}

qreal CommLogView::textLeft() const
{
    return timeWidth_ + Margin;
}

// The top row at which the last line stands at the bottom: 100 rows with 30 visible give 70. When
// everything fits it is 0.
CommLog::Index CommLogView::maxTop() const
{
    return std::max<Index>(rows() - visibleLineCount(), 0);
}

// --- geometry -------------------------------------------------------------

int CommLogView::visibleLineCount() const
{
    // Counts whole rows and leaves out one cut off at the bottom: a height of 200 with rows of 16
    // gives 199 / 16 = 12. At least 1, so that paging still moves in a viewport lower than a row.
    return std::max(1, int((viewport()->height() - Top) / lineHeight_));
}

// Measured from the start of the line, before textLeft() and left_ are applied. A column past the
// end counts as the end.
qreal CommLogView::xOf(std::string_view line, std::size_t col) const
{
    qreal x = 0;
    const std::size_t n = std::min(col, line.size());
    for (std::size_t i = 0; i < n; ++i)
        x += advance_[static_cast<unsigned char>(line[i])];
    return x;
}

// Finds the byte boundary nearest to x, the inverse of xOf. With bytes 8 wide, x = 11 lies left of
// the second byte's middle at 12 and gives column 1, while x = 13 gives column 2.
std::size_t CommLogView::colAt(std::string_view line, qreal x) const
{
    qreal left = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const qreal w = advance_[static_cast<unsigned char>(line[i])];
        if (x < left + w / 2)
            return i;
        left += w;
    }
    return line.size();
}

CommLog::Pos CommLogView::posAt(QPoint point) const
{
    // Rounded down and not towards zero, so that a point just above the first row gives -1. A drag
    // out of the top then reaches the line before top_, which is what scrolls the view.
    const Index row = Index(std::floor((point.y() - Top) / lineHeight_));
    const Index line = std::clamp<Index>(top_ + row, 0, rows() - 1);
    return {line, colAt(log_->lineView(line), point.x() - textLeft() + left_)};
}

QRect CommLogView::cursorRect() const
{
    const Index row = caret_.line - top_;
    // A row equal to visibleLineCount() is the one cut off at the bottom and can still show part
    // of the caret. Further out the rectangle is empty, which repaints and draws nothing.
    if (row < 0 || row > visibleLineCount())
        return {};
    const qreal x = textLeft() + xOf(log_->lineView(caret_.line), caret_.col) - left_;
    return QRect(int(std::floor(x)), int(Top + qreal(row) * lineHeight_), 1, int(lineHeight_));
}

CommLog::Pos CommLogView::clampPos(Pos p) const
{
    // The line comes first, as the column's limit is the length of the clamped line. A column of
    // npos therefore means the end of the line.
    p.line = std::clamp<Index>(p.line, 0, rows() - 1);
    p.col = std::min(p.col, log_->lineLength(p.line));
    return p;
}

std::pair<CommLog::Pos, CommLog::Pos> CommLogView::selection() const
{
    // The anchor may lie after the caret when the selection was made backwards; callers get the
    // two in document order.
    return anchor_ < caret_ ? std::pair(anchor_, caret_) : std::pair(caret_, anchor_);
}

// --- scrolling ------------------------------------------------------------

void CommLogView::ensureCaretVisible()
{
    const Index n = visibleLineCount();
    if (caret_.line < top_)
        top_ = caret_.line;
    else if (caret_.line >= top_ + n)
        top_ = caret_.line - n + 1;
    top_ = std::clamp<Index>(top_, 0, std::max<Index>(rows() - n, 0));

    // No horizontal bar: the view slides sideways to keep the caret in sight.
    const qreal x = xOf(log_->lineView(caret_.line), caret_.col);
    const qreal w = std::max<qreal>(8, viewport()->width() - textLeft() - Margin);
    // Leaving by the left puts the caret a third into the view, leaving by the right two thirds
    // in, so that typing on does not slide the view with each byte. With w = 300 and left_ = 0, a
    // caret at 500 gives left_ = 300 and stands at 200.
    if (x < left_)
        left_ = std::max<qreal>(0, std::floor(x - w / 3));
    else if (x > left_ + w - 1)
        left_ = std::floor(x - w * 2 / 3);
}

void CommLogView::scheduleSync()
{
    // The log grows by dozens of lines a second while polling: a visible view
    // redraws at most every SyncIntervalMs, a hidden one when it is shown
    // (showEvent). Caret and scroll position follow each change at once.
    if (!isVisible())
        return;
    // A running timer is not restarted: with lines coming faster than the interval, the timeout
    // would be put off again and again and nothing would be drawn.
    if (!syncTimer_.isActive())
        syncTimer_.start();
}

void CommLogView::setScrollBar()
{
    // This call does the scroll bar's part of a pending sync. Callers have to see to the repaint
    // themselves, as syncScrollBar and syncChanges do.
    syncTimer_.stop();
    const int n = visibleLineCount();
    const Index maxTop = std::max<Index>(rows() - n, 0);
    top_ = std::clamp<Index>(top_, 0, maxTop);
    // Setting the bar makes Qt call scrollContentsBy. The flag keeps that from being taken for the
    // user's scrolling, which would clear follow_ and repaint everything. The bar counts in int,
    // so larger positions are cut to INT_MAX.
    syncing_ = true;
    // init() put it there.
    static_cast<widgets::SliderScrollBar *>(verticalScrollBar())
        ->setAll(int(std::min<Index>(maxTop, INT_MAX)), n, int(std::min<Index>(top_, INT_MAX)));
    syncing_ = false;
    // Lines gone from a held view may have brought the end back.
    if (held_ && top_ >= maxTop)
        updateHold();
    placeMark();
}

void CommLogView::placeMark()
{
    const bool shown = held_ && below_ > 0;
    if (shown) {
        // The text is set before the size is asked for, because the size hint depends on it. The
        // button is a child of the view, so it is placed by the viewport's geometry within the
        // view.
        mark_->setText(below_ == 1 ? tr("1 new line \u2193") : tr("%1 new lines \u2193").arg(below_));
        const QSize size = mark_->sizeHint();
        const QRect area = viewport()->geometry();
        mark_->setGeometry(
            QRect(area.right() - size.width() - 2, area.bottom() - size.height() - 2, size.width(), size.height()));
        mark_->raise();
    }
    mark_->setVisible(shown);
}

void CommLogView::setHoldWhenScrolledBack(bool hold)
{
    hold_ = hold;
    // Without holding there is no held state to show, so count and mark go at once. The view
    // itself stays where it is until the next append moves the caret to the end.
    if (!hold_) {
        held_ = false;
        below_ = 0;
        placeMark();
    } else {
        updateHold();
    }
}

void CommLogView::updateHold()
{
    if (!hold_)
        return;
    // Held means that the top row is short of the last possible one. The count of new lines
    // restarts when the state flips and is left alone otherwise, so it covers the lines appended
    // since the view left the end.
    const bool held = top_ < maxTop();
    if (held == held_)
        return;
    held_ = held;
    below_ = 0;
    placeMark();
}

void CommLogView::followEnd()
{
    // Moving the caret to the end scrolls there as well. With a selection that would lose it, so
    // then just the view moves and the selection stays.
    if (!hasSelection()) {
        moveCaret(Pos{rows() - 1, log_->lineLength(rows() - 1)}, false);
        return;
    }
    top_ = maxTop();
    updateHold();
    syncScrollBar();
}

void CommLogView::syncScrollBar()
{
    setScrollBar();
    updateAll();
}

void CommLogView::updateAll()
{
    // Until this is painted, what the viewport shows is not known.
    shown_.valid = false;
    viewport()->update();
}

CommLogView::Shown CommLogView::current() const
{
    // The count fills both upTo and end. Later changes pull upTo down to the first line whose
    // painted row is out of date, while end still tells how far down lines were painted.
    const Index count = log_->lineCount();
    return {true, top_, count, count, left_, lineHeight_, viewport()->size(), cursorRect(), hasSelection()};
}

void CommLogView::syncChanges()
{
    // The steady case: lines appended, or dropped above the rows shown.
    // Anything else that changed what rows show repaints them all.
    const QSize size = viewport()->size();
    // Pixels can be reused only while nothing but the line numbers of the rows has changed. A
    // selection counts on both sides: one that was painted has to be wiped, and one that exists
    // now has to be drawn.
    if (!shown_.valid || shown_.selection || hasSelection() || shown_.left != left_ || shown_.size != size
        || shown_.lineHeight != lineHeight_ || !viewport()->updatesEnabled()) {
        syncScrollBar();
        return;
    }
    // Has to run before moved is computed, because it may clamp top_ after lines were dropped.
    setScrollBar();

    const int h = int(lineHeight_);
    const int rowsShown = visibleLineCount() + 1; // the last one may be cut off
    const Index moved = shown_.top - top_; // rows the painted lines go down by
    // No painted row would still be in sight, so there is nothing to blit.
    if (moved <= -rowsShown || moved >= rowsShown) {
        updateAll();
        return;
    }
    const int w = size.width();
    const int dy = int(moved) * h;
    auto rowTop = [&](Index row) { return int(Top) + int(row) * h; };
    QRegion dirty;
    if (dy != 0) {
        // A blit within the backing store; Qt paints the rows it uncovers.
        // The top margin is filled from a row: painted afresh.
        viewport()->scroll(0, dy);
        dirty += QRect(0, std::max(dy, 0), w, int(Top));
    }
    // Lines not painted as they are now, and rows of lines gone.
    const Index from = std::max<Index>(shown_.upTo - top_, 0);
    // Taking the larger of the two counts also clears rows whose lines were removed at the end.
    // Example: 130 lines grow to 133 while top_ goes from 100 to 103; from = 130 - 103 = 27 and to
    // = 133 - 103 = 30, so rows 27 to 29 are painted.
    const Index to = std::min<Index>(std::max(log_->lineCount(), shown_.end) - top_, rowsShown);
    if (from < to)
        dirty += QRect(0, rowTop(from), w, rowTop(to) - rowTop(from));
    if (hasFocus()) {
        // The blit has carried the old caret along, so it is wiped where it stands now, and the
        // new one is drawn in its own place. The extra pixel on each side allows for the rounding
        // in cursorRect.
        dirty += shown_.caret.translated(0, dy).adjusted(-1, 0, 1, 0);
        dirty += cursorRect().adjusted(-1, 0, 1, 0);
    }
    // Painted at once, with the state the blit was made for; the scroll
    // bar's parts go in the same flush.
    paintingChanges_ = true;
    // repaint() paints before it returns, unlike update(), so shown_ can be set to the current
    // state right after it.
    viewport()->repaint(dirty & viewport()->rect());
    paintingChanges_ = false;
    shown_ = current();
}

void CommLogView::scrollContentsBy(int, int dy)
{
    if (syncing_)
        return; // the sync repaints
    if (dy != 0) {
        top_ = verticalScrollBar()->value();
        // The bottom of the bar is the end, even with a sync still to come.
        if (hold_ && verticalScrollBar()->value() == verticalScrollBar()->maximum())
            top_ = maxTop();
        // The user has chosen a place: a later resize or show must not jump back to the caret.
        follow_ = false;
        updateHold();
    }
    updateAll();
}

void CommLogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    if (follow_)
        ensureCaretVisible();
    // A view at the end stays there when its height changes. This comes before syncScrollBar, so
    // that the bar takes the new top_.
    if (hold_ && !held_)
        top_ = maxTop();
    syncScrollBar();
    updateHold();
    if (hasFocus())
        restartBlink();
}

void CommLogView::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    // Catches up with what scheduleSync left undrawn while the view was hidden.
    if (follow_)
        ensureCaretVisible();
    if (hold_ && !held_)
        top_ = maxTop();
    syncScrollBar();
}

void CommLogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // New byte widths come first, since caret position, scroll range and painting are computed
        // from them.
        updateMetrics();
        ensureCaretVisible();
        syncScrollBar();
    } else if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        updateAll();
    }
}

// --- the log --------------------------------------------------------------

void CommLogView::logChanged(const CommLog::Change &change)
{
    // Lines changed above the rows shown only renumber them; from a change
    // at the first row shown or further down, rows are painted again at the
    // next sync.
    if (change.first < shown_.top && change.first + change.removed <= shown_.top) {
        // The rows on screen show the same lines under new numbers. With 50 lines dropped from the
        // start, a shown_.top of 200 becomes 150 and the pixels stay valid.
        const Index delta = change.inserted - change.removed;
        shown_.top += delta;
        shown_.upTo += delta;
        shown_.end += delta;
    } else if (change.first >= shown_.top) {
        shown_.upTo = std::min(shown_.upTo, change.first);
    } else {
        // The change reaches from above the first painted row into the rows shown, so the old
        // pixels can no longer be matched to lines.
        shown_.valid = false;
    }
    if (change.appended) {
        // Runs for every line while polling: only state here, widgets later.
        if (hold_ && (held_ || dragging_ || hasSelection())) {
            // Held, or a selection being made or kept: nothing moves but the
            // end, which a following view keeps in sight.
            if (held_)
                ++below_;
            else if (!dragging_)
                top_ = maxTop();
            scheduleSync();
            return;
        }
        caret_ = anchor_ = Pos{change.first, log_->lineLength(change.first)};
        goalX_ = -1;
        follow_ = true;
        ensureCaretVisible();
        scheduleSync();
        return;
    }
    if (inEdit_)
        return; // the editing code places the caret itself
    // Edited from elsewhere: keep caret and anchor on the same lines where they survive.
    auto shift = [&](Pos &p) {
        if (p.line >= change.first + change.removed)
            p.line += change.inserted - change.removed;
        else if (p.line >= change.first)
            p = Pos{change.first, 0};
        p = clampPos(p);
    };
    shift(caret_);
    shift(anchor_);
    goalX_ = -1;
    scheduleSync();
}

// --- caret and selection --------------------------------------------------

void CommLogView::setCursorPosition(Pos pos, bool keepAnchor)
{
    moveCaret(pos, keepAnchor);
}

// The common last step of caret moves, by key, mouse, find or edit. It ends the following of
// appended lines, forgets the goal column, and scrolls before updateHold judges whether the view
// is still at the end.
void CommLogView::moveCaret(Pos pos, bool keepAnchor)
{
    caret_ = clampPos(pos);
    if (!keepAnchor)
        anchor_ = caret_;
    goalX_ = -1;
    follow_ = false;
    ensureCaretVisible();
    syncScrollBar();
    updateHold();
    restartBlink();
}

void CommLogView::moveVertically(Index lines, bool keepAnchor)
{
    // goalX_ keeps the horizontal place across several vertical moves, so that passing a short
    // line does not pull the caret to the left for good. moveCaret resets it to -1, hence the copy
    // that is put back at the end.
    if (goalX_ < 0)
        goalX_ = xOf(log_->lineView(caret_.line), caret_.col);
    const qreal goal = goalX_;
    const Index target = caret_.line + lines;
    Pos p;
    if (target < 0)
        p = Pos{0, 0};
    else if (target >= rows())
        p = Pos{rows() - 1, log_->lineLength(rows() - 1)};
    else
        p = Pos{target, colAt(log_->lineView(target), goal)};
    moveCaret(p, keepAnchor);
    goalX_ = goal;
}

// Forward goes over the rest of the word and the gap after it, backward over the gap and then to
// the word's start. In "set laser 2", column 1 goes forward to 4 and column 6 goes back to 4. At a
// line's edge it steps just across the break, and at either end of the text it returns p
// unchanged.
CommLog::Pos CommLogView::wordStep(Pos p, bool forward) const
{
    const std::string_view s = log_->lineView(p.line);
    auto word = [&](std::size_t i) { return isWordByte(static_cast<unsigned char>(s[i])); };
    std::size_t i = p.col;
    if (forward) {
        if (i >= s.size())
            return p.line + 1 < rows() ? Pos{p.line + 1, 0} : p;
        while (i < s.size() && word(i))
            ++i;
        while (i < s.size() && !word(i))
            ++i;
    } else {
        if (i == 0)
            return p.line > 0 ? Pos{p.line - 1, log_->lineLength(p.line - 1)} : p;
        while (i > 0 && !word(i - 1))
            --i;
        while (i > 0 && word(i - 1))
            --i;
    }
    return {p.line, i};
}

// The kind is a Step passed as an int. Cases that break leave the new position in p for the
// moveCaret at the end; the vertical ones return instead, because a second moveCaret would throw
// away the goal column that moveVertically has put back.
void CommLogView::step(int kind, bool select)
{
    const Step s = Step(kind);
    Pos p = caret_;
    const std::size_t len = log_->lineLength(p.line);
    switch (s) {
    case Step::CharLeft:
        // An arrow key without Shift collapses a selection to the edge on its side and does not
        // move on from the caret.
        if (hasSelection() && !select)
            p = selection().first;
        else if (p.col > 0)
            --p.col;
        else if (p.line > 0)
            p = Pos{p.line - 1, log_->lineLength(p.line - 1)};
        break;
    case Step::CharRight:
        if (hasSelection() && !select)
            p = selection().second;
        else if (p.col < len)
            ++p.col;
        else if (p.line + 1 < rows())
            p = Pos{p.line + 1, 0};
        break;
    case Step::LineUp: moveVertically(-1, select); return;
    case Step::LineDown: moveVertically(1, select); return;
    case Step::PageUp:
    case Step::PageDown: {
        const Index page = s == Step::PageUp ? -visibleLineCount() : visibleLineCount();
        // The view is scrolled by a page first and the caret then moves by the same number of
        // lines, so it keeps its row on screen except near the ends of the log.
        top_ = std::clamp<Index>(top_ + page, 0, std::max<Index>(rows() - visibleLineCount(), 0));
        moveVertically(page, select);
        return;
    }
    case Step::LineStart: p.col = 0; break;
    case Step::LineEnd: p.col = len; break;
    case Step::DocStart: p = Pos{0, 0}; break;
    case Step::DocEnd: p = Pos{rows() - 1, log_->lineLength(rows() - 1)}; break;
    case Step::WordLeft: p = wordStep(p, false); break;
    case Step::WordRight: p = wordStep(p, true); break;
    }
    moveCaret(p, select);
}

QString CommLogView::selectedText() const
{
    const auto [from, to] = selection();
    QString out;
    for (Index l = from.line; l <= to.line; ++l) {
        const std::string_view s = log_->lineView(l);
        const std::size_t a = std::min(l == from.line ? from.col : 0, s.size());
        // On a line of its own the selection runs from from.col to to.col; on lines in between it
        // takes the whole line. The test b > a below keeps the unsigned length from wrapping
        // round.
        const std::size_t b = std::min(l == to.line ? to.col : s.size(), s.size());
        out += widgets::bytesToText(s.substr(a, b > a ? b - a : 0));
        // A byte 0x0A inside a line comes out as its control picture, so a real newline in the
        // copied text stands for a line break of the log.
        if (l != to.line)
            out += QLatin1Char('\n');
    }
    return out;
}

void CommLogView::selectAll()
{
    // Set directly, since moveCaret with keepAnchor moves just the other end.
    anchor_ = Pos{0, 0};
    moveCaret(Pos{rows() - 1, log_->lineLength(rows() - 1)}, true);
}

// --- editing --------------------------------------------------------------

void CommLogView::replaceSelection(const std::vector<std::string> &pieces)
{
    // Taken before the edit, as the caret computed below is relative to the old start. pieces must
    // hold at least one string: one piece stays within the line, and each further piece starts a
    // new line.
    const auto [from, to] = selection();
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    {
        // Tells logChanged to leave the caret alone, as its shift would move it first. The scope
        // object clears the flag even when the call throws, and it does so before moveCaret runs.
        inEdit_ = true;
        const ScopeExit editDone([this] { inEdit_ = false; });
        log_->replaceRange(from, to, views);
    }
    const Pos caret = pieces.size() == 1 ? Pos{from.line, from.col + pieces.front().size()}
                                         : Pos{from.line + Index(pieces.size()) - 1, pieces.back().size()};
    moveCaret(caret, false);
}

void CommLogView::insertText(const QString &text)
{
    replaceSelection(widgets::textToLines(text));
}

void CommLogView::removeSelection()
{
    // One empty piece joins what stands before the selection with what stands after it.
    if (hasSelection())
        replaceSelection({std::string()});
}

void CommLogView::deleteAround(bool forward)
{
    if (hasSelection()) {
        removeSelection();
        return;
    }
    // Selects the one byte or line break next to the caret and removes it like any other
    // selection. At the start or end of the log nothing is selected and nothing changes.
    const Pos p = caret_;
    const std::size_t len = log_->lineLength(p.line);
    Pos other;
    if (forward) {
        if (p.col < len)
            other = Pos{p.line, p.col + 1};
        else if (p.line + 1 < log_->lineCount())
            other = Pos{p.line + 1, 0}; // joins the next line
        else
            return;
    } else {
        if (p.col > 0)
            other = Pos{p.line, p.col - 1};
        else if (p.line > 0)
            other = Pos{p.line - 1, log_->lineLength(p.line - 1)}; // joins the previous line
        else
            return;
    }
    anchor_ = other;
    removeSelection();
}

void CommLogView::copy()
{
    // Without a selection the clipboard keeps what it holds.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void CommLogView::cut()
{
    if (!hasSelection())
        return;
    // Copied first, since the text is gone from the log afterwards.
    copy();
    removeSelection();
}

void CommLogView::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        insertText(text);
}

// --- input ----------------------------------------------------------------

bool CommLogView::event(QEvent *e)
{
    // Qt asks with this event before it triggers a shortcut. Accepting it makes the key arrive as
    // an ordinary key press, which keyPressEvent then handles.
    if (e->type() == QEvent::ShortcutOverride && isOwnKey(static_cast<QKeyEvent *>(e))) {
        e->accept();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

bool CommLogView::handleEditKey(QKeyEvent *e)
{
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return true;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return true;
    }
    if (e->matches(QKeySequence::Cut)) {
        cut();
        return true;
    }
    if (e->matches(QKeySequence::Paste)) {
        paste();
        return true;
    }
    if (e->matches(QKeySequence::DeleteStartOfWord) || e->matches(QKeySequence::DeleteEndOfWord)) {
        // With nothing selected the anchor is set a word away from the caret and the stretch
        // between them goes. At the ends of the log wordStep returns the caret itself, so the
        // selection stays empty and nothing is removed.
        if (!hasSelection())
            anchor_ = wordStep(caret_, e->matches(QKeySequence::DeleteEndOfWord));
        removeSelection();
        return true;
    }
    for (const MoveKey &m : MoveKeys) {
        if (e->matches(m.key)) {
            step(int(m.step), m.select);
            return true;
        }
    }
    if (e->matches(QKeySequence::Delete)) {
        deleteAround(true);
        return true;
    }
    if (e->key() == Qt::Key_Backspace) {
        deleteAround(false);
        return true;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // Two empty pieces make one line break: the text after the caret moves to the start of the
        // new line.
        replaceSelection({std::string(), std::string()});
        return true;
    }
    // Comes last, so that a key bound to a command above is not also entered as text.
    if (isTypedText(e)) {
        insertText(e->text());
        return true;
    }
    return false;
}

void CommLogView::keyPressEvent(QKeyEvent *e)
{
    if (handleEditKey(e)) {
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void CommLogView::inputMethodEvent(QInputMethodEvent *e)
{
    // Just the committed string enters the log; text still being composed leaves it as it is.
    if (!e->commitString().isEmpty())
        insertText(e->commitString());
    e->accept();
}

QVariant CommLogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The input method sees the caret's line as the whole text. Columns serve as text positions
    // because a byte is one character there, and an anchor on another line is reported at the
    // caret, as if nothing were selected.
    switch (query) {
    case Qt::ImEnabled: return true;
    // cursorRect is in viewport coordinates, while the query is answered in those of the view.
    case Qt::ImCursorRectangle: return cursorRect().translated(viewport()->pos());
    case Qt::ImFont: return font();
    case Qt::ImCursorPosition: return qlonglong(caret_.col);
    case Qt::ImAnchorPosition: return qlonglong(anchor_.line == caret_.line ? anchor_.col : caret_.col);
    case Qt::ImSurroundingText: return widgets::bytesToText(log_->lineView(caret_.line));
    case Qt::ImCurrentSelection: return selectedText();
    case Qt::ImHints: return int(Qt::ImhMultiLine);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void CommLogView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    dragPoint_ = e->position().toPoint();
    // Shift keeps the anchor, so a click extends the selection. From here until the release
    // dragging_ keeps appended lines from moving the text in hold mode.
    moveCaret(posAt(dragPoint_), e->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
    e->accept();
}

void CommLogView::mouseMoveEvent(QMouseEvent *e)
{
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    dragPoint_ = e->position().toPoint();
    moveCaret(posAt(dragPoint_), true);
    // Held above or below the rows: keep scrolling the selection on.
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    // The timer repeats the last point through timerEvent while the mouse is still. posAt turns a
    // point further outside into a line further away, so the scrolling gets faster with distance.
    // A running timer is left alone, or quick mouse movement would keep putting off its tick.
    if (outside && !dragTimer_.isActive())
        dragTimer_.start(50, this);
    else if (!outside)
        dragTimer_.stop();
    e->accept();
}

void CommLogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
        dragTimer_.stop();
        e->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void CommLogView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
        return;
    }
    const Pos p = posAt(e->position().toPoint());
    const std::string_view s = log_->lineView(p.line);
    // Both ends start at the clicked column and grow over word bytes. Where neither neighbour is
    // one, they stay equal and the result is a plain caret.
    std::size_t a = p.col;
    std::size_t b = p.col;
    while (a > 0 && isWordByte(static_cast<unsigned char>(s[a - 1])))
        --a;
    while (b < s.size() && isWordByte(static_cast<unsigned char>(s[b])))
        ++b;
    anchor_ = Pos{p.line, a};
    moveCaret(Pos{p.line, b}, true);
    // The button is still down at this point; without a drag, small movements do not change the
    // word just selected.
    dragging_ = false;
    e->accept();
}

void CommLogView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    // The enabled states are taken once, when the menu opens, while the log can go on growing
    // during exec(). The slots for cutting, copying and deleting test the selection again
    // themselves.
    menu.addAction(tr("Cu&t"), this, &CommLogView::cut)->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), this, &CommLogView::copy)->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), this, &CommLogView::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("&Delete"), this, &CommLogView::removeSelection)->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &CommLogView::selectAll)->setEnabled(log_->lineCount() > 0);
    // The window's own, added to the view.
    if (!actions().isEmpty()) {
        menu.addSeparator();
        menu.addActions(actions());
    }
    menu.exec(e->globalPos());
}

QString CommLogView::lineToolTip(Index line) const
{
    // The point can lie below the last line; the empty result makes viewportEvent hide the tip.
    if (line < 0 || line >= log_->lineCount())
        return {};
    QString tip =
        QDateTime::fromMSecsSinceEpoch(log_->timeAt(line)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const std::string_view note = log_->noteAt(line);
    // The note is decoded as UTF-8, unlike the bytes of the line, which are shown one character
    // each.
    if (!note.empty())
        tip += QLatin1Char('\n') + QString::fromUtf8(note.data(), qsizetype(note.size()));
    return tip;
}

bool CommLogView::viewportEvent(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(e);
    const auto *help = static_cast<QHelpEvent *>(e);
    const Index row = Index(std::floor((help->pos().y() - Top) / lineHeight_));
    const Index line = top_ + row;
    const QString tip = row >= 0 ? lineToolTip(line) : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    // Given to showText so that the tip goes away when the pointer leaves this row, as the next
    // row has its own time and note.
    const QRect rowRect(0, int(Top + qreal(row) * lineHeight_), viewport()->width(), int(lineHeight_));
    QToolTip::showText(help->globalPos(), tip, viewport(), rowRect);
    return true;
}

// --- find -----------------------------------------------------------------

void CommLogView::find(const QString &text, bool forward)
{
    // A search still running in slices is given up for the new one, without a findDone of its own.
    findTimer_.stop();
    const std::vector<std::string> lines = widgets::textToLines(text);
    find_ = Find{};
    // Lines are searched one at a time, so just the first line of a pasted text with breaks is
    // used.
    find_.needle = lines.front();
    if (find_.needle.empty() || log_->lineCount() == 0) {
        emit findDone(false);
        return;
    }
    const auto [from, to] = selection();
    find_.active = true;
    find_.forward = forward;
    // Starts behind the selection when going forward and before it when going backward. As a hit
    // is left selected, repeating the search moves on to the next one.
    find_.from = forward ? to : from;
    // The line it starts in is looked at twice: from the start place on, and
    // up to it after the wrap.
    find_.left = log_->lineCount() + 1;
    findStep();
}

void CommLogView::findStep()
{
    Index budget = FindLinesPerStep;
    while (find_.active) {
        const Index lines = std::min(budget, find_.left);
        const CommLog::Found found = log_->find(find_.needle, find_.from, find_.forward, lines);
        if (found.hit) {
            find_.active = false;
            // The first call drops the anchor at the start of the hit, the second extends to its
            // end, so the match is selected with the caret behind it.
            setCursorPosition(found.at);
            setCursorPosition(Pos{found.at.line, found.at.col + find_.needle.size()}, true);
            emit findDone(true);
            return;
        }
        // Clamped because the log may have lost lines between two slices.
        const Index line = std::clamp<Index>(find_.from.line, 0, std::max<Index>(log_->lineCount() - 1, 0));
        const Index looked = found.end ? (find_.forward ? log_->lineCount() - line : line + 1) : lines;
        find_.left -= looked;
        budget -= looked;
        // Reaching the end a second time means the log has been gone round, even if lines were
        // added or dropped meanwhile and left no longer fits.
        if (find_.left <= 0 || (found.end && find_.wrapped)) {
            find_.active = false;
            emit findDone(false);
            return;
        }
        if (found.end) {
            find_.wrapped = true;
            // Going backward resumes behind the last byte of the last line; npos stands for the
            // end of a line whatever its length.
            find_.from = find_.forward ? Pos{0, 0} : Pos{log_->lineCount() - 1, std::string_view::npos};
        } else {
            find_.from = found.next;
        }
        // A timeout of 0 returns to the event loop and goes on as soon as it is idle, with find_
        // holding the place.
        if (budget <= 0) {
            // Room for the operator's input and the appends.
            findTimer_.start(0);
            return;
        }
    }
}

void CommLogView::hideEvent(QHideEvent *e)
{
    QAbstractScrollArea::hideEvent(e);
    blinkTimer_.stop();
    dragTimer_.stop();
}

void CommLogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
}

void CommLogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    blinkTimer_.stop();
    dragTimer_.stop();
    // The release may go to another window, and a drag left open would keep appended lines from
    // being followed.
    dragging_ = false;
    updateAll();
}

void CommLogView::restartBlink()
{
    // The caret is shown at once after a move, so it stays visible while keys repeat. The flash
    // time is a whole on and off cycle, hence the half; at 0 the caret stands without blinking.
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // A hidden view keeps its focus on some platforms: it must not go on
    // waking the program to blink a caret nobody sees.
    if (hasFocus() && isVisible() && flash > 0)
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
    updateAll();
}

void CommLogView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == blinkTimer_.timerId()) {
        caretOn_ = !caretOn_;
        // With a sync due, the caret may already stand on a row that is not
        // painted yet: the sync paints it.
        if (!syncTimer_.isActive())
            viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
    } else if (e->timerId() == dragTimer_.timerId()) {
        moveCaret(posAt(dragPoint_), true);
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

// --- painting -------------------------------------------------------------

void CommLogView::paintEvent(QPaintEvent *e)
{
    const QRegion &region = e->region();
    QPainter p(viewport());
    const QPalette &pal = palette();
    // Each part on its own: the bounding rectangle of a sync's strips is
    // most of the viewport.
    for (const QRect &r : region)
        p.fillRect(r, pal.base());
    const QColor timeBack = mix(pal.color(QPalette::Base), pal.color(QPalette::Text), 0.06);
    const QColor timeColor = mix(pal.color(QPalette::Text), pal.color(QPalette::Base), 0.35);
    if (timeWidth_ > 0) {
        const QRect column(0, 0, int(std::ceil(timeWidth_)), viewport()->height());
        for (const QRect &r : region)
            p.fillRect(r & column, timeBack);
    }
    p.setFont(textFont_);

    const QColor textColor = pal.color(QPalette::Text);
    const QColor boxColor = mix(textColor, pal.color(QPalette::Base), 0.45);
    const QColor selText = pal.color(QPalette::HighlightedText);
    const QBrush selBrush = pal.highlight();
    const qreal width = viewport()->width();
    // Variables, not a structured binding: a lambda below captures them.
    const std::pair<Pos, Pos> selected = selection();
    const Pos selFrom = selected.first;
    const Pos selTo = selected.second;
    const bool anySelection = hasSelection();

    auto paintRow = [&](int row) {
        const Index line = top_ + row;
        const std::string_view s = log_->lineView(line);
        const qreal y = Top + row * lineHeight_;

        // Selected bytes of this line; the line break too when the selection goes on below.
        std::size_t selA = 0;
        std::size_t selB = 0;
        bool selBreak = false;
        if (anySelection && line >= selFrom.line && line <= selTo.line) {
            selA = line == selFrom.line ? selFrom.col : 0;
            selB = line == selTo.line ? selTo.col : s.size();
            selBreak = line < selTo.line;
        }

        qreal x = textLeft() - left_;
        std::size_t i = 0;
        // Skips bytes that end under the time column or left of the view, adding their widths so
        // that x stays exact. Without the column timeWidth_ is 0 and just the bytes slid out of
        // view are skipped.
        while (i < s.size() && x + advance_[static_cast<unsigned char>(s[i])] <= timeWidth_)
            x += advance_[static_cast<unsigned char>(s[i++])];

        QString run;
        qreal runX = x;
        bool runSelected = false;
        // Draws the collected bytes in one call. x has to be their right edge at that moment, so a
        // flush comes before x is advanced over a byte that is not part of the run.
        auto flush = [&] {
            if (run.isEmpty())
                return;
            if (runSelected)
                p.fillRect(QRectF(runX, y, x - runX, lineHeight_), selBrush);
            p.setPen(runSelected ? selText : textColor);
            p.drawText(QPointF(runX, y + ascent_), run);
            run.clear();
        };
        // Stops at the right edge, so the cost of a very long line depends on the bytes up to
        // there.
        for (; i < s.size() && x < width; ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            const qreal w = advance_[b];
            const bool selected = i >= selA && i < selB;
            if (widgets::isBoxed(b)) {
                flush();
                const QRectF cell(x, y, w, lineHeight_);
                if (selected)
                    p.fillRect(cell, selBrush);
                p.setPen(selected ? selText : boxColor);
                p.drawRect(cell.adjusted(1.5, 2.5, -1.5, -2.5));
                p.setFont(boxFont_);
                p.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
                p.setFont(textFont_);
                x += w;
                continue;
            }
            // A run ends where the selection begins or ends, because it has one text colour and
            // one background.
            if (run.isEmpty() || selected != runSelected) {
                flush();
                runX = x;
                runSelected = selected;
            }
            run += widgets::byteToChar(b);
            x += w;
        }
        flush();
        // The selected line break is drawn as wide as a space, and just when the end of the line
        // was reached within the view.
        if (selBreak && i == s.size())
            p.fillRect(QRectF(x, y, advance_[' '], lineHeight_), selBrush);
        // Over any text slid under it.
        if (timeWidth_ > 0) {
            p.fillRect(QRectF(0, y, timeWidth_, lineHeight_), timeBack);
            p.setPen(timeColor);
            p.drawText(QPointF(Margin, y + ascent_), columnTime(log_->timeAt(line)));
        }
    };

    // The rows the region's parts touch, each once: the parts come sorted
    // from the top.
    const int lastLineRow = int(std::min<Index>(log_->lineCount() - top_ - 1, INT_MAX));
    int painted = -1;
    for (const QRect &r : region) {
        // Starting after the last row painted keeps a row that two parts touch from being drawn
        // twice; smoothed text drawn over itself would look bolder.
        const int firstRow = std::max(painted + 1, int((r.top() - Top) / lineHeight_));
        const int lastRow = std::min(lastLineRow, int((r.bottom() - Top) / lineHeight_));
        for (int row = std::max(firstRow, 0); row <= lastRow; ++row)
            paintRow(row);
        painted = std::max(painted, lastRow);
    }

    // Drawn after the rows, so that neither text nor a selection background covers it.
    if (hasFocus() && caretOn_) {
        const QRect r = cursorRect();
        if (region.intersects(r))
            p.fillRect(r, textColor);
    }

    // A paint of the whole viewport shows the view as it is now; a partial
    // one outside a sync, drawn after a change the sync has not seen yet,
    // leaves what is shown unknown. A paint into a picture (grab(),
    // render()) shows nothing.
    QBackingStore *store = viewport()->backingStore();
    if (!store || !p.paintEngine() || p.paintEngine()->paintDevice() != store->paintDevice())
        return;
    if (QRegion(viewport()->rect()).subtracted(region).isEmpty())
        shown_ = current();
    else if (!paintingChanges_ && current() != shown_)
        shown_.valid = false;
}
