#pragma once

// Automatic reconnect: when the link ends by a failure while connected (a
// pulled cable, an adapter reset), the same device is watched for (by its
// stable name: the /dev/serial/by-id alias it had at connect, else by-path,
// else the name as given) and, once it is back, connected again: open, the
// start handshake judged as on any connect, the set-points sent again, and
// polling resumed if it was on. Waiting costs nothing (inotify); the
// operator cancels it with Disconect. Each attempt and its outcome is a line
// of the communication log and, while recording, a comment of the file.

#include "control/UnitSession.h"
#include "control/UnitStream.h"
#include "ports/PortWatch.h"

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
    void connected(const QString &port);
    // Disconect: stop waiting.
    void cancel();
    bool waiting() const { return state_ != State::Idle; }
    const QString &watchedName() const { return watched_; }

signals:
    // The reconnect's handshake passed and the set-points went out again.
    void reconnected();

private:
    enum class State { Idle, Watching, Handshake };

    void linkChanged(control::LinkState state, control::SteadyTime) override;
    void startWatching();
    void deviceEvents();
    void attempt();

    UnitSession &session_;
    std::function<void(const QString &)> log_;
    bool enabled_ = false;
    State state_ = State::Idle;
    QString watched_;
    PortWatch watch_;
    QSocketNotifier *notifier_ = nullptr;
    // A node that udev has not yet given its group refuses the open for a
    // moment: attempts are repeated for a few seconds before one is reported.
    QTimer *retry_;
    int retries_ = 0;
};
