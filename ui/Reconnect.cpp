#include "ui/Reconnect.h"

#include "ui/PortFailure.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int RetryEveryMs = 250;
constexpr int RetriesBeforeReport = 20; // 5 s
// After a failed handshake: 1 s, doubled with each further failure, at most
// 10 s; a unit that warms up is ready within a few tries.
constexpr int FirstBackoffMs = 1000;
constexpr int LongestBackoffMs = 10000;

int backoffMs(int failed)
{
    int ms = FirstBackoffMs;
    for (int i = 1; i < failed && ms < LongestBackoffMs; ++i)
        ms *= 2;
    return std::min(ms, LongestBackoffMs);
}

} // namespace

Reconnector::Reconnector(UnitSession &session, std::function<void(const QString &)> log, QObject *parent)
    : QObject(parent)
    , session_(session)
    , log_(std::move(log))
    , retry_(new QTimer(this))
    , backoff_(new QTimer(this))
{
    retry_->setSingleShot(true);
    retry_->setInterval(RetryEveryMs);
    connect(retry_, &QTimer::timeout, this, &Reconnector::attempt);
    backoff_->setSingleShot(true);
    connect(backoff_, &QTimer::timeout, this, [this] {
        if (state_ == State::Backoff)
            startWatching(false);
    });
}

void Reconnector::setEnabled(bool on)
{
    enabled_ = on;
    if (!on)
        cancel();
}

void Reconnector::connected(const PortBytes &port)
{
    watched_ = PortBytes(stablePortName(port.bytes())).text();
}

void Reconnector::cancel()
{
    if (state_ != State::Idle)
        log_(QStringLiteral("Reconnect to %1 cancelled").arg(watched_));
    state_ = State::Idle;
    retry_->stop();
    backoff_->stop();
    failedHandshakes_ = 0;
    if (noticeShown_)
        emit notice({}, {});
    noticeShown_ = false;
    delete notifier_;
    notifier_ = nullptr;
    watch_.stop();
}

void Reconnector::linkChanged(control::LinkState state, control::SteadyTime)
{
    using control::LinkState;
    switch (state) {
    case LinkState::ClosedByFailure:
        noticeShown_ = false; // the window tells of the loss
        // Also when lost again before a reconnect's handshake was judged, or
        // while a retry is due.
        if (state_ == State::Handshake || state_ == State::Backoff || (enabled_ && !watched_.isEmpty())) {
            backoff_->stop();
            startWatching();
        }
        break;
    case LinkState::HandshakePassed:
        if (state_ != State::Handshake)
            break;
        state_ = State::Idle;
        failedHandshakes_ = 0;
        noticeShown_ = false; // the window clears it
        log_(QStringLiteral("Reconnected to %1").arg(watched_));
        session_.resendSetPoints();
        emit reconnected();
        break;
    case LinkState::HandshakeFailed:
        if (state_ == State::Handshake)
            handshakeFailed();
        break;
    default: break;
    }
}

// The port stays open as the failed handshake left it; the next try opens it
// again, which replaces that worker, as a second Conect would.
void Reconnector::handshakeFailed()
{
    ++failedHandshakes_;
    const int ms = backoffMs(failedHandshakes_);
    const std::string &answer = session_.Handshake.answer();
    const QString again = QStringLiteral("trying again in %1 s").arg(ms / 1000);
    QString why;
    if (answer.empty()) {
        why = QStringLiteral("the unit did not answer the start request");
        emit notice(QStringLiteral("Reconnect: no answer"),
                    QStringLiteral("The unit on %1 did not answer the start request; %2.").arg(watched_, again));
    } else {
        const QString said = QString::fromLatin1(answer.data(), qsizetype(answer.size()));
        why = QStringLiteral("the unit answered \"%1\" to the start request").arg(said);
        emit notice(
            QStringLiteral("Reconnect: unit not ready"),
            QStringLiteral("The unit on %1 answered \"%2\" to the start request; %3.").arg(watched_, said, again));
    }
    noticeShown_ = true;
    log_(QStringLiteral("Reconnect to %1 failed: %2; %3").arg(watched_, why, again));
    state_ = State::Backoff;
    backoff_->start(ms);
}

void Reconnector::startWatching(bool announce)
{
    state_ = State::Watching;
    retries_ = 0;
    if (!watch_.start(PortBytes(watched_).bytes())) {
        log_(QStringLiteral("Cannot watch for %1 to come back").arg(watched_));
        state_ = State::Idle;
        return;
    }
    if (announce)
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
    const std::int32_t result = session_.reconnect(PortBytes(watched_).bytes());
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
