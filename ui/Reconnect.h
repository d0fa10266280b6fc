#pragma once

// Automatic reconnect: when the link ends by a failure while connected (a
// pulled cable, an adapter reset), the same device is watched for (by its
// stable name: the /dev/serial/by-id alias it had at connect, else by-path,
// else the name as given) and, once it is back, connected again: open, the
// start handshake judged as on any connect, the set-points sent again, and
// polling resumed if the operator wants it. A handshake that fails (a unit
// still warming up) is tried again after 1, 2, 4, 8 and then every 10 s,
// with the reason told as a notice. Waiting costs nothing (inotify); the
// operator cancels it with Disconect, a Conect, unchecking the switch or
// the close. Each attempt and its outcome is a line of the communication log
// and, while recording, a comment of the file.

#include "control/UnitSession.h"
#include "control/UnitStream.h"
#include "ports/PortWatch.h"
#include "ui/PortBytes.h"

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;
class QTimer;

class Reconnector : public QObject, public control::Listener
{
    Q_OBJECT

public:
    // log writes a line to the communication log and, while recording, a
    // comment to the file.
    Reconnector(UnitSession &session, std::function<void(const QString &)> log, QObject *parent = nullptr);

    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    // A connect of the operator's: the device it opened is the one to watch
    // for should the link fail.
    void connected(const PortBytes &port);
    // The operator took over: stop waiting, and drop a retry that is due.
    void cancel();
    bool waiting() const { return state_ != State::Idle; }
    const QString &watchedName() const { return watched_; }

signals:
    // The reconnect's handshake passed and the set-points went out again.
    void reconnected();
    // Why the reconnect is not through yet, in a few words and in full;
    // empty once a cancel has made it moot.
    void notice(const QString &text, const QString &detail);

private:
    enum class State {
        Idle,
        Watching, // for the device, or for a retry's open to succeed
        Handshake, // a reconnect's handshake is being judged
        Backoff, // after a failed handshake, until the next try
    };

    void linkChanged(control::LinkState state, control::SteadyTime) override;
    // announce: the loss is new, so the log says what is awaited.
    void startWatching(bool announce = true);
    void deviceEvents();
    void attempt();
    void handshakeFailed();

    UnitSession &session_;
    std::function<void(const QString &)> log_;
    bool enabled_ = false;
    State state_ = State::Idle;
    QString watched_; // the readable text of a PortBytes
    PortWatch watch_;
    QSocketNotifier *notifier_ = nullptr;
    // A node that udev has not yet given its group refuses the open for a
    // moment: attempts are repeated for a few seconds before one is reported.
    QTimer *retry_;
    int retries_ = 0;
    // The next try after a failed handshake, and how many failed in a row
    // since the last that passed.
    QTimer *backoff_;
    int failedHandshakes_ = 0;
    // A notice of ours is the one shown.
    bool noticeShown_ = false;
};
