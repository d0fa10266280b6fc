#pragma once

// The program's station on an MQTT broker: every reading, every set-point
// sent, the link's status and the scan's progress go out; with commands on,
// set-points come in through the guard and the lamp is switched, as a remote
// client does it. What the operator sees of it is one status panel; every
// change a command makes, every command ignored and every change of the
// broker's connection is a line of the event log.

#include "control/UnitStream.h"
#include "mqtt/Connection.h"
#include "scan/Scan.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QLabel;
class QTimer;
class TIniFile;
struct StartOptions;

namespace remote {
class Instrument;
}

class MqttControl : public QObject, public control::Listener, public scan::Observer, public mqtt::Events
{
    Q_OBJECT

public:
    // program: the program as the remote interface sees it (the guard, the
    // lamp, the link); note writes a line to the event log.
    MqttControl(remote::Instrument &program, const scan::Scanner &scanner, QLabel *panel, mqtt::Settings settings,
                std::function<void(const QString &)> note, QObject *parent);
    ~MqttControl() override;

    // Starts the connection; the status and the scan's state go out at once.
    void start();
    // On the close road, once the port is closed: the link's last status
    // says so, then "offline", and the connection ends within a second.
    void stop();
    bool running() const { return connection_ && !stopped_; }
    // mqtt://host:port as the settings give it.
    QString brokerUrl() const;

    void reading(const control::Reading &reading) override;
    void setPointSent(const control::SetPoint &setPoint) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;

    void scanStarted(const scan::Parameters &parameters, std::size_t points) override;
    void pointDone(const scan::PointResult &result) override;
    void scanStateChanged(scan::State state) override;

    void statusChanged(const mqtt::Status &status) override;
    void command(const mqtt::Command &command) override;
    void commandIgnored(std::string_view id, std::string_view reason) override;

private:
    void publishLink();
    // From the loop, once the scanner's call has returned: it has moved on to
    // its next point by then.
    void publishScanSoon();
    void publishScan();
    void showStatus();

    remote::Instrument &program_;
    const scan::Scanner &scanner_;
    QLabel *panel_;
    mqtt::Settings settings_;
    std::function<void(const QString &)> note_;
    std::unique_ptr<mqtt::Connection> connection_;
    QTimer *refresh_;
    mqtt::Status status_;
    bool stopped_ = false;
    bool scanDue_ = false;
    // Since the connection started: whether it has been connected, the drop
    // count when it was last lost, the reason last noted.
    bool everConnected_ = false;
    std::uint64_t droppedAtLoss_ = 0;
    std::string reasonNoted_;
    std::chrono::steady_clock::time_point retryAt_;
};

// The broker's settings: [Mqtt] of the settings file with the command line's
// over them. None with an empty error when the broker is off, none with the
// reason when something is wrong (the URL, the station, the password file).
std::optional<mqtt::Settings> mqttSettings(const TIniFile &settings, const StartOptions &options, QString &error);
