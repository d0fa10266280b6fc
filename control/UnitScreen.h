#pragma once

// What the unit session needs of the screen it works behind. The main window
// implements it with its widgets, timers and the application's message loop;
// the session's tests implement it with a recorder. Every call comes on the
// UI thread. Texts of the unit are 8-bit, one char a byte; status panel
// texts are UTF-8. The communication log is not shown through the screen:
// the log window shows UnitSession::Log itself.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class UnitScreen
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~UnitScreen() = default;

    // Displays. channel is a row of the channel table.
    virtual void showChannel(std::size_t channel, double value) = 0;
    virtual void showReadingText(std::string_view text) = 0;
    virtual void appendManualReading(std::string_view line) = 0;
    // The bar of laser 1 or 2: the position last handed to the link, or
    // (clear) that this connection has handed none yet.
    virtual void showSetPoint(int laser, int position) = 0;
    virtual void clearSetPoint(int laser) = 0;
    // The position now wanted for laser 1 or 2, whoever asked for it.
    virtual void showSetPointWanted(int laser, int position) = 0;
    virtual void setStatusPanel(int panel, std::string_view text, std::string_view toolTip = {}) = 0;
    // Conect disabled and Disconect enabled, or the other way round.
    virtual void showConnected(bool connected) = 0;

    // The polling timer (a tick every PollIntervalMs) and the lamp that
    // shows it.
    virtual void setPollTimer(bool running) = 0;
    virtual bool pollTimerRunning() const = 0;
    virtual void showLamp(bool lit) = 0;
    virtual bool lampLit() const = 0;
    // The handshake timer: one judgement HandshakeWaitMs after a connect.
    virtual void setHandshakeTimer(bool running) = 0;

    // Modal reports; each returns once the operator has dismissed it. The
    // message box carries the error icon and an OK button.
    virtual void messageBox(std::string_view text, std::string_view caption) = 0;
    // The message loop's display of an error a handler raised.
    virtual void showError(std::string_view message) = 0;

    // Applies one pending message, or sleeps until the next event and
    // handles it; while a wake time is set, the sleep ends by then.
    virtual void handleMessage() = 0;
    virtual void wakeAt(std::optional<Clock::time_point> when) = 0;
    virtual Clock::time_point timeNow() const = 0;
};
