// The program's start-up and window set: the four windows in their order,
// the closing window and its placement, the top-level error handling, and
// the exit code.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WinMain.h"
#include "ui/Unit1.h"
#include "ui/WindowPlaces.h"
#include "ui/WindowSet.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>

#include <stdexcept>

// The kinds of throw that startUpError puts through the top-level error handling. A value of this
// type travels in a data row, and FailingForm turns it into the real throw.
enum class Thrown { OurException, StdException, Other };
// QTest keeps column values in a QVariant-like form, so addColumn and QFETCH need the enum known
// as a metatype. The macro specialises a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(Thrown)

namespace {

// A window that cannot be built: its constructor ends in a throw, so CreateForm has no finished
// object to keep. It stands in for one of the real windows during start-up.
class FailingForm : public TForm
{
public:
    // The constructor takes no arguments, so the choice reaches it through this static.
    // startUpError sets it before start-up; a row that did not would throw whatever the previous
    // row chose.
    static inline Thrown thrown = Thrown::OurException;

    FailingForm()
    {
        switch (thrown) {
        // The text has no full stop here, while the data rows expect "Cannot create window." in
        // the message box: the stop is added on the way to the box, and the difference is part of
        // what is tested.
        case Thrown::OurException: throw Exception(QStringLiteral("Cannot create window"));
        case Thrown::StdException: throw std::runtime_error("Cannot create window");
        // An int has no base class in common with the other two, so only a catch-all handler can
        // stop it.
        case Thrown::Other: throw 42;
        }
    }
};

// The variable CreateForm is given for the failing window. It must still be null after the throw,
// or later code would take the window for a created one.
FailingForm *failing = nullptr;

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program closes through its close command here, which saves
        // the settings: into a folder of the test's own, never created.
        QVERIFY(settingsFolder_.isValid());
        setSettingsFileName(settingsFolder_.filePath("tamor.INI"));
    }

    // The expected numbers fit (width - 170) / 2 and (height - 300) / 2 for the closing window,
    // (width - 1000) / 2 and height - 300 for the main one, and (width - 800) / 2 and (height -
    // 800) / 2 for the log. Division drops the fraction toward zero: for 161 wide, -9 / 2 gives
    // -4, not -5. Negative places are expected results, not clamped to the screen.
    void placement_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("screenWidth");
        QTest::addColumn<int>("screenHeight");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::newRow("closing, 1024 x 768") << "closing" << 1024 << 768 << 427 << 234;
        QTest::newRow("closing, 1023 x 767") << "closing" << 1023 << 767 << 426 << 233;
        QTest::newRow("closing, 161 wide truncates toward zero") << "closing" << 161 << 299 << -4 << 0;
        QTest::newRow("main, 1024 x 768") << "main" << 1024 << 768 << 12 << 468;
        QTest::newRow("main, 800 wide") << "main" << 800 << 600 << -100 << 300;
        QTest::newRow("main, 999 wide truncates toward zero") << "main" << 999 << 600 << 0 << 300;
        QTest::newRow("main, 1023 x 767") << "main" << 1023 << 767 << 11 << 467;
        QTest::newRow("main, 799 x 599") << "main" << 799 << 599 << -100 << 299;
        QTest::newRow("log, 1024 x 768") << "log" << 1024 << 768 << 112 << -16;
        QTest::newRow("log, 1023 x 767") << "log" << 1023 << 767 << 111 << -16;
        QTest::newRow("log, 799 x 599") << "log" << 799 << 599 << 0 << -100;
    }

    // A window name other than "closing" and "main" falls through to the log window's functions,
    // so a misspelt name in a new row would be checked against the wrong window.
    void placement()
    {
        QFETCH(QString, window);
        QFETCH(int, screenWidth);
        QFETCH(int, screenHeight);
        QFETCH(int, left);
        QFETCH(int, top);
        if (window == "closing") {
            QCOMPARE(closingWindowLeft(screenWidth), left);
            QCOMPARE(closingWindowTop(screenHeight), top);
        } else if (window == "main") {
            QCOMPARE(mainWindowLeft(screenWidth), left);
            QCOMPARE(mainWindowTop(screenHeight), top);
        } else {
            QCOMPARE(logWindowLeft(screenWidth), left);
            QCOMPARE(logWindowTop(screenHeight), top);
        }
    }

    // Form2 is looked at as start-up leaves it: built and placed, but hidden, with its bar at 0
    // and its timer stopped. The countdown itself is followed in
    // program_startsAndEndsThroughTheMainWindow.
    void closingWindow_layoutAndPlace()
    {
        TApplication app;
        app.CreateForm(Form2);
        QVERIFY(Form2->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(Form2->windowTitle(), QStringLiteral("Closing"));
        QCOMPARE(Form2->Client()->size(), QSize(292, 89));
        // The real screen's size is not known beforehand, so the place is compared with the
        // placement functions, whose results placement() pins with fixed numbers.
        QCOMPARE(Form2->pos(), QPoint(closingWindowLeft(screenWidth()), closingWindowTop(screenHeight())));
        QVERIFY(!Form2->isVisible());

        QCOMPARE(Form2->Label1->text(), QStringLiteral("Terminating application..."));
        // The heavy stand-in face runs a little wider than the design's: the
        // label grows to its text instead of cutting it off.
        QCOMPARE(Form2->Label1->pos(), QPoint(56, 24));
        QCOMPARE(Form2->Label1->height(), 18);
        QVERIFY(Form2->Label1->width() >= 184);
        QVERIFY(Form2->Label1->width() >= Form2->Label1->fontMetrics().horizontalAdvance(Form2->Label1->text()));
        // The label starts at x = 56, so its right edge is 55 + width. With the check on 184
        // above, this allows widths from 184 to 236 inside the 292 pixel client area.
        QVERIFY(Form2->Label1->geometry().right() < 292);
        QCOMPARE(Form2->Label1->font().pixelSize(), 13);
        // QFontInfo describes the face the system really matched, while font() would only repeat
        // what was asked for.
        QVERIFY2(QFontInfo(Form2->Label1->font()).weight() >= QFont::Bold,
                 "the face standing in for Arial Black must be a heavy one");

        QCOMPARE(Form2->ProgressBar1->geometry(), QRect(24, 64, 249, 17));
        QCOMPARE(Form2->ProgressBar1->minimum(), 0);
        QCOMPARE(Form2->ProgressBar1->maximum(), 70);
        QCOMPARE(Form2->ProgressBar1->value(), 0);

        QCOMPARE(Form2->Timer1->interval(), 200);
        QVERIFY(!Form2->Timer1->isActive());
    }

    // The whole program in this process: start-up, then the main window's
    // close command, the closing window's countdown, and the end.
    void program_startsAndEndsThroughTheMainWindow()
    {
        // Put to 0 by hand because it is a global and other cases may have run in this process
        // before; the list of ticks below counts on a fresh start.
        ClosingCounter = 0;
        // What the program looks like while it runs. It has to be noted from inside the message
        // loop, because the windows are gone and their pointers null once WinMain returns; the
        // checks follow then.
        struct Running
        {
            bool seen = false;
            bool allCreated = false;
            bool mainIsForm1 = false;
            QList<bool> visible; // Form1, ViewCom, SetCom, Form2
            QStringList captions;
            QString portName;
            QString portField;
            bool fieldsEmpty = false;
        } running;
        QList<int> barAtTicks;
        QList<bool> mainVisibleAtTicks;
        QList<bool> closingVisibleAtTicks;
        QElapsedTimer sinceClose;

        // A timer of 0 ms fires when the event loop next runs, which is inside WinMain. The locals
        // captured by reference outlive it, as WinMain returns only after the loop has ended.
        QTimer::singleShot(0, [&] {
            running.seen = true;
            running.allCreated = Form1 && ViewCom && SetCom && Form2;
            if (!running.allCreated) {
                // Without the windows there is nothing to close, and WinMain would go on running
                // its loop. Ending it here lets the check on allCreated report the failure.
                Application->Terminate();
                return;
            }
            running.mainIsForm1 = Application->MainForm() == Form1;
            for (const TForm *form : std::initializer_list<const TForm *>{Form1, ViewCom, SetCom, Form2}) {
                running.visible << form->isVisible();
                running.captions << form->windowTitle();
            }
            running.portName = Form1->PortName;
            running.portField = SetCom->ComboBox1->currentText();
            running.fieldsEmpty = Form1->RxText.empty() && Form1->LastReply.empty() && Form1->TxCommand.empty()
                                  && Form1->ReadingText.empty() && Form1->ChannelLabel.empty();

            // Each tick adds one value to each of the three lists, so equal indexes belong to the
            // same tick. The connection goes when Timer1 is destroyed, so it does not outlast the
            // lists it writes to.
            QObject::connect(Form2->Timer1, &QTimer::timeout, [&] {
                barAtTicks << Form2->ProgressBar1->value();
                mainVisibleAtTicks << Form1->isVisible();
                closingVisibleAtTicks << Form2->isVisible();
            });
            // Started before close(), so the time measured holds the whole countdown and the
            // program's end.
            sinceClose.start();
            Form1->close();
        });

        QCOMPARE(WinMain(createWindowSet), 0);
        const qint64 closingTime = sinceClose.elapsed();

        // While the loop ran: only the main window was shown.
        QVERIFY(running.seen);
        QVERIFY(running.allCreated);
        QVERIFY(running.mainIsForm1);
        QCOMPARE(running.visible, QList<bool>({true, false, false, false}));
        QCOMPARE(running.captions, QStringList({"Tamor v.3.10", "Comunication", "Com-Port", "Closing"}));
        QCOMPARE(running.portName, QStringLiteral("COM1"));
        // The port dialog came after the main window and copied its port.
        QCOMPARE(running.portField, QStringLiteral("COM1"));
        QVERIFY(running.fieldsEmpty);

        // Nine ticks of 200 ms; the ninth requests termination.
        QCOMPARE(barAtTicks, QList<int>({0, 10, 20, 30, 40, 50, 60, 70, 70}));
        QCOMPARE(mainVisibleAtTicks, QList<bool>(9, false));
        QCOMPARE(closingVisibleAtTicks, QList<bool>(9, true));
        // Nine ticks of 200 ms make 1800 ms. The lower bound fails a countdown that is cut short
        // by a third, and the wide upper one leaves room for a slow machine.
        QVERIFY2(closingTime > 1200 && closingTime < 30000, qPrintable(QString::number(closingTime)));

        QCOMPARE(Application, nullptr);
        QCOMPARE(Form1, nullptr);
        QCOMPARE(ViewCom, nullptr);
        QCOMPARE(SetCom, nullptr);
        QCOMPARE(Form2, nullptr);
        QCOMPARE(visibleWindows(), 0);
    }

    // failingStep is the index of the window replaced by the failing one: 0 fails with no window
    // made yet, 2 with the main and log windows already there. Only the program's own Exception
    // has its text shown; the other kinds give a box with empty text.
    void startUpError_data()
    {
        QTest::addColumn<int>("failingStep");
        QTest::addColumn<Thrown>("thrown");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Exception in the first window") << 0 << Thrown::OurException << "Cannot create window.";
        QTest::newRow("std::exception in the first window") << 0 << Thrown::StdException << "";
        QTest::newRow("anything else in the first window") << 0 << Thrown::Other << "";
        QTest::newRow("Exception in the third window") << 2 << Thrown::OurException << "Cannot create window.";
    }

    // The start-up steps with one window that fails: one message box, the
    // steps after it skipped, no window left open, exit code 0.
    void startUpError()
    {
        QFETCH(int, failingStep);
        QFETCH(Thrown, thrown);
        QFETCH(QString, shown);

        FailingForm::thrown = thrown;
        MessageBoxWatcher watcher;
        bool loopRan = false;
        // Starts at a value other than 0, so that the 0 checked at the end must have come from
        // runGuarded.
        int result = -1;
        {
            // The application lives in a block of its own: the checks inside see the windows made
            // before the failure, and those after the block see that its end has cleared Form1 and
            // ViewCom.
            TApplication app;
            // The steps are lambdas because the second and third read Form1, which is null until
            // the first has run. Written as plain values, the arguments would be worked out too
            // early.
            const std::vector<std::function<void()>> windows{
                [] { Application->CreateForm(Form1); },
                [] { Application->CreateForm(ViewCom, Form1->Log); },
                [] { Application->CreateForm(SetCom, &Form1->PortName); },
                [] { Application->CreateForm(Form2); },
            };
            result = runGuarded([&] {
                Application->Initialize();
                for (int step = 0; step < int(windows.size()); ++step) {
                    if (step == failingStep)
                        Application->CreateForm(failing);
                    else
                        windows[step]();
                }
                // Reached only if no step threw, so it tells whether the failure really kept the
                // program from its loop.
                loopRan = true;
                Application->Run();
            });
            QCOMPARE(failing, nullptr);
            // With failingStep 0 both windows must be null; with 2 both must exist, since steps 0
            // and 1 ran before the throw.
            QCOMPARE(Form1 != nullptr, failingStep > 0);
            QCOMPARE(ViewCom != nullptr, failingStep > 1);
            QCOMPARE(SetCom, nullptr);
            QCOMPARE(Form2, nullptr);
            QCOMPARE(visibleWindows(), 0);
        }
        QCOMPARE(result, 0);
        QVERIFY(!loopRan);
        // The count comes first: QCOMPARE leaves the function when it fails, so seen[0] is not
        // read from an empty list.
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen[0].text, shown);
        QCOMPARE(watcher.seen[0].title, TApplication::Title());
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(Form1, nullptr);
        QCOMPARE(ViewCom, nullptr);
        QCOMPARE(visibleWindows(), 0);
    }

    // The program itself starts headless and reaches its message loop.
    void programBinary_startsHeadless()
    {
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With Qt's offscreen platform the child needs no display. The rest of the environment is
        // passed on, so it finds its libraries as this test does.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TAMOR_PROGRAM), {});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        // Still running after a second: start-up did not fail or crash.
        QVERIFY2(!program.waitForFinished(1000),
                 qPrintable(QString("ended early: %1").arg(QString::fromLocal8Bit(program.readAllStandardError()))));
        program.terminate();
        // Waits for the child to go, as destroying a QProcess that still runs would kill it. The
        // exit code is left unchecked, since a process ended by a signal has none to compare.
        QVERIFY(program.waitForFinished(10000));
    }

private:
    // A member, so the folder stays for as long as the cases may save settings into it and is
    // removed with the test object.
    QTemporaryDir settingsFolder_;
};

TAMOR_TEST_MAIN(TestWindows)
#include "tst_windows.moc"
