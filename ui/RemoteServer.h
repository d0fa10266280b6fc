#pragma once

// The remote interface's sockets, on the UI thread's loop: a listening
// socket and one remote::Client per connection. It never waits on a client:
// it reads what has arrived and leaves to the socket what it cannot write
// yet. A client that sends a line without end or binary bytes, stops reading
// its answers, or comes beyond MaxClients is cut off with a reason, so each
// costs bounded memory and polling never notices.

#include "control/UnitStream.h"
#include "remote/Client.h"
#include "remote/Instrument.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

class RemoteServer : public QObject, public control::Listener
{
    Q_OBJECT

public:
    static constexpr int MaxClients = 16;
    // Answers a client has not read yet, beyond which it is cut off.
    static constexpr qint64 MaxUnread = 4 * 1024 * 1024;

    RemoteServer(remote::Instrument &instrument, QObject *parent = nullptr);
    ~RemoteServer() override;

    // Listens on address:port; a loopback address gives loopback access
    // (queries free), any other one network access (the token for every
    // command). Answers false with the reason when the port is taken.
    bool listen(const QHostAddress &address, quint16 port, const std::string &token, QString &error);
    void close();
    bool listening() const;
    // "127.0.0.1:5025"
    QString endpoint() const;
    // The clients' addresses, "127.0.0.1:40312".
    QStringList peers() const;

    // The program's state changed: a client waiting for the unit may go on.
    void stateChanged();
    // The operator's hand ended a ramp of laser: every client that set it is
    // told.
    void takenOver(int laser);

    void reading(const control::Reading &reading) override;
    void setPointSent(const control::SetPoint &setPoint) override;
    void setPointConfirmed(int laser, control::SteadyTime at) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;

signals:
    void clientsChanged();
    // A client was refused or cut off, and why.
    void clientDropped(const QString &peer, const QString &reason);

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        std::unique_ptr<remote::Client> client;
        QString peer;
    };

    void accept();
    void receive(Connection &connection);
    // Sends out; false when the client was cut off.
    bool send(Connection &connection, const std::string &out);
    void drop(QTcpSocket *socket, const QString &reason);
    Connection *find(QTcpSocket *socket);
    void armWaitTimer();

    remote::Instrument &instrument_;
    QTcpServer *server_ = nullptr;
    QTimer *waitTimer_ = nullptr;
    QTimer *soon_ = nullptr;
    std::string token_;
    remote::Access access_ = remote::Access::Loopback;
    std::vector<Connection> connections_;
    // Connections refused for their number since the last note of it.
    int refused_ = 0;
    QElapsedTimer refusedTold_;
};

// "[ADDRESS:]PORT" (an IPv6 address in brackets); an empty text is the
// default 127.0.0.1:5025. Answers false with the reason for anything else.
bool parseRemoteEndpoint(const QString &text, QHostAddress &address, quint16 &port, QString &error);
