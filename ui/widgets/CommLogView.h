#pragma once

// An editable multi-line view of a CommLog.
//
// The view keeps no text of its own: it paints the visible lines straight
// from the log and turns the operator's typing into edits of the log, so the
// line shown at row i is always lineAt(i). Lines are never wrapped; long
// lines are clipped and the view scrolls sideways to follow the caret. Each
// appended line moves the caret after it and scrolls it into view, also while
// the view is hidden.
//
// With setHoldWhenScrolledBack, the view holds once the operator has moved
// it away from the end (the wheel, the bar, keys, a click, a find): appends
// then move neither the rows nor the caret, and a mark counts the lines come
// below; at the end (Ctrl+End, scrolled to the bottom, the mark clicked) it
// follows again. A selection survives appends, which then only keep the end
// in sight if the view follows.
//
// Optionally a column left of the text shows each line's arrival time; the
// tool tip of a line gives its date, time and note. find() searches the log
// itself, a bounded number of lines per event.
//
// While the log grows, a sync moves the rows already painted with a blit
// (QWidget::scroll) and paints only the rows that changed and the caret; its
// scroll bar repaints only where the slider was and is. Everything else
// repaints the whole viewport.
//
// Bytes are shown and copied as described in ByteText.h.

#include "control/log/CommLog.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QTimer>

class QToolButton;

#include <array>
#include <memory>
#include <string>
#include <vector>

class CommLogView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using Pos = CommLog::Pos;

    // Appends and edits from elsewhere are drawn at most this often (25 Hz).
    static constexpr int SyncIntervalMs = 40;
    // Lines a find looks at before it lets the event loop run.
    static constexpr CommLog::Index FindLinesPerStep = 200'000;

    // A view over a log of its own.
    explicit CommLogView(QWidget *parent = nullptr);
    // A view over `log`, which must outlive the view.
    explicit CommLogView(CommLog &log, QWidget *parent = nullptr);
    ~CommLogView() override;

    CommLog &log() const { return *log_; }

    Pos cursorPosition() const { return caret_; }
    // Moves the caret; with `keepAnchor` the selection stretches to it.
    void setCursorPosition(Pos pos, bool keepAnchor = false);
    bool hasSelection() const { return caret_ != anchor_; }
    // The selected bytes as text; lines joined by '\n'.
    QString selectedText() const;

    // Replaces the selection by `text` as if typed or pasted.
    void insertText(const QString &text);

    CommLog::Index firstVisibleLine() const { return top_; }
    // Rows that fit wholly into the viewport.
    int visibleLineCount() const;
    // Pixels the lines are scrolled to the left.
    int horizontalOffset() const { return int(left_); }
    // The caret, in viewport coordinates; empty when its row is out of view.
    QRect cursorRect() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Holding while scrolled back from the end; off unless set.
    void setHoldWhenScrolledBack(bool hold);
    // Held away from the end, and the lines appended since.
    bool holding() const { return held_; }
    CommLog::Index linesBelow() const { return held_ ? below_ : 0; }
    // The mark that counts them; hidden while the view follows.
    QToolButton *newLinesMark() const { return mark_; }

    // The column of arrival times.
    void setShowsTimes(bool on);
    bool showsTimes() const { return timeWidth_ > 0; }
    // What a line's tool tip says: its date and time, and its note.
    QString lineToolTip(CommLog::Index line) const;

    // Searches for `text` (its first line; letters in either case) from the
    // selection's end on, or back from its start, wrapping once round the
    // log; a hit is selected and scrolled into view. Ends with findDone,
    // at once or after further steps; a new find replaces one running.
    void find(const QString &text, bool forward);
    bool finding() const { return find_.active; }

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();
    // To the end, following from now on; a selection stays.
    void followEnd();

signals:
    void findDone(bool found);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void changeEvent(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void inputMethodEvent(QInputMethodEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *e) override;

private:
    void init();
    void logChanged(const CommLog::Change &change);
    void updateMetrics();

    // Rows shown: an empty log still has the row the caret stands in.
    CommLog::Index rows() const { return std::max<CommLog::Index>(log_->lineCount(), 1); }
    CommLog::Index maxTop() const;
    // Where the text starts: right of the time column.
    qreal textLeft() const;
    std::pair<Pos, Pos> selection() const;
    Pos clampPos(Pos p) const;
    qreal xOf(std::string_view line, std::size_t col) const;
    std::size_t colAt(std::string_view line, qreal x) const;
    Pos posAt(QPoint point) const;

    void moveCaret(Pos pos, bool keepAnchor);
    void moveVertically(CommLog::Index lines, bool keepAnchor);
    void step(int kind, bool select);
    Pos wordStep(Pos p, bool forward) const;
    void replaceSelection(const std::vector<std::string> &pieces);
    void removeSelection();
    void deleteAround(bool forward);

    void ensureCaretVisible();
    void scheduleSync();
    void setScrollBar();
    void syncScrollBar();
    void syncChanges();
    void updateAll();
    void restartBlink();
    bool handleEditKey(QKeyEvent *e);
    // After the operator moved the view: holding when away from the end.
    void updateHold();
    void placeMark();
    void findStep();

    std::unique_ptr<CommLog> own_;
    CommLog *log_;

    Pos caret_;
    Pos anchor_;
    qreal goalX_ = -1; // x the caret keeps on Up/Down, -1 when unset
    CommLog::Index top_ = 0; // first row in the viewport
    qreal left_ = 0; // horizontal scroll, pixels
    bool follow_ = false; // the last change was an append: keep its line in view
    bool syncing_ = false;
    bool inEdit_ = false;
    bool dragging_ = false;
    bool caretOn_ = true;
    QPoint dragPoint_;

    bool hold_ = false;
    bool held_ = false;
    CommLog::Index below_ = 0; // lines appended while held
    QToolButton *mark_ = nullptr;
    qreal timeWidth_ = 0; // of the time column; 0 without it

    struct Find
    {
        bool active = false;
        std::string needle;
        bool forward = true;
        Pos from;
        bool wrapped = false;
        CommLog::Index left = 0; // lines still to look at
    };
    Find find_;
    QTimer findTimer_;

    // What the viewport shows (once the paints asked for are done): row 0 is
    // line `top`, lines before `upTo` are painted as they are now, rows from
    // line `end` on blank. Kept in step with the log's line numbers.
    struct Shown
    {
        bool valid = false;
        CommLog::Index top = 0;
        CommLog::Index upTo = 0;
        CommLog::Index end = 0;
        qreal left = 0;
        qreal lineHeight = 0;
        QSize size;
        QRect caret;
        bool selection = false;
        bool operator==(const Shown &) const = default;
    };
    Shown current() const;
    Shown shown_;
    bool paintingChanges_ = false; // in syncChanges' repaint

    QTimer syncTimer_; // coalesces scroll-bar updates of bursts of appends
    QBasicTimer blinkTimer_;
    QBasicTimer dragTimer_;

    QFont textFont_;
    QFont boxFont_;
    std::array<qreal, 256> advance_{};
    qreal lineHeight_ = 1;
    qreal ascent_ = 0;
    qreal boxAscent_ = 0;
};
