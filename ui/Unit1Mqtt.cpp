// The broker's station: [Mqtt] (Broker as mqtt://host:port or
// mqtts://host:port, empty for none; Station, Username, PasswordFile, CaFile,
// Commands) with the command line's over it.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/MqttControl.h"
#include "ui/RemoteControl.h"

#include <QLabel>
#include <QStatusBar>

void TForm1::startMqtt(const StartOptions &options)
{
    QString error;
    auto settings = mqttSettings(openSettings(), options, error);
    if (!settings) {
        if (error.isEmpty())
            return; // off
        noteEvent(error);
        TApplication::MessageBox(error + QStringLiteral("\n\nThe program goes on without the broker."),
                                 QStringLiteral("MQTT"), 0);
        return;
    }
    MqttPanel = new QLabel(StatusBar1);
    MqttPanel->setObjectName(QStringLiteral("MqttPanel"));
    MqttPanel->setIndent(2);
    StatusBar1->addWidget(MqttPanel);
    // Its set-points, the lamp and the link as the remote interface has them;
    // a listener after it.
    Mqtt = new MqttControl(
        *Remote, Scanner, MqttPanel, std::move(*settings), [this](const QString &text) { noteEvent(text); }, this);
    Session.addListener(*Mqtt);
    Scanner.addObserver(*Mqtt);
    Mqtt->start();
}
