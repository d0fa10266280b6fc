// What the operator sees of the broker: the main window offscreen with its
// station on a real mosquitto (or none where one was asked for), its status
// panel and tool tip, the box of a refused setting, and nothing at all with
// the broker off.

#include "tests/support/Broker.h"
#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"

#include "app/Settings.h"
#include "serial/LinkBridge.h"
#include "ui/CommandLine.h"
#include "ui/MqttControl.h"
#include "ui/Unit1.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"

#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>

#include <memory>

// Runs the main form in the test's own process and reads back what it shows: the panel's text and
// tool tip, and the boxes a watcher collects. A fresh application and watcher are made before each
// test; start() then writes the settings file if one is wanted, creates the forms and applies the
// start options. The tests pump messages until the expected text or box turns up, since the
// broker's answers arrive while the program runs. The settings file and the password file lie in
// one temporary folder shared by the tests, so the file name is set once, before the first
// application is made.
class TestMqttPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void off();
    void panel_data();
    void panel();
    void dropsWhileAway();
    void refusedUrl();

private:
    void start(StartOptions options, const QByteArray &settings = {});
    // Empty while there is no panel, so a waiting loop or a failure message can call it at any
    // time.
    QString panelText() const { return Form1->MqttPanel ? Form1->MqttPanel->text() : QString(); }
    QString panelTip() const { return Form1->MqttPanel ? Form1->MqttPanel->toolTip() : QString(); }

    QTemporaryDir dir_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
};

void TestMqttPanel::initTestCase()
{
    QVERIFY(dir_.isValid());
    setSettingsFileName(dir_.filePath("tamor.INI"));
    // A skip here skips the whole class, also the tests that start no broker.
    if (!testbroker::Broker::available())
        QSKIP("no mosquitto here");
}

void TestMqttPanel::init()
{
    // start() writes this file only when given settings, so an account left by an earlier row
    // would otherwise reach the next one.
    QFile::remove(dir_.filePath("tamor.INI"));
    app_ = std::make_unique<TApplication>();
    boxes_ = std::make_unique<MessageBoxWatcher>();
}

void TestMqttPanel::cleanup()
{
    // Form1->Mqtt is null with the broker off or its address refused. The station is stopped and
    // the port closed while the application still exists.
    if (Form1 && Form1->Mqtt)
        Form1->Mqtt->stop();
    SerialLink.closePort();
    boxes_.reset();
    app_.reset();
}

void TestMqttPanel::start(StartOptions options, const QByteArray &settings)
{
    if (!settings.isEmpty()) {
        QFile ini(dir_.filePath("tamor.INI"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(settings);
    }
    // Form1 comes first: ViewCom is given its Log, and the options are applied to it.
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    options.station = "bench";
    Form1->applyStartOptions(options);
}

// Nothing of it is made.
void TestMqttPanel::off()
{
    start({});
    QVERIFY(!Form1->Mqtt);
    QVERIFY(!Form1->MqttPanel);
    QVERIFY(!Form1->findChild<MqttControl *>());
    QVERIFY(boxes_->seen.isEmpty());
}

// text must match the whole panel, each tip only a part of the tool tip. The first row's address
// therefore stops at the colon, as the port differs from run to run.
void TestMqttPanel::panel_data()
{
    QTest::addColumn<QString>("broker"); // "up", "none", "account"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tip");
    QTest::newRow("connected") << "up"
                               << "MQTT: connected" << QStringList{"Broker mqtt://127.0.0.1:", "Station bench"};
    QTest::newRow("nobody listening") << "none"
                                      << "MQTT: waiting"
                                      << QStringList{"State: waiting: Connection refused", "Next attempt in "};
    QTest::newRow("a wrong password") << "account"
                                      << "MQTT: waiting"
                                      << QStringList{"State: waiting: the broker refused the user name or password",
                                                     "Next attempt in "};
}

// The panel's word and its tool tip: the broker, the station, the state
// with its reason and the next attempt; never the password.
void TestMqttPanel::panel()
{
    QFETCH(QString, broker);
    QFETCH(QString, text);
    QFETCH(QStringList, tip);
    testbroker::Broker::Options account;
    // The broker knows bench by another password than the one written to the file below, so it
    // refuses the login.
    if (broker == "account") {
        account.anonymous = false;
        account.users = {{"bench", "Rt7-right-pass-4k"}};
    }
    testbroker::Broker mosquitto(account);
    // With "none" this port stays without a listener and the connection is refused; otherwise the
    // broker's own port replaces it.
    int port = testbroker::freePort();
    if (broker != "none") {
        QVERIFY(mosquitto.start());
        port = mosquitto.port();
    }
    const QString passwordFile = dir_.filePath("mqtt.password");
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Narrowed before the password goes in: a password file others may read is refused, and the
    // panel would not get as far as waiting.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    file.write("Wq9-wrong-pass-2m\n");
    file.close();
    StartOptions options;
    options.mqtt = QStringLiteral("mqtt://127.0.0.1:%1").arg(port);
    start(options, broker == "account" ? "[Mqtt]\r\nUsername=bench\r\nPasswordFile=mqtt.password\r\n" : "");
    QVERIFY(Form1->Mqtt);
    QVERIFY2(handleMessagesUntil([&] { return panelText() == text; }, 15000), qPrintable(panelText()));
    // Asks about visibility relative to the status bar, so it does not depend on the window itself
    // being shown.
    QVERIFY(Form1->MqttPanel->isVisibleTo(Form1->StatusBar1));
    for (const QString &part : tip)
        QVERIFY2(panelTip().contains(part), qPrintable(panelTip()));
    QVERIFY(!panelTip().contains("Wq9-wrong-pass-2m"));
}

// Polling on while the broker is killed: the panel counts what is dropped.
void TestMqttPanel::dropsWhileAway()
{
    SimulatedUnit unit({"--link", dir_.filePath("unit")});
    QVERIFY(unit.start());
    testbroker::Broker mosquitto;
    QVERIFY(mosquitto.start());
    StartOptions options;
    options.mqtt = QStringLiteral("mqtt://127.0.0.1:%1").arg(mosquitto.port());
    start(options, "[COMPORT]\r\nCom=" + dir_.filePath("unit").toLocal8Bit() + "\r\n");
    Form1->ConectExecute();
    QVERIFY(handleMessagesUntil([] { return Form1->DeviceReady; }));
    Form1->ILLed1Click();
    // The connection must stand before the kill, or the test would show a broker not yet reached
    // instead of one lost.
    QVERIFY(handleMessagesUntil([&] { return panelText() == "MQTT: connected"; }));
    mosquitto.kill();
    static const QRegularExpression dropped(QStringLiteral("^MQTT: (\\d+) dropped$"));
    QVERIFY2(handleMessagesUntil([&] {
                 const auto m = dropped.match(panelText());
                 // "MQTT: 40 dropped" is not enough, "MQTT: 41 dropped" is: the count has to climb
                 // with the polling, not just appear.
                 return m.hasMatch() && m.captured(1).toInt() > 40;
             }),
             qPrintable(panelText()));
    QVERIFY2(panelTip().contains("readings dropped since the start"), qPrintable(panelTip()));
}

// A box captioned MQTT, and the program goes on without the broker.
void TestMqttPanel::refusedUrl()
{
    StartOptions options;
    options.mqtt = "tcp://127.0.0.1:1883";
    start(options);
    QVERIFY(handleMessagesUntil([&] { return !boxes_->seen.isEmpty(); }));
    QCOMPARE(boxes_->seen.front().title, QStringLiteral("MQTT"));
    // Only the start and end of the text are fixed; the reason between them is left open.
    QVERIFY2(boxes_->seen.front().text.startsWith("The broker's address \"tcp://127.0.0.1:1883\" cannot be used: "),
             qPrintable(boxes_->seen.front().text));
    QVERIFY(boxes_->seen.front().text.endsWith("\n\nThe program goes on without the broker."));
    QVERIFY(!Form1->Mqtt);
    QVERIFY(!Form1->MqttPanel);
}

TAMOR_TEST_MAIN(TestMqttPanel)
#include "tst_mqttpanel.moc"
