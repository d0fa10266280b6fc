/*
 * Shows a CommLog as an editable text area that follows the log's end. Lines are bytes, one column
 * to a byte, and painting, hit testing and caret placement all add up the same table of byte
 * widths. Key, mouse and input method handlers end in moveCaret for movement and in
 * replaceSelection for edits; the log reports changes back through logChanged. An append moves
 * caret and scroll position at once, but leaves bar and repaint to a timer, so that a fast log
 * does not redraw the view for every line.
 */
#include "connection/commlog/CommLogView.h"

#include "connection/commlog/ByteText.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>

using Index = CommLog::Index;

namespace {

constexpr qreal kMargin = 2; // left of the text, pixels
constexpr qreal kTop = 1; // above the first row

// Bytes from 0xC0 up are the accented letters of Latin-1, except 0xD7 and 0xF7, its multiplication
// and division signs.
bool isWordByte(unsigned char b)
{
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_'
           || (b >= 0xC0 && b != 0xD7 && b != 0xF7);
}

// t is the share of b: 0 gives a, 1 gives b.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

// Printable input that becomes text of the line.
bool isTypedText(const QKeyEvent *e)
{
    const QString t = e->text();
    // A character beyond the 16-bit range begins with a surrogate, which isPrint alone would turn
    // away.
    if (t.isEmpty() || !(t.front().isPrint() || t.front().isSurrogate()))
        return false;
    const Qt::KeyboardModifiers m = e->modifiers();
    // Ctrl alone marks a command, but Ctrl with Alt is how AltGr arrives on Windows, and that
    // types characters.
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

// With select the anchor stays where it is, so the same step extends the selection.
struct MoveKey {
    QKeySequence::StandardKey key;
    Step step;
    bool select;
};

// Read twice: isOwnKey claims these keys from window shortcuts, handleEditKey carries them out. A
// row added here gets both.
constexpr MoveKey kMoveKeys[] = {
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

// This list only claims the keys. What each does is a branch of handleEditKey, so a new entry
// needs one there too.
constexpr QKeySequence::StandardKey kEditKeys[] = {
    QKeySequence::SelectAll,       QKeySequence::Copy,   QKeySequence::Cut,
    QKeySequence::Paste,           QKeySequence::Delete, QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfWord,
};

// Keys this view handles itself even where a window shortcut uses them.
bool isOwnKey(QKeyEvent *e)
{
    for (const MoveKey &m : kMoveKeys)
        if (e->matches(m.key))
            return true;
    for (QKeySequence::StandardKey k : kEditKeys)
        if (e->matches(k))
            return true;
    if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        return true;
    // Shift, the keypad and the group switch still leave a key plain typing, which the log takes
    // before a one-letter shortcut. With Alt or Ctrl held, a character is left to the window's
    // shortcuts.
    const Qt::KeyboardModifiers m =
        e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier);
    return m == Qt::NoModifier && isTypedText(e);
}

} // namespace

// Without a log from the caller the view makes and owns one. The code below uses m_log alone and
// need not know whose it is.
CommLogView::CommLogView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_own(std::make_unique<CommLog>())
    , m_log(m_own.get())
{
    init();
}

// The log stays the caller's and must outlive this view, whose destructor still calls it.
CommLogView::CommLogView(CommLog &log, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_log(&log)
{
    init();
}

CommLogView::~CommLogView()
{
    // The listener captures this; left in place, the next change of the log would call into a
    // destroyed view.
    m_log->setListener(nullptr);
}

void CommLogView::init()
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills its whole rectangle itself, so Qt need not clear the background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(SyncIntervalMs);
    connect(&m_syncTimer, &QTimer::timeout, this, &CommLogView::syncScrollBar);

    // Comes before the caret and scroll code, which divides by the line height and adds up the
    // widths set here.
    updateMetrics();
    m_log->setListener([this](const CommLog::Change &c) { logChanged(c); });
    // A log that already holds lines is shown at its end, as after its last append.
    if (m_log->lineCount() > 0) {
        const Index last = m_log->lineCount() - 1;
        m_caret = m_anchor = Pos{last, m_log->lineLength(last)};
        m_follow = true;
        ensureCaretVisible();
    }
    syncScrollBar();
}

void CommLogView::updateMetrics()
{
    // No kerning or shaping: a line's width is then the sum of its byte widths,
    // which is what caret placement and hit testing add up.
    m_textFont = font();
    m_textFont.setKerning(false);
    m_textFont.setStyleStrategy(QFont::StyleStrategy(m_textFont.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF fm(m_textFont);
    // Whole pixels, so that each row begins on one, and at least 1 because it is a divisor.
    m_lineHeight = std::max<qreal>(1, std::ceil(fm.lineSpacing()));
    m_ascent = fm.ascent();

    // Hex digits in a box take 70 % of the text size, 7 pixels for a 10 pixel font, but no less
    // than 5 pixels or 4 points. A font sized in points reports a pixel size of -1, hence the two
    // branches.
    m_boxFont = m_textFont;
    if (m_textFont.pixelSize() > 0)
        m_boxFont.setPixelSize(std::max(5, m_textFont.pixelSize() * 7 / 10));
    else
        m_boxFont.setPointSizeF(std::max<qreal>(4, m_textFont.pointSizeF() * 0.7));
    // One width for every boxed byte: two digits and 4 pixels for the frame.
    const qreal boxWidth = std::ceil(QFontMetricsF(m_boxFont).horizontalAdvance(QStringLiteral("DD"))) + 4;

    // Indexed by the unsigned value. The readers cast from char first, or bytes from 0x80 up would
    // give a negative index where char is signed.
    for (int b = 0; b < 256; ++b)
        m_advance[std::size_t(b)] = bytetext::isBoxed(static_cast<unsigned char>(b))
                                        ? boxWidth
                                        : fm.horizontalAdvance(bytetext::byteToChar(static_cast<unsigned char>(b)));
}

// --- geometry -------------------------------------------------------------

int CommLogView::visibleLineCount() const
{
    // Counts whole rows; one cut off at the bottom does not count. At least 1, so that paging
    // still moves in a view lower than a line.
    return std::max(1, int((viewport()->height() - kTop) / m_lineHeight));
}

qreal CommLogView::xOf(std::string_view line, std::size_t col) const
{
    qreal x = 0;
    // A column past the end gives the width of the whole line.
    const std::size_t n = std::min(col, line.size());
    for (std::size_t i = 0; i < n; ++i)
        x += m_advance[static_cast<unsigned char>(line[i])];
    return x;
}

// The inverse of xOf: the column boundary nearest to x. With two bytes of width 8, x = 3 gives
// column 0, x = 5 gives 1 and x = 13 gives 2, the line's end.
std::size_t CommLogView::colAt(std::string_view line, qreal x) const
{
    qreal left = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const qreal w = m_advance[static_cast<unsigned char>(line[i])];
        if (x < left + w / 2)
            return i;
        left += w;
    }
    return line.size();
}

CommLog::Pos CommLogView::posAt(QPoint point) const
{
    const Index row = Index(std::floor((point.y() - kTop) / m_lineHeight));
    const Index line = std::clamp<Index>(m_top + row, 0, rows() - 1);
    return {line, colAt(m_log->lineView(line), point.x() - kMargin + m_left)};
}

QRect CommLogView::cursorRect() const
{
    // The row just below the whole ones still counts, as part of it may show. Farther off the
    // rectangle is empty, so paintEvent's intersection test fails and no caret is drawn.
    const Index row = m_caret.line - m_top;
    if (row < 0 || row > visibleLineCount())
        return {};
    const qreal x = kMargin + xOf(m_log->lineView(m_caret.line), m_caret.col) - m_left;
    return QRect(int(std::floor(x)), int(kTop + qreal(row) * m_lineHeight), 1, int(m_lineHeight));
}

CommLog::Pos CommLogView::clampPos(Pos p) const
{
    // The line first, since the column is limited by the length of the line settled on.
    p.line = std::clamp<Index>(p.line, 0, rows() - 1);
    p.col = std::min(p.col, m_log->lineLength(p.line));
    return p;
}

std::pair<CommLog::Pos, CommLog::Pos> CommLogView::selection() const
{
    // The anchor may lie after the caret; callers get the two in document order.
    return m_anchor < m_caret ? std::pair(m_anchor, m_caret) : std::pair(m_caret, m_anchor);
}

// --- scrolling ------------------------------------------------------------

void CommLogView::ensureCaretVisible()
{
    const Index n = visibleLineCount();
    if (m_caret.line < m_top)
        m_top = m_caret.line;
    else if (m_caret.line >= m_top + n)
        m_top = m_caret.line - n + 1;
    // Stops at a full last page, and at 0 when all the lines fit.
    m_top = std::clamp<Index>(m_top, 0, std::max<Index>(rows() - n, 0));

    // No horizontal bar: the view slides sideways to keep the caret in sight.
    const qreal x = xOf(m_log->lineView(m_caret.line), m_caret.col);
    // A caret that leaves the side is put a third of the width inside it, so that the next few
    // keys do not shift the text again. With w = 300 and m_left = 0, a caret at x = 400 gives
    // m_left 200 and stands 200 pixels in.
    const qreal w = std::max<qreal>(8, viewport()->width() - 2 * kMargin);
    if (x < m_left)
        m_left = std::max<qreal>(0, std::floor(x - w / 3));
    else if (x > m_left + w - 1)
        m_left = std::floor(x - w * 2 / 3);
}

void CommLogView::scheduleSync()
{
    // The log grows by dozens of lines a second while polling: a visible view
    // redraws at most every SyncIntervalMs, a hidden one when it is shown
    // (showEvent). Caret and scroll position follow each change at once.
    if (!isVisible())
        return;
    // A running timer is not started again: with lines coming faster than the interval, that would
    // put off the redraw for as long as they come.
    if (!m_syncTimer.isActive())
        m_syncTimer.start();
}

void CommLogView::syncScrollBar()
{
    // A pending sync is served by this call.
    m_syncTimer.stop();
    const int n = visibleLineCount();
    const Index maxTop = std::max<Index>(rows() - n, 0);
    // The log may have lost lines since m_top was set.
    m_top = std::clamp<Index>(m_top, 0, maxTop);
    QScrollBar *bar = verticalScrollBar();
    // Setting range and value can come back through scrollContentsBy, which would take it for the
    // user's scrolling and stop following the log.
    m_syncing = true;
    // The bar counts lines, not pixels, and only in int; m_top is an Index and is cut down for the
    // bar alone.
    bar->setRange(0, int(std::min<Index>(maxTop, INT_MAX)));
    bar->setPageStep(n);
    bar->setSingleStep(1);
    bar->setValue(int(std::min<Index>(m_top, INT_MAX)));
    m_syncing = false;
    // Needed even where the bar did not move: the lines under it may have changed.
    viewport()->update();
}

void CommLogView::scrollContentsBy(int, int dy)
{
    if (!m_syncing && dy != 0) {
        // The bar was moved by something other than syncScrollBar, such as the wheel. The caret
        // stays where it is, and following pauses until the next append.
        m_top = verticalScrollBar()->value();
        m_follow = false;
    }
    viewport()->update();
}

void CommLogView::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // While following, a shrinking view keeps the caret's line in sight; otherwise it keeps its
    // top line as far as the log's length allows.
    if (m_follow)
        ensureCaretVisible();
    syncScrollBar();
    if (hasFocus())
        restartBlink();
}

void CommLogView::showEvent(QShowEvent *e)
{
    QAbstractScrollArea::showEvent(e);
    // Catches up with what scheduleSync passed over while the view was hidden.
    if (m_follow)
        ensureCaretVisible();
    syncScrollBar();
}

void CommLogView::changeEvent(QEvent *e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        // The width table belongs to the old font and has to be rebuilt before anything is
        // measured.
        updateMetrics();
        ensureCaretVisible();
        syncScrollBar();
    } else if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) {
        viewport()->update();
    }
}

// --- the log --------------------------------------------------------------

void CommLogView::logChanged(const CommLog::Change &change)
{
    // An append takes the caret to the end of the new line and drops any selection, wherever the
    // view stood. It also resumes the following that a caret move or scrolling had ended.
    if (change.appended) {
        // Runs for every line while polling: only state here, widgets later.
        m_caret = m_anchor = Pos{change.first, m_log->lineLength(change.first)};
        m_goalX = -1;
        m_follow = true;
        ensureCaretVisible();
        scheduleSync();
        return;
    }
    if (m_inEdit)
        return; // the editing code places the caret itself
    // Edited from elsewhere: keep caret and anchor on the same lines where they survive.
    auto shift = [&](Pos &p) {
        if (p.line >= change.first + change.removed)
            p.line += change.inserted - change.removed;
        else if (p.line >= change.first)
            p = Pos{change.first, 0};
        // Covers an edit that took away the end of the log, and a line that is now shorter than
        // the column.
        p = clampPos(p);
    };
    shift(m_caret);
    shift(m_anchor);
    m_goalX = -1;
    scheduleSync();
}

// --- caret and selection --------------------------------------------------

void CommLogView::setCursorPosition(Pos pos, bool keepAnchor)
{
    moveCaret(pos, keepAnchor);
}

void CommLogView::moveCaret(Pos pos, bool keepAnchor)
{
    // Clamped before anything else, since ensureCaretVisible reads the caret's line from the log.
    m_caret = clampPos(pos);
    if (!keepAnchor)
        m_anchor = m_caret;
    // A move of this kind forgets the goal column; moveVertically puts its own back afterwards.
    m_goalX = -1;
    m_follow = false;
    ensureCaretVisible();
    syncScrollBar();
    restartBlink();
}

void CommLogView::moveVertically(Index lines, bool keepAnchor)
{
    // A negative goal means none is set. The first vertical step takes the caret's x and later
    // ones keep it, so that a way through a short line returns to the old column.
    if (m_goalX < 0)
        m_goalX = xOf(m_log->lineView(m_caret.line), m_caret.col);
    const qreal goal = m_goalX;
    const Index target = m_caret.line + lines;
    Pos p;
    // Beyond either end the caret goes to the very start or end of the log, not to the goal
    // column.
    if (target < 0)
        p = Pos{0, 0};
    else if (target >= rows())
        p = Pos{rows() - 1, m_log->lineLength(rows() - 1)};
    else
        p = Pos{target, colAt(m_log->lineView(target), goal)};
    moveCaret(p, keepAnchor);
    // moveCaret has just cleared it; the next vertical step needs it.
    m_goalX = goal;
}

CommLog::Pos CommLogView::wordStep(Pos p, bool forward) const
{
    const std::string_view s = m_log->lineView(p.line);
    auto word = [&](std::size_t i) { return isWordByte(static_cast<unsigned char>(s[i])); };
    std::size_t i = p.col;
    // Forward stops at the start of the next word: in "ab, cd" from column 0 over "ab" and then ",
    // " to 4. Backward skips the gap first and then the word, so from 4 it comes to 0.
    if (forward) {
        // At the end of a line the step goes to the start of the next and no further, even if no
        // word begins there. On the last line p comes back unchanged.
        if (i >= s.size())
            return p.line + 1 < rows() ? Pos{p.line + 1, 0} : p;
        while (i < s.size() && word(i))
            ++i;
        while (i < s.size() && !word(i))
            ++i;
    } else {
        if (i == 0)
            return p.line > 0 ? Pos{p.line - 1, m_log->lineLength(p.line - 1)} : p;
        while (i > 0 && !word(i - 1))
            --i;
        while (i > 0 && word(i - 1))
            --i;
    }
    return {p.line, i};
}

// kind is a Step passed as an int, because the enum is local to this file. Line and page steps
// return early: they go through moveVertically, whose goal column the moveCaret at the end would
// clear.
void CommLogView::step(int kind, bool select)
{
    const Step s = Step(kind);
    Pos p = m_caret;
    const std::size_t len = m_log->lineLength(p.line);
    switch (s) {
    case Step::CharLeft:
        // Without select, a step from a selection just collapses it to its near end; the caret
        // goes no character further.
        if (hasSelection() && !select)
            p = selection().first;
        else if (p.col > 0)
            --p.col;
        else if (p.line > 0)
            p = Pos{p.line - 1, m_log->lineLength(p.line - 1)};
        break;
    case Step::CharRight:
        if (hasSelection() && !select)
            p = selection().second;
        else if (p.col < len)
            ++p.col;
        else if (p.line + 1 < rows())
            p = Pos{p.line + 1, 0};
        break;
    case Step::LineUp:
        moveVertically(-1, select);
        return;
    case Step::LineDown:
        moveVertically(1, select);
        return;
    case Step::PageUp:
    case Step::PageDown: {
        const Index page = s == Step::PageUp ? -visibleLineCount() : visibleLineCount();
        // The view moves by the page before the caret does, so that the caret keeps its row on the
        // screen. ensureCaretVisible alone would leave it at the edge.
        m_top = std::clamp<Index>(m_top + page, 0, std::max<Index>(rows() - visibleLineCount(), 0));
        moveVertically(page, select);
        return;
    }
    case Step::LineStart:
        p.col = 0;
        break;
    case Step::LineEnd:
        p.col = len;
        break;
    case Step::DocStart:
        p = Pos{0, 0};
        break;
    case Step::DocEnd:
        p = Pos{rows() - 1, m_log->lineLength(rows() - 1)};
        break;
    case Step::WordLeft:
        p = wordStep(p, false);
        break;
    case Step::WordRight:
        p = wordStep(p, true);
        break;
    }
    moveCaret(p, select);
}

QString CommLogView::selectedText() const
{
    const auto [from, to] = selection();
    QString out;
    for (Index l = from.line; l <= to.line; ++l) {
        const std::string_view s = m_log->lineView(l);
        // The first and last lines are cut at the selection's columns, those between are taken
        // whole. Both limits stay within the line, as substr throws on a start beyond the end.
        const std::size_t a = std::min(l == from.line ? from.col : 0, s.size());
        const std::size_t b = std::min(l == to.line ? to.col : s.size(), s.size());
        out += bytetext::bytesToText(s.substr(a, b > a ? b - a : 0));
        if (l != to.line)
            out += QLatin1Char('\n');
    }
    return out;
}

void CommLogView::selectAll()
{
    // Set before moveCaret, which is told to keep it; the view then scrolls to the end, where the
    // caret is.
    m_anchor = Pos{0, 0};
    moveCaret(Pos{rows() - 1, m_log->lineLength(rows() - 1)}, true);
}

// --- editing --------------------------------------------------------------

void CommLogView::replaceSelection(const std::vector<std::string> &pieces)
{
    // The view's edits of the log all come through here. pieces are the lines of the new text and
    // must hold at least one, since front and back are read below; each further piece stands for a
    // line break.
    const auto [from, to] = selection();
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    // Clears the flag even if replaceRange throws. Left set, it would make logChanged ignore later
    // edits from elsewhere.
    struct EditGuard {
        bool &flag;
        explicit EditGuard(bool &f)
            : flag(f)
        {
            flag = true;
        }
        ~EditGuard() { flag = false; }
    };
    {
        const EditGuard guard(m_inEdit);
        m_log->replaceRange(from, to, views);
    }
    // The caret goes behind the new text. One piece "x" put in at column 3 gives column 4; two
    // empty pieces, as Return sends, give column 0 of the next line.
    const Pos caret = pieces.size() == 1 ? Pos{from.line, from.col + pieces.front().size()}
                                         : Pos{from.line + Index(pieces.size()) - 1, pieces.back().size()};
    moveCaret(caret, false);
}

void CommLogView::insertText(const QString &text)
{
    replaceSelection(bytetext::textToLines(text));
}

void CommLogView::removeSelection()
{
    // One empty piece, not none: what stands before and after the selection is joined into one
    // line.
    if (hasSelection())
        replaceSelection({std::string()});
}

void CommLogView::deleteAround(bool forward)
{
    if (hasSelection()) {
        removeSelection();
        return;
    }
    // With nothing selected, the neighbouring character or line break is made the selection and
    // removed like any other. At either end of the log there is no neighbour and nothing happens.
    const Pos p = m_caret;
    const std::size_t len = m_log->lineLength(p.line);
    Pos other;
    if (forward) {
        if (p.col < len)
            other = Pos{p.line, p.col + 1};
        else if (p.line + 1 < m_log->lineCount())
            other = Pos{p.line + 1, 0}; // joins the next line
        else
            return;
    } else {
        if (p.col > 0)
            other = Pos{p.line, p.col - 1};
        else if (p.line > 0)
            other = Pos{p.line - 1, m_log->lineLength(p.line - 1)}; // joins the previous line
        else
            return;
    }
    m_anchor = other;
    removeSelection();
}

void CommLogView::copy()
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void CommLogView::cut()
{
    if (!hasSelection())
        return;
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
    // Accepting the override makes Qt send the key here as an ordinary key press instead of firing
    // the window's shortcut.
    if (e->type() == QEvent::ShortcutOverride && isOwnKey(static_cast<QKeyEvent *>(e))) {
        e->accept();
        return true;
    }
    return QAbstractScrollArea::event(e);
}

// The keys handled here and those claimed by isOwnKey have to agree, or a window shortcut can take
// a key before it gets this far.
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
        // An existing selection is removed by itself; otherwise the anchor goes to the word
        // boundary and the stretch up to the caret is removed.
        if (!hasSelection())
            m_anchor = wordStep(m_caret, e->matches(QKeySequence::DeleteEndOfWord));
        removeSelection();
        return true;
    }
    for (const MoveKey &m : kMoveKeys) {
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
        replaceSelection({std::string(), std::string()});
        return true;
    }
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
    // Text still being composed is not shown; the log gets it once it is committed, through the
    // same path as typing.
    if (!e->commitString().isEmpty())
        insertText(e->commitString());
    e->accept();
}

QVariant CommLogView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // The rectangle is relative to the viewport, while the input method asks in the widget's
        // coordinates.
        return cursorRect().translated(viewport()->pos());
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return qlonglong(m_caret.col);
    case Qt::ImAnchorPosition:
        // The surrounding text given out is the caret's line alone, so an anchor on another line
        // has no column in it and the caret's is reported.
        return qlonglong(m_anchor.line == m_caret.line ? m_anchor.col : m_caret.col);
    case Qt::ImSurroundingText:
        return bytetext::bytesToText(m_log->lineView(m_caret.line));
    case Qt::ImCurrentSelection:
        return selectedText();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void CommLogView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Kept for the drag timer, which has no mouse position of its own.
    m_dragPoint = e->position().toPoint();
    // With Shift the anchor stays, and the click extends the selection.
    moveCaret(posAt(m_dragPoint), e->modifiers() & Qt::ShiftModifier);
    m_dragging = true;
    e->accept();
}

void CommLogView::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    m_dragPoint = e->position().toPoint();
    moveCaret(posAt(m_dragPoint), true);
    // Held above or below the rows: keep scrolling the selection on.
    const bool outside = m_dragPoint.y() < 0 || m_dragPoint.y() >= viewport()->height();
    // A mouse held still sends no moves, so every 50 ms the timer repeats the last point. A
    // running timer is left alone, or steady movement would keep putting off its tick.
    if (outside && !m_dragTimer.isActive())
        m_dragTimer.start(50, this);
    else if (!outside)
        m_dragTimer.stop();
    e->accept();
}

void CommLogView::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_dragging = false;
        m_dragTimer.stop();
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
    const std::string_view s = m_log->lineView(p.line);
    // Grows both ways over word bytes. Where neither neighbour is one, a and b stay equal and
    // nothing is selected.
    std::size_t a = p.col;
    std::size_t b = p.col;
    while (a > 0 && isWordByte(static_cast<unsigned char>(s[a - 1])))
        --a;
    while (b < s.size() && isWordByte(static_cast<unsigned char>(s[b])))
        ++b;
    m_anchor = Pos{p.line, a};
    moveCaret(Pos{p.line, b}, true);
    // A move before the button is released must not pull the end of the selected word along.
    m_dragging = false;
    e->accept();
}

void CommLogView::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    menu.addAction(tr("Cu&t"), this, &CommLogView::cut)->setEnabled(hasSelection());
    menu.addAction(tr("&Copy"), this, &CommLogView::copy)->setEnabled(hasSelection());
    menu.addAction(tr("&Paste"), this, &CommLogView::paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("&Delete"), this, &CommLogView::removeSelection)->setEnabled(hasSelection());
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, &CommLogView::selectAll)->setEnabled(m_log->lineCount() > 0);
    // The menu runs its own event loop, and an append during it may drop the selection. The
    // actions that need one test for it again themselves.
    menu.exec(e->globalPos());
}

void CommLogView::hideEvent(QHideEvent *e)
{
    QAbstractScrollArea::hideEvent(e);
    m_blinkTimer.stop();
    m_dragTimer.stop();
}

void CommLogView::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    restartBlink();
}

void CommLogView::focusOutEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusOutEvent(e);
    m_blinkTimer.stop();
    m_dragTimer.stop();
    // The release may not reach a view that has lost the focus, so the drag ends here.
    m_dragging = false;
    // Takes the caret off the screen, as it is drawn with the focus only.
    viewport()->update();
}

void CommLogView::restartBlink()
{
    // Begins with the caret lit, so that it stays in sight while it is being moved.
    m_caretOn = true;
    // The flash time covers on and off together, so a tick comes at each half. At 0 or less the
    // timer stays off and the caret lit.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // A hidden view keeps its focus on some platforms: it must not go on
    // waking the program to blink a caret nobody sees.
    if (hasFocus() && isVisible() && flash > 0)
        m_blinkTimer.start(flash / 2, this);
    else
        m_blinkTimer.stop();
    viewport()->update();
}

void CommLogView::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == m_blinkTimer.timerId()) {
        m_caretOn = !m_caretOn;
        viewport()->update(cursorRect().adjusted(-1, 0, 1, 0));
    } else if (e->timerId() == m_dragTimer.timerId()) {
        // The same point is read against the m_top of the last tick, so each tick goes further.
        // With rows of 16 pixels, a point 40 pixels above the view is row -3 and scrolls three
        // lines at a time.
        moveCaret(posAt(m_dragPoint), true);
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

// --- painting -------------------------------------------------------------

void CommLogView::paintEvent(QPaintEvent *e)
{
    QPainter p(viewport());
    const QPalette &pal = palette();
    p.fillRect(e->rect(), pal.base());
    p.setFont(m_textFont);

    const QColor textColor = pal.color(QPalette::Text);
    const QColor boxColor = mix(textColor, pal.color(QPalette::Base), 0.45);
    const QColor selText = pal.color(QPalette::HighlightedText);
    const QBrush selBrush = pal.highlight();
    const qreal width = viewport()->width();
    const auto [selFrom, selTo] = selection();
    const bool anySelection = hasSelection();

    // Just the rows the rectangle touches: with rows of 16 pixels, y from 17 to 32 is row 1 alone,
    // as when the caret blinks there.
    const int firstRow = std::max(0, int((e->rect().top() - kTop) / m_lineHeight));
    const int lastRow = int((e->rect().bottom() - kTop) / m_lineHeight);
    for (int row = firstRow; row <= lastRow; ++row) {
        const Index line = m_top + row;
        if (line >= m_log->lineCount())
            break;
        const std::string_view s = m_log->lineView(line);
        const qreal y = kTop + row * m_lineHeight;

        // Selected bytes of this line; the line break too when the selection goes on below.
        std::size_t selA = 0;
        std::size_t selB = 0;
        bool selBreak = false;
        if (anySelection && line >= selFrom.line && line <= selTo.line) {
            selA = line == selFrom.line ? selFrom.col : 0;
            selB = line == selTo.line ? selTo.col : s.size();
            selBreak = line < selTo.line;
        }

        qreal x = kMargin - m_left;
        std::size_t i = 0;
        // Bytes wholly left of the view are passed over; one cut by the edge is kept and starts at
        // a negative x. i goes on counting columns, which the selection test needs.
        while (i < s.size() && x + m_advance[static_cast<unsigned char>(s[i])] <= 0)
            x += m_advance[static_cast<unsigned char>(s[i++])];

        QString run;
        qreal runX = x;
        bool runSelected = false;
        // Draws the plain bytes gathered so far in one call. x has to be the right edge of the run
        // still, so flush comes before x moves past a byte that is not part of it.
        auto flush = [&] {
            if (run.isEmpty())
                return;
            if (runSelected)
                p.fillRect(QRectF(runX, y, x - runX, m_lineHeight), selBrush);
            p.setPen(runSelected ? selText : textColor);
            p.drawText(QPointF(runX, y + m_ascent), run);
            run.clear();
        };
        for (; i < s.size() && x < width; ++i) {
            const auto b = static_cast<unsigned char>(s[i]);
            const qreal w = m_advance[b];
            const bool selected = i >= selA && i < selB;
            if (bytetext::isBoxed(b)) {
                flush();
                const QRectF cell(x, y, w, m_lineHeight);
                if (selected)
                    p.fillRect(cell, selBrush);
                p.setPen(selected ? selText : boxColor);
                p.drawRect(cell.adjusted(1.5, 2.5, -1.5, -2.5));
                p.setFont(m_boxFont);
                p.drawText(cell, Qt::AlignCenter, QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
                // Restored at once, because the next run is drawn in whatever font the painter
                // holds.
                p.setFont(m_textFont);
                x += w;
                continue;
            }
            // A run holds bytes of one selection state; a change of state draws it and begins
            // another.
            if (run.isEmpty() || selected != runSelected) {
                flush();
                runX = x;
                runSelected = selected;
            }
            run += bytetext::byteToChar(b);
            x += w;
        }
        flush();
        // A selected line break shows as a blank behind the last byte. If i is short of the size,
        // the loop stopped at the right edge and the line's end is out of view.
        if (selBreak && i == s.size())
            p.fillRect(QRectF(x, y, m_advance[' '], m_lineHeight), selBrush);
    }

    // Painted last, so that neither text nor selection covers it.
    if (hasFocus() && m_caretOn) {
        const QRect r = cursorRect();
        if (r.intersects(e->rect()))
            p.fillRect(r, textColor);
    }
}
