#include "ui/Reconnect.h"

#include "ui/PortFailure.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

namespace {

constexpr int RetryEveryMs = 250;
constexpr int RetriesBeforeReport = 20; // 5 s

} // namespace

Reconnector::Reconnector(UnitSession &session, std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent)
    , session_(session)
    , log_(std::move(log))
    , retry_(new QTimer(this))
{
    retry_->setSingleShot(true);
    retry_->setInterval(RetryEveryMs);
    connect(retry_, &QTimer::timeout, this, &Reconnector::attempt);
}

void Reconnector::setEnabled(bool on)
{
    enabled_ = on;
    if (!on)
        cancel();
}

void Reconnector::connected(const QString &port)
{
    watched_ = QFile::decodeName(stablePortName(QFile::encodeName(port).toStdString()).c_str());
}

void Reconnector::cancel()
{
    if (state_ != State::Idle)
        log_(QStringLiteral("Reconnect to %1 cancelled").arg(watched_));
    state_ = State::Idle;
    retry_->stop();
    delete notifier_;
    notifier_ = nullptr;
    watch_.stop();
}

void Reconnector::linkChanged(control::LinkState state, control::SteadyTime)
{
    using control::LinkState;
    switch (state) {
    case LinkState::ClosedByFailure:
        // Also when lost again before a reconnect's handshake was judged.
        if (state_ == State::Handshake || (enabled_ && !watched_.isEmpty()))
            startWatching();
        break;
    case LinkState::HandshakePassed:
        if (state_ != State::Handshake)
            break;
        state_ = State::Idle;
        log_(QStringLiteral("Reconnected to %1").arg(watched_));
        session_.resendSetPoints();
        emit reconnected();
        break;
    case LinkState::HandshakeFailed:
        if (state_ != State::Handshake)
            break;
        log_(QStringLiteral("Reconnect to %1 failed: the unit did not answer the start request").arg(watched_));
        startWatching();
        break;
    default: break;
    }
}

void Reconnector::startWatching()
{
    state_ = State::Watching;
    retries_ = 0;
    if (!watch_.start(QFile::encodeName(watched_).toStdString())) {
        log_(QStringLiteral("Cannot watch for %1 to come back").arg(watched_));
        state_ = State::Idle;
        return;
    }
    log_(QStringLiteral("Waiting for %1 to come back").arg(watched_));
    delete notifier_;
    notifier_ = new QSocketNotifier(watch_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &Reconnector::deviceEvents);
    // Already back before the watch began: no event will say so.
    if (watch_.present())
        attempt();
}

void Reconnector::deviceEvents()
{
    if (watch_.handleEvents() && state_ == State::Watching && !retry_->isActive())
        attempt();
}

void Reconnector::attempt()
{
    if (state_ != State::Watching)
        return;
    const QByteArray name = QFile::encodeName(watched_);
    const std::int32_t result = session_.reconnect(name.toStdString());
    if (result == SerialEngine::OPEN_OK) {
        state_ = State::Handshake;
        retry_->stop();
        delete notifier_;
        notifier_ = nullptr;
        watch_.stop();
        log_(QStringLiteral("Reconnecting to %1").arg(watched_));
        return;
    }
    // The node may refuse for a moment after it appears; then report once
    // and wait for the device to change again.
    if (++retries_ < RetriesBeforeReport) {
        retry_->start();
        return;
    }
    retries_ = 0;
    log_(QStringLiteral("Reconnect to %1 failed: %2")
             .arg(watched_, portFailureText(watched_, result, session_.openError())));
}
