/*
 * Runs a mosquitto process for a test and provides a client to talk to it. The first Broker::start
 * writes the files the broker needs, launches it and tries its ports until they accept; later
 * starts reuse the same files and ports. In Client, the library's thread stores what arrives
 * through note, under one mutex, while the test's thread sleeps in waitUntil until the stored
 * records meet its condition. A test therefore starts the broker, connects, subscribes, and only
 * then causes the messages it wants to see.
 */
#pragma once

// A real mosquitto for the tests, on free loopback ports, from a
// configuration written into a temporary folder: anonymous or with a password
// file (mosquitto_passwd -b) and an ACL, and a TLS listener whose CA and
// server certificate (subjectAltName IP:127.0.0.1, DNS:localhost) openssl
// makes in the test. It can be killed with SIGKILL, stopped with SIGSTOP and
// started again on the same ports. Also a small MQTT v5 client over
// libmosquitto that records what it receives and the broker's answers to
// its publishes.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testbroker {

// A full path, as /usr/sbin is often not in an ordinary user's PATH; available() looks at the same
// file that start() runs.
inline constexpr const char *MosquittoPath = "/usr/sbin/mosquitto";

// A loopback port nobody listens on at the moment of asking.
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The address still holds port 0, which makes the system choose a free one; getsockname then
    // tells which. If either call fails, the result is 0.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Whether something accepts TCP connections on 127.0.0.1:port.
inline bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    // On loopback a port without a listener refuses at once, so asking again and again costs
    // little.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Runs a program to its end and blocks meanwhile. False if it does not start, takes over 30 s,
// crashes or exits with another code than 0; its output, both streams merged, then goes into the
// warning.
inline bool run(const QString &program, const QStringList &args, const QString &folder = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

// A CA and, unless caOnly, a server certificate it signed for 127.0.0.1 and
// localhost, as PEM files in folder: <name>-ca.crt, <name>-server.crt/.key.
inline bool makeCertificates(const QString &folder, const QString &name, bool caOnly = false)
{
    const QString ca = folder + "/" + name + "-ca";
    const QString server = folder + "/" + name + "-server";
    // -nodes leaves the keys without a passphrase, which nobody would be there to type when
    // mosquitto starts.
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!run("openssl", QStringList{"req", "-x509"} + ec
                            + QStringList{"-keyout", ca + ".key", "-out", ca + ".crt", "-days", "2", "-subj",
                                          "/CN=Tamor test CA " + name}))
        return false;
    if (caOnly)
        return true;
    QFile extensions(folder + "/" + name + "-san.cnf");
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();
    // The first call makes the key and a signing request, the second has the CA sign it. The
    // extension is handed over at signing, because x509 does not take it from the request by
    // itself.
    return run("openssl",
               QStringList{"req"} + ec
                   + QStringList{"-keyout", server + ".key", "-out", server + ".csr", "-subj", "/CN=localhost"})
           && run("openssl",
                  {"x509", "-req", "-in", server + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
                   "-out", server + ".crt", "-days", "2", "-extfile", extensions.fileName()});
}

// One broker process with its temporary folder. The destructor ends the process before the members
// go, so the folder is not removed under a running broker.
class Broker
{
public:
    struct Options
    {
        bool anonymous = true;
        std::map<QString, QString> users; // user name → password, for the password file
        QString acl; // the ACL file's text; empty: none
        bool tls = false; // a second listener with the test CA's server certificate
    };

    Broker() { }
    explicit Broker(Options options)
        : options_(std::move(options))
    { }
    ~Broker() { stop(); }
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;

    // Whether mosquitto can run here at all (else the test skips).
    static bool available() { return QFile::exists(MosquittoPath); }

    // Writes the configuration (once) and starts mosquitto; true once it listens.
    bool start()
    {
        // Later starts skip this and so keep the ports, which lets clients find a restarted broker
        // where it was.
        if (!configured_ && !configure())
            return false;
        process_.setProgram(MosquittoPath);
        process_.setArguments({"-c", folder_.filePath("mosquitto.conf")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // Appending keeps the log of the runs before a restart.
        process_.setStandardOutputFile(folder_.filePath("mosquitto.log"), QIODevice::Append);
        process_.start();
        if (!process_.waitForStarted(10000))
            return false;
        const QDeadlineTimer deadline(15000);
        // A started process is not yet a listening one, so the ports themselves are tried every 10
        // ms, the TLS port too if there is one.
        while (!deadline.hasExpired()) {
            if (listening(port_) && (!options_.tls || listening(tlsPort_)))
                return true;
            if (process_.state() == QProcess::NotRunning)
                break;
            QThread::msleep(10);
        }
        qWarning("mosquitto did not listen: %s", log().constData());
        return false;
    }
    // SIGKILL, as a crash or a power cut would end it.
    void kill()
    {
        // Without a process the id is 0, and signalling 0 would hit the test's own process group.
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process_.processId()), SIGKILL);
        process_.waitForFinished(10000);
    }
    // Needs a running broker, for the same reason as in kill(). While it is stopped its
    // connections stay open but nothing is answered, unlike after kill().
    void pause() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(process_.processId()), SIGCONT); }
    bool restart()
    {
        kill();
        return start();
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // A stopped process does not act on SIGTERM until it is continued; without this a paced
        // shutdown would wait out its 10 s and end in SIGKILL.
        resume();
        process_.terminate();
        if (!process_.waitForFinished(10000))
            kill();
    }

    // 0 until the first start has chosen a port; tlsPort() also stays 0 without the tls option.
    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    QString folder() const { return folder_.path(); }
    QString caFile() const { return folder_.filePath("test-ca.crt"); }
    QByteArray log() const
    {
        QFile file(folder_.filePath("mosquitto.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    bool configure()
    {
        if (!folder_.isValid())
            return false;
        port_ = freePort();
        // Without persistence, retained messages and sessions are gone after a restart. With
        // per_listener_settings off, the users and the ACL apply to the plain and the TLS listener
        // alike.
        QByteArray conf = "persistence false\nper_listener_settings false\nlog_type all\nlog_timestamp_format %T\n";
        // Started as root, mosquitto changes to an unprivileged user, who may not enter the
        // temporary folder.
        if (::geteuid() == 0)
            conf += "user root\n";
        conf += "allow_anonymous " + QByteArray(options_.anonymous ? "true" : "false") + "\n";
        if (!options_.users.empty()) {
            const QString passwords = folder_.filePath("passwords");
            bool first = true;
            for (const auto &[user, password] : options_.users) {
                // -c creates the file and would wipe an existing one, so only the first user gets
                // it: with two users the calls are "-b -c passwords a ..." and "-b passwords b
                // ...".
                QStringList args{"-b"};
                if (first)
                    args << "-c";
                if (!run("mosquitto_passwd", args << passwords << user << password))
                    return false;
                first = false;
            }
            conf += "password_file " + passwords.toLocal8Bit() + "\n";
        }
        if (!options_.acl.isEmpty()) {
            QFile acl(folder_.filePath("acl"));
            if (!acl.open(QIODevice::WriteOnly))
                return false;
            acl.write(options_.acl.toUtf8());
            conf += "acl_file " + acl.fileName().toLocal8Bit() + "\n";
        }
        conf += "listener " + QByteArray::number(port_) + " 127.0.0.1\n";
        if (options_.tls) {
            if (!makeCertificates(folder_.path(), "test"))
                return false;
            tlsPort_ = freePort();
            const QByteArray base = folder_.filePath("test-").toLocal8Bit();
            conf += "listener " + QByteArray::number(tlsPort_) + " 127.0.0.1\ncafile " + base + "ca.crt\ncertfile "
                    + base + "server.crt\nkeyfile " + base + "server.key\n";
        }
        QFile file(folder_.filePath("mosquitto.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(conf);
        // Set only after everything is written, so a start that failed in here configures again
        // the next time.
        configured_ = true;
        return true;
    }

    Options options_;
    QTemporaryDir folder_;
    QProcess process_;
    bool configured_ = false;
    int port_ = 0;
    int tlsPort_ = 0;
};

// An MQTT v5 client on its own libmosquitto thread (loop_start) that
// records every message it receives, in order.
class Client
{
public:
    struct Message
    {
        std::string topic;
        std::string payload;
        bool retained = false;
        std::chrono::system_clock::time_point received; // as the callback took it
    };

    Client()
    {
        static std::once_flag ready;
        std::call_once(ready, [] { mosquitto_lib_init(); });
        // Without an id of its own the client gets a generated one, so several clients do not push
        // each other off the broker. The callbacks get this pointer back as self, so the object
        // must stay where it is.
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_connect_v5_callback_set(mosq_, [](mosquitto *, void *self, int rc, int, const mosquitto_property *) {
            static_cast<Client *>(self)->note([&](Client &c) { c.connack_ = rc; });
        });
        mosquitto_message_v5_callback_set(mosq_, [](mosquitto *, void *self, const mosquitto_message *m,
                                                    const mosquitto_property *) {
            static_cast<Client *>(self)->note([&](Client &c) {
                // Copied here because the library frees the message after the callback. The
                // payload is taken by length and may hold NUL bytes.
                c.messages_.push_back({m->topic,
                                       std::string(static_cast<const char *>(m->payload), std::size_t(m->payloadlen)),
                                       m->retain, std::chrono::system_clock::now()});
            });
        });
        mosquitto_publish_v5_callback_set(mosq_,
                                          [](mosquitto *, void *self, int mid, int rc, const mosquitto_property *) {
                                              static_cast<Client *>(self)->note([&](Client &c) { c.acks_[mid] = rc; });
                                          });
        mosquitto_subscribe_v5_callback_set(
            mosq_, [](mosquitto *, void *self, int mid, int, const int *, const mosquitto_property *) {
                static_cast<Client *>(self)->note([&](Client &c) { c.subacks_.push_back(mid); });
            });
    }
    ~Client()
    {
        // The library's thread has to be gone before the handle and the members its callbacks
        // write to.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Connects and waits for the broker's CONNACK; its reason code, or -1.
    int connect(int port, const std::string &user = {}, const std::string &password = {}, int timeoutMs = 10000)
    {
        if (!user.empty())
            mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
        if (mosquitto_connect_bind_async(mosq_, "127.0.0.1", port, 30, nullptr) != MOSQ_ERR_SUCCESS
            || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            return -1;
        int rc = -1;
        // Any reason code ends the wait, a refusal too: 0 is accepted, 0x87 comes back as 135.
        // connack_ starts at -1 and is not reset, so use one connect per Client.
        waitUntil([&](const Client &c) { return (rc = c.connack_) >= 0; }, timeoutMs);
        return rc;
    }
    // Subscribes and waits for the SUBACK, so that what follows is seen.
    bool subscribe(const std::string &pattern, int timeoutMs = 10000)
    {
        int mid = 0;
        if (mosquitto_subscribe_v5(mosq_, &mid, pattern.c_str(), 1, 0, nullptr) != MOSQ_ERR_SUCCESS)
            return false;
        // The message id picks out this subscription's answer among earlier ones. True means that
        // the broker answered, whatever reason code it gave.
        return waitUntil(
            [&](const Client &c) { return std::find(c.subacks_.begin(), c.subacks_.end(), mid) != c.subacks_.end(); },
            timeoutMs);
    }
    // QoS 1; the broker's PUBACK reason code (0 taken, 0x87 not authorised), or -1.
    int publish(const std::string &topic, const std::string &payload, bool retain = false, int timeoutMs = 10000)
    {
        int mid = 0;
        if (mosquitto_publish_v5(mosq_, &mid, topic.c_str(), int(payload.size()), payload.data(), 1, retain, nullptr)
            != MOSQ_ERR_SUCCESS)
            return -1;
        int rc = -1;
        waitUntil(
            [&](const Client &c) {
                // The PUBACK may be in before this wait begins; acks_ keeps it under its message
                // id, so it is not missed.
                const auto found = c.acks_.find(mid);
                return found != c.acks_.end() && (rc = found->second, true);
            },
            timeoutMs);
        return rc;
    }

    std::vector<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The messages on topic so far, in order.
    std::vector<Message> on(const std::string &topic) const
    {
        std::vector<Message> found;
        // messages() returns a copy, so its elements can be moved from without touching the
        // records.
        for (Message &m : messages())
            if (m.topic == topic)
                found.push_back(std::move(m));
        return found;
    }
    // Waits until at least count messages stand on topic.
    bool waitCount(const std::string &topic, std::size_t count, int timeoutMs = 10000) const
    {
        // Counts what came before the call as well; clear() first if only new messages matter.
        return waitUntil(
            [&](const Client &c) {
                return std::size_t(std::count_if(c.messages_.begin(), c.messages_.end(),
                                                 [&](const Message &m) { return m.topic == topic; }))
                       >= count;
            },
            timeoutMs);
    }
    // Waits until a message on topic holds text.
    bool waitFor(const std::string &topic, const std::string &text, int timeoutMs = 10000) const
    {
        return waitUntil(
            [&](const Client &c) {
                return std::any_of(c.messages_.begin(), c.messages_.end(), [&](const Message &m) {
                    return m.topic == topic && m.payload.find(text) != std::string::npos;
                });
            },
            timeoutMs);
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    // Called from the library's callbacks. It makes the change under the lock and wakes the
    // waiting threads after releasing it, so they do not run straight into a held mutex.
    template <class Change>
    void note(Change change)
    {
        {
            std::lock_guard lock(mutex_);
            change(*this);
        }
        changed_.notify_all();
    }
    template <class Condition>
    bool waitUntil(Condition condition, int timeoutMs) const
    {
        // The condition runs with the mutex held, so it must read the members directly: calling
        // messages() in it would lock the same mutex again. It is checked before the first sleep,
        // so a record already there counts, and once more at the timeout.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(*this); });
    }

    mosquitto *mosq_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int connack_ = -1;
    std::vector<Message> messages_;
    std::map<int, int> acks_;
    std::vector<int> subacks_;
};

} // namespace testbroker
