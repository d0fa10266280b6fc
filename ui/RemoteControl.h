#pragma once

// The remote interface over the main window: what a client may ask of the
// program (the Conect and Disconect roads, the lamp, the latest readings,
// set-points through the guard), the server that listens for clients, the
// token, and what the operator sees of it (a status panel: where it listens
// and who is connected). Every change a client makes is written to the
// recording as a comment and to the program's event log.

#include "control/SetPointGuard.h"
#include "control/UnitStream.h"
#include "control/protocol/Channels.h"
#include "remote/Instrument.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class RemoteServer;
class TForm1;

class RemoteControl : public QObject, public remote::Instrument, public control::Listener
{
    Q_OBJECT

public:
    // note writes a line to the event log and, while recording, a comment.
    RemoteControl(TForm1 &form, control::SetPointGuard &guard, QLabel *panel,
                  std::function<void(const QString &)> note);
    ~RemoteControl() override;

    // Opens the interface on "[ADDRESS:]PORT" (empty: 127.0.0.1:5025). An
    // address other than loopback only when allowNetwork. Answers false with
    // the reason, and the program goes on without it.
    bool start(const QString &endpoint, bool allowNetwork, QString &error);
    void stop();
    bool running() const;
    RemoteServer &server() { return *server_; }

    std::string version() const override;
    std::string portName() const override;
    remote::Link link() const override;
    bool handshakePending() const override;
    std::string handshakeReason() const override;
    void connect(std::optional<std::string> port) override;
    void disconnect() override;
    bool polling() const override;
    void setPolling(bool on) override;
    std::optional<remote::Latest> latest(std::size_t channel) const override;
    control::SetPointGuard::Verdict setLaser(int laser, int tenths) override;
    bool settled() const override;
    control::Limits limits() const override;
    void note(std::string_view text) override;
    remote::ScanVerdict scanRun(std::string_view words, std::string &reason) override;
    std::string scanState() const override;
    std::string scanFile() const override;
    void scanPause() override;
    void scanResume() override;
    void scanAbort(std::string_view why) override;

    void reading(const control::Reading &reading) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;

private:
    void showStatus();

    TForm1 &form_;
    control::SetPointGuard &guard_;
    QLabel *panel_;
    std::function<void(const QString &)> note_;
    RemoteServer *server_;
    struct Sample
    {
        double value = 0;
        control::WallTime at;
        control::SteadyTime received;
    };
    std::array<std::optional<Sample>, Channels.size()> latest_;
    // Set when the link closes: every value shown before is stale.
    control::SteadyTime linkClosedAt_{};
    std::optional<control::LinkState> lastLink_;
};
