// The application object and the base form: form creation and ownership,
// the one-message-per-call pump, error display, close, modal loops and
// termination.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Form.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QThread>
#include <qpa/qwindowsysteminterface.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace std::chrono_literals;

enum class Thrown { OurException, StdException, Other };
Q_DECLARE_METATYPE(Thrown)

namespace {

// A form that reports what the framework does with it.
class ProbeForm : public TForm
{
public:
    static inline ProbeForm **global = nullptr;
    static inline bool throwInConstructor = false;
    static inline QStringList log;

    ProbeForm()
    {
        sawItselfInGlobal = global && *global == this;
        if (throwInConstructor)
            throw Exception(QStringLiteral("constructor failed"));
    }
    ~ProbeForm() override { log << QStringLiteral("destroyed ") + objectName(); }

    bool sawItselfInGlobal = false;
    bool canClose = true;
    TCloseAction closeAction = caHide;
    std::function<void()> onShow;

protected:
    void FormCloseQuery(bool &CanClose) override
    {
        log << QStringLiteral("closequery");
        CanClose = canClose;
    }
    void FormClose(TCloseAction &Action) override
    {
        log << QStringLiteral("close");
        Action = closeAction;
    }
    void FormShow() override
    {
        log << QStringLiteral("show");
        if (onShow)
            onShow();
    }
};

ProbeForm *probeA = nullptr;
ProbeForm *probeB = nullptr;
ProbeForm *probeC = nullptr;

// Creates a probe form through CreateForm into the given global.
void createProbe(ProbeForm *&global, const QString &name)
{
    ProbeForm::global = &global;
    Application->CreateForm(global);
    global->setObjectName(name);
}

// A widget whose own event override throws.
class ThrowingWidget : public QWidget
{
public:
    std::function<void()> thrower;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        ++presses;
        thrower();
    }
};

void throwKind(Thrown kind)
{
    switch (kind) {
    case Thrown::OurException: throw Exception(QStringLiteral("Bad value"));
    case Thrown::StdException: throw std::runtime_error("Unable to write to /x/Tamor.INI");
    case Thrown::Other: throw 42;
    }
}

// Asks to close the window as the window manager does (WM_DELETE_WINDOW,
// Alt+F4): through Qt's own check for windows a modal box blocks.
void requestClose(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent(window->windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
}

// Message boxes still up when it fires, OK pressed for each: a box that the
// test expected gone was left waiting for the operator.
class LateOk : public QObject
{
public:
    explicit LateOk(int ms)
    {
        QTimer::singleShot(ms, this, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    ++pressed;
                    box->button(QMessageBox::Ok)->click();
                }
            }
        });
    }
    int pressed = 0;
};

QMessageBox *visibleBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class TestApplication : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        ProbeForm::log.clear();
        ProbeForm::global = nullptr;
        ProbeForm::throwInConstructor = false;
    }

    // --- CreateForm and ownership ---

    void createForm_setsGlobalBeforeConstructorAndFirstIsMain()
    {
        TApplication app;
        createProbe(probeA, QStringLiteral("A"));
        createProbe(probeB, QStringLiteral("B"));
        QVERIFY(probeA && probeB);
        QVERIFY(probeA->sawItselfInGlobal);
        QVERIFY(probeB->sawItselfInGlobal);
        QCOMPARE(app.MainForm(), probeA);
        QVERIFY(!probeA->isVisible());
    }

    void createForm_throwingConstructorResetsGlobal()
    {
        TApplication app;
        const int windowsBefore = QApplication::topLevelWidgets().size();
        ProbeForm::throwInConstructor = true;
        ProbeForm::global = &probeA;
        probeA = reinterpret_cast<ProbeForm *>(0x1);
        try {
            app.CreateForm(probeA);
            QFAIL("the constructor's error must reach the caller");
        } catch (const Exception &error) {
            QCOMPARE(error.Message(), QStringLiteral("constructor failed"));
        }
        QCOMPARE(probeA, nullptr);
        QCOMPARE(app.MainForm(), nullptr);
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);

        // The next form that is made is the main form.
        ProbeForm::throwInConstructor = false;
        createProbe(probeB, QStringLiteral("B"));
        QCOMPARE(app.MainForm(), probeB);
    }

    void destruction_newestFirstAndGlobalsReset()
    {
        {
            TApplication app;
            createProbe(probeA, QStringLiteral("A"));
            createProbe(probeB, QStringLiteral("B"));
            createProbe(probeC, QStringLiteral("C"));
            probeA->Show();
            ProbeForm::log.clear();
        }
        // Destroying a form is not closing it: no close query, no close event.
        QCOMPARE(ProbeForm::log, QStringList({"destroyed C", "destroyed B", "destroyed A"}));
        QCOMPARE(probeA, nullptr);
        QCOMPARE(probeB, nullptr);
        QCOMPARE(probeC, nullptr);
        QCOMPARE(Application, nullptr);
    }

    // --- Error display ---

    void exceptionText_data()
    {
        // clang-format off
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc" << "abc.";
        QTest::newRow("full stop") << "abc." << "abc.";
        QTest::newRow("'!' sorts before '.'") << "abc!" << "abc!";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("'/' sorts after '.'") << "x/" << "x/.";
        QTest::newRow("'-' sorts before '.'") << "a-" << "a-";
        QTest::newRow("digit") << "code 7" << "code 7.";
        QTest::newRow("quote") << "'x' is not a valid integer value" << "'x' is not a valid integer value.";
        QTest::newRow("blank") << "a " << "a ";
        QTest::newRow("line break") << "a\n" << "a\n";
        QTest::newRow("8-bit letter") << QString::fromLatin1("Gr\xfc\xdf") << QString::fromLatin1("Gr\xfc\xdf.");
        // clang-format on
    }

    void exceptionText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(::exceptionText(message), shown);
    }

    void exeNameAndTitle()
    {
        char path[4096];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        QVERIFY(length > 0);
        QCOMPARE(TApplication::ExeName(), QString::fromLocal8Bit(path, length));
        QCOMPARE(TApplication::Title(), QStringLiteral("tst_application"));
    }

    void messageBox_isModalWithErrorIconAndOkOnly()
    {
        MessageBoxWatcher watcher;
        QCOMPARE(TApplication::MessageBox("Bad comand!", "WARNING", MB_OK | MB_ICONERROR), IDOK);
        // Rich-text markup in a message is shown as it is.
        TApplication::MessageBox("<b>x</b>", "WARNING", MB_OK);
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen[0].text, QStringLiteral("Bad comand!"));
        QCOMPARE(watcher.seen[0].title, QStringLiteral("WARNING"));
        QCOMPARE(watcher.seen[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(watcher.seen[1].icon, QMessageBox::NoIcon);
        QCOMPARE(watcher.seen[1].text, QStringLiteral("<b>x</b>"));
    }

    // Every kind of handler: the error is shown as ShowException shows it and
    // the handler runs again the next time: the loop goes on.
    void handlerErrors_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<Thrown>("thrown");
        QTest::addColumn<QString>("shown");
        QTest::newRow("signal, Exception") << "signal" << Thrown::OurException << "Bad value.";
        QTest::newRow("signal, std::exception")
            << "signal" << Thrown::StdException << "Unable to write to /x/Tamor.INI.";
        QTest::newRow("signal, anything else") << "signal" << Thrown::Other << "";
        QTest::newRow("event override") << "override" << Thrown::OurException << "Bad value.";
        QTest::newRow("posted message") << "message" << Thrown::OurException << "Bad value.";
        QTest::newRow("show event") << "show" << Thrown::OurException << "Bad value.";
    }

    void handlerErrors()
    {
        QFETCH(QString, source);
        QFETCH(Thrown, thrown);
        QFETCH(QString, shown);

        TApplication app;
        MessageBoxWatcher watcher;
        int runs = 0;
        auto handler = [&] {
            ++runs;
            throwKind(thrown);
        };

        QPushButton button;
        ThrowingWidget widget;
        widget.thrower = handler;
        connectGuarded(&button, &QPushButton::clicked, &button, handler);
        createProbe(probeA, QStringLiteral("A"));
        probeA->onShow = handler;

        for (int round = 1; round <= 2; ++round) {
            if (source == "signal") {
                button.show();
                QTest::mouseClick(&button, Qt::LeftButton);
            } else if (source == "override") {
#if defined(__SANITIZE_ADDRESS__)
                // Qt is built without exception support: an exception that
                // unwinds through its frames, as here in the last resort of
                // notify(), cannot free Qt's copies of the event. The
                // program's own handlers catch theirs before Qt's frames.
                __lsan::ScopedDisabler qtFramesUnwound;
#endif
                widget.show();
                QTest::mouseClick(&widget, Qt::LeftButton);
            } else if (source == "message") {
                app.PostMessage(handler);
                app.HandleMessage();
            } else {
                probeA->Hide();
                probeA->Show();
                QVERIFY(probeA->isVisible());
            }
            QCOMPARE(runs, round);
            QCOMPARE(watcher.seen.size(), round);
        }
        for (const SeenBox &box : watcher.seen) {
            QCOMPARE(box.text, shown);
            QCOMPARE(box.title, TApplication::Title());
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        }
    }

    // --- HandleMessage ---

    void handleMessage_wakesForMessageFromOtherThread()
    {
        TApplication app;
        QThread *const uiThread = QThread::currentThread();
        int applied = 0;
        bool onUiThread = false;
        std::jthread poster([&] {
            std::this_thread::sleep_for(50ms); // let the UI thread fall asleep first
            app.PostMessage([&] {
                ++applied;
                onUiThread = QThread::currentThread() == uiThread;
            });
        });
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer safety; // only if the wake-up is lost
        safety.setSingleShot(true);
        safety.start(10000);
        int calls = 0;
        while (applied == 0 && safety.isActive()) {
            app.HandleMessage();
            ++calls;
        }
        poster.join();
        QCOMPARE(applied, 1);
        QVERIFY(onUiThread);
        QVERIFY2(elapsed.elapsed() < 5000, "the message must wake the sleeping UI thread");
        QVERIFY2(calls < 20, qPrintable(QString("HandleMessage spun %1 times").arg(calls)));
    }

    void handleMessage_appliesExactlyOnePerCall_data()
    {
        QTest::addColumn<bool>("postedWhileWaiting");
        QTest::addColumn<bool>("messagesPumpQt");
        QTest::newRow("burst posted before") << false << false;
        QTest::newRow("burst posted while the UI thread waits") << true << false;
        // Like a progress dialog, each message runs Qt's loop itself.
        QTest::newRow("messages that pump Qt's loop") << false << true;
    }

    void handleMessage_appliesExactlyOnePerCall()
    {
        QFETCH(bool, postedWhileWaiting);
        QFETCH(bool, messagesPumpQt);
        constexpr int Count = 300;
        TApplication app;
        std::vector<int> order;
        auto postAll = [&] {
            for (int i = 0; i < Count; ++i)
                app.PostMessage([&order, i, messagesPumpQt] {
                    order.push_back(i);
                    if (messagesPumpQt) {
                        QCoreApplication::processEvents();
                        QCoreApplication::processEvents();
                    }
                });
        };
        if (postedWhileWaiting) {
            std::jthread poster([&] {
                std::this_thread::sleep_for(50ms);
                postAll();
            });
            QTimer safety;
            safety.setSingleShot(true);
            safety.start(10000);
            while (order.empty() && safety.isActive())
                app.HandleMessage();
            // The call that woke for the burst applied one message only.
            QCOMPARE(order.size(), std::size_t(1));
            poster.join();
        } else {
            std::jthread poster(postAll);
            poster.join();
        }
        while (order.size() < Count) {
            const std::size_t before = order.size();
            app.HandleMessage();
            QCOMPARE(order.size(), before + 1);
        }
        for (int i = 0; i < Count; ++i)
            QCOMPARE(order[i], i);
    }

    void handleMessage_leavesNoMessageStranded_data()
    {
        QTest::addColumn<bool>("fromOtherThread");
        QTest::newRow("posted on the UI thread") << false;
        QTest::newRow("posted from another thread") << true;
    }

    // The calls below take up several wake-ups each but apply one message;
    // the rest must still be applied by Qt's own loop afterwards.
    void handleMessage_leavesNoMessageStranded()
    {
        QFETCH(bool, fromOtherThread);
        constexpr int Count = 50;
        TApplication app;
        std::vector<int> order;
        auto postAll = [&] {
            for (int i = 0; i < Count; ++i)
                app.PostMessage([&order, i] { order.push_back(i); });
        };
        if (fromOtherThread)
            std::jthread(postAll).join();
        else
            postAll();
        app.HandleMessage();
        app.HandleMessage();
        QCOMPARE(order.size(), std::size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), std::size_t(Count), 10000);
        for (int i = 0; i < Count; ++i)
            QCOMPARE(order[i], i);
    }

    // The queue is a ring that grows: posting while applying makes it wrap
    // and grow while wrapped. Every message is applied once, in order, and
    // every copy of its state is destroyed, also those dropped unapplied
    // when the application object goes.
    void messages_keptInOrderThroughGrowthAndDroppedCleanly()
    {
        struct Tracked
        {
            std::shared_ptr<int> alive; // one owner per live copy of a message's state
            std::vector<int> *order;
            int id;
            std::array<std::uint8_t, 500> payload; // about a link message
            void operator()() const
            {
                QCOMPARE(int(payload[id % 500]), id % 251);
                order->push_back(id);
            }
        };
        auto alive = std::make_shared<int>(0);
        std::vector<int> order;
        int next = 0;
        {
            TApplication app;
            auto post = [&](int n) {
                for (int i = 0; i < n; ++i, ++next) {
                    Tracked t{alive, &order, next, {}};
                    t.payload[next % 500] = std::uint8_t(next % 251);
                    app.PostMessage(t);
                }
            };
            post(10);
            for (int round = 0; round < 6; ++round) {
                for (int i = 0; i < 7; ++i)
                    app.HandleMessage();
                post(10 << round); // grows while the head is inside the ring
            }
            while (order.size() < 300)
                app.HandleMessage();
            QVERIFY(next > 300);
        }
        QCOMPARE(alive.use_count(), 1L); // nothing left in any slot
        for (int i = 0; i < int(order.size()); ++i)
            QCOMPARE(order[std::size_t(i)], i);
    }

    // A message box opened by a message runs its own loop; messages posted
    // meanwhile are applied inside it, as the log goes on inside message boxes.
    void handleMessage_nestedLoopsStillApplyMessages()
    {
        TApplication app;
        MessageBoxWatcher watcher;
        bool secondApplied = false;
        bool boxWasOpen = false;
        app.PostMessage([&] {
            app.PostMessage([&] {
                secondApplied = true;
                const auto widgets = QApplication::topLevelWidgets();
                for (QWidget *widget : widgets)
                    boxWasOpen |= qobject_cast<QMessageBox *>(widget) && widget->isVisible();
            });
            TApplication::MessageBox("Bad comand!", "WARNING", MB_OK | MB_ICONERROR);
        });
        app.HandleMessage();
        QVERIFY(secondApplied);
        QVERIFY(boxWasOpen);
        QCOMPARE(watcher.seen.size(), 1);
    }

    void handleMessage_servesTimersWithoutSpinning()
    {
        TApplication app;
        bool fired = false;
        QTimer::singleShot(200, [&] { fired = true; });
        QElapsedTimer elapsed;
        elapsed.start();
        int calls = 0;
        while (!fired && elapsed.elapsed() < 10000) {
            app.HandleMessage();
            ++calls;
        }
        QVERIFY(fired);
        QVERIFY2(calls < 50, qPrintable(QString("HandleMessage returned %1 times while idle").arg(calls)));
    }

    // --- Close, modal loops, termination ---

    void close_data()
    {
        QTest::addColumn<bool>("mainForm");
        QTest::addColumn<bool>("canClose");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<bool>("terminated");
        const QStringList both{"closequery", "close"};
        const QStringList queryOnly{"closequery"};
        QTest::newRow("secondary closes") << false << true << int(caHide) << both << false << false;
        QTest::newRow("secondary, query says no") << false << false << int(caHide) << queryOnly << true << false;
        QTest::newRow("secondary, action none") << false << true << int(caNone) << both << true << false;
        QTest::newRow("main closes") << true << true << int(caHide) << both << true << true;
        QTest::newRow("main, query says no") << true << false << int(caHide) << queryOnly << true << false;
        QTest::newRow("main, action none") << true << true << int(caNone) << both << true << false;
    }

    // Through the window system's close command.
    void close()
    {
        QFETCH(bool, mainForm);
        QFETCH(bool, canClose);
        QFETCH(int, action);
        QFETCH(QStringList, log);
        QFETCH(bool, visibleAfter);
        QFETCH(bool, terminated);

        TApplication app;
        createProbe(probeA, QStringLiteral("A"));
        createProbe(probeB, QStringLiteral("B"));
        ProbeForm *form = mainForm ? probeA : probeB;
        form->canClose = canClose;
        form->closeAction = TCloseAction(action);
        form->Show();
        ProbeForm::log.clear();

        form->close();
        QCOMPARE(ProbeForm::log, log);
        QCOMPARE(form->isVisible(), visibleAfter);
        // A quit request posted by the close would be taken up before this marker.
        bool marker = false;
        app.PostMessage([&] { marker = true; });
        QVERIFY(handleMessagesUntil([&] { return marker; }));
        QCOMPARE(app.Terminated(), terminated);
    }

    void showModal_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("closed") << "close" << mrCancel << QStringList{"show", "closequery", "close"};
        QTest::newRow("result set") << "result" << mrOk << QStringList{"show", "closequery", "close"};
        QTest::newRow("query says no once")
            << "refuse" << mrCancel << QStringList{"show", "closequery", "closequery", "close"};
    }

    void showModal()
    {
        QFETCH(QString, ending);
        QFETCH(int, result);
        QFETCH(QStringList, log);

        TApplication app;
        createProbe(probeA, QStringLiteral("A"));
        createProbe(probeB, QStringLiteral("B"));
        probeA->Show();
        ProbeForm::log.clear();
        ProbeForm *dialog = probeB;
        bool blockedOthers = false;

        dialog->onShow = [&] {
            QTimer::singleShot(20, [&] {
                blockedOthers = QApplication::activeModalWidget() == dialog;
                if (ending == "result") {
                    dialog->ModalResult = mrOk;
                } else if (ending == "refuse") {
                    dialog->canClose = false;
                    dialog->close();
                    QTimer::singleShot(20, [&] {
                        dialog->canClose = true;
                        dialog->close();
                    });
                } else {
                    dialog->close();
                }
            });
        };
        QCOMPARE(dialog->ShowModal(), result);
        QCOMPARE(ProbeForm::log, log);
        QVERIFY(blockedOthers);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QVERIFY(!app.Terminated());

        // A visible form cannot become modal.
        dialog->onShow = nullptr;
        dialog->Show();
        QVERIFY_THROWS_EXCEPTION(EInvalidOperation, dialog->ShowModal());
    }

    // Termination requested inside a modal loop ends that loop with mrCancel
    // and then the main loop.
    void terminate_insideModalLoopEndsBothLoops()
    {
        TApplication app;
        createProbe(probeA, QStringLiteral("main"));
        createProbe(probeB, QStringLiteral("dialog"));
        QStringList order;
        int modalResult = -1;
        bool terminatedWhenModalEnded = false;
        probeB->onShow = [&] { QTimer::singleShot(20, [&] { app.Terminate(); }); };
        QTimer::singleShot(0, [&] {
            modalResult = probeB->ShowModal();
            terminatedWhenModalEnded = app.Terminated();
            order << "modal loop ended";
        });
        app.Run();
        order << "main loop ended";

        QCOMPARE(order, QStringList({"modal loop ended", "main loop ended"}));
        QCOMPARE(modalResult, mrCancel);
        QVERIFY(terminatedWhenModalEnded);
        QVERIFY(!probeB->isVisible());
        // Terminating is not closing: no close query on either form.
        QVERIFY(!ProbeForm::log.contains("closequery"));
    }

    // --- Boxes and the program's close ---

    void boxes_closeRequest_data()
    {
        QTest::addColumn<bool>("mainForm");
        QTest::addColumn<int>("boxes");
        QTest::newRow("main form, one box") << true << 1;
        QTest::newRow("main form, a box over a box") << true << 2;
        QTest::newRow("another form: refused, as its input") << false << 1;
    }

    // A close request of the main form while boxes are up: every box goes,
    // and the close runs once, after the outermost box's loop has returned.
    void boxes_closeRequest()
    {
        QFETCH(bool, mainForm);
        QFETCH(int, boxes);

        TApplication app;
        createProbe(probeA, QStringLiteral("main"));
        createProbe(probeB, QStringLiteral("other"));
        probeA->Show();
        probeB->Show();
        ProbeForm *asked = mainForm ? probeA : probeB;
        ProbeForm::log.clear();

        QStringList order;
        std::function<void(int)> showBox = [&](int depth) {
            QTimer::singleShot(20, [&, depth] {
                if (depth < boxes)
                    showBox(depth + 1);
                else
                    requestClose(asked);
            });
            QCOMPARE(TApplication::MessageBox(QStringLiteral("Bad comand!"), QStringLiteral("WARNING"),
                                              MB_OK | MB_ICONERROR),
                     IDOK);
            order << QStringLiteral("box %1 returned").arg(depth) + (ProbeForm::log.isEmpty() ? "" : " after close");
        };
        const LateOk lateOk(3000);
        app.PostMessage([&] { showBox(1); });
        QVERIFY(handleMessagesUntil([&] { return app.Terminated() || order.size() == boxes; }, 20000));
        handleMessagesUntil([&] { return app.Terminated(); }, mainForm ? 10000 : 300);

        QStringList returned;
        for (int depth = boxes; depth >= 1; --depth)
            returned << QStringLiteral("box %1 returned").arg(depth);
        QCOMPARE(order, returned);
        QCOMPARE(visibleBox(), nullptr);
        if (mainForm) {
            QCOMPARE(lateOk.pressed, 0);
            QCOMPARE(ProbeForm::log, QStringList({"closequery", "close"}));
            QVERIFY(app.Terminated());
        } else {
            QCOMPARE(lateOk.pressed, 1);
            QCOMPARE(ProbeForm::log, QStringList());
            QVERIFY(probeB->isVisible());
            QVERIFY(!app.Terminated());
        }
    }

    // While the close that a box held up is on its way, no further box is
    // shown; once it has run, boxes are shown again.
    void boxes_noneWhileTheCloseIsOnItsWay()
    {
        TApplication app;
        createProbe(probeA, QStringLiteral("main"));
        probeA->Show();
        probeA->closeAction = caNone; // the close runs, but the program stays
        ProbeForm::log.clear();
        MessageBoxWatcher watcher;
        watcher.onBox = [&] { requestClose(probeA); };
        bool secondShown = true;
        app.PostMessage([&] {
            TApplication::MessageBox(QStringLiteral("first"), QStringLiteral("WARNING"), MB_OK | MB_ICONERROR);
            // Right after the first: the close has not run yet.
            const qsizetype seen = watcher.seen.size();
            TApplication::MessageBox(QStringLiteral("second"), QStringLiteral("WARNING"), MB_OK | MB_ICONERROR);
            secondShown = watcher.seen.size() > seen;
        });
        QVERIFY(handleMessagesUntil([&] { return ProbeForm::log.contains("close"); }));
        QVERIFY(!secondShown);
        watcher.onBox = nullptr;
        TApplication::MessageBox(QStringLiteral("third"), QStringLiteral("WARNING"), MB_OK | MB_ICONERROR);
        QCOMPARE(watcher.seen.size(), 2);
        QCOMPARE(watcher.seen[1].text, QStringLiteral("third"));
        QCOMPARE(ProbeForm::log, QStringList({"closequery", "close"}));
    }

    // A box takes the input of every other window, as a modal box does:
    // clicks and keys through the window system reach only the box.
    void boxes_refuseInputToOtherWindows()
    {
        TApplication app;
        createProbe(probeA, QStringLiteral("main"));
        auto *button = new QPushButton(QStringLiteral("Conect"), probeA->Client());
        button->setGeometry(10, 10, 80, 24);
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        probeA->Show();
        QVERIFY(QTest::qWaitForWindowExposed(probeA));
        const QPoint onButton = button->mapTo(probeA, button->rect().center());
        QTest::mouseClick(probeA->windowHandle(), Qt::LeftButton, {}, onButton);
        QCOMPARE(clicks, 1);

        bool okByKey = false;
        QTimer::singleShot(50, [&] {
            QMessageBox *box = visibleBox();
            QVERIFY(box);
            QTest::mouseClick(probeA->windowHandle(), Qt::LeftButton, {}, onButton);
            // The window the window manager activates behind the box hands
            // the keyboard back.
            QWindowSystemInterface::handleWindowActivated(probeA->windowHandle());
            QWindowSystemInterface::flushWindowSystemEvents();
            QVERIFY(QTest::qWaitForWindowActive(box));
            button->setFocus();
            QTest::keyClick(probeA->windowHandle(), Qt::Key_Space);
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
            okByKey = true;
        });
        const LateOk lateOk(5000);
        TApplication::MessageBox(QStringLiteral("Bad comand!"), QStringLiteral("WARNING"), MB_OK | MB_ICONERROR);
        QVERIFY(okByKey);
        QCOMPARE(lateOk.pressed, 0);
        QCOMPARE(clicks, 1);
        // And once the box is gone, the window takes input again.
        QTest::mouseClick(probeA->windowHandle(), Qt::LeftButton, {}, onButton);
        QCOMPARE(clicks, 2);
    }

    // Termination taken up inside a box's loop ends the box: nothing waits
    // for its answer any more.
    void boxes_endWithTermination()
    {
        TApplication app;
        createProbe(probeA, QStringLiteral("main"));
        probeA->Show();
        const LateOk lateOk(5000);
        QTimer::singleShot(50, [&] { app.Terminate(); });
        TApplication::MessageBox(QStringLiteral("Bad comand!"), QStringLiteral("WARNING"), MB_OK | MB_ICONERROR);
        QVERIFY(app.Terminated());
        QCOMPARE(lateOk.pressed, 0);
        QCOMPARE(visibleBox(), nullptr);
    }

    void run_withoutMainFormReturnsAtOnce()
    {
        TApplication app;
        app.Run();
        QVERIFY(!app.Terminated());
    }
};

TAMOR_TEST_MAIN(TestApplication)
#include "tst_application.moc"
