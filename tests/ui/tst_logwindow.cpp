// The log window over a log of its own: it holds where the operator
// scrolled back, its context menu and keys (the time column kept in the
// settings file, the find bar, Save log as), the saved text read back, and
// saves the file system refuses reported in a box. Real files in a
// temporary folder.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "control/log/CommLog.h"
#include "ui/comview.h"
#include "ui/widgets/CommLogView.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Index = CommLog::Index;
using Pos = CommLog::Pos;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A time as the saved text writes it, made here from Qt's own calendar.
QByteArray savedTime(CommLog::Millis ms)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = t.offsetFromUtc() / 60;
    const int size = offset < 0 ? -offset : offset;
    return (t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
            + QStringLiteral("%1%2:%3")
                  .arg(offset < 0 ? '-' : '+')
                  .arg(size / 60, 2, 10, QLatin1Char('0'))
                  .arg(size % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

} // namespace

class TestLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void holdsWhileScrolledBack();
    void timeColumnKeptInTheSettings();
    void findBar();
    void saveReadBack();
    void saveRefused_data();
    void saveRefused();

private:
    void showWindow();

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<CommLog> log_;
    TViewCom *window_ = nullptr;
};

void TestLogWindow::init()
{
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    setSettingsFileName(folder_->filePath("tamor.INI"));
    app_ = std::make_unique<TApplication>();
    log_ = std::make_unique<CommLog>();
}

void TestLogWindow::cleanup()
{
    app_.reset();
    ViewCom = nullptr;
    window_ = nullptr;
    log_.reset();
    setSettingsFileName(QString());
    folder_.reset();
}

void TestLogWindow::showWindow()
{
    Application->CreateForm(ViewCom, *log_);
    window_ = ViewCom;
    window_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    window_->activateWindow();
    QTRY_VERIFY(window_->isActiveWindow());
}

// The window's view holds: the wheel takes it back, polling's lines leave it
// there, the mark brings the end back.
void TestLogWindow::holdsWhileScrolledBack()
{
    for (int i = 0; i < 500; ++i)
        log_->appendLine(i % 2 ? "Data sent !" : "0123 PDL    ");
    showWindow();
    CommLogView *view = window_->Memo1;
    QTRY_COMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    const QPointF at(50, 50);
    QWheelEvent up(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &up);
    const Index top = view->firstVisibleLine();
    for (int i = 0; i < 20; ++i)
        log_->appendLine("Data sent !");
    QTRY_VERIFY(view->newLinesMark()->isVisible());
    QCOMPARE(view->newLinesMark()->text(), QStringLiteral("20 new lines \u2193"));
    QCOMPARE(view->firstVisibleLine(), top);
    QTest::mouseClick(view->newLinesMark(), Qt::LeftButton);
    QVERIFY(!view->holding());
    QCOMPARE(view->firstVisibleLine() + view->visibleLineCount(), log_->lineCount());
}

// Off unless the file says Times=1; the context menu's item switches it and
// writes it at once, and the next window starts with it.
void TestLogWindow::timeColumnKeptInTheSettings()
{
    showWindow();
    QVERIFY(!window_->ShowTimes1->isChecked());
    QVERIFY(!window_->Memo1->showsTimes());
    QVERIFY(!QFile::exists(settingsFileName()));

    // Through the view's context menu, as the operator does.
    QStringList items;
    QTimer::singleShot(100, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction *a : menu->actions()) {
            if (!a->isSeparator())
                items << a->text();
            if (a == window_->ShowTimes1)
                menu->setActiveAction(a);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint at(30, 30);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, window_->Memo1->viewport()->mapToGlobal(at));
    QApplication::sendEvent(window_->Memo1->viewport(), &menuEvent);
    QVERIFY2(items.contains("&Find...") && items.contains("Show &times") && items.contains("&Save log as..."),
             qPrintable(items.join(", ")));
    QTRY_VERIFY(window_->ShowTimes1->isChecked());
    QVERIFY(window_->Memo1->showsTimes());
    QCOMPARE(readFile(settingsFileName()), QByteArray("[ViewCom]\nTimes=1\n"));

    window_->Close();
    QVERIFY(readFile(settingsFileName()).contains("Times=1\n"));
    app_.reset();
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(ViewCom, *log_);
    QVERIFY(ViewCom->ShowTimes1->isChecked());
    QVERIFY(ViewCom->Memo1->showsTimes());
    ViewCom->ShowTimes1->trigger();
    QVERIFY(!ViewCom->Memo1->showsTimes());
    QVERIFY(readFile(settingsFileName()).contains("Times=0\n"));
}

// Ctrl+F opens the bar below the view with the keyboard in its field;
// Return, F3 and Shift+F3 find, wrapping; a miss says so; Escape closes the
// bar and gives the view its place back.
void TestLogWindow::findBar()
{
    for (const char *l :
         {"Connected !", "Data sent !", "Ready to go!", "Data sent !", "0708 PDL    ", "Data sent !", "0400 PDH    "})
        log_->appendLine(l);
    showWindow();
    CommLogView *view = window_->Memo1;
    const QRect whole = view->geometry();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    view->setCursorPosition({0, 0});

    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(window_->FindBar1->isVisible());
    QTRY_VERIFY(window_->FindEdit1->hasFocus());
    QCOMPARE(view->geometry().top(), whole.top());
    QCOMPARE(view->geometry().bottom() + 1, window_->FindBar1->geometry().top());
    QCOMPARE(window_->FindBar1->geometry().bottom(), whole.bottom());

    QTest::keyClicks(window_->FindEdit1, "data");
    QTest::keyClick(window_->FindEdit1, Qt::Key_Return);
    QCOMPARE(view->cursorPosition(), (Pos{1, 4}));
    QCOMPARE(view->selectedText(), QStringLiteral("Data"));
    QTest::keyClick(window_->FindEdit1, Qt::Key_F3);
    QCOMPARE(view->cursorPosition(), (Pos{3, 4}));
    QTest::keyClick(view, Qt::Key_F3); // from the view too
    QCOMPARE(view->cursorPosition(), (Pos{5, 4}));
    QTest::keyClick(view, Qt::Key_F3); // round to the first
    QCOMPARE(view->cursorPosition(), (Pos{1, 4}));
    QTest::keyClick(window_->FindEdit1, Qt::Key_F3, Qt::ShiftModifier); // and back
    QCOMPARE(view->cursorPosition(), (Pos{5, 4}));
    QVERIFY(!window_->FindStatus1->isVisible());

    window_->FindEdit1->setFocus();
    window_->FindEdit1->selectAll();
    QTest::keyClicks(window_->FindEdit1, "absent");
    QTest::keyClick(window_->FindEdit1, Qt::Key_Return);
    QVERIFY(window_->FindStatus1->isVisible());
    QCOMPARE(view->cursorPosition(), (Pos{5, 4}));

    QTest::keyClick(window_->FindEdit1, Qt::Key_Escape);
    QVERIFY(!window_->FindBar1->isVisible());
    QCOMPARE(view->geometry(), whole);
    QTRY_VERIFY(view->hasFocus());

    // F3 with the bar closed opens it and finds the text it kept; a one-line
    // selection is what Ctrl+F looks for.
    view->setCursorPosition({4, 5});
    view->setCursorPosition({4, 8}, true);
    QTest::keyClick(view, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(window_->FindEdit1->text(), QStringLiteral("PDL"));
    QTest::keyClick(window_->FindEdit1, Qt::Key_Escape);
    view->setCursorPosition({0, 0});
    QTest::keyClick(view, Qt::Key_F3);
    QVERIFY(window_->FindBar1->isVisible());
    QCOMPARE(view->cursorPosition(), (Pos{4, 8}));
}

// One line per log line: the time, a tab, the bytes escaped where they are
// not printable, the note after a tab; an older file of the name is
// replaced whole, and nothing else is left in the folder.
void TestLogWindow::saveReadBack()
{
    CommLog::Millis clock = QDateTime(QDate(2026, 12, 22), QTime(23, 59, 59, 998)).toMSecsSinceEpoch();
    log_->setTimeSource([&] { return clock; });
    log_->appendLine("Connected !");
    clock += 3;
    log_->appendLine("Data sent !", "AB010400 (laser 1, 40.0 %)");
    log_->appendLine(std::string_view("12\r\n\t\\\0\xe9z", 9), "PDL 708.680 uW");
    log_->appendLine("");
    showWindow();

    const QString path = QDir(folder_->path()).filePath("log.txt");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'o'));
    old.close();
    QString reason;
    QVERIFY2(window_->saveLog(path, &reason), qPrintable(reason));
    const QByteArray expected = savedTime(log_->timeAt(0)) + "\tConnected !\n" + savedTime(log_->timeAt(1))
                                + "\tData sent !\tAB010400 (laser 1, 40.0 %)\n" + savedTime(log_->timeAt(2))
                                + "\t12\\x0D\\x0A\\x09\\\\\\x00\\xE9z\tPDL 708.680 uW\n" + savedTime(log_->timeAt(3))
                                + "\t\n";
    QCOMPARE(readFile(path), expected);
    QVERIFY(savedTime(log_->timeAt(0)).contains("T23:59:59.998"));
    QCOMPARE(QDir(folder_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.txt"});
}

void TestLogWindow::saveRefused_data()
{
    QTest::addColumn<QString>("where"); // under the temporary folder, or absolute
    QTest::addColumn<bool>("throughDialog");
    QTest::newRow("a folder nobody may write, by the dialog") << QStringLiteral("locked/log.txt") << true;
    QTest::newRow("a file where the folder should be") << QStringLiteral("file/log.txt") << false;
    QTest::newRow("no such folder") << QStringLiteral("none/log.txt") << false;
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << false;
}

// Refused with a reason, leaving no file; through the dialog, a box names
// the file and the reason.
void TestLogWindow::saveRefused()
{
    QFETCH(QString, where);
    QFETCH(bool, throughDialog);
    log_->appendLine("Connected !");
    showWindow();
    const QDir dir(folder_->path());
    QVERIFY(dir.mkdir("locked"));
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    QString path = dir.filePath(where);
    if (where.startsWith("locked")) {
        // The superuser writes into any folder but those of /proc.
        if (geteuid() == 0)
            path = QStringLiteral("/proc/tamor-log.txt");
        else
            QCOMPARE(::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0500), 0);
    }

    QString reason;
    QVERIFY(!window_->saveLog(path, &reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(!QFileInfo(path).isFile());
    if (!throughDialog)
        return;

    QStringList errors;
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            if (QAbstractButton *ok = box->button(QMessageBox::Ok)) {
                errors << box->text();
                ok->click();
            }
        }
    });
    operatorHand.start(20);
    QTest::keyClick(window_->Memo1, Qt::Key_S, Qt::ControlModifier);
    operatorHand.stop();
    QCOMPARE(errors, QStringList{QStringLiteral("Cannot write %1: %2").arg(path, reason)});
    ::chmod(QFile::encodeName(dir.filePath("locked")).constData(), 0700);
}

TAMOR_TEST_MAIN(TestLogWindow)
#include "tst_logwindow.moc"
