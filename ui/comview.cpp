/*
 * Builds the log window in its constructor: the view, a hidden find bar, the menu actions with
 * their keys, then the stored place and time column. The find commands meet in findFromBar, which
 * opens the bar and starts the search in the view; the view answers through findDone, which shows
 * or hides "Not found". The find bar borrows its height from the view and gives it back when
 * closed. Saving streams the log in blocks into a temporary file that replaces the target only at
 * the end.
 */
#include "ui/comview.h"

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"
#include "ui/WindowPlaces.h"
#include "ui/widgets/CommLogView.h"
#include "ui/widgets/LogText.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QShortcut>
#include <QToolButton>

#include <string>

TViewCom *ViewCom = nullptr;

namespace {

constexpr WindowPlace Place{"ViewCom", true};
// The view's size while the find bar is closed. openFind takes the bar's height off it and
// closeFind restores it, so the two together fill this same area.
constexpr QSize MemoSize{241, 377};

} // namespace

CommLog &commLog()
{
    return ViewCom->Memo1->log();
}

TViewCom::TViewCom(CommLog &log)
{
    setWindowTitle(QStringLiteral("Comunication"));
    setFont(sansSerifFont(11));
    // Design size 252 x 414 with the frame of the design platform.
    SetClientSize(244, 380);

    // Fixed size in the top-left corner, also when the window is resized or
    // maximised.
    Memo1 = new CommLogView(log, Client());
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(QRect(QPoint(0, 0), MemoSize));
    // Read back while polling: the view stays where the operator put it.
    Memo1->setHoldWhenScrolledBack(true);

    FindBar1 = new QWidget(Client());
    FindBar1->setObjectName(QStringLiteral("FindBar1"));
    auto *bar = new QHBoxLayout(FindBar1);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    FindEdit1 = new QLineEdit(FindBar1);
    FindEdit1->setObjectName(QStringLiteral("FindEdit1"));
    FindEdit1->setPlaceholderText(QStringLiteral("Find"));
    FindStatus1 = new QLabel(QStringLiteral("Not found"), FindBar1);
    FindStatus1->setObjectName(QStringLiteral("FindStatus1"));
    FindStatus1->hide();
    // Each call appends its button to the layout at once, so the order of the calls below is the
    // order on the bar, after the edit field and the status.
    auto arrow = [&](Qt::ArrowType type, const QString &tip) {
        auto *b = new QToolButton(FindBar1);
        b->setArrowType(type);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        // A click on the button leaves the keyboard focus in the edit field, so the operator can
        // go on typing.
        b->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(b);
        return b;
    };
    bar->addWidget(FindEdit1, 1);
    bar->addWidget(FindStatus1);
    QToolButton *previous = arrow(Qt::UpArrow, QStringLiteral("Previous (Shift+F3)"));
    QToolButton *next = arrow(Qt::DownArrow, QStringLiteral("Next (F3)"));
    auto *close = new QToolButton(FindBar1);
    close->setText(QStringLiteral("\u00d7"));
    close->setToolTip(QStringLiteral("Close (Escape)"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(close);
    FindBar1->hide();
    connect(previous, &QToolButton::clicked, this, [this] { FindPrevious1Click(); });
    connect(next, &QToolButton::clicked, this, [this] { FindNext1Click(); });
    connect(close, &QToolButton::clicked, this, [this] { closeFind(); });
    // returnPressed carries no modifiers, so Shift is read from the keyboard state as the signal
    // is handled: Enter searches forward, Shift+Enter backward.
    connect(FindEdit1, &QLineEdit::returnPressed, this,
            [this] { findFromBar(!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)); });
    // textEdited comes from the operator's typing only, not from setText; Find1Click therefore
    // hides the status itself.
    connect(FindEdit1, &QLineEdit::textEdited, this, [this] { FindStatus1->hide(); });
    connect(Memo1, &CommLogView::findDone, this, [this](bool found) { FindStatus1->setVisible(!found); });

    // In the view's context menu; their keys work anywhere in the window.
    auto command = [this](const QString &text, const QKeySequence &key, void (TViewCom::*handler)()) {
        auto *a = new QAction(text, this);
        a->setShortcut(key);
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    Find1 = command(QStringLiteral("&Find..."), QKeySequence::Find, &TViewCom::Find1Click);
    FindNext1 = command(QStringLiteral("Find &next"), QKeySequence(Qt::Key_F3), &TViewCom::FindNext1Click);
    FindPrevious1 =
        command(QStringLiteral("Find pre&vious"), QKeySequence(Qt::SHIFT | Qt::Key_F3), &TViewCom::FindPrevious1Click);
    ShowTimes1 = command(QStringLiteral("Show &times"), QKeySequence(), &TViewCom::ShowTimes1Click);
    ShowTimes1->setCheckable(true);
    SaveLog1 = command(QStringLiteral("&Save log as..."), QKeySequence::Save, &TViewCom::SaveLog1Click);
    Memo1->addActions({Find1, ShowTimes1, SaveLog1});
    // An action's key works only once the action is added to a widget. These two are added to the
    // window rather than to the view.
    addActions({FindNext1, FindPrevious1});
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { closeFind(); });
    // Enabled only while the find bar is open; otherwise this shortcut would take Escape for a bar
    // that is not there.
    escape_->setEnabled(false);

    const TIniFile settings = openSettings();
    Place.read(*this, settings, {.top = logWindowTop(screenHeight()), .left = logWindowLeft(screenWidth())});
    // setChecked does not emit triggered, so loading the setting neither runs ShowTimes1Click nor
    // writes the value back; the view has to be told separately.
    ShowTimes1->setChecked(settings.ReadBool("ViewCom", "Times", false));
    Memo1->setShowsTimes(ShowTimes1->isChecked());
}

void TViewCom::FormClose(TCloseAction &)
{
    // The close action stays caHide: the window and its log live on.
    TIniFile settings = openSettings();
    Place.write(*this, settings);
}

void TViewCom::ShowTimes1Click()
{
    // A checkable action flips its state before it emits triggered, so isChecked is already the
    // new value here.
    Memo1->setShowsTimes(ShowTimes1->isChecked());
    TIniFile settings = openSettings();
    settings.WriteBool("ViewCom", "Times", ShowTimes1->isChecked());
}

void TViewCom::openFind()
{
    if (FindBar1->isVisible())
        return;
    // With a bar 26 pixels high, the view shrinks from 377 to 351 and the bar starts at y = 351,
    // ending where the view ended before.
    const int h = FindBar1->sizeHint().height();
    Memo1->setGeometry(0, 0, MemoSize.width(), MemoSize.height() - h);
    FindBar1->setGeometry(0, MemoSize.height() - h, MemoSize.width(), h);
    FindBar1->show();
    escape_->setEnabled(true);
}

void TViewCom::closeFind()
{
    // isVisible is also false while the whole window is hidden, so a call at that time leaves an
    // open bar open.
    if (!FindBar1->isVisible())
        return;
    FindBar1->hide();
    escape_->setEnabled(false);
    Memo1->setGeometry(QRect(QPoint(0, 0), MemoSize));
    Memo1->setFocus();
}

void TViewCom::Find1Click()
{
    // A selection within one line is what the operator wants to find.
    if (Memo1->hasSelection() && !Memo1->selectedText().contains(QLatin1Char('\n')))
        FindEdit1->setText(Memo1->selectedText());
    // Without a usable selection the field keeps the last search text; selectAll below lets typing
    // replace it.
    openFind();
    FindStatus1->hide();
    FindEdit1->setFocus();
    FindEdit1->selectAll();
}

// F3 and Shift+F3 come here with the bar closed too. It is opened first, and with nothing to look
// for the focus goes to the field instead of a search starting.
void TViewCom::findFromBar(bool forward)
{
    openFind();
    if (FindEdit1->text().isEmpty()) {
        FindEdit1->setFocus();
        return;
    }
    // Hidden before the search starts, so that a miss reported from within find() is not covered
    // up afterwards.
    FindStatus1->hide();
    Memo1->find(FindEdit1->text(), forward);
}

void TViewCom::FindNext1Click()
{
    findFromBar(true);
}

void TViewCom::FindPrevious1Click()
{
    findFromBar(false);
}

void TViewCom::SaveLog1Click()
{
    // The quoted parts are copied literally. Unquoted, letters such as the m in tamor would be
    // replaced by fields of the time.
    const QString suggested =
        QDateTime::currentDateTime().toString(QStringLiteral("'tamor-log-'yyyyMMdd-HHmmss'.txt'"));
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save log as"), QDir::home().filePath(suggested),
                                     QStringLiteral("Text files (*.txt);;All files (*)"));
    // Empty when the operator cancelled the dialog.
    if (path.isEmpty())
        return;
    QString reason;
    if (!saveLog(path, &reason))
        TApplication::MessageBox(QStringLiteral("Cannot write %1: %2").arg(path, reason), QStringLiteral("Save log"),
                                 MB_OK | MB_ICONERROR);
}

bool TViewCom::saveLog(const QString &path, QString *reason)
{
    // Each failing return leaves the QSaveFile uncommitted, and its destructor then discards the
    // temporary file.
    auto fail = [&](const QString &why) {
        if (reason)
            *reason = why;
        return false;
    };
    // Renamed over, a FIFO or a device would be gone: refused as the
    // trend's picture is.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return fail(QStringLiteral("not a regular file"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const CommLog &log = Memo1->log();
    widgets::LogText text;
    std::string block;
    constexpr std::size_t BlockBytes = 1 << 20;
    for (CommLog::Index i = 0; i < log.lineCount(); ++i) {
        text.append(block, log, i);
        // Writes when the block has reached 1 MiB (1048576 bytes) and at the last line, so no
        // remainder is left over. An empty log skips the loop, and the commit below still creates
        // an empty file.
        if (block.size() >= BlockBytes || i + 1 == log.lineCount()) {
            if (file.write(block.data(), qint64(block.size())) != qint64(block.size()))
                return fail(file.errorString());
            block.clear();
        }
    }
    // Writes are buffered, so an error such as a full disk may show up only here, as does a
    // failing rename.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
