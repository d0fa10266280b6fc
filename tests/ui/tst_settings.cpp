// The settings file as the windows use it: its path, the main window's and
// the log window's reads at construction, the writes of the main window's
// close command and of the log window's close, a write the file system
// refuses, a FIFO as the settings file, the place round trip over several
// runs, and the Exit item that saves nothing. The port at the close: the
// file's kept through a --port run, the port dialog's choice saved, the
// bytes of either as they were. Real files in a temporary
// folder; the whole program runs through WinMain where a road ends it.

#include "tests/support/FifoRescue.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WinMain.h"
#include "base/ScopeExit.h"
#include "ui/CommandLine.h"
#include "ui/Unit1.h"
#include "ui/WindowPlaces.h"
#include "ui/WindowSet.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/widgets/CommLogView.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads one integer back through the settings layer; -99999 when absent.
int storedInteger(const char *section, const char *key)
{
    return openSettings().ReadInteger(section, key, -99999);
}

// Runs the whole program; `whileRunning` runs once its message loop is up.
// Answers how long the program ran from the start of `whileRunning` on.
qint64 runProgram(const std::function<void()> &whileRunning, int *exitCode = nullptr)
{
    ClosingCounter = 0;
    QElapsedTimer since;
    QTimer::singleShot(0, [&] {
        QVERIFY(Form1 && ViewCom && SetCom && Form2);
        since.start();
        whileRunning();
    });
    const int code = WinMain(createWindowSet);
    if (exitCode)
        *exitCode = code;
    return since.isValid() ? since.elapsed() : -1;
}

// What this process writes to standard error while it lives.
class ErrorCapture
{
public:
    explicit ErrorCapture(const QString &path)
        : saved_(::dup(2))
    {
        std::fflush(stderr);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~ErrorCapture()
    {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;

private:
    int saved_;
};

QPoint availableTopLeft()
{
    return QGuiApplication::primaryScreen()->availableGeometry().topLeft();
}

// Where a window whose frame would stand at `wanted` ends up: exactly there
// when the frame fits the screen's work area, otherwise moved the least way
// in (to the area's edge where it is larger than the area).
QPoint onScreen(QPoint wanted, QSize frame)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto fit = [](int at, int size, int from, int extent) {
        return size >= extent ? from : std::clamp(at, from, from + extent - size);
    };
    return {fit(wanted.x(), frame.width(), area.left(), area.width()),
            fit(wanted.y(), frame.height(), area.top(), area.height())};
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        path_ = folder_->filePath("tamor.INI");
        setSettingsFileName(path_);
    }

    void cleanup()
    {
        app_.reset();
        setSettingsFileName(QString());
        folder_.reset();
    }

    void changeFileExt_data()
    {
        // clang-format off
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("changed");
        QTest::newRow("no extension") << "/opt/tamor/build/tamor" << "/opt/tamor/build/tamor.INI";
        QTest::newRow("relative") << "build/tamor" << "build/tamor.INI";
        QTest::newRow("extension replaced") << "/opt/tamor/tamor.exe" << "/opt/tamor/tamor.INI";
        QTest::newRow("only the last extension") << "/opt/tamor.tar.gz" << "/opt/tamor.tar.INI";
        QTest::newRow("dot in a folder name") << "/opt/tamor-3.10/bin/tamor" << "/opt/tamor-3.10/bin/tamor.INI";
        QTest::newRow("dots in folder and name") << "/opt/a.b/tamor.bin" << "/opt/a.b/tamor.INI";
        QTest::newRow("hidden file has no extension") << "/home/me/.tamor" << "/home/me/.tamor.INI";
        QTest::newRow("trailing dot") << "/opt/tamor." << "/opt/tamor.INI";
        QTest::newRow("bare name") << "tamor" << "tamor.INI";
        // clang-format on
    }

    void changeFileExt()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, changed);
        QCOMPARE(ChangeFileExt(fileName, ".INI"), changed);
    }

    // Without the override the file lies beside the executable, named after it.
    void settingsFileName_besideTheExecutable()
    {
        setSettingsFileName(QString());
        const QString exe = QCoreApplication::applicationFilePath();
        QCOMPARE(settingsFileName(), exe + ".INI");
        QVERIFY(QFileInfo(exe).fileName() == "tst_settings");
        setSettingsFileName(path_);
        QCOMPARE(settingsFileName(), path_);
    }

    void mainWindowRead_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("maximized");

        const int top = mainWindowTop(screenHeight());
        const int left = mainWindowLeft(screenWidth());
        QTest::newRow("no file") << QByteArray() << top << left << "Tamor v.3.10" << "COM1" << false;
        QTest::newRow("every key")
            << QByteArray("[Form]\nTop=120\nLeft=-40\nCaption=Bench 2\nInitMax=0\n[COMPORT]\nCom=COM3\n")
            << 120 << -40 << "Bench 2" << "COM3" << false;
        QTest::newRow("hexadecimal top") << QByteArray("[Form]\nTop=0x20\n") << 32 << left << "Tamor v.3.10"
                                         << "COM1" << false;
        QTest::newRow("not integers") << QByteArray("[Form]\nTop=abc\nLeft=12 px\n") << top << left
                                      << "Tamor v.3.10" << "COM1" << false;
        QTest::newRow("empty caption") << QByteArray("[Form]\nCaption=\n") << top << left << "" << "COM1" << false;
        QTest::newRow("InitMax 2") << QByteArray("[Form]\nInitMax=2\n") << top << left << "Tamor v.3.10" << "COM1"
                                   << true;
        QTest::newRow("InitMax 0x1") << QByteArray("[Form]\nInitMax=0x1\n") << top << left << "Tamor v.3.10"
                                     << "COM1" << true;
        QTest::newRow("InitMax yes") << QByteArray("[Form]\nInitMax=yes\n") << top << left << "Tamor v.3.10"
                                     << "COM1" << false;
        // clang-format on
    }

    // The window set as the program builds it, without its message loop:
    // the main window's values, the port reaching the port dialog, nothing
    // written at start.
    void mainWindowRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, top);
        QFETCH(int, left);
        QFETCH(QString, caption);
        QFETCH(QString, port);
        QFETCH(bool, maximized);

        if (!content.isNull())
            writeFile(path_, content);
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        Application->CreateForm(SetCom, &Form1->PortName);

        QCOMPARE(Form1->windowTitle(), caption);
        QCOMPARE(Form1->PortName, port);
        QCOMPARE(SetCom->ComboBox1->currentText(), port);
        QCOMPARE(Form1->Maximized(), maximized);

        Form1->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->windowTitle(), caption);
        if (maximized) {
            QTRY_VERIFY(Form1->isMaximized());
            QTRY_COMPARE(Form1->frameGeometry().topLeft(), availableTopLeft());
        } else {
            // The frame stands where the file says when it fits the screen,
            // and is moved in as little as it takes when it does not.
            QTRY_COMPARE(Form1->frameGeometry().topLeft(), onScreen(QPoint(left, top), Form1->frameGeometry().size()));
            QCOMPARE(Form1->Client()->size(), QSize(526, 302));
        }
        app_.reset();
        QCOMPARE(readFile(path_), content);
        QCOMPARE(QFile::exists(path_), !content.isNull());
    }

    void logWindowRead_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("no file") << QByteArray() << logWindowTop(screenHeight()) << logWindowLeft(screenWidth())
                                 << false;
        QTest::newRow("stored") << QByteArray("[ViewCom]\nTop=-16\nLeft=112\nInitMax=0\n") << -16 << 112 << false;
        QTest::newRow("maximised") << QByteArray("[ViewCom]\nTop=5\nLeft=6\nInitMax=1\n") << 5 << 6 << true;
    }

    // Created hidden; placed when shown, maximised only then, and the log
    // view keeps its size in the top-left corner either way.
    void logWindowRead()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, top);
        QFETCH(int, left);
        QFETCH(bool, maximized);

        if (!content.isNull())
            writeFile(path_, content);
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        QVERIFY(!ViewCom->isVisible());
        QCOMPARE(ViewCom->windowTitle(), QStringLiteral("Comunication"));
        QCOMPARE(ViewCom->Maximized(), maximized);

        ViewCom->Show();
        QVERIFY(QTest::qWaitForWindowExposed(ViewCom));
        if (maximized) {
            QTRY_VERIFY(ViewCom->isMaximized());
            QTRY_VERIFY(ViewCom->Client()->width() > 300);
        } else {
            QTRY_COMPARE(ViewCom->frameGeometry().topLeft(),
                         onScreen(QPoint(left, top), ViewCom->frameGeometry().size()));
        }
        QCOMPARE(ViewCom->Memo1->parentWidget(), ViewCom->Client());
        QCOMPARE(ViewCom->Memo1->geometry(), QRect(0, 0, 241, 377));
        QCOMPARE(ViewCom->Memo1->log().lineCount(), 0);
        app_.reset();
        QCOMPARE(readFile(path_), content);
    }

    // The log window's close box writes its three keys at once and only
    // hides the window, which keeps its lines; hiding writes nothing.
    void logWindowClose()
    {
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        TViewCom *const window = ViewCom;
        window->Show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->Memo1->log().appendLine("Connected !");

        window->Hide();
        QVERIFY(!QFile::exists(path_));

        window->Show();
        window->move(33, 44);
        QTRY_COMPARE(window->frameGeometry().topLeft(), QPoint(33, 44));
        window->close(); // what the close box sends
        QCOMPARE(readFile(path_), QByteArray("[ViewCom]\nTop=44\nLeft=33\nInitMax=0\n"));
        QVERIFY(!window->isVisible());
        QCOMPARE(ViewCom, window);

        window->Memo1->log().appendLine("Data sent !");
        Form1->CommuncationView1->trigger();
        QVERIFY(window->isVisible());
        QCOMPARE(window->Memo1->log().lineCount(), 2);
        QCOMPARE(window->Memo1->log().lineAt(0), std::string("Connected !"));
        QCOMPARE(window->Memo1->log().lastLine(), std::string("Data sent !"));
    }

    // The main window's close command: the closing window's countdown, then
    // the keys in their order (a new file shows the order of the writes),
    // the port from the port dialog's field, the log window closed last.
    void closeCommand_writesInOrder()
    {
        bool logClosed = false;
        int exitCode = -1;
        const qint64 ran = runProgram(
            [&] {
                QVERIFY(QTest::qWaitForWindowExposed(Form1));
                Form1->move(70, 90);
                QTRY_COMPARE(Form1->frameGeometry().topLeft(), QPoint(70, 90));
                Form1->setWindowTitle("Bench 2");
                SetCom->ComboBox1->setEditText("COM7");
                Form1->PortName = "COM9"; // the field is what gets saved
                ViewCom->Show();
                ViewCom->move(30, 40);
                QTRY_COMPARE(ViewCom->frameGeometry().topLeft(), QPoint(30, 40));
                QObject::connect(Form2->Timer1, &QTimer::timeout, [&] { logClosed = !ViewCom->isVisible(); });
                Form1->close();
            },
            &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(ran > 1200 && ran < 30000, qPrintable(QString::number(ran)));
        QVERIFY2(!logClosed, "the log window closes after the countdown, from the close event");
        QCOMPARE(readFile(path_), QByteArray("[Form]\nTop=90\nLeft=70\nCaption=Bench 2\nInitMax=0\n"
                                             "[COMPORT]\nCom=COM7\n"
                                             "[ViewCom]\nTop=40\nLeft=30\nInitMax=0\n"));
    }

    void portAtClose_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("runPort"); // --port; null: none
        QTest::addColumn<QString>("field"); // the port dialog's at start
        QTest::addColumn<QString>("typed"); // null: nothing chosen
        QTest::addColumn<QByteArray>("saved"); // the "COMPORT" section after the close
        QTest::addColumn<QString>("note"); // the dialog's, and the line on standard error

        const QByteArray com3 = "[COMPORT]\r\nCom = \"COM3\" \r\n";
        const QString refused = "a line break cannot stand in it";
        // clang-format off
        QTest::newRow("--port, nothing chosen: the file's kept as it is") << com3 << QByteArray("/dev/pts/77") << "/dev/pts/77" << QString() << com3 << "";
        QTest::newRow("--port, then a choice in the dialog") << com3 << QByteArray("/dev/pts/77") << "/dev/pts/77" << "COM8" << QByteArray("[COMPORT]\r\nCom=COM8\r\n") << "";
        QTest::newRow("--port, a file without a port") << QByteArray("[Form]\r\nCaption=x\r\n") << QByteArray("/tmp/u\xff") << "/tmp/u\\xff" << QString() << QByteArray("[COMPORT]\r\nCom=COM1\r\n") << "";
        QTest::newRow("not UTF-8 in the file, nothing chosen") << QByteArray("[COMPORT]\r\nCom=/tmp/u\xff\xfe\r\n") << QByteArray() << "/tmp/u\\xff\\xfe" << QString() << QByteArray("[COMPORT]\r\nCom=/tmp/u\xff\xfe\r\n") << "";
        QTest::newRow("not UTF-8 in the file, chosen again") << QByteArray("[COMPORT]\r\nCom=/tmp/u\xff\xfe\r\n") << QByteArray() << "/tmp/u\\xff\\xfe" << "/tmp/u\\xff\\xfe" << QByteArray("[COMPORT]\r\nCom=/tmp/u\xff\xfe\r\n") << "";
        QTest::newRow("a choice typed with escapes") << com3 << QByteArray() << "COM3" << "/tmp/v\\xfe\\\\" << QByteArray("[COMPORT]\r\nCom=/tmp/v\xfe\\\r\n") << "";
        QTest::newRow("a choice with blanks around: quoted") << com3 << QByteArray() << "COM3" << " COM5 " << QByteArray("[COMPORT]\r\nCom=\" COM5 \"\r\n") << "";
        QTest::newRow("a choice with a line feed: the file's kept") << com3 << QByteArray("/dev/pts/77") << "/dev/pts/77" << "/tmp/a\\nb" << com3 << refused;
        // clang-format on
    }

    // The whole window set, closed by its close command; the run's port
    // and the dialog's field as they start.
    void portAtClose()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, runPort);
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QByteArray, saved);
        QFETCH(QString, note);

        writeFile(path_, file);
        if (!runPort.isNull())
            startedWith.port = PortBytes(runPort.toStdString());
        const ScopeExit reset([] { startedWith = StartOptions{}; });
        const QString errors = folder_->filePath("stderr");
        std::string runBytes;
        QString shown, label;
        {
            const ErrorCapture capture(errors);
            runProgram([&] {
                runBytes = Form1->PortName.bytes();
                shown = SetCom->ComboBox1->currentText();
                if (!typed.isNull())
                    SetCom->ComboBox1->setEditText(typed);
                label = SetCom->Label1->text();
                Form1->close();
            });
        }
        QCOMPARE(shown, field);
        // Without --port, the file's bytes, which the field shows escaped.
        QCOMPARE(QByteArray::fromStdString(runBytes),
                 runPort.isNull() ? QByteArray::fromStdString(PortBytes(field).bytes()) : runPort);
        const QByteArray after = readFile(path_);
        QVERIFY2(storedInteger("Form", "Top") != -99999, after.constData()); // the close command ran
        QCOMPARE(after.mid(after.indexOf("[COMPORT]"), saved.size()), saved);
        const QString said = QString::fromLocal8Bit(readFile(errors));
        if (note.isEmpty()) {
            QCOMPARE(label, QString());
            QVERIFY2(!said.contains("not saved"), qPrintable(said));
        } else {
            QCOMPARE(label, "Not kept in the settings file: " + note + ".");
            QVERIFY2(said.contains("tamor: the port " + typed
                                   + " is not saved; the settings file keeps its own: " + note + "\n"),
                     qPrintable(said));
        }
    }

    void refusedWrite_data()
    {
        QTest::addColumn<bool>("directoryAtPath");
        QTest::newRow("folder does not exist") << false;
        QTest::newRow("a directory at the path") << true;
    }

    // One error naming the file, through the application's error display;
    // the handler stops there, so the log window is not closed by it and
    // writes nothing; the program still ends. While the box is up the path
    // is made writable: a handler that went on after the error would now
    // leave a file behind.
    void refusedWrite()
    {
        QFETCH(bool, directoryAtPath);
        const QString folder = folder_->filePath("missing");
        const QString path = directoryAtPath ? path_ : folder + "/tamor.INI";
        if (directoryAtPath)
            QVERIFY(QDir().mkpath(path));
        setSettingsFileName(path);

        MessageBoxWatcher watcher;
        QList<bool> logShownAtBox;
        watcher.onBox = [&] {
            logShownAtBox << (ViewCom && ViewCom->isVisible());
            if (directoryAtPath)
                QDir().rmdir(path);
            else
                QDir().mkpath(folder);
        };
        int exitCode = -1;
        const qint64 ran = runProgram(
            [&] {
                ViewCom->Show();
                Form1->close();
            },
            &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(ran > 1200 && ran < 30000, qPrintable(QString::number(ran)));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, "Unable to write to " + path + ".");
        QCOMPARE(watcher.seen[0].title, TApplication::Title());
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(logShownAtBox, QList<bool>{true});
        QCOMPARE(visibleWindows(), 0);
        QVERIFY(!QFileInfo::exists(path));
    }

    void fifoAtThePath_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("without a peer") << false;
        QTest::newRow("held open with a settings text in it") << true;
    }

    // A FIFO as the settings file: the program neither waits on it nor reads
    // or writes it; it starts with the defaults and ends with the one error
    // its close command's write gives for any path that is no file.
    void fifoAtThePath()
    {
        QFETCH(bool, held);
        const QByteArray text = "[Form]\nTop=321\nLeft=123\n";
        const QByteArray name = QFile::encodeName(path_);
        QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        int peer = -1;
        const auto release = qScopeGuard([&] {
            if (peer >= 0)
                ::close(peer);
        });
        if (held) {
            peer = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(peer >= 0);
            QCOMPARE(::write(peer, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
        }

        MessageBoxWatcher watcher;
        int exitCode = -1;
        QPoint place;
        qint64 ran;
        {
            const FifoRescue rescue(name.toStdString(), 5000);
            ran = runProgram(
                [&] {
                    place = Form1->pos();
                    Form1->close();
                },
                &exitCode);
            QVERIFY2(!rescue.rescued(), "the program waited on the FIFO");
        }
        QCOMPARE(exitCode, 0);
        QVERIFY2(ran > 1200 && ran < 30000, qPrintable(QString::number(ran)));
        QVERIFY(place != QPoint(123, 321));
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, "Unable to write to " + path_ + ".");
        QVERIFY(QFileInfo(path_).exists() && !QFileInfo(path_).isFile());
        if (held) {
            QByteArray left(256, '\0');
            const ssize_t n = ::read(peer, left.data(), std::size_t(left.size()));
            QCOMPARE(left.left(qsizetype(n)), text);
        }
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("maximized");
        QTest::newRow("stored place") << QByteArray(
            "[Form]\nTop=100\nLeft=150\n[ViewCom]\nTop=60\nLeft=-20\nInitMax=0\n")
                                      << false;
        QTest::newRow("no file: the defaults, moved onto the screen") << QByteArray() << false;
        QTest::newRow("maximised") << QByteArray("[Form]\nTop=100\nLeft=150\nInitMax=1\n[ViewCom]\nInitMax=1\n")
                                   << true;
    }

    // Three runs that open the program and close it by its close command
    // without moving a window: the places written are the places read.
    void roundTrip()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, maximized);
        if (!content.isNull())
            writeFile(path_, content);

        QList<QList<int>> runs;
        QSize mainFrame, logFrame;
        for (int run = 0; run < 3; ++run) {
            runProgram([&] {
                ViewCom->Show();
                QVERIFY(QTest::qWaitForWindowExposed(Form1));
                QVERIFY(QTest::qWaitForWindowExposed(ViewCom));
                // The check queued after showing runs first.
                QCoreApplication::processEvents();
                mainFrame = Form1->frameGeometry().size();
                logFrame = ViewCom->frameGeometry().size();
                if (maximized) {
                    QTRY_VERIFY(Form1->isMaximized());
                    QTRY_VERIFY(ViewCom->isMaximized());
                }
                Form1->close();
            });
            runs << QList<int>{storedInteger("Form", "Top"),     storedInteger("Form", "Left"),
                               storedInteger("ViewCom", "Top"),  storedInteger("ViewCom", "Left"),
                               storedInteger("Form", "InitMax"), storedInteger("ViewCom", "InitMax")};
        }
        const QPoint corner = availableTopLeft();
        QList<int> expected;
        if (maximized)
            expected = {corner.y(), corner.x(), corner.y(), corner.x(), 1, 1};
        else {
            // What is saved is where the windows really are: the places read,
            // moved onto the screen where they did not fit; and it does not
            // creep from run to run.
            const QPoint main = content.isNull() ? QPoint(mainWindowLeft(screenWidth()), mainWindowTop(screenHeight()))
                                                 : QPoint(150, 100);
            const QPoint log =
                content.isNull() ? QPoint(logWindowLeft(screenWidth()), logWindowTop(screenHeight())) : QPoint(-20, 60);
            const QPoint mainAt = onScreen(main, mainFrame), logAt = onScreen(log, logFrame);
            expected = {mainAt.y(), mainAt.x(), logAt.y(), logAt.x(), 0, 0};
        }
        for (const QList<int> &written : runs)
            QCOMPARE(written, expected);
    }

    void exitItem_data()
    {
        QTest::addColumn<bool>("closeLogWindow");
        QTest::newRow("log window left open") << false;
        QTest::newRow("log window closed during the run") << true;
    }

    // "E&xit" runs the shutdown without the close event: the "Form" and
    // "COMPORT" keys keep every byte; the "ViewCom" keys change only when
    // the log window was closed during the run.
    void exitItem()
    {
        QFETCH(bool, closeLogWindow);
        const QByteArray content("; kept\r\n[Form]\r\nTop=100\r\nLeft=150\r\nCaption=Bench 2\r\nInitMax=0\r\n"
                                 "[COMPORT]\r\nCom=COM3\r\n[ViewCom]\r\nTop=60\r\nLeft=70\r\nInitMax=0\r\n");
        writeFile(path_, content);
        int exitCode = -1;
        const qint64 ran = runProgram(
            [&] {
                ViewCom->Show();
                QVERIFY(QTest::qWaitForWindowExposed(ViewCom));
                ViewCom->move(61, 71);
                QTRY_COMPARE(ViewCom->frameGeometry().topLeft(), QPoint(61, 71));
                if (closeLogWindow) {
                    ViewCom->close();
                    ViewCom->Show();
                }
                Form1->setWindowTitle("Changed");
                SetCom->ComboBox1->setEditText("COM8");
                Form1->Exit1->trigger();
            },
            &exitCode);
        QCOMPARE(exitCode, 0);
        // The closing window ran its countdown inside Exit1Click.
        QVERIFY2(ran > 1200 && ran < 30000, qPrintable(QString::number(ran)));
        QVERIFY(ClosingCounter >= 90);
        QByteArray expected = content;
        if (closeLogWindow)
            expected.replace("Top=60\r\nLeft=70", "Top=71\r\nLeft=61");
        QCOMPARE(readFile(path_), expected);
    }

    void portDialog_data()
    {
        QTest::addColumn<bool>("ok"); // or Escape
        QTest::addColumn<QByteArray>("runPort"); // --port; null: none
        QTest::addColumn<QString>("after"); // PortName after the key
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("Escape") << false << QByteArray() << "COM5" << QByteArray("COM5");
        QTest::newRow("OK") << true << QByteArray() << "COM8" << QByteArray("COM8");
        // Put back, the run's port is still not the operator's choice.
        QTest::newRow("--port, Escape") << false << QByteArray("/dev/pts/77") << "/dev/pts/77" << QByteArray("COM5");
        QTest::newRow("--port, OK") << true << QByteArray("/dev/pts/77") << "COM8" << QByteArray("COM8");
    }

    // The port dialog writes nothing itself: the file is as it was after
    // either key, and the close command saves the port OK left and not the
    // one Escape dropped.
    void portDialog()
    {
        QFETCH(bool, ok);
        QFETCH(QByteArray, runPort);
        QFETCH(QString, after);
        QFETCH(QByteArray, saved);
        const QByteArray content("[COMPORT]\nCom=COM5\n");
        writeFile(path_, content);
        if (!runPort.isNull())
            startedWith.port = PortBytes(runPort.toStdString());
        const ScopeExit reset([] { startedWith = StartOptions{}; });
        runProgram([&] {
            QCOMPARE(Form1->PortName, runPort.isNull() ? QString("COM5") : QString::fromLatin1(runPort));
            Form1->ComPort1->trigger();
            QVERIFY(QTest::qWaitForWindowActive(SetCom));
            QLineEdit *edit = SetCom->ComboBox1->lineEdit();
            edit->selectAll();
            QTest::keyClicks(edit, "COM8");
            QCOMPARE(Form1->PortName, QString("COM8"));
            if (ok)
                QTest::keyClick(SetCom->Button1, Qt::Key_Space);
            else
                QTest::keyClick(edit, Qt::Key_Escape);
            QVERIFY(!SetCom->isVisible());
            QCOMPARE(Form1->PortName, after);
            QCOMPARE(readFile(path_), content);
            Form1->close();
        });
        const QByteArray written = readFile(path_);
        QVERIFY2(written.contains("[COMPORT]\nCom=" + saved + "\n"), written.constData());
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QString path_;
    std::unique_ptr<TApplication> app_;
};

TAMOR_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
