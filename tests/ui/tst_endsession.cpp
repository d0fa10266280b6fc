// The third road out: the desktop session ends (log-off, shutdown). The
// session manager's commit-data request runs the main window's close query,
// closing window included: polling stops, the unit gets the stop command,
// the program ends with exit code 0, and the settings file keeps every byte.

#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "app/WinMain.h"
#include "ui/Unit1.h"
#include "ui/WindowSet.h"
#include "ui/end.h"
#include "ui/widgets/TLed.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

class TestEndSession : public QObject
{
    Q_OBJECT

private slots:
    void endsLikeExitAndSavesNothing();
};

void TestEndSession::endsLikeExitAndSavesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimulatedUnit unit({"--link", dir.filePath("unit"), "--verbose"});
    QVERIFY(unit.start());

    const QString path = dir.filePath("tamor.INI");
    const QByteArray content = "[Form]\r\nTop=100\r\nLeft=150\r\nCaption=Bench 3\r\nInitMax=0\r\n[COMPORT]\r\nCom="
                               + dir.filePath("unit").toLocal8Bit()
                               + "\r\n[ViewCom]\r\nTop=60\r\nLeft=70\r\nInitMax=0\r\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    setSettingsFileName(path);

    ClosingCounter = 0;
    bool allowed = false;
    bool polled = false;
    bool closingShown = false;
    qint64 ran = -1;
    QTimer::singleShot(0, [&] {
        Form1->Button1->click();
        QVERIFY(handleMessagesUntil([] { return Form1->DeviceReady; }, 8000));
        Form1->ILLed1->click();
        QVERIFY(handleMessagesUntil([&] { return unit.logHas("AB040000", 0); }, 5000));
        polled = true;
        Form1->setWindowTitle("Changed");
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { closingShown = closingShown || Form2->isVisible(); });
        watch.start(50);
        QElapsedTimer t;
        t.start();
        // As the session manager asks it.
        allowed = Application->EndSessionQuery();
        ran = t.elapsed();
    });
    const int code = WinMain(createWindowSet);
    setSettingsFileName(QString());

    QCOMPARE(code, 0);
    QVERIFY(polled);
    QVERIFY(allowed);
    QVERIFY(closingShown);
    QVERIFY(ClosingCounter >= 90);
    QVERIFY2(ran > 1200 && ran < 30000, qPrintable(QString::number(ran)));
    QVERIFY(unit.logHas("AB120001"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

TAMOR_TEST_MAIN(TestEndSession)
#include "tst_endsession.moc"
