// The log view: the operator's edits through real key and mouse events with
// the log read back, bytes shown and copied without splitting lines, the
// view following appends, what its syncs repaint and what the screen then
// shows, and the byte <-> text mapping it uses. Holding while scrolled back
// (the mark, a selection and Copy under appends), the time column and tool
// tips, and the search.

#include "ui/widgets/ByteText.h"
#include "ui/widgets/CommLogView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

using Index = CommLog::Index;
using Pos = CommLog::Pos;

namespace {

// The length is passed along with the data, so a zero byte inside a line does not cut the copy
// short.
QByteArrayList linesOf(const CommLog &log)
{
    QByteArrayList out;
    for (Index i = 0; i < log.lineCount(); ++i) {
        const std::string s = log.lineAt(i);
        out << QByteArray(s.data(), qsizetype(s.size()));
    }
    return out;
}

// Appends through the log, so the view follows as it does with real traffic. The caret ends up at
// the last line, and cases that need it elsewhere place it afterwards.
void fill(CommLog &log, const QByteArrayList &lines)
{
    for (const QByteArray &l : lines)
        log.appendLine(std::string_view(l.constData(), std::size_t(l.size())));
}

// Builds the clicks without sending them, so they can be stored in a data row. keyEdits replays
// them against the view in the order of the list.
QTestEventList keys(std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>> list)
{
    QTestEventList events;
    for (const auto &[key, mods] : list)
        events.addKeyClick(key, mods);
    return events;
}

QTestEventList typed(const QString &text)
{
    QTestEventList events;
    events.addKeyClicks(text);
    return events;
}

const Qt::KeyboardModifiers None = Qt::NoModifier;
const Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;

// Whether line `line` is wholly within the rows the view shows.
bool shows(const CommLogView &view, Index line)
{
    return line >= view.firstVisibleLine() && line < view.firstVisibleLine() + view.visibleLineCount();
}

// What the screen shows of `w`: the pixels its window was last flushed with.
QImage shown(QWidget *w)
{
    // grabWindow counts from the window's corner, so the widget's own corner is mapped there
    // first. Nothing is repainted by this, so a spot that a partial repaint forgot stays wrong in
    // the image and differs from fresh().
    const QPoint at = w->mapTo(w->window(), QPoint());
    return w->screen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// `w` and its children painted afresh, whole.
QImage fresh(QWidget *w)
{
    // grab() makes the widget paint itself whole into a new image. Both helpers convert to the
    // same format, so that a comparison is about pixels and not about how they are stored.
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The paint events a widget receives.
class PaintLog : public QObject
{
public:
    // Installed as an event filter, so it sees each paint event before the widget does. Qt drops a
    // filter object from the widget when the filter is destroyed, so a local PaintLog needs no
    // clean-up.
    explicit PaintLog(QWidget *w) { w->installEventFilter(this); }
    void clear()
    {
        region = {};
        count = 0;
    }
    // The union of the areas painted since clear(), in the widget's coordinates. Cases subtract
    // regions from it to find what was painted too much or too little.
    QRegion region;
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            region += static_cast<QPaintEvent *>(e)->region();
            ++count;
        }
        // False lets the event go on to the widget. With true the widget would not paint, and the
        // screen comparisons would fail for the wrong reason.
        return false;
    }
};

// Gives failure messages readable rectangles. The QDebug temporary is gone at the end of its
// statement, by which time its text is in `out`.
QString describe(const QRegion &r)
{
    QString out;
    QDebug(&out) << r;
    return out;
}

// QScrollBar does not tell where its slider is, so the option its style needs is filled in by hand
// from the bar's public properties and the style is asked for the rectangle. The result is in the
// bar's own coordinates.
QRect sliderRect(const QScrollBar *bar)
{
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
}

// What happens to the view before appends, in otherChangesThenAppends.
enum class Change {
    LongLine,
    Selection,
    ScrolledUp,
    Smaller,
    BiggerFont,
    EditShown,
    InsertedAbove,
    DroppedAcrossTop,
    FocusLost
};

// How the operator leaves the end, and comes back to it.
enum class Away { Wheel, BarPage, SliderDrag, CtrlHome, PageUp };
enum class Back { CtrlEnd, Mark, BarBottom, WheelDown };

// A wheel notch is 120 units of angle. Positive notches turn away from the operator and scroll
// toward older lines, negative ones toward the end. sendEvent returns after the viewport has
// handled the event, so the caller can look at the result at once.
void wheel(QWidget *viewport, int notches)
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
}

// A caret that does not blink: a blink repaints the caret's row and would
// mend a caret a sync left unpainted.
class SteadyCaret
{
public:
    SteadyCaret() { QGuiApplication::styleHints()->setCursorFlashTime(0); }
    ~SteadyCaret() { QGuiApplication::styleHints()->setCursorFlashTime(flash_); }

private:
    // This initialiser runs before the constructor's body, so it keeps the flash time as it was
    // before being set to 0. The setting belongs to the whole application; the destructor puts it
    // back for the cases that follow.
    int flash_ = QGuiApplication::styleHints()->cursorFlashTime();
};

} // namespace

// The types used as data columns are defined in the unnamed namespace above, but the macro has to
// stand outside it. QFETCH could not read the columns without these.
Q_DECLARE_METATYPE(Pos)
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Away)
Q_DECLARE_METATYPE(Back)

class TestCommLogView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keyEdits_data();
    void keyEdits();
    void typedCharacters_data();
    void typedCharacters();
    void pageKeysMoveByAScreen();
    void caretBlinksWithFocusOnly();
    void pasteInsertsLines();
    void copyPasteKeepsEveryByte();
    void cutRemovesSelection();
    void viewKeysBeatWindowShortcuts();
    void mouseSelectsAndPlaces();
    void controlBytesDoNotSplitLines();
    void appendShowsNewLine();
    void appendWhileHiddenShownLater();
    void editsFromElsewhereKeepCaret();
    void appendRepaintsOnlyNewRows_data();
    void appendRepaintsOnlyNewRows();
    void otherChangesThenAppends_data();
    void otherChangesThenAppends();
    void scrollBarRepaintsOnlyTheSlider_data();
    void scrollBarRepaintsOnlyTheSlider();
    void scrollBarHoverPressAndDrag();

    void holdsWhileScrolledBack_data();
    void holdsWhileScrolledBack();
    void selectionAndCopyUnderAppends();
    void timeColumnAndToolTips();
    void findNextPreviousWraps();
    void findInALongLogInSteps();

    void byteMapping_data();
    void byteMapping();
    void textToLines_data();
    void textToLines();

private:
    // Row `line`'s vertical middle in viewport coordinates, found by the caret.
    int rowY(Index line);
    void click(QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier);

    // Fills the log with `lines` lines and waits for the sync.
    void fillAndSync(int lines);

    // Made new by init() and destroyed by cleanup() for each data row, so no log, selection or
    // scroll position carries over to the next.
    std::unique_ptr<CommLogView> view_;
};

// The size is fixed because cases reckon with it, such as a 400 character line that cannot fit.
// Activation and focus come from the window system with a delay, so the focus is waited for: key
// events and the caret depend on it.
void TestCommLogView::init()
{
    view_ = std::make_unique<CommLogView>();
    view_->resize(241, 377);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    view_->activateWindow();
    view_->setFocus();
    QTRY_VERIFY(view_->hasFocus());
}

void TestCommLogView::cleanup()
{
    view_.reset();
}

// Moves the caret to the line and back again. Only the caret's position is put back, not a
// selection or a scroll that showing the line brought about, so callers measure rows that are in
// view before they select.
int TestCommLogView::rowY(Index line)
{
    const Pos keep = view_->cursorPosition();
    view_->setCursorPosition({line, 0});
    const QRect r = view_->cursorRect();
    view_->setCursorPosition(keep);
    return r.center().y();
}

void TestCommLogView::click(QPoint at, Qt::KeyboardModifiers mods)
{
    QTest::mouseClick(view_->viewport(), Qt::LeftButton, mods, at);
}

// Each row gives a log, a caret, the keys, and the log and caret expected after them. A Pos counts
// line and column from 0, so {1, 5} lies after the fifth character of the second line, and {0, 11}
// is the end of "Data sent !".
void TestCommLogView::keyEdits_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<Pos>("caret");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<Pos>("caretAfter");

    const QByteArrayList two = {"Data sent !", "Ready to go!"};
    QTest::newRow("typing into a line") << two << Pos{1, 5} << typed("XY")
                                        << QByteArrayList{"Data sent !", "ReadyXY to go!"} << Pos{1, 7};
    QTest::newRow("Enter in the middle splits, lines below move down")
        << QByteArrayList{"Data sent !", "Laser 1 set ", "Data sent !"} << Pos{1, 5} << keys({{Qt::Key_Return, None}})
        << QByteArrayList{"Data sent !", "Laser", " 1 set ", "Data sent !"} << Pos{2, 0};
    QTest::newRow("Enter at a line's end adds an empty line")
        << two << Pos{0, 11} << keys({{Qt::Key_Enter, None}}) << QByteArrayList{"Data sent !", "", "Ready to go!"}
        << Pos{1, 0};
    QTest::newRow("Backspace at a line's start joins") << two << Pos{1, 0} << keys({{Qt::Key_Backspace, None}})
                                                       << QByteArrayList{"Data sent !Ready to go!"} << Pos{0, 11};
    QTest::newRow("Delete at a line's end joins") << two << Pos{0, 11} << keys({{Qt::Key_Delete, None}})
                                                  << QByteArrayList{"Data sent !Ready to go!"} << Pos{0, 11};
    // From column 5 Backspace takes the "y" and leaves the caret at 4; Delete then takes the space
    // after it, which makes "Readto go!".
    QTest::newRow("Backspace and Delete inside a line")
        << two << Pos{1, 5} << keys({{Qt::Key_Backspace, None}, {Qt::Key_Delete, None}})
        << QByteArrayList{"Data sent !", "Readto go!"} << Pos{1, 4};
    // Neither key has anything to join with at the two ends of the log. Both must leave it
    // unchanged, with the caret where Ctrl+End put it.
    QTest::newRow("Backspace at the log's start, Delete at its end")
        << two << Pos{0, 0} << keys({{Qt::Key_Backspace, None}, {Qt::Key_End, Ctrl}, {Qt::Key_Delete, None}}) << two
        << Pos{1, 12};
    QTest::newRow("typing into an empty log")
        << QByteArrayList{} << Pos{0, 0} << typed("AB") << QByteArrayList{"AB"} << Pos{0, 2};
    // An empty log has no lines at all, though the caret stands at {0, 0}. Enter splits the line
    // the caret seems to be on, and so two lines come into being.
    QTest::newRow("Enter in an empty log")
        << QByteArrayList{} << Pos{0, 0} << keys({{Qt::Key_Return, None}}) << QByteArrayList{"", ""} << Pos{1, 0};
    // Deleting must not bring a first line into being: the log stays at zero lines. This differs
    // from selecting everything and deleting it, which leaves one empty line.
    QTest::newRow("Backspace in an empty log")
        << QByteArrayList{} << Pos{0, 0} << keys({{Qt::Key_Backspace, None}, {Qt::Key_Delete, None}})
        << QByteArrayList{} << Pos{0, 0};

    // Five steps to the right with Shift take "Ready" from the line's start; the first letter
    // typed replaces it and the rest follow on.
    QTestEventList replaceWord = keys({{Qt::Key_Right, Shift},
                                       {Qt::Key_Right, Shift},
                                       {Qt::Key_Right, Shift},
                                       {Qt::Key_Right, Shift},
                                       {Qt::Key_Right, Shift}});
    replaceWord.addKeyClicks("Steady");
    QTest::newRow("selection and typing replace it")
        << two << Pos{1, 0} << replaceWord << QByteArrayList{"Data sent !", "Steady to go!"} << Pos{1, 6};
    // Two steps down from {0, 1} end at {2, 1}. What remains is the "a" before the selection and
    // the "hi" after it, joined in one line.
    QTest::newRow("selection over lines and Backspace")
        << QByteArrayList{"abc", "def", "ghi"} << Pos{0, 1}
        << keys({{Qt::Key_Down, Shift}, {Qt::Key_Down, Shift}, {Qt::Key_Backspace, None}}) << QByteArrayList{"ahi"}
        << Pos{0, 1};
    // The caret goes from {1, 2} up to {0, 2}, so it stands before its anchor. Enter first removes
    // the selected "c", line break and "de", then splits between "ab" and "f".
    QTest::newRow("backward selection and Enter")
        << QByteArrayList{"abc", "def"} << Pos{1, 2} << keys({{Qt::Key_Up, Shift}, {Qt::Key_Return, None}})
        << QByteArrayList{"ab", "f"} << Pos{1, 0};
    QTestEventList all;
    all.addKeyClick(Qt::Key_A, Ctrl);
    all.addKeyClicks("x");
    QTest::newRow("Ctrl+A and typing replaces everything")
        << QByteArrayList{"abc", "def", "ghi"} << Pos{1, 1} << all << QByteArrayList{"x"} << Pos{0, 1};
    QTest::newRow("select all and Delete leaves one empty line")
        << QByteArrayList{"abc", "def"} << Pos{1, 1} << keys({{Qt::Key_A, Ctrl}, {Qt::Key_Delete, None}})
        << QByteArrayList{""} << Pos{0, 0};

    // Each jump is followed by a mark of its own, so the text shows where the caret had been: "!"
    // at the line's end, "^" at its start, "<" at the log's start and ">" at its end.
    QTestEventList homeEnd = keys({{Qt::Key_End, None}});
    homeEnd.addKeyClicks("!");
    homeEnd.addKeyClick(Qt::Key_Home);
    homeEnd.addKeyClicks("^");
    homeEnd.addKeyClick(Qt::Key_Home, Ctrl);
    homeEnd.addKeyClicks("<");
    homeEnd.addKeyClick(Qt::Key_End, Ctrl);
    homeEnd.addKeyClicks(">");
    QTest::newRow("Home, End, Ctrl+Home, Ctrl+End") << QByteArrayList{"abc", "defg", "h"} << Pos{1, 2} << homeEnd
                                                    << QByteArrayList{"<abc", "^defg!", "h>"} << Pos{2, 2};

    // The short line can only hold the caret at column 2. The column 5 it started from has to be
    // remembered, or the second Down would arrive at {2, 2}.
    QTest::newRow("Up and Down keep the column across a short line")
        << QByteArrayList{"abcdef", "ab", "abcdef"} << Pos{0, 5} << keys({{Qt::Key_Down, None}, {Qt::Key_Down, None}})
        << QByteArrayList{"abcdef", "ab", "abcdef"} << Pos{2, 5};
    QTest::newRow("Left and Right wrap between lines")
        << QByteArrayList{"ab", "cd"} << Pos{1, 0}
        << keys({{Qt::Key_Left, None}, {Qt::Key_Right, None}, {Qt::Key_Right, None}}) << QByteArrayList{"ab", "cd"}
        << Pos{1, 1};
}

void TestCommLogView::keyEdits()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(Pos, caret);
    QFETCH(QTestEventList, events);
    QFETCH(QByteArrayList, expected);
    QFETCH(Pos, caretAfter);

    // The log is filled first, since an append takes the caret along to the new line; the starting
    // caret is placed after that.
    fill(view_->log(), lines);
    view_->setCursorPosition(caret);
    events.simulate(view_.get());
    QCOMPARE(linesOf(view_->log()), expected);
    QCOMPARE(view_->cursorPosition(), caretAfter);
    QVERIFY(!view_->hasSelection());
}

// The text is typed between the "a" and the "b" of one line, so the expected bytes show both what
// was stored and that its neighbours were left alone.
void TestCommLogView::typedCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("Latin-1 as its byte, others '?'")
        << QString::fromUtf8("\xc3\xa9\xe2\x82\xac") << QByteArray("a\xe9?b");
    QTest::newRow("control picture as the control byte") << QString(QChar(0x240D)) << QByteArray("a\rb");
    QTest::newRow("astral character as one '?'") << QString::fromUtf8("\xf0\x9f\x98\x80") << QByteArray("a?b");
}

void TestCommLogView::typedCharacters()
{
    // Each code point is one key press carrying its text, as keyboards send them.
    QFETCH(QString, text);
    QFETCH(QByteArray, line);
    fill(view_->log(), {"ab"});
    view_->setCursorPosition({0, 1});
    // Goes by code points, not by UTF-16 units. A character outside the basic plane has two units,
    // and sending them apart would make two key presses of one.
    for (uint code : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        QTest::sendKeyEvent(QTest::Press, view_.get(), Qt::Key_unknown, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, view_.get(), Qt::Key_unknown, one, Qt::NoModifier);
    }
    QCOMPARE(linesOf(view_->log()), QByteArrayList{line});
    // The caret must stand just before the final "b". For the four bytes of the first row that is
    // column 3.
    QCOMPARE(view_->cursorPosition(), (Pos{0, std::size_t(line.size() - 1)}));
}

// Page keys move the caret by as many lines as the view shows and keep its column. The page size
// depends on the font, so it is read from the view and only checked to be sensible.
void TestCommLogView::pageKeysMoveByAScreen()
{
    for (int i = 0; i < 100; ++i)
        view_->log().appendLine("0123 mW  ok ");
    const int page = view_->visibleLineCount();
    QVERIFY(page > 5 && page < 50);
    view_->setCursorPosition({0, 3});

    QTest::keyClick(view_.get(), Qt::Key_PageDown);
    QCOMPARE(view_->cursorPosition(), (Pos{page, 3}));
    QVERIFY(shows(*view_, page));
    QVERIFY(!shows(*view_, 0));
    QTest::keyClick(view_.get(), Qt::Key_PageDown, Shift);
    QCOMPARE(view_->cursorPosition(), (Pos{2 * page, 3}));
    QVERIFY(view_->hasSelection());
    QTest::keyClick(view_.get(), Qt::Key_PageUp);
    QTest::keyClick(view_.get(), Qt::Key_PageUp);
    QCOMPARE(view_->cursorPosition(), (Pos{0, 3}));
    QVERIFY(shows(*view_, 0));
    // From the first line there is no page left to go up, so the caret goes to the log's very
    // start and gives up column 3. At the other end it likewise goes to the end of the last line,
    // {99, 12}.
    QTest::keyClick(view_.get(), Qt::Key_PageUp);
    QCOMPARE(view_->cursorPosition(), (Pos{0, 0}));
    // Two presses more than the whole pages in 100 lines, so the end is reached whatever the page
    // size: with 20 rows that makes 7 presses where 5 would do.
    for (int i = 0; i < 100 / page + 2; ++i)
        QTest::keyClick(view_.get(), Qt::Key_PageDown);
    QCOMPARE(view_->cursorPosition(), (Pos{99, 12}));
}

void TestCommLogView::caretBlinksWithFocusOnly()
{
    view_->log().appendLine("Data sent !");
    // Ink in the caret's place, right of the text.
    auto caretShown = [this] {
        const QRect r = view_->cursorRect();
        const QImage img = view_->viewport()->grab().toImage();
        const QRgb base = view_->palette().color(QPalette::Base).rgb();
        for (int y = r.top(); y <= r.bottom(); ++y)
            if (img.pixel(r.left(), y) != base)
                return true;
        return false;
    };
    QVERIFY(!view_->cursorRect().isEmpty());
    // Seeing it, missing it and seeing it again is what tells a blink from a caret that merely
    // appeared or vanished once.
    QTRY_VERIFY_WITH_TIMEOUT(caretShown(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!caretShown(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(caretShown(), 5000);

    view_->clearFocus();
    // Checked without waiting: losing the focus must hide the caret at once, whatever phase of the
    // blink it was in.
    QVERIFY(!caretShown());
    view_->setFocus();
    QTRY_VERIFY(view_->hasFocus());
    QVERIFY(caretShown()); // back at once, not at the next blink
}

void TestCommLogView::pasteInsertsLines()
{
    // The "X" and "Y" enclose the place of the paste. The first pasted line joins the text before
    // the caret, the last one the text after it, and the caret ends after "three" at {2, 5}.
    fill(view_->log(), {"XY", "Data sent !"});
    QGuiApplication::clipboard()->setText("one\ntwo\r\nthree");
    view_->setCursorPosition({0, 1});
    QTest::keyClick(view_.get(), Qt::Key_V, Ctrl);
    QCOMPARE(linesOf(view_->log()), (QByteArrayList{"Xone", "two", "threeY", "Data sent !"}));
    QCOMPARE(view_->cursorPosition(), (Pos{2, 5}));
    QCOMPARE(view_->log().lastLine(), std::string("Data sent !"));

    // Pasted over a selection, the selection goes.
    view_->setCursorPosition({1, 0});
    view_->setCursorPosition({2, 5}, true);
    QGuiApplication::clipboard()->setText("a\nb");
    QTest::keyClick(view_.get(), Qt::Key_V, Ctrl);
    QCOMPARE(linesOf(view_->log()), (QByteArrayList{"Xone", "a", "bY", "Data sent !"}));
}

void TestCommLogView::copyPasteKeepsEveryByte()
{
    // One line holding each byte value from 0 to 255 once. It has line feed, carriage return and
    // zero inside it, which must come back as bytes of this line and not as breaks.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArrayList lines = {"12\r\n34\0"
                                  "56\xff\n\r",
                                  all, ""};
    fill(view_->log(), lines);

    QTest::keyClick(view_.get(), Qt::Key_A, Ctrl);
    QTest::keyClick(view_.get(), Qt::Key_C, Ctrl);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied.count(QLatin1Char('\n')), 2); // only the two line breaks between the three lines

    // Enter after the last line opens a new one, and the paste starts there. Three lines copied
    // below three lines must give the list twice, byte for byte.
    QTest::keyClick(view_.get(), Qt::Key_End, Ctrl);
    QTest::keyClick(view_.get(), Qt::Key_Return);
    QTest::keyClick(view_.get(), Qt::Key_V, Ctrl);
    QCOMPARE(linesOf(view_->log()), lines + lines);
}

// The selection runs from "to go!" over the line break to "Data". The rest of both lines joins up,
// and the two spaces are the one before the cut and the one after it.
void TestCommLogView::cutRemovesSelection()
{
    fill(view_->log(), {"Ready to go!", "Data sent !"});
    view_->setCursorPosition({0, 6});
    view_->setCursorPosition({1, 4}, true);
    QTest::keyClick(view_.get(), Qt::Key_X, Ctrl);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("to go!\nData"));
    QCOMPARE(linesOf(view_->log()), (QByteArrayList{"Ready  sent !"}));
    QCOMPARE(view_->cursorPosition(), (Pos{0, 6}));
}

void TestCommLogView::viewKeysBeatWindowShortcuts()
{
    // The log window sits beside menus with shortcuts of their own; in the
    // view, the editing keys edit.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *inWindow = new CommLogView(&window);
    layout->addWidget(inWindow);
    int fired = 0;
    // Shortcuts that clash with the view's keys: two editing commands, a plain movement key and a
    // plain letter. If the window won, the key would count in `fired` and not reach the view.
    for (QKeySequence k : {QKeySequence(QKeySequence::Paste), QKeySequence(QKeySequence::SelectAll),
                           QKeySequence(Qt::Key_Home), QKeySequence(Qt::Key_A)}) {
        auto *action = new QAction(&window);
        action->setShortcut(k);
        connect(action, &QAction::triggered, [&fired] { ++fired; });
        window.addAction(action);
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    inWindow->setFocus();
    QTRY_VERIFY(inWindow->hasFocus());

    fill(inWindow->log(), {"bc"});
    QGuiApplication::clipboard()->setText("z");
    QTest::keyClick(inWindow, Qt::Key_Home);
    QTest::keyClick(inWindow, Qt::Key_A);
    QTest::keyClick(inWindow, Qt::Key_V, Ctrl);
    // Home moves to the start, the letter goes in before "bc", and the paste follows it. A key
    // taken by a shortcut would be missing from the text.
    QCOMPARE(linesOf(inWindow->log()), (QByteArrayList{"azbc"}));
    QTest::keyClick(inWindow, Qt::Key_A, Ctrl);
    QVERIFY(inWindow->hasSelection());
    QCOMPARE(fired, 0);
}

void TestCommLogView::mouseSelectsAndPlaces()
{
    fill(view_->log(), {"Connected !", "Data sent !", "Ready to go!"});
    // Measured before the clicks, since rowY moves the caret about. The focus is then taken away
    // so that the first click has to bring it back.
    const int row[] = {rowY(0), rowY(1), rowY(2)};
    const int right = view_->viewport()->width() - 3;
    view_->clearFocus();

    click({right, row[1]});
    QVERIFY(view_->hasFocus());
    QCOMPARE(view_->cursorPosition(), (Pos{1, 11})); // right of the text: the line's end
    click({0, row[0]});
    QCOMPARE(view_->cursorPosition(), (Pos{0, 0}));

    // Shift+click stretches the selection from the caret.
    click({right, row[1]}, Shift);
    QCOMPARE(view_->selectedText(), QString("Connected !\nData sent !"));

    // A drag selects from where it starts to where it ends; typing replaces it.
    QTest::mousePress(view_->viewport(), Qt::LeftButton, None, {right, row[0]});
    QTest::mouseMove(view_->viewport(), {right / 2, row[1]});
    QTest::mouseMove(view_->viewport(), {0, row[2]});
    QTest::mouseRelease(view_->viewport(), Qt::LeftButton, None, {0, row[2]});
    QCOMPARE(view_->selectedText(), QString("\nData sent !\n"));
    QTest::keyClicks(view_.get(), "+");
    QCOMPARE(linesOf(view_->log()), (QByteArrayList{"Connected !+Ready to go!"}));

    // Double-click takes a word.
    view_->log().appendLine("PDL  1234 mW");
    QTest::mouseDClick(view_->viewport(), Qt::LeftButton, None, {3, row[1]});
    QCOMPARE(view_->selectedText(), QString("PDL"));
}

void TestCommLogView::controlBytesDoNotSplitLines()
{
    // The length is given because the reply has a zero byte inside; without it the array would end
    // there. The bytes cover controls, DEL, 0x80, the no-break space and the soft hyphen.
    const QByteArray reply("\r\n\xff\0ok\t\x1b\x7f\x80\xa0\xad", 12);
    fill(view_->log(), {"Data sent !", reply, "Data sent !"});
    QCOMPARE(view_->log().lineCount(), Index(3));
    QCOMPARE(linesOf(view_->log()).at(1), reply);

    // One row per line: the row below the reply is the next line, and the
    // reply's row ends after its twelve bytes.
    view_->setCursorPosition({0, 0});
    QTest::keyClick(view_.get(), Qt::Key_Down);
    QTest::keyClick(view_.get(), Qt::Key_End);
    QCOMPARE(view_->cursorPosition(), (Pos{1, 12}));
    QTest::keyClick(view_.get(), Qt::Key_Right);
    QCOMPARE(view_->cursorPosition(), (Pos{2, 0}));
    QVERIFY(rowY(2) > rowY(1) && rowY(1) > rowY(0));
    // Equal distances mean that the control bytes made the reply's row no taller than the others.
    QCOMPARE(rowY(2) - rowY(1), rowY(1) - rowY(0));

    // Shown and copied as visible characters, none of them a line break.
    view_->setCursorPosition({1, 0});
    view_->setCursorPosition({1, 12}, true);
    const QString shown = view_->selectedText();
    // One character for each byte, so a column in the view is also an index into the line's bytes.
    QCOMPARE(shown.size(), 12);
    QCOMPARE(shown, widgets::bytesToText(std::string_view(reply.constData(), 12)));
    for (QChar c : shown)
        QVERIFY2(c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QChar(0), qPrintable(shown));

    // The boxed bytes take room: the caret after them is right of where it starts.
    view_->setCursorPosition({1, 0});
    const QRect start = view_->cursorRect();
    view_->setCursorPosition({1, 2});
    QVERIFY(view_->cursorRect().x() > start.x() + 4);
}

void TestCommLogView::appendShowsNewLine()
{
    CommLog &log = view_->log();
    // The view stays in its default mode here, in which an append brings the caret and the end
    // back from wherever the operator was. Holding the place has to be switched on, as
    // holdsWhileScrolledBack does.
    for (int i = 0; i < 1000; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 mW     ");
    QCOMPARE(view_->cursorPosition(), (Pos{999, 11}));
    QVERIFY(shows(*view_, 999));
    QScrollBar *bar = view_->verticalScrollBar();
    // The caret and the first line follow within the append itself, but the bar is brought up to
    // date by a later sync. That is why it is waited for and the others are not.
    QTRY_VERIFY(bar->maximum() > 900);
    QCOMPARE(bar->value(), bar->maximum());

    // The operator looks elsewhere; the next append brings the end back.
    QTest::keyClick(view_.get(), Qt::Key_Home, Ctrl);
    QTest::keyClick(view_.get(), Qt::Key_Right, Shift);
    QVERIFY(shows(*view_, 0));
    QVERIFY(!shows(*view_, 999));
    log.appendLine("Ready to go!");
    // The append puts the caret after the twelve characters of the new line and drops the
    // selection just made.
    QCOMPARE(view_->cursorPosition(), (Pos{1000, 12}));
    QVERIFY(!view_->hasSelection());
    QVERIFY(shows(*view_, 1000));
    QTRY_VERIFY(bar->maximum() > 900 && bar->value() == bar->maximum());

    // A long line slides the text left to keep the caret in sight, a short one back.
    log.appendLine(std::string(400, 'x'));
    QVERIFY(view_->horizontalOffset() > 0);
    QVERIFY(view_->viewport()->rect().contains(view_->cursorRect().center()));
    log.appendLine("Data sent !");
    QCOMPARE(view_->horizontalOffset(), 0);

    // A smaller view still shows the last line.
    view_->resize(241, 120);
    QTRY_VERIFY(view_->visibleLineCount() < 10);
    QVERIFY(shows(*view_, log.lineCount() - 1));
}

void TestCommLogView::appendWhileHiddenShownLater()
{
    // Declared before the view that shows it, so it is destroyed after the view.
    CommLog log;
    log.appendLine("Connected !");
    CommLogView hidden(log);
    hidden.resize(241, 377);
    QCOMPARE(hidden.cursorPosition(), (Pos{0, 11}));
    for (int i = 0; i < 5000; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 mW     ");
    QCoreApplication::processEvents();
    QCOMPARE(hidden.cursorPosition(), (Pos{5000, 11}));

    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    QVERIFY(hidden.visibleLineCount() > 10);
    QVERIFY(shows(hidden, 5000));
    QTRY_VERIFY(hidden.verticalScrollBar()->maximum() > 4900);
    QCOMPARE(hidden.verticalScrollBar()->value(), hidden.verticalScrollBar()->maximum());
    QCOMPARE(hidden.cursorPosition(), (Pos{5000, 11}));

    // Hidden again, it goes on following.
    hidden.hide();
    log.appendLine("Disonnected !");
    hidden.show();
    QVERIFY(QTest::qWaitForWindowExposed(&hidden));
    QVERIFY(shows(hidden, 5001));
    QCOMPARE(hidden.cursorPosition(), (Pos{5001, 13}));
}

void TestCommLogView::editsFromElsewhereKeepCaret()
{
    CommLog &log = view_->log();
    fill(log, {"a", "b", "c", "d"});
    view_->setCursorPosition({2, 1});
    const std::string_view two[] = {"x", "y"};
    log.insertLines(0, two);
    QCOMPARE(view_->cursorPosition(), (Pos{4, 1}));
    log.removeLines(0, 5);
    QCOMPARE(view_->cursorPosition(), (Pos{0, 0}));
    QTest::keyClicks(view_.get(), "z");
    QCOMPARE(linesOf(log), (QByteArrayList{"zd"}));
}

// Needs an empty log, because the expected maximum is counted from `lines` alone. The bar is set
// by the sync, so its reaching that number shows that the sync has run; a log shorter than the
// view gives 0.
void TestCommLogView::fillAndSync(int lines)
{
    for (int i = 0; i < lines; ++i)
        view_->log().appendLine(i % 2 ? "Data sent !" : "0123 mW  ok ");
    QTRY_COMPARE(view_->verticalScrollBar()->maximum(), std::max(lines - view_->visibleLineCount(), 0));
    // Whatever is still due is painted now, not during the case.
    view_->viewport()->repaint();
}

// Each row describes one kind of sync by what is added at the end and taken from the start. Where
// as many lines are dropped as added the count stays the same, yet the picture still moves up.
void TestCommLogView::appendRepaintsOnlyNewRows_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<int>("appended"); // per sync
    QTest::addColumn<int>("dropped"); // oldest lines, per sync
    QTest::addColumn<int>("readAt"); // the caret placed there; -1: following appends

    // clang-format off
    QTest::newRow("following") << 1000 << false << 2 << 0 << -1;
    QTest::newRow("following, caret shown") << 1000 << true << 2 << 0 << -1;
    QTest::newRow("at a line limit: as many dropped at the top") << 1000 << true << 2 << 2 << -1;
    QTest::newRow("log shorter than the view") << 3 << true << 2 << 0 << -1;
    QTest::newRow("empty log") << 0 << true << 2 << 0 << -1;
    // Nothing is added at the end here. The lines dropped lie far above those read, so the numbers
    // change while the rows on screen should stay where they are.
    QTest::newRow("lines dropped above the rows read") << 1000 << true << 0 << 3 << 500;
    // clang-format on
}

void TestCommLogView::appendRepaintsOnlyNewRows()
{
    QFETCH(int, lines);
    QFETCH(bool, focused);
    QFETCH(int, appended);
    QFETCH(int, dropped);
    QFETCH(int, readAt);

    const SteadyCaret steady;
    view_->clearFocus();
    if (focused) {
        view_->setFocus();
        QTRY_VERIFY(view_->hasFocus());
    }
    if (readAt >= 0) {
        for (int i = 0; i < lines; ++i)
            view_->log().appendLine(i % 2 ? "Data sent !" : "0123 mW  ok ");
        view_->setCursorPosition({readAt - 10, 0});
        view_->setCursorPosition({readAt, 0});
        view_->viewport()->repaint();
    } else {
        fillAndSync(lines);
    }
    CommLog &log = view_->log();
    // Starts logging after the filling has been painted, so only the syncs below are counted.
    PaintLog paints(view_->viewport());
    const QRect area = view_->viewport()->rect();
    const int h = view_->cursorRect().height();
    // Replies with bytes shown boxed and letters reaching above the capitals.
    const QByteArrayList replies = {"\xc9t\xe9 0123 mW", QByteArray("\r\n12 \xc5\0ok", 9), "Data sent !"};

    for (int sync = 0; sync < 3; ++sync) {
        // Clears whatever is still due before the log is emptied; a late paint from the last round
        // would otherwise look like one too many in this one.
        view_->viewport()->repaint();
        paints.clear();
        const Index firstBefore = view_->firstVisibleLine();
        const QRect caretBefore = view_->cursorRect();
        QVERIFY(!caretBefore.isEmpty());
        // Works back from the caret: its top less one row height for each row above it. A caret in
        // the fifth row with a height of 15 puts the first row 60 pixels higher. What lies above
        // is the top margin.
        const int row0 = caretBefore.top() - int(view_->cursorPosition().line - firstBefore) * h; // top of row 0
        // Dropping renumbers the lines: with 1000 lines and 2 to be dropped, the first appended
        // line is made as number 1000 but will be 998.
        const Index newLine = log.lineCount() - dropped; // the first appended, once the oldest are gone

        for (int i = 0; i < appended; ++i) {
            const QByteArray &r = replies[(sync + i) % replies.size()];
            log.appendLine(std::string_view(r.constData(), std::size_t(r.size())));
        }
        log.removeLines(0, dropped);
        // The sync runs later from the event loop, so the first paint is waited for.
        QTRY_VERIFY(paints.count > 0);

        // Rows already painted move up by `up` pixels; the rows that scroll in
        // and the new lines' rows must be painted, the top margin and the
        // caret's old and new places may be, nothing else.
        const int up = int(view_->firstVisibleLine() - (firstBefore - dropped)) * h;
        // `up` counts rows by the lines they show, not by their numbers. If 2 lines are appended
        // and none dropped, the first line goes from 975 to 977, which is 2 rows; with 2 dropped
        // as well it stays 975, and 975 - 973 is 2 again. With 3 dropped above the reader both
        // numbers fall by 3, which gives 0.
        QRegion must = QRegion(0, row0 + int(newLine - view_->firstVisibleLine()) * h, area.width(), appended * h);
        QRegion may;
        if (up > 0) {
            // The strip at the bottom that the upward move uncovered. It can be larger than the
            // new lines' rows, because a row that was cut off at the edge must now be shown whole.
            must += QRect(0, area.height() - up, area.width(), up);
            may += QRect(0, 0, area.width(), row0);
        }
        // Rows may stick out below the viewport, and no paint can be asked for there.
        must &= area;
        may += must;
        if (focused)
            may += QRegion(caretBefore.translated(0, -up).adjusted(-1, 0, 1, 0))
                   + view_->cursorRect().adjusted(-1, 0, 1, 0);
        // The two differences catch opposite mistakes: the first paints that were not needed, the
        // second places left stale.
        QVERIFY2((paints.region - may).isEmpty(), qPrintable(describe(paints.region - may)));
        QVERIFY2((must - paints.region).isEmpty(), qPrintable(describe(must - paints.region)));
    }
    // The blits and partial repaints left what a whole repaint shows.
    QCOMPARE(shown(view_.get()), fresh(view_.get()));
}

void TestCommLogView::otherChangesThenAppends_data()
{
    QTest::addColumn<Change>("change");
    // clang-format off
    QTest::newRow("a long line slides the rows") << Change::LongLine;
    QTest::newRow("a selection the next append ends") << Change::Selection;
    QTest::newRow("scrolled up by the bar") << Change::ScrolledUp;
    QTest::newRow("smaller view") << Change::Smaller;
    QTest::newRow("bigger font") << Change::BiggerFont;
    QTest::newRow("a line shown edited from elsewhere") << Change::EditShown;
    QTest::newRow("lines inserted above the rows shown") << Change::InsertedAbove;
    QTest::newRow("lines dropped across the first row shown") << Change::DroppedAcrossTop;
    QTest::newRow("focus lost") << Change::FocusLost;
    // clang-format on
}

void TestCommLogView::otherChangesThenAppends()
{
    // Changes that repaint more than new rows, then appends that repaint
    // only theirs: what the screen shows is the log as it is throughout.
    QFETCH(Change, change);
    const SteadyCaret steady;
    view_->clearFocus();
    view_->setFocus();
    QTRY_VERIFY(view_->hasFocus());
    fillAndSync(300);
    CommLog &log = view_->log();
    // The first row in view. The changes below are placed around it, so that they touch visible
    // rows or lie just outside them.
    const Index top = view_->firstVisibleLine();

    switch (change) {
    case Change::LongLine: log.appendLine(std::string(400, 'x')); break;
    case Change::Selection:
        view_->setCursorPosition({top + 2, 1});
        // Both ends lie in rows that are in view, so the highlight is on screen and must be wiped
        // again when the next append ends the selection.
        view_->setCursorPosition({top + 5, 3}, true);
        break;
    case Change::ScrolledUp: view_->verticalScrollBar()->setValue(100); break;
    case Change::Smaller: view_->resize(241, 200); break;
    case Change::BiggerFont: {
        QFont f = view_->font();
        f.setPixelSize(17);
        view_->setFont(f);
        break;
    }
    case Change::EditShown: log.setLine(log.lineCount() - 3, "edited"); break;
    case Change::InsertedAbove: {
        const std::string_view two[] = {"one", "two"};
        log.insertLines(10, two);
        break;
    }
    // Takes away the two lines above the first row and the first three in view, so neither keeping
    // the line number nor keeping the text would do by itself.
    case Change::DroppedAcrossTop: log.removeLines(top - 2, 5); break;
    case Change::FocusLost: view_->clearFocus(); break;
    }
    // Waits until the screen equals a full repaint. The appends that follow then build on a
    // correct picture and must keep it correct with their smaller repaints.
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
    for (int sync = 0; sync < 3; ++sync) {
        log.appendLine("Data sent !");
        log.appendLine("0123 mW  ok ");
        QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
    }
}

// The slider moves by whole pixels. Two lines among 60 shift it visibly, while two among 20000
// come to less than a pixel, and then the bar should not be painted at all.
void TestCommLogView::scrollBarRepaintsOnlyTheSlider_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("moves"); // the slider, after two more lines
    QTest::addColumn<QString>("style"); // the bar's; empty: the application's

    // clang-format off
    QTest::newRow("short log: the slider moves") << 60 << true << QString();
    QTest::newRow("long log: the slider stays") << 20000 << false << QString();
    QTest::newRow("short log, Windows style") << 60 << true << QStringLiteral("Windows");
    // clang-format on
}

void TestCommLogView::scrollBarRepaintsOnlyTheSlider()
{
    QFETCH(int, lines);
    QFETCH(bool, moves);
    QFETCH(QString, style);

    QScrollBar *bar = view_->verticalScrollBar();
    // setStyle does not take ownership, so the test keeps the style. The guard below is declared
    // later and so runs first: the bar is back on the application's style before this one is
    // deleted.
    std::unique_ptr<QStyle> own;
    if (!style.isEmpty()) {
        own.reset(QStyleFactory::create(style));
        if (!own)
            QSKIP("style not available");
        bar->setStyle(own.get());
    }
    const auto noOwnStyle = qScopeGuard([&] { bar->setStyle(nullptr); });
    fillAndSync(lines);
    PaintLog paints(bar);

    for (int sync = 0; sync < 2; ++sync) {
        paints.clear();
        const QRect before = sliderRect(bar);
        const int max = bar->maximum();
        view_->log().appendLine("Data sent !");
        view_->log().appendLine("0123 mW  ok ");
        // Waits for the sync by what it does to the bar. Without this the slider would be measured
        // before it had moved.
        QTRY_COMPARE(bar->maximum(), max + 2);
        const QRect after = sliderRect(bar);
        QCOMPARE(after != before, moves);
        if (moves) {
            // The slider's old and new places, with the pixel or two a
            // style draws its frame beyond them.
            const QRegion must = QRegion(before) + after;
            const QRegion may = QRegion(before.adjusted(-2, -2, 2, 2)) + after.adjusted(-2, -2, 2, 2);
            QVERIFY2((must - paints.region).isEmpty(), qPrintable(describe(must - paints.region)));
            QVERIFY2((paints.region - may).isEmpty(), qPrintable(describe(paints.region - may)));
        } else {
            QCOMPARE(paints.count, 0);
        }
        // The paint counts alone would not notice a bar left with an old picture, so the pixels
        // are compared too.
        QCOMPARE(shown(bar), fresh(bar));
    }
}

void TestCommLogView::scrollBarHoverPressAndDrag()
{
    // The operator's hand on the bar repaints as QScrollBar does; what is
    // shown is what a whole repaint shows at each step.
    const SteadyCaret steady;
    fillAndSync(2000);
    QScrollBar *bar = view_->verticalScrollBar();
    // Taken once, before the drag: later positions are reckoned from where the slider was gripped.
    const QPoint grip = sliderRect(bar).center();

    QTest::mouseMove(bar, grip);
    QTRY_COMPARE(shown(bar), fresh(bar));
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
    QTRY_COMPARE(shown(bar), fresh(bar));
    QTest::mouseMove(bar, grip - QPoint(0, 80));
    QVERIFY(bar->value() < bar->maximum());
    // The bar counts in lines, so its value is the number of the first line shown.
    QCOMPARE(view_->firstVisibleLine(), Index(bar->value()));
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 80));
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));

    // An append brings the end back, with the pointer still over the bar.
    view_->log().appendLine("Data sent !");
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(shows(*view_, view_->log().lineCount() - 1));
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
}

void TestCommLogView::holdsWhileScrolledBack_data()
{
    QTest::addColumn<Away>("away");
    QTest::addColumn<Back>("back");
    QTest::newRow("wheel, then Ctrl+End") << Away::Wheel << Back::CtrlEnd;
    QTest::newRow("a page up on the bar, then the mark") << Away::BarPage << Back::Mark;
    QTest::newRow("slider dragged, then the bar to its bottom") << Away::SliderDrag << Back::BarBottom;
    QTest::newRow("Ctrl+Home, then the mark") << Away::CtrlHome << Back::Mark;
    QTest::newRow("Page Up, then the wheel down to the end") << Away::PageUp << Back::WheelDown;
}

// Away from the end, appends move neither rows nor caret and the mark counts
// them; back at the end the view follows each append again.
void TestCommLogView::holdsWhileScrolledBack()
{
    QFETCH(Away, away);
    QFETCH(Back, back);
    const SteadyCaret steady;
    // Switches on the mode tested here. In the default mode the first append would take the view
    // back to the end.
    view_->setHoldWhenScrolledBack(true);
    fillAndSync(1000);
    CommLog &log = view_->log();
    QScrollBar *bar = view_->verticalScrollBar();
    QToolButton *mark = view_->newLinesMark();
    QVERIFY(!view_->holding());

    switch (away) {
    case Away::Wheel: wheel(view_->viewport(), 3); break;
    case Away::BarPage: {
        const QRect slider = sliderRect(bar);
        // Three pixels above the slider lies the groove, where a click moves the bar up by a page.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(slider.center().x(), slider.top() - 3));
        break;
    }
    case Away::SliderDrag: {
        const QPoint grip = sliderRect(bar).center();
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(bar, grip - QPoint(0, 80));
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 80));
        break;
    }
    case Away::CtrlHome: QTest::keyClick(view_.get(), Qt::Key_Home, Ctrl); break;
    case Away::PageUp: QTest::keyClick(view_.get(), Qt::Key_PageUp); break;
    }
    QVERIFY(view_->holding());
    QVERIFY(!shows(*view_, 999));
    const Index top = view_->firstVisibleLine();
    const Pos caret = view_->cursorPosition();

    for (int round = 1; round <= 2; ++round) {
        for (int i = 0; i < 6; ++i)
            log.appendLine(i % 2 ? "Data sent !" : "0123 mW  ok ");
        // Wait for the sync before looking at the rows and the caret, or they would pass simply
        // because nothing had happened yet.
        QTRY_COMPARE(bar->maximum(), int(log.lineCount()) - view_->visibleLineCount());
        QCOMPARE(view_->firstVisibleLine(), top);
        QCOMPARE(bar->value(), int(top));
        QCOMPARE(view_->cursorPosition(), caret);
        // The count goes on from round to round: 6 after the first and 12 after the second, the
        // number that the mark shows.
        QCOMPARE(view_->linesBelow(), Index(6 * round));
    }
    QVERIFY(mark->isVisible());
    QCOMPARE(mark->text(), QStringLiteral("12 new lines \u2193"));
    QVERIFY(view_->viewport()->geometry().contains(mark->geometry()));
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));

    switch (back) {
    case Back::CtrlEnd: QTest::keyClick(view_.get(), Qt::Key_End, Ctrl); break;
    case Back::Mark: QTest::mouseClick(mark, Qt::LeftButton); break;
    // Triggers the bar's own action, as its menu or a key would, where setValue would only change
    // the number.
    case Back::BarBottom: bar->triggerAction(QAbstractSlider::SliderToMaximum); break;
    case Back::WheelDown:
        // Three notches at a time until the bottom is reached. The limit of 100 makes a view that
        // does not scroll fail the checks below instead of looping for good.
        for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i)
            wheel(view_->viewport(), -3);
        break;
    }
    QVERIFY(!view_->holding());
    QVERIFY(!mark->isVisible());
    QVERIFY(shows(*view_, log.lineCount() - 1));
    // Following again, exactly as before: the caret comes to each new line.
    log.appendLine("Ready to go!");
    QCOMPARE(view_->cursorPosition(), (Pos{log.lineCount() - 1, 12}));
    QVERIFY(shows(*view_, log.lineCount() - 1));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(view_->linesBelow(), Index(0));
    QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
}

// A selection made at the end stays while lines come below it, the view
// still showing the end; Ctrl+C and the context menu's Copy take it while
// lines keep coming.
void TestCommLogView::selectionAndCopyUnderAppends()
{
    // With holding switched on, an append may no longer drop a selection. In the default mode
    // appendShowsNewLine expects the opposite.
    view_->setHoldWhenScrolledBack(true);
    fillAndSync(300);
    CommLog &log = view_->log();
    const Index last = log.lineCount() - 1;
    const int from = rowY(last - 3);
    const int to = rowY(last - 1);
    QTest::mousePress(view_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(12, from));
    QTest::mouseMove(view_->viewport(), QPoint(40, to));
    QTest::mouseRelease(view_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(40, to));
    QVERIFY(view_->hasSelection());
    const QString selected = view_->selectedText();
    // The drag goes from the row of `last - 3` to that of `last - 1`, which is three lines and so
    // two breaks.
    QCOMPARE(selected.count(QLatin1Char('\n')), 2);

    for (int round = 0; round < 2; ++round) {
        log.appendLine("Data sent !");
        log.appendLine("0123 mW  ok ");
        QTRY_COMPARE(view_->verticalScrollBar()->maximum(), int(log.lineCount()) - view_->visibleLineCount());
        QCOMPARE(view_->selectedText(), selected);
        QVERIFY(shows(*view_, log.lineCount() - 1));
        // A selection alone is no reason to hold: the view was at the end and keeps showing each
        // new line, while the selected text stays as it was.
        QVERIFY(!view_->holding());
    }
    // Emptied first, so that the text found afterwards must come from this copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view_.get(), Qt::Key_C, Ctrl);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);

    // The menu's own loop runs while the lines come.
    QGuiApplication::clipboard()->clear();
    QTimer polling;
    QObject::connect(&polling, &QTimer::timeout, [&] { log.appendLine("Data sent !"); });
    polling.start(5);
    const Index before = log.lineCount();
    bool copied = false;
    // This has to be set up before the menu opens, because the event that opens it does not return
    // until the menu closes. It fires within the menu's own loop, finds the popup and triggers
    // Copy there; closing the menu lets the test go on.
    QTimer::singleShot(150, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("&Copy") && a->isEnabled()) {
                a->trigger();
                copied = true;
            }
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(20, from),
                                view_->viewport()->mapToGlobal(QPoint(20, from)));
    QApplication::sendEvent(view_->viewport(), &menuEvent);
    polling.stop();
    QVERIFY(copied);
    // Shows that lines did arrive while the menu was open. Without them the case would only prove
    // an ordinary copy.
    QVERIFY(log.lineCount() > before);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(view_->selectedText(), selected);
}

// The column moves the text right and clicks still land on the bytes they
// hit; a line's tool tip gives its date, time and note; the syncs paint
// the column as a whole repaint does.
void TestCommLogView::timeColumnAndToolTips()
{
    const SteadyCaret steady;
    CommLog &log = view_->log();
    const QDateTime start(QDate(2026, 12, 22), QTime(12, 34, 56, 789));
    CommLog::Millis clock = start.toMSecsSinceEpoch();
    // The log asks this function for the time of each line, so the stamps are the test's own
    // numbers and not the machine's clock.
    log.setTimeSource([&] { return clock; });
    log.appendLine("Connected !");
    // From 12:34:56.789, adding 1211 ms gives 12:34:58.000. The tool tip must write out the zeros
    // of the milliseconds.
    clock += 1211;
    log.appendLine("Data sent !", "# (start request)");

    view_->setCursorPosition({1, 3});
    const QRect plain = view_->cursorRect();
    view_->setShowsTimes(true);
    QVERIFY(view_->showsTimes());
    view_->setCursorPosition({1, 3});
    const QRect timed = view_->cursorRect();
    const int column = QFontMetrics(view_->font()).horizontalAdvance(QStringLiteral("12:34:56.789"));
    // The same caret position is measured without and with the column. The text has to move right
    // by at least the width of a full time stamp.
    QVERIFY2(timed.x() - plain.x() >= column, qPrintable(QStringLiteral("%1 %2").arg(timed.x()).arg(plain.x())));
    QCOMPARE(timed.y(), plain.y());
    // Clicks where the caret is now drawn and expects the same position back, so the mouse has to
    // reckon with the column just as the painting does.
    click(QPoint(timed.x(), timed.center().y()));
    QCOMPARE(view_->cursorPosition(), (Pos{1, 3}));

    QCOMPARE(view_->lineToolTip(0), QStringLiteral("2026-12-22 12:34:56.789"));
    QCOMPARE(view_->lineToolTip(1), QStringLiteral("2026-12-22 12:34:58.000\n# (start request)"));
    // The log has two lines, so number 2 is past the end and gives an empty tip.
    QVERIFY(view_->lineToolTip(2).isEmpty());
    // Sent by hand, so the case does not depend on how long the pointer must rest before a tip
    // appears.
    QHelpEvent help(QEvent::ToolTip, QPoint(20, timed.center().y()),
                    view_->viewport()->mapToGlobal(QPoint(20, timed.center().y())));
    QApplication::sendEvent(view_->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), view_->lineToolTip(1));
    QToolTip::hideText();

    for (int sync = 0; sync < 3; ++sync) {
        clock += 25;
        log.appendLine("Data sent !");
        log.appendLine("0123 mW  ok ");
        QTRY_COMPARE(shown(view_.get()), fresh(view_.get()));
    }
    view_->setShowsTimes(false);
    view_->setCursorPosition({1, 3});
    // With the column off again the caret must be back at exactly the same pixels.
    QCOMPARE(view_->cursorRect(), plain);
}

void TestCommLogView::findNextPreviousWraps()
{
    CommLog &log = view_->log();
    fill(log, {"Connected !", "Data sent !", "Needle one", "Data sent !", "", "a needle", "Data sent !", "x",
               "needle needle", "Disonnected !"});
    QSignalSpy done(view_.get(), &CommLogView::findDone);
    view_->setCursorPosition({3, 0});
    // The hit is selected, its end the caret; letters match in either case.
    view_->find(QStringLiteral("NEEDLE"), true);
    QCOMPARE(done.size(), 1);
    QCOMPARE(view_->selectedText(), QStringLiteral("needle"));
    QCOMPARE(view_->cursorPosition(), (Pos{5, 8}));
    view_->find(QStringLiteral("needle"), true);
    QCOMPARE(view_->cursorPosition(), (Pos{8, 6}));
    view_->find(QStringLiteral("needle"), true);
    QCOMPARE(view_->cursorPosition(), (Pos{8, 13}));
    view_->find(QStringLiteral("needle"), true); // wraps
    QCOMPARE(view_->cursorPosition(), (Pos{2, 6}));
    QCOMPARE(view_->selectedText(), QStringLiteral("Needle"));
    view_->find(QStringLiteral("needle"), false); // wraps back
    QCOMPARE(view_->cursorPosition(), (Pos{8, 13}));
    view_->find(QStringLiteral("needle"), false);
    QCOMPARE(view_->cursorPosition(), (Pos{8, 6}));
    QVERIFY(!view_->finding());

    // Not there: the selection stays.
    done.clear();
    view_->find(QStringLiteral("absent"), true);
    QCOMPARE(done.size(), 1);
    // The signal's argument tells whether something was found. It is sent on failure too, so
    // whoever waits for the end of a search is told either way.
    QCOMPARE(done[0][0].toBool(), false);
    QCOMPARE(view_->cursorPosition(), (Pos{8, 6}));
    QVERIFY(view_->hasSelection());

    // The only hit is the one selected: found again.
    done.clear();
    view_->find(QStringLiteral("Disonn"), true);
    view_->find(QStringLiteral("Disonn"), true);
    QCOMPARE(done.size(), 2);
    QVERIFY(done[1][0].toBool());
    QCOMPARE(view_->cursorPosition(), (Pos{9, 6}));
}

// A hit that lies steps away: the find returns to the event loop between
// steps (a timer fires while it runs, and appends go on), and ends on the hit.
void TestCommLogView::findInALongLogInSteps()
{
    view_->setHoldWhenScrolledBack(true);
    CommLog &log = view_->log();
    const Index lines = 3 * CommLogView::FindLinesPerStep;
    for (Index i = 0; i < lines; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 PDL    ");
    log.setLine(10, "the needle");
    QTRY_COMPARE(view_->verticalScrollBar()->maximum(), int(lines) - view_->visibleLineCount());
    QSignalSpy done(view_.get(), &CommLogView::findDone);
    view_->setCursorPosition({20, 0});

    view_->find(QStringLiteral("needle"), true); // to the end, then round
    QVERIFY(view_->finding());
    QCOMPARE(done.size(), 0);
    bool ranMeanwhile = false;
    // Fires only if the find gives control back to the event loop. It notes that the search is
    // still under way and appends a line in the middle of it.
    QTimer::singleShot(0, [&] {
        ranMeanwhile = view_->finding();
        log.appendLine("Data sent !");
    });
    // Runs the event loop until the signal comes or 20 seconds pass; the search needs that loop to
    // take its next steps.
    QVERIFY(done.wait(20000));
    QVERIFY(ranMeanwhile);
    QVERIFY(done[0][0].toBool());
    QCOMPARE(view_->cursorPosition(), (Pos{10, 10}));
    QCOMPARE(view_->selectedText(), QStringLiteral("needle"));
    QVERIFY(shows(*view_, 10));
    // The hit is far from the end, so in this mode the view stays with it rather than going back
    // to the newest line.
    QVERIFY(view_->holding());
}

// Bytes below 0x20 are shown as the control picture at 0x2400 plus the byte, so 0x0D becomes
// 0x240D; DEL has 0x2421. The others keep their Latin-1 code. A box marks those that would be
// blank or unclear, which includes 0x80 to 0x9F, the no-break space and the soft hyphen, but not
// the plain space.
void TestCommLogView::byteMapping_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("boxed");
    QTest::newRow("NUL") << 0x00 << 0x2400 << true;
    QTest::newRow("TAB") << 0x09 << 0x2409 << true;
    QTest::newRow("LF") << 0x0A << 0x240A << true;
    QTest::newRow("CR") << 0x0D << 0x240D << true;
    QTest::newRow("US") << 0x1F << 0x241F << true;
    QTest::newRow("space") << 0x20 << 0x20 << false;
    QTest::newRow("tilde") << 0x7E << 0x7E << false;
    QTest::newRow("DEL") << 0x7F << 0x2421 << true;
    QTest::newRow("0x80") << 0x80 << 0x80 << true;
    QTest::newRow("0x9F") << 0x9F << 0x9F << true;
    QTest::newRow("no-break space") << 0xA0 << 0xA0 << true;
    QTest::newRow("inverted !") << 0xA1 << 0xA1 << false;
    QTest::newRow("soft hyphen") << 0xAD << 0xAD << true;
    QTest::newRow("e acute") << 0xE9 << 0xE9 << false;
    QTest::newRow("y diaeresis") << 0xFF << 0xFF << false;
}

void TestCommLogView::byteMapping()
{
    QFETCH(int, byte);
    QFETCH(int, shown);
    QFETCH(bool, boxed);
    const auto b = static_cast<unsigned char>(byte);
    QCOMPARE(int(widgets::byteToChar(b).unicode()), shown);
    QCOMPARE(widgets::isBoxed(b), boxed);
    // The way back from the shown character must give the same byte, which is what copying and
    // pasting a reply relies on.
    QCOMPARE(static_cast<unsigned char>(widgets::charToByte(char32_t(shown))), b);
}

void TestCommLogView::textToLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArrayList>("lines");
    // Even empty text gives one line, an empty one. In the same way a break at the end of the text
    // is followed by an empty line.
    QTest::newRow("empty") << QString() << QByteArrayList{""};
    QTest::newRow("LF") << QString("a\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF is one break") << QString("a\r\nb") << QByteArrayList{"a", "b"};
    QTest::newRow("CR") << QString("a\rb") << QByteArrayList{"a", "b"};
    // Only CR followed by LF counts as one break. In the other order each stands for itself, with
    // an empty line between them.
    QTest::newRow("LF CR is two") << QString("a\n\rb") << QByteArrayList{"a", "", "b"};
    QTest::newRow("trailing break") << QString("a\n") << QByteArrayList{"a", ""};
    QTest::newRow("paragraph separator") << QString("a") + QChar(0x2029) + "b" << QByteArrayList{"a", "b"};
    // The pictures turn back into the bytes they stand for and do not split the line, although two
    // of them stand for CR and LF. Copied replies thus come back in one piece.
    QTest::newRow("control pictures") << QString(QChar(0x240D)) + QChar(0x240A) + QChar(0x2400) + QChar(0x2421)
                                      << QByteArrayList{QByteArray("\r\n\0\x7f", 4)};
    QTest::newRow("TAB kept") << QString("a\tb") << QByteArrayList{"a\tb"};
    // An "e" and a separate accent are two code points, neither of them é by itself. They are put
    // together first; otherwise the accent would end up as a "?".
    QTest::newRow("combining accent composed") << QString::fromUtf8("e\xcc\x81") << QByteArrayList{"\xe9"};
    QTest::newRow("outside Latin-1") << QString::fromUtf8("\xe2\x82\xac\xce\xa9") << QByteArrayList{"??"};
    QTest::newRow("astral character is one '?'") << QString::fromUtf8("a\xf0\x9f\x98\x80z") << QByteArrayList{"a?z"};
    // Half of a surrogate pair is not a character, so it becomes one "?", and the "z" after it
    // must not be swallowed with it.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "z" << QByteArrayList{"?z"};
}

void TestCommLogView::textToLines()
{
    QFETCH(QString, text);
    QFETCH(QByteArrayList, lines);
    QByteArrayList got;
    for (const std::string &l : widgets::textToLines(text))
        got << QByteArray(l.data(), qsizetype(l.size()));
    QCOMPARE(got, lines);
}

QTEST_MAIN(TestCommLogView)
#include "tst_commlogview.moc"
