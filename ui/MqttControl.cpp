/*
 * Joins the program to an MQTT connection in both directions. Readings, set-points, link changes
 * and scan progress arrive as listener calls and are published while running() holds; the
 * connection's status changes and commands come back as calls on this object, which log them,
 * reply and redraw the panel. mqttSettings prepares the settings the constructor takes, start()
 * creates the connection and stop() ends it for good. status_ holds the last status told, and the
 * drop counts shown are measured against droppedAtLoss_.
 */
#include "ui/MqttControl.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "control/SetPointGuard.h"
#include "control/protocol/Channels.h"
#include "remote/Instrument.h"
#include "ui/CommandLine.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>

namespace {

constexpr const char *MqttSection = "Mqtt";
// How often the panel shows the drops and the retry time anew while the
// broker is away.
constexpr int RefreshMs = 1000;

// The size is passed because a string_view need not end in a NUL.
QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// 123 gives "12.3" and 120 gives "12.0": the decimal is kept even when it is zero.
QString tenthsText(int tenths)
{
    return QString::number(tenths / 10.0, 'f', 1);
}

mqtt::LinkWord linkWord(remote::Link link)
{
    switch (link) {
    case remote::Link::Ready: return mqtt::LinkWord::Ready;
    case remote::Link::Connected: return mqtt::LinkWord::Connected;
    case remote::Link::Lost: return mqtt::LinkWord::Lost;
    case remote::Link::Closed: return mqtt::LinkWord::Closed;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when an enumerator is added.
    return mqtt::LinkWord::Closed;
}

QString stateText(mqtt::State state)
{
    switch (state) {
    case mqtt::State::Connecting: return QStringLiteral("connecting");
    case mqtt::State::Connected: return QStringLiteral("connected");
    case mqtt::State::Waiting: return QStringLiteral("waiting");
    case mqtt::State::Stopped: return QStringLiteral("stopped");
    }
    return {};
}

// Why the broker is out of reach, in the operator's words where its refusal
// is of the account; its own words after them.
QString reasonText(const mqtt::Settings &settings, std::string_view reason)
{
    constexpr std::string_view Refused = "refused by the broker: ";
    if (reason.starts_with(Refused)) {
        const std::string_view code = reason.substr(Refused.size());
        // Matches the broker's exact words. With no user name set, "refused by the broker: Not
        // authorized" becomes "the broker refused a connection without a user name (Not
        // authorized)"; other refusals fall through and keep their prefix.
        if (code == "Not authorized" || code == "Bad user name or password")
            return (settings.username.empty() ? QStringLiteral("the broker refused a connection without a user name")
                                              : QStringLiteral("the broker refused the user name or password"))
                   + QStringLiteral(" (") + qText(code) + QLatin1Char(')');
    }
    return qText(reason);
}

// A path of the settings file; a relative one lies beside the file.
QString settingsPath(const TIniFile &settings, const char *key)
{
    const QString path = fromSettingsText(settings.ReadString(MqttSection, key, "")).trimmed();
    // Empty has to stay empty, meaning not set: resolved against the folder it would become the
    // folder's own path.
    if (path.isEmpty())
        return path;
    // With the settings in /home/u/tamor.ini, "ca.pem" becomes /home/u/ca.pem whatever the working
    // directory is; an absolute path stays as it is.
    return QFileInfo(settingsFileName()).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(path));
}

} // namespace

// No connection exists yet, so running() is false and listener calls publish nothing until
// start(). The refresh timer is only set up here; statusChanged starts it.
MqttControl::MqttControl(remote::Instrument &program, const scan::Scanner &scanner, QLabel *panel,
                         mqtt::Settings settings, std::function<void(const QString &)> note, QObject *parent)
    : QObject(parent)
    , program_(program)
    , scanner_(scanner)
    , panel_(panel)
    , settings_(std::move(settings))
    , note_(std::move(note))
    , refresh_(new QTimer(this))
{
    refresh_->setInterval(RefreshMs);
    connectGuarded(refresh_, &QTimer::timeout, this, &MqttControl::showStatus);
}

// The connection's thread is joined here, before the object goes: nothing
// posted by it reaches a half-destroyed one.
MqttControl::~MqttControl() = default;

void MqttControl::start()
{
    // stop() keeps connection_, so this also makes a start after a stop do nothing.
    if (connection_)
        return;
    // Queued on this object: a call posted after it is gone is dropped.
    mqtt::Connection::Post post = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(
            this, [call = std::move(call)] { guard(call); }, Qt::QueuedConnection);
    };
    connection_ = std::make_unique<mqtt::Connection>(settings_, std::move(post), *this);
    note_(QStringLiteral("MQTT: station %1 publishes to %2%3")
              .arg(qText(settings_.station), brokerUrl(),
                   settings_.commands ? QStringLiteral(", commands on") : QString()));
    connection_->start();
    // Read directly, so the panel has a state to show without waiting for the first queued
    // statusChanged. With connection_ set, running() is true and the two publish calls below go
    // through.
    status_ = connection_->status();
    publishLink();
    publishScan();
    showStatus();
}

void MqttControl::stop()
{
    // Does nothing before start() and on a second call.
    if (!connection_ || stopped_)
        return;
    // The port is closed by now; the stream may tell it only after this.
    connection_->publishStatus(mqtt::LinkWord::Closed, program_.portName());
    // Set before the connection ends, so that listener calls and queued commands arriving from
    // here on are turned away by running(). The Closed status above has to go out before the
    // connection is stopped.
    stopped_ = true;
    connection_->stop(std::chrono::milliseconds(1000));
    status_ = connection_->status();
    note_(QStringLiteral("MQTT: station %1 offline").arg(qText(settings_.station)));
    refresh_->stop();
    showStatus();
}

QString MqttControl::brokerUrl() const
{
    QString host = qText(settings_.broker.host);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3")
        .arg(settings_.broker.tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), host)
        .arg(settings_.broker.port);
}

void MqttControl::reading(const control::Reading &reading)
{
    // The channel number indexes the table below, so one beyond its end is dropped here.
    if (!running() || reading.channel >= Channels.size())
        return;
    const Channel &channel = Channels[reading.channel];
    connection_->publishReading(reading.receivedWall, channel.name, reading.value, channel.decimals);
}

// The only place here that publishes a set-point; command() merely asks the program for the
// change.
void MqttControl::setPointSent(const control::SetPoint &setPoint)
{
    if (running())
        connection_->publishSetPoint(setPoint.laser, setPoint.sentWall, setPoint.tenths);
}

// After the remote interface's own listener: it knows the link by now.
void MqttControl::linkChanged(control::LinkState, control::SteadyTime)
{
    publishLink();
}

// Asks the program for the link instead of using linkChanged's argument, so start() can call it
// too, when nothing has changed.
void MqttControl::publishLink()
{
    if (running())
        connection_->publishStatus(linkWord(program_.link()), program_.portName());
}

void MqttControl::scanStarted(const scan::Parameters &, std::size_t)
{
    publishScanSoon();
}

void MqttControl::pointDone(const scan::PointResult &)
{
    publishScanSoon();
}

void MqttControl::scanStateChanged(scan::State)
{
    publishScanSoon();
}

// Merges the scanner's calls: a finished point and a state change reported before the loop runs
// again give one message, built from what the scanner says by then.
void MqttControl::publishScanSoon()
{
    if (scanDue_)
        return;
    scanDue_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before publishing, so a change reported meanwhile queues a new message, and
            // a publish that throws cannot leave the flag set and block later ones.
            scanDue_ = false;
            guard([this] { publishScan(); });
        },
        Qt::QueuedConnection);
}

void MqttControl::publishScan()
{
    if (!running())
        return;
    const scan::State state = scanner_.state();
    QJsonObject scan{{QStringLiteral("state"), qText(scan::stateText(state))}};
    // An idle scanner sends its state alone, without point numbers or a file.
    if (state != scan::State::Idle) {
        scan.insert(QStringLiteral("point"), qint64(scanner_.pointNumber()));
        scan.insert(QStringLiteral("points"), qint64(scanner_.pointCount()));
        scan.insert(QStringLiteral("file"), QString::fromLocal8Bit(scanner_.file().c_str()));
    }
    // A reason goes out just for a scan that was aborted or paused, and only when there is one.
    if ((state == scan::State::Aborted || state == scan::State::Paused) && !scanner_.reason().empty())
        scan.insert(QStringLiteral("reason"), qText(scanner_.reason()));
    connection_->publishScan(QJsonDocument(scan).toJson(QJsonDocument::Compact).toStdString());
}

void MqttControl::statusChanged(const mqtt::Status &status)
{
    // Read before status_ is overwritten: the cases below need it to tell a fresh loss from
    // another retry.
    const bool wasConnected = status_.state == mqtt::State::Connected;
    status_ = status;
    // The wait is turned into a point in time, so showStatus can count down between status
    // changes.
    retryAt_ = std::chrono::steady_clock::now() + status.retryIn;
    switch (status.state) {
    case mqtt::State::Connected: {
        // Drops since the last loss: 120 in total with 100 at the loss gives 20. The min keeps the
        // unsigned difference at 0 should the total be the smaller one.
        const std::uint64_t dropped = status.dropped - std::min(status.dropped, droppedAtLoss_);
        QString text =
            QStringLiteral("MQTT: connected%1 to %2 as station %3")
                .arg(everConnected_ ? QStringLiteral(" again") : QString(), brokerUrl(), qText(settings_.station));
        if (dropped > 0)
            text += QStringLiteral("; %1 readings dropped while the broker was away").arg(dropped);
        // Connected, but the broker would not let it subscribe to cmd.
        if (!status.reason.empty())
            text += QStringLiteral("; ") + qText(status.reason);
        note_(text);
        // Set only after the text is built, so the first connection is not called "again".
        everConnected_ = true;
        // Forgotten on success, so the same reason is logged anew after the next loss.
        reasonNoted_.clear();
        // The broker may have lost what it kept, or kept an older scan.
        publishScan();
        break;
    }
    case mqtt::State::Waiting:
        if (wasConnected)
            droppedAtLoss_ = status.dropped;
        // Once for each reason, not at every retry.
        if (status.reason != reasonNoted_) {
            reasonNoted_ = status.reason;
            note_(QStringLiteral("MQTT: %1 %2: %3; trying again")
                      .arg(everConnected_ ? QStringLiteral("lost the broker at") : QStringLiteral("cannot connect to"),
                           brokerUrl(), reasonText(settings_, status.reason)));
        }
        break;
    case mqtt::State::Connecting:
        // A loss may lead straight to Connecting without a wait, so the count is kept here as
        // well.
        if (wasConnected)
            droppedAtLoss_ = status.dropped;
        break;
    case mqtt::State::Stopped: break;
    }
    // The timer runs while connecting or waiting. It is started only when idle, since starting it
    // again would begin its second anew and put off the redraw.
    if (status.state == mqtt::State::Connected || status.state == mqtt::State::Stopped)
        refresh_->stop();
    else if (!refresh_->isActive())
        refresh_->start();
    showStatus();
}

void MqttControl::command(const mqtt::Command &command)
{
    if (!running())
        return;
    const QString from = QStringLiteral(" from mqtt (id %1)").arg(qText(command.id));
    // Switching the lamp does not go through the set-point guard, and the reply is always a
    // success.
    if (command.op == mqtt::Command::Op::Poll) {
        program_.setPolling(command.on);
        note_((command.on ? QStringLiteral("POLL ON") : QStringLiteral("POLL OFF")) + from);
        connection_->reply(command.id, true);
        return;
    }
    const QString what = QStringLiteral("LAS%1 %2").arg(command.laser).arg(tenthsText(command.tenths));
    // The guard decides, as for a remote client: never clamped.
    const auto verdict = program_.setLaser(command.laser, command.tenths);
    QString why;
    switch (verdict) {
    // A ramping set-point counts as accepted: the reply goes out at once, not at the end of the
    // ramp.
    case control::SetPointGuard::Verdict::Accepted:
    case control::SetPointGuard::Verdict::Ramping:
        note_(what + from);
        connection_->reply(command.id, true);
        return;
    case control::SetPointGuard::Verdict::OutOfRange:
        // Lasers count from 1 and the limits from 0, so laser 2 reads maxTenths[1]. 350 tenths
        // against a limit of 300 gives "35.0 is beyond laser 2's limit 30.0".
        why = QStringLiteral("%1 is beyond laser %2's limit %3")
                  .arg(tenthsText(command.tenths))
                  .arg(command.laser)
                  .arg(tenthsText(program_.limits().maxTenths[std::size_t(command.laser - 1)]));
        break;
    case control::SetPointGuard::Verdict::BadLaser:
    case control::SetPointGuard::Verdict::NotReady: why = qText(control::verdictText(verdict)); break;
    }
    // The operator's log and the sender's reply carry the same reason.
    note_(what + from + QStringLiteral(" refused: ") + why);
    connection_->reply(command.id, false, why.toStdString());
}

void MqttControl::commandIgnored(std::string_view id, std::string_view reason)
{
    // Without an id the line leaves it out. The command is only logged here; no reply is sent.
    note_(id.empty() ? QStringLiteral("MQTT command ignored: %1").arg(qText(reason))
                     : QStringLiteral("MQTT command ignored (id %1): %2").arg(qText(id), qText(reason)));
}

void MqttControl::showStatus()
{
    if (!panel_)
        return;
    // The drop count is asked for anew because a timer tick comes without a new status; the state
    // shown stays the last one told.
    const mqtt::Status live = connection_ ? connection_->status() : status_;
    const std::uint64_t dropped = live.dropped - std::min(live.dropped, droppedAtLoss_);
    QString text = stateText(status_.state);
    // While waiting, the count since the loss takes the state's place on the panel; the tooltip
    // still names the state.
    if (status_.state == mqtt::State::Waiting && dropped > 0)
        text = QStringLiteral("%1 dropped").arg(dropped);
    panel_->setText(QStringLiteral("MQTT: ") + text);

    QStringList tip{
        QStringLiteral("Broker %1").arg(brokerUrl()),
        QStringLiteral("Station %1%2")
            .arg(qText(settings_.station), settings_.commands ? QStringLiteral(", takes commands") : QString())};
    QString state = QStringLiteral("State: ") + stateText(status_.state);
    if (!status_.reason.empty())
        state += QStringLiteral(": ") + reasonText(settings_, status_.reason);
    tip << state;
    if (status_.state == mqtt::State::Waiting) {
        // Rounded up, so 2.1 s left shows as 3; a time already past shows as 0, never as a
        // negative number.
        const auto left = std::chrono::ceil<std::chrono::seconds>(
            std::max(retryAt_ - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
        tip << QStringLiteral("Next attempt in %1 s").arg(left.count());
    }
    // Unlike the panel's number, this one counts from the start: 120 here where the panel says 20.
    if (live.dropped > 0)
        tip << QStringLiteral("%1 readings dropped since the start").arg(live.dropped);
    panel_->setToolTip(tip.join(QLatin1Char('\n')));
    panel_->show();
}

std::optional<mqtt::Settings> mqttSettings(const TIniFile &settings, const StartOptions &options, QString &error)
{
    // Cleared first, because callers tell "broker off" from "something is wrong" by whether this
    // is empty.
    error.clear();
    // An option that is given wins even when blank, so a blank one turns the broker off for this
    // run whatever the file says.
    const QString url =
        (options.mqtt ? *options.mqtt : fromSettingsText(settings.ReadString(MqttSection, "Broker", ""))).trimmed();
    if (url.isEmpty())
        return std::nullopt;
    mqtt::Settings result;
    std::string reason;
    const auto broker = mqtt::parseUrl(url.toStdString(), reason);
    if (!broker) {
        // A URL with a user's part may hold a password: not repeated.
        error = QStringLiteral("The broker's address %1cannot be used: %2")
                    .arg(url.contains(QLatin1Char('@')) ? QString() : QLatin1Char('"') + url + QStringLiteral("\" "),
                         qText(reason));
        return std::nullopt;
    }
    result.broker = *broker;
    QString station = options.station ? *options.station
                                      : fromSettingsText(settings.ReadString(MqttSection, "Station", "")).trimmed();
    if (station.isEmpty())
        station = QSysInfo::machineHostName();
    // Checked after the fallback, so a host name that is empty or does not fit a topic is refused
    // too.
    if (!mqtt::validStation(station.toStdString())) {
        error = QStringLiteral("The station name \"%1\" cannot stand in a topic: it must not be empty, and must not "
                               "hold '/', '+', '#' or a control character")
                    .arg(station);
        return std::nullopt;
    }
    result.station = station.toStdString();
    result.username = fromSettingsText(settings.ReadString(MqttSection, "Username", "")).trimmed().toStdString();
    const QString passwordFile = settingsPath(settings, "PasswordFile");
    if (!passwordFile.isEmpty()) {
        // Reached only with a path set; without one the password stays as mqtt::Settings has it. A
        // file that cannot be used stops the setup instead of connecting without the password.
        auto password = mqtt::readPasswordFile(QFile::encodeName(passwordFile).toStdString(), reason);
        if (!password) {
            error = QStringLiteral("The broker's password file %1 cannot be used: %2").arg(passwordFile, qText(reason));
            return std::nullopt;
        }
        result.password = std::move(*password);
    }
    result.caFile = QFile::encodeName(settingsPath(settings, "CaFile")).toStdString();
    // Either source can turn commands on; the command line cannot turn off what the file turns on.
    result.commands = options.mqttCommands || settings.ReadBool(MqttSection, "Commands", false);
    result.version = ProgramVersion;
    return result;
}
