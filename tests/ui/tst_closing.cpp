// The close that starts while a box is up or a connect's handshake is being
// judged: the whole program in this process against the simulated unit, the
// close asked for as the window manager asks it (Alt+F4), through Qt's own
// check for windows that a modal box blocks. The close never waits on a box:
// the program ends within the closing window's time, and the unit gets the
// stop command.

#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "app/WinMain.h"
#include "control/Handshake.h"
#include "control/protocol/Channels.h"
#include "ui/Unit1.h"
#include "ui/WindowSet.h"
#include "ui/end.h"
#include "ui/widgets/TLed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <qpa/qwindowsysteminterface.h>

namespace {

// The closing window's nine ticks of 200 ms.
constexpr qint64 ClosingWindowMs = 1800;
// Beyond the closing window, for a loaded machine.
constexpr qint64 SlackMs = 8000;
// A box still up after this long gets its OK pressed: a close that waits on
// a box then fails by the figures below, not by a hang.
constexpr int LastResortMs = 20000;

void requestClose(QWidget *window)
{
    QWindowSystemInterface::handleCloseEvent(window->windowHandle());
    QWindowSystemInterface::flushWindowSystemEvents();
}

// Every message box the program shows, with when it came and went, on one
// clock started with it.
class BoxLog : public QObject
{
public:
    struct Box
    {
        QString text;
        qint64 shownMs;
        qint64 goneMs = -1;
        bool closingShownFirst = false; // the closing window was up when it went
    };

    BoxLog()
    {
        clock.start();
        qApp->installEventFilter(this);
    }
    ~BoxLog() override { qApp->removeEventFilter(this); }

    QElapsedTimer clock;
    QList<Box> boxes;
    // Runs as each box shows.
    std::function<void(QMessageBox *)> onShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QMessageBox *>(watched);
        if (!box)
            return false;
        const QVariant at = box->property("boxLogIndex");
        if (event->type() == QEvent::Show && !at.isValid()) {
            box->setProperty("boxLogIndex", boxes.size());
            boxes.append({box->text(), clock.elapsed()});
            QTimer::singleShot(LastResortMs, box, [box] { box->button(QMessageBox::Ok)->click(); });
            if (onShown)
                onShown(box);
        } else if (event->type() == QEvent::Hide && at.isValid()) {
            boxes[at.toInt()].goneMs = clock.elapsed();
            boxes[at.toInt()].closingShownFirst = Form2 && Form2->isVisible();
        }
        return false;
    }
};

} // namespace

class TestClosing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void closeWhileBoxIsUp_data();
    void closeWhileBoxIsUp();
    void closeDuringHandshake_data();
    void closeDuringHandshake();
    void disconectDuringHandshake();

private:
    // Runs the program with steps first in its loop; answers its exit code.
    // It is terminated should a step fail, or should it still run after a
    // minute.
    static int runProgram(const std::function<void()> &steps);
    // Conect with the button; answers whether the start request reached the
    // unit.
    static bool connect(SimulatedUnit &unit);

    QTemporaryDir dir_;
};

void TestClosing::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The close command saves the settings: into this folder.
    setSettingsFileName(dir_.filePath("tamor.INI"));
}

void TestClosing::init()
{
    ClosingCounter = 0;
    QFile::remove(dir_.filePath("tamor.INI"));
}

void TestClosing::cleanupTestCase()
{
    setSettingsFileName(QString());
}

int TestClosing::runProgram(const std::function<void()> &steps)
{
    QTimer::singleShot(0, [&steps] {
        steps();
        if (QTest::currentTestFailed())
            Application->Terminate();
    });
    QTimer backstop;
    backstop.setSingleShot(true);
    QObject::connect(&backstop, &QTimer::timeout, [] {
        if (Application)
            Application->Terminate();
    });
    backstop.start(60000);
    return WinMain(createWindowSet);
}

bool TestClosing::connect(SimulatedUnit &unit)
{
    Form1->PortName = unit.portName();
    Form1->Button1->click();
    return unit.logNext("<- \"#\"");
}

void TestClosing::closeWhileBoxIsUp_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<QString>("box");
    QTest::newRow("the unit's error answer while polling") << QByteArray("error on") << true << "Bad comand!";
    QTest::newRow("a failed handshake, the unit silent")
        << QByteArray("silent on") << false << QString::fromLatin1(SyncErrorMessage);
}

// A close request while a box is up: the box goes before the closing window
// comes, no box follows, and the unit gets the stop command.
void TestClosing::closeWhileBoxIsUp()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, polling);
    QFETCH(QString, box);

    SimulatedUnit unit({"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());
    BoxLog log;
    qint64 closeAskedMs = -1;
    log.onShown = [&](QMessageBox *) {
        if (closeAskedMs >= 0)
            return;
        QTimer::singleShot(200, [&] {
            closeAskedMs = log.clock.elapsed();
            requestClose(Form1);
        });
    };

    bool ran = false;
    const int code = runProgram([&] {
        if (!polling)
            QVERIFY(unit.controlOk(fault));
        QVERIFY(connect(unit));
        if (polling) {
            QVERIFY(handleMessagesUntil([] { return Form1->DeviceReady; }, 8000));
            Form1->ILLed1->click();
            QVERIFY(unit.logNext("AB040000"));
            QVERIFY(unit.controlOk(fault));
        }
        ran = true;
    });
    const qint64 endedMs = log.clock.elapsed();

    QVERIFY(ran);
    QCOMPARE(code, 0);
    QVERIFY2(closeAskedMs >= 0, "no box came up");
    QCOMPARE(log.boxes.value(0).text, box);
    for (const BoxLog::Box &shown : std::as_const(log.boxes)) {
        QVERIFY2(shown.shownMs < closeAskedMs, qPrintable(shown.text + " shown after the close request"));
        QVERIFY2(shown.goneMs >= closeAskedMs && shown.goneMs - closeAskedMs < SlackMs,
                 qPrintable(shown.text + " gone at " + QString::number(shown.goneMs)));
        QVERIFY(!shown.closingShownFirst);
    }
    QVERIFY(ClosingCounter >= 90);
    QVERIFY2(endedMs - closeAskedMs < ClosingWindowMs + SlackMs, qPrintable(QString::number(endedMs - closeAskedMs)));
    QVERIFY(unit.logNext("<- \"AB120001\""));
    // The close command ran too: it saved the window's place.
    QCOMPARE(openSettings().ReadString("Form", "Caption", ""), std::string("Tamor v.3.10"));
}

void TestClosing::closeDuringHandshake_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("silent unit") << QByteArray("silent on");
    QTest::newRow("unit warming up") << QByteArray("bad-hello on");
}

// A close request while the connect's handshake is being judged: its
// verdict, a failure, never comes, and no box either.
void TestClosing::closeDuringHandshake()
{
    QFETCH(QByteArray, fault);

    SimulatedUnit unit({"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());
    QVERIFY(unit.controlOk(fault));
    BoxLog log;
    bool judging = false;
    qint64 closeAskedMs = -1;
    const int code = runProgram([&] {
        QVERIFY(connect(unit));
        judging = Form1->TiStart->isActive();
        closeAskedMs = log.clock.elapsed();
        requestClose(Form1);
    });
    const qint64 endedMs = log.clock.elapsed();

    QCOMPARE(code, 0);
    QVERIFY(judging);
    QVERIFY2(log.boxes.isEmpty(), qPrintable(log.boxes.value(0).text));
    QVERIFY(ClosingCounter >= 90);
    QVERIFY2(endedMs - closeAskedMs < ClosingWindowMs + SlackMs, qPrintable(QString::number(endedMs - closeAskedMs)));
    QVERIFY(unit.logNext("<- \"AB120001\""));
}

// The operator's Disconect while a handshake is being judged (a Conect
// again after a failed one, so Disconect is enabled): no box comes after it.
void TestClosing::disconectDuringHandshake()
{
    SimulatedUnit unit({"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());
    QVERIFY(unit.controlOk("silent on"));
    BoxLog log;
    log.onShown = [](QMessageBox *box) {
        QTimer::singleShot(100, box, [box] { box->button(QMessageBox::Ok)->click(); });
    };
    const int code = runProgram([&] {
        QVERIFY(connect(unit));
        QVERIFY(handleMessagesUntil([&] { return log.boxes.size() == 1 && log.boxes[0].goneMs >= 0; }, 10000));
        QVERIFY(connect(unit));
        QVERIFY(Form1->TiStart->isActive());
        QVERIFY(Form1->Button2->isEnabled());
        Form1->Button2->click();
        QVERIFY(unit.logNext("<- \"AB120001\""));
        // Past the handshake's time, with room for a loaded machine.
        handleMessagesUntil([] { return false; }, HandshakeWaitMs + 1500);
        requestClose(Form1);
    });

    QCOMPARE(code, 0);
    QCOMPARE(log.boxes.size(), 1);
    QCOMPARE(log.boxes[0].text, QString::fromLatin1(SyncErrorMessage));
}

TAMOR_TEST_MAIN(TestClosing)
#include "tst_closing.moc"
