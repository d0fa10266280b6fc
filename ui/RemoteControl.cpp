/*
 * Answers a remote client's questions and carries out its commands by way of the main window, so a
 * client takes the same roads as the operator. Commands go to the form's actions, its scanner or
 * the set-point guard. Answers come partly from the form and partly from what the listener calls
 * reading() and linkChanged() have stored here: the last sample of each channel, the last link
 * state and the time of the last close. start() and stop() open and close the server, and
 * showStatus() redraws the panel after either and whenever the clients change.
 */
#include "ui/RemoteControl.h"

#include "app/Settings.h"
#include "base/NameText.h"
#include "ports/PortWatch.h"
#include "remote/Token.h"
#include "ui/CommandLine.h"
#include "ui/RemoteServer.h"
#include "ui/Unit1.h"
#include "ui/widgets/TLed.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

RemoteControl::RemoteControl(TForm1 &form, control::SetPointGuard &guard, QLabel *panel,
                             std::function<void(const QString &)> note)
    : QObject(&form)
    , form_(form)
    , guard_(guard)
    , panel_(panel)
    , note_(std::move(note))
    , server_(new RemoteServer(*this, this))
{
    // Qualified, because this class has a connect() of its own that hides QObject's.
    QObject::connect(server_, &RemoteServer::clientsChanged, this, &RemoteControl::showStatus);
    QObject::connect(server_, &RemoteServer::clientDropped, this, [this](const QString &peer, const QString &reason) {
        note_(QStringLiteral("Remote client %1 cut off: %2").arg(peer, reason));
    });
    showStatus();
}

RemoteControl::~RemoteControl() = default;

// The checks run in a fixed order: the endpoint is parsed and its address allowed before the token
// file is read or created, and a token must be at hand before the port opens. A refusal at any
// step leaves the reason in error and nothing listening from this call.
bool RemoteControl::start(const QString &endpoint, bool allowNetwork, QString &error)
{
    QHostAddress address;
    quint16 port = 0;
    if (!parseRemoteEndpoint(endpoint, address, port, error))
        return false;
    if (!address.isLoopback() && !allowNetwork) {
        error = QStringLiteral("%1 is not a loopback address: the remote interface binds another address only "
                               "when asked to explicitly (--remote-network)")
                    .arg(address.toString());
        return false;
    }
    const QString tokenPath =
        QFileInfo(settingsFileName()).absoluteDir().filePath(QStringLiteral("tamor-remote.token"));
    const remote::TokenFile token = remote::loadOrCreateToken(tokenPath.toStdString());
    if (token.token.empty()) {
        error = QString::fromStdString(token.error);
        return false;
    }
    if (!server_->listen(address, port, token.token, error)) {
        // error is both read and replaced here: the server's own reason becomes the tail of the
        // longer sentence. It is filled in last, so a % sign inside it is not taken for a place
        // marker.
        error = QStringLiteral("The remote interface cannot listen on %1:%2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(error);
        return false;
    }
    note_(QStringLiteral("Remote interface listening on %1 (token in %2)").arg(server_->endpoint(), tokenPath));
    showStatus();
    return true;
}

void RemoteControl::stop()
{
    // Without this a second stop would write another "closed" line to the log.
    if (!server_->listening())
        return;
    server_->close();
    note_(QStringLiteral("Remote interface closed"));
    showStatus();
}

bool RemoteControl::running() const
{
    return server_->listening();
}

void RemoteControl::showStatus()
{
    if (!panel_)
        return;
    if (!server_->listening()) {
        panel_->clear();
        panel_->setToolTip({});
        panel_->hide();
        return;
    }
    const QStringList peers = server_->peers();
    // Short: the bar is narrow. Where and who in the tool tip.
    panel_->setText(QStringLiteral("Remote: %1 %2")
                        .arg(peers.size())
                        .arg(peers.size() == 1 ? QStringLiteral("client") : QStringLiteral("clients")));
    panel_->setToolTip(
        QStringLiteral("Remote interface listening on %1\n%2")
            .arg(server_->endpoint(), peers.isEmpty()
                                          ? QStringLiteral("No client connected")
                                          : QStringLiteral("Connected: %1").arg(peers.join(QStringLiteral(", ")))));
    panel_->show();
}

std::string RemoteControl::version() const
{
    return ProgramVersion;
}

std::string RemoteControl::portName() const
{
    if (form_.PortName.isEmpty())
        return {};
    // Readable: the answer is one line.
    return base::escapeName(stablePortName(form_.PortName.bytes()));
}

// From the stream: DeviceReady outlives a link that failed.
remote::Link RemoteControl::link() const
{
    // Empty until the first link event, which counts as closed.
    if (!lastLink_)
        return remote::Link::Closed;
    switch (*lastLink_) {
    // A passed handshake alone is not enough for Ready: DeviceReady must hold too. After a failure
    // the state here is ClosedByFailure, so the answer is Lost even while DeviceReady is still
    // true.
    case control::LinkState::HandshakePassed: return form_.DeviceReady ? remote::Link::Ready : remote::Link::Connected;
    case control::LinkState::Opened:
    case control::LinkState::HandshakeFailed: return remote::Link::Connected;
    case control::LinkState::ClosedByFailure: return remote::Link::Lost;
    case control::LinkState::ClosedByOperator: return remote::Link::Closed;
    }
    return remote::Link::Closed;
}

bool RemoteControl::handshakePending() const
{
    return form_.TiStart->isActive();
}

std::string RemoteControl::handshakeReason() const
{
    return form_.Session.handshakeReason();
}

void RemoteControl::connect(std::optional<std::string> port)
{
    // Without a port the name already in the form stands, and the connect uses that one.
    if (port)
        form_.PortName = PortBytes(*port);
    form_.ConectExecute();
}

void RemoteControl::disconnect()
{
    form_.DisconectExecute();
}

// The lamp, not the timer: polling rests around each set-point.
bool RemoteControl::polling() const
{
    return form_.ILLed1->value();
}

void RemoteControl::setPolling(bool on)
{
    // The click switches the lamp over, so it is made only when the wanted state differs; a client
    // that asks twice for "on" would otherwise turn polling off.
    if (on != form_.ILLed1->value())
        form_.ILLed1Click();
}

std::optional<remote::Latest> RemoteControl::latest(std::size_t channel) const
{
    // No value for a channel out of range or one that has had no reading yet.
    if (channel >= latest_.size() || !latest_[channel])
        return std::nullopt;
    const Sample &sample = *latest_[channel];
    const auto now = std::chrono::steady_clock::now();
    // Stale by age or by a close since. With a reading received at 10.0 s and the link closed at
    // 10.2 s, the value is stale at 10.3 s although only 0.3 s old, and stays so until the channel
    // is read again. Age is taken from the steady clock, so setting the system clock does not
    // disturb it; the wall time is only passed on.
    return remote::Latest{sample.value, sample.at,
                          now - sample.received > StaleAfter || sample.received < linkClosedAt_};
}

control::SetPointGuard::Verdict RemoteControl::setLaser(int laser, int tenths)
{
    return guard_.request(laser, tenths, std::chrono::steady_clock::now());
}

bool RemoteControl::settled() const
{
    return guard_.settled();
}

control::Limits RemoteControl::limits() const
{
    return guard_.limits();
}

void RemoteControl::note(std::string_view text)
{
    // The length is passed along because a string_view need not end in a zero.
    note_(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void RemoteControl::reading(const control::Reading &reading)
{
    if (reading.channel < latest_.size())
        latest_[reading.channel] = Sample{reading.value, reading.receivedWall, reading.received};
}

void RemoteControl::linkChanged(control::LinkState state, control::SteadyTime at)
{
    lastLink_ = state;
    // Only the time is noted and the samples are kept, so latest() can still give the last values,
    // marked stale.
    if (state == control::LinkState::ClosedByFailure || state == control::LinkState::ClosedByOperator)
        linkClosedAt_ = at;
}

remote::ScanVerdict RemoteControl::scanRun(std::string_view words, std::string &reason)
{
    return form_.startScan(words, reason);
}

std::string RemoteControl::scanState() const
{
    const scan::Scanner &scanner = form_.Scanner;
    std::string state(scan::stateText(scanner.state()));
    switch (scanner.state()) {
    case scan::State::Running:
    case scan::State::Paused:
        // Point 3 of 20 adds " 3/20" to the state's word. An aborted scan adds its reason instead,
        // and idle or done stand alone.
        state += ' ' + std::to_string(scanner.pointNumber()) + '/' + std::to_string(scanner.pointCount());
        break;
    case scan::State::Aborted: state += ' ' + scanner.reason(); break;
    case scan::State::Idle:
    case scan::State::Done: break;
    }
    return state;
}

std::string RemoteControl::scanFile() const
{
    return form_.Scanner.file();
}

void RemoteControl::scanPause()
{
    form_.Scanner.pause("by a remote client");
}

void RemoteControl::scanResume()
{
    form_.Scanner.resume(control::SteadyTime::clock::now());
}

void RemoteControl::scanAbort(std::string_view why)
{
    form_.Scanner.abort(why);
}
