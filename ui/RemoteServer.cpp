/*
 * Carries bytes between TCP sockets and the remote clients that interpret them. accept() gives
 * each socket a client; receive() feeds it what has arrived and send() writes its answers. A
 * client that must wait for the unit is taken up again by stateChanged(), which runs from two
 * timers: soon_ right after a change in the program, waitTimer_ at intervals while someone waits.
 * Both receive() and stateChanged() can end in drop(), which erases the entry from connections_,
 * so a Connection reference must not be used after send() has answered false.
 */
#include "ui/RemoteServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

namespace {

constexpr quint16 DefaultPort = 5025;
// What one read takes from a socket before the next client's turn.
constexpr qint64 ReadChunk = 64 * 1024;
// While a client waits for the unit, how often its deadline is looked at.
constexpr int WaitCheckMs = 100;
constexpr qint64 RefusedNoteMs = 10000;

// An IPv4 client on an IPv6 socket arrives with a mapped address; it is written as plain IPv4, and
// only real IPv6 addresses get brackets.
QString peerOf(const QTcpSocket *socket)
{
    const QHostAddress address = socket->peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol && !address.toIPv4Address()
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : QHostAddress(address.toIPv4Address()).toString();
    return QStringLiteral("%1:%2").arg(host).arg(socket->peerPort());
}

} // namespace

bool parseRemoteEndpoint(const QString &text, QHostAddress &address, quint16 &port, QString &error)
{
    QString host = QStringLiteral("127.0.0.1");
    QString portText = text.trimmed();
    if (portText.isEmpty()) {
        address = QHostAddress(host);
        port = DefaultPort;
        return true;
    }
    // The last colon parts address and port, so "[::1]:6000" gives "[::1]" and 6000, and the
    // brackets are then taken off. A bare "::1" splits into ":" and 1 and is refused as no IP
    // address. A text without a colon is a port on the loopback address.
    const qsizetype colon = portText.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
    }
    bool ok = false;
    const uint number = portText.toUInt(&ok);
    // Checked before the narrowing to 16 bits below, where 70000 would turn into 4464. Zero is
    // refused as well, since listening on it would let the system choose the port.
    if (!ok || number == 0 || number > 65535) {
        error = QStringLiteral("'%1' is no port (1 to 65535)").arg(portText);
        return false;
    }
    if (!address.setAddress(host)) {
        error = QStringLiteral("'%1' is no IP address").arg(host);
        return false;
    }
    port = quint16(number);
    return true;
}

RemoteServer::RemoteServer(remote::Instrument &instrument, QObject *parent)
    : QObject(parent)
    , instrument_(instrument)
{
    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(WaitCheckMs);
    connect(waitTimer_, &QTimer::timeout, this, &RemoteServer::stateChanged);
    // With an interval of 0 it fires on the next turn of the event loop, and starting it again
    // before then still gives one pass: several changes in a row are handled together.
    soon_ = new QTimer(this);
    soon_->setSingleShot(true);
    soon_->setInterval(0);
    connect(soon_, &QTimer::timeout, this, &RemoteServer::stateChanged);
}

RemoteServer::~RemoteServer()
{
    close();
}

bool RemoteServer::listen(const QHostAddress &address, quint16 port, const std::string &token, QString &error)
{
    close();
    server_ = new QTcpServer(this);
    server_->setMaxPendingConnections(MaxClients);
    if (!server_->listen(address, port)) {
        // The text is taken before the server is deleted; the null pointer then makes listening()
        // answer false.
        error = server_->errorString();
        delete server_;
        server_ = nullptr;
        return false;
    }
    token_ = token;
    // Access follows the address listened on, not the client's own, and is handed to each client
    // when it is accepted.
    access_ = address.isLoopback() ? remote::Access::Loopback : remote::Access::Network;
    connect(server_, &QTcpServer::newConnection, this, &RemoteServer::accept);
    return true;
}

void RemoteServer::close()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    std::vector<Connection> gone;
    gone.swap(connections_);
    for (Connection &connection : gone) {
        connection.socket->disconnect(this);
        connection.socket->abort();
        connection.socket->deleteLater();
    }
    waitTimer_->stop();
    if (!gone.empty())
        emit clientsChanged();
}

bool RemoteServer::listening() const
{
    return server_ && server_->isListening();
}

QString RemoteServer::endpoint() const
{
    if (!listening())
        return {};
    const QHostAddress address = server_->serverAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(server_->serverPort());
}

QStringList RemoteServer::peers() const
{
    QStringList list;
    for (const Connection &connection : connections_)
        list << connection.peer;
    return list;
}

void RemoteServer::accept()
{
    // One newConnection signal can stand for several connections, so the queue is emptied each
    // time.
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        const QString peer = peerOf(socket);
        if (connections_.size() >= std::size_t(MaxClients)) {
            socket->abort();
            socket->deleteLater();
            // A flood of connections is told once in a while, with its count.
            ++refused_;
            // The first refusal is told at once. If 40 more follow within the next 10 s they are
            // only counted, and the first one after that is told with 41.
            if (!refusedTold_.isValid() || refusedTold_.hasExpired(RefusedNoteMs)) {
                emit clientDropped(peer, QStringLiteral("too many clients (%1 at most); %2 refused since the last "
                                                        "such note")
                                             .arg(MaxClients)
                                             .arg(refused_));
                refused_ = 0;
                refusedTold_.start();
            }
            continue;
        }
        // Qt's own buffer stays bounded: what a client sends waits in the
        // kernel until the client's turn.
        socket->setReadBufferSize(ReadChunk);
        connections_.push_back(
            {socket, std::make_unique<remote::Client>(instrument_, access_, token_, peer.toStdString()), peer});
        // The handlers capture the socket and look its entry up each time, because entries move
        // within the vector as clients come and go.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (Connection *connection = find(socket))
                receive(*connection);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            // A client that reads again may have input waiting behind its
            // unread answers.
            if (Connection *connection = find(socket); connection && socket->bytesAvailable() > 0)
                receive(*connection);
        });
        // An empty reason means the client left by itself: the list changes, but no clientDropped
        // is told.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket, {}); });
        emit clientsChanged();
        // Bytes that came in before readyRead was connected may bring no further signal, so they
        // are read now.
        if (socket->bytesAvailable() > 0)
            receive(connections_.back());
    }
}

void RemoteServer::receive(Connection &connection)
{
    QTcpSocket *socket = connection.socket;
    std::string out;
    // Reading pauses while 4 MiB or more of answers are unsent, so a client that sends much and
    // reads little cannot pile up more; bytesWritten takes it up again.
    while (socket->bytesAvailable() > 0 && socket->bytesToWrite() < MaxUnread) {
        const QByteArray chunk = socket->read(ReadChunk);
        if (chunk.isEmpty())
            break;
        out.clear();
        const bool keep = connection.client->receive(std::string_view(chunk.constData(), std::size_t(chunk.size())),
                                                     out, std::chrono::steady_clock::now());
        if (!send(connection, out))
            return;
        // The answers to this chunk were handed to the socket above, before the client is dropped.
        if (!keep) {
            drop(socket, QString::fromStdString(connection.client->reason()));
            return;
        }
    }
    armWaitTimer();
}

bool RemoteServer::send(Connection &connection, const std::string &out)
{
    if (out.empty())
        return true;
    connection.socket->write(out.data(), qint64(out.size()));
    // Into the kernel now, without waiting: Qt drops what it still holds
    // when the client half-closes (nc -N, a script's shutdown).
    connection.socket->flush();
    if (connection.socket->bytesToWrite() > MaxUnread) {
        drop(connection.socket, QStringLiteral("it does not read its answers"));
        return false;
    }
    return true;
}

void RemoteServer::drop(QTcpSocket *socket, const QString &reason)
{
    // A socket no longer in the list is ignored, so a second drop of the same one does nothing.
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [socket](const Connection &c) { return c.socket == socket; });
    if (it == connections_.end())
        return;
    const QString peer = it->peer;
    connections_.erase(it);
    // Comes before the abort, which would otherwise emit disconnected and enter here again. The
    // socket is deleted later, because this often runs inside one of its own signals.
    socket->disconnect(this);
    // An answer already written still goes out before the close.
    if (reason.isEmpty())
        socket->abort();
    else
        socket->disconnectFromHost();
    socket->deleteLater();
    emit clientsChanged();
    if (!reason.isEmpty())
        emit clientDropped(peer, reason);
    armWaitTimer();
}

RemoteServer::Connection *RemoteServer::find(QTcpSocket *socket)
{
    for (Connection &connection : connections_) {
        if (connection.socket == socket)
            return &connection;
    }
    return nullptr;
}

void RemoteServer::stateChanged()
{
    std::string out;
    // By index: a client cut off leaves the list.
    for (std::size_t i = 0; i < connections_.size();) {
        Connection &connection = connections_[i];
        if (!connection.client->waiting()) {
            ++i;
            continue;
        }
        out.clear();
        const bool keep = connection.client->resume(out, std::chrono::steady_clock::now());
        QTcpSocket *socket = connection.socket;
        // After a drop the next client has moved to index i, so i stays as it is; advancing would
        // skip that client.
        if (!send(connection, out))
            continue;
        if (!keep) {
            drop(socket, QString::fromStdString(connection.client->reason()));
            continue;
        }
        ++i;
    }
    armWaitTimer();
}

void RemoteServer::takenOver(int laser)
{
    // Every client is told, and each can tell by itself whether it had set this laser; those
    // waiting are resumed from the loop.
    for (Connection &connection : connections_)
        connection.client->takenOver(laser);
    soon_->start();
}

void RemoteServer::armWaitTimer()
{
    const bool anyWaiting =
        std::any_of(connections_.begin(), connections_.end(), [](const Connection &c) { return c.client->waiting(); });
    // A running timer is not restarted: with input arriving more often than every 100 ms, each
    // receive() would push the deadline check back again.
    if (anyWaiting && !waitTimer_->isActive())
        waitTimer_->start();
    else if (!anyWaiting)
        waitTimer_->stop();
}

// Readings are only passed on; unlike the calls below, they do not schedule a pass over the
// waiting clients.
void RemoteServer::reading(const control::Reading &reading)
{
    for (Connection &connection : connections_)
        connection.client->reading(reading);
}

// Told from inside the session, which a waiting client's next command may
// call: it goes on from the loop instead.
void RemoteServer::setPointSent(const control::SetPoint &)
{
    soon_->start();
}

void RemoteServer::setPointConfirmed(int, control::SteadyTime)
{
    soon_->start();
}

void RemoteServer::linkChanged(control::LinkState, control::SteadyTime)
{
    soon_->start();
}
