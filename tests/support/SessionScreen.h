#pragma once

// A unit session with no window: a screen that records what it would show
// and plays the two timers and the message loop over the link's messages
// alone, so nothing but the link and the session's own wake time can end a
// wait (a wait that nothing ends is a stall, and the test fails); and a
// listener that records the stream in order.

#include "tests/support/LinkHarness.h"

#include "control/UnitSession.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

constexpr auto StallLimit = 3s;
constexpr auto PollInterval = 25ms;
constexpr auto HandshakeDelay = 1500ms;

class ScreenRecorder : public UnitScreen
{
public:
    using Clock = std::chrono::steady_clock;

    std::array<double, Channels.size()> shown{};
    std::array<std::string, 3> panels;
    std::array<std::string, 3> toolTips;
    std::array<int, 2> bars{};
    std::array<int, 2> sliders{};
    std::vector<std::string> boxes;
    std::vector<std::string> errors;
    std::vector<std::string> manualReadings;
    std::string readingText;
    bool connected = false;
    bool pollTimer = false;
    bool lamp = false;
    std::optional<Clock::time_point> handshakeDue;
    std::optional<Clock::time_point> wake;
    // Added to the steady clock: lets a test skip a quiet period.
    Clock::duration offset{};
    bool stalled = false;
    // Runs before each message a wait applies, inside the session's handling.
    std::function<void()> beforeMessage;
    UnitSession *session = nullptr;

    void showChannel(std::size_t channel, double value) override { shown[channel] = value; }
    void showReadingText(std::string_view text) override { readingText = text; }
    void appendManualReading(std::string_view line) override { manualReadings.emplace_back(line); }
    void showSetPoint(int laser, int position) override { bars[std::size_t(laser - 1)] = position; }
    void clearSetPoint(int laser) override { bars[std::size_t(laser - 1)] = -1; }
    void showSetPointWanted(int laser, int position) override { sliders[std::size_t(laser - 1)] = position; }
    void setStatusPanel(int panel, std::string_view text, std::string_view toolTip) override
    {
        panels[std::size_t(panel)] = text;
        toolTips[std::size_t(panel)] = toolTip;
    }
    void showConnected(bool on) override { connected = on; }
    void setPollTimer(bool running) override { pollTimer = running; }
    bool pollTimerRunning() const override { return pollTimer; }
    void showLamp(bool lit) override { lamp = lit; }
    bool lampLit() const override { return lamp; }
    void setHandshakeTimer(bool running) override
    {
        handshakeDue = running ? std::optional(Clock::now() + HandshakeDelay) : std::nullopt;
    }
    void messageBox(std::string_view text, std::string_view) override { boxes.emplace_back(text); }
    void showError(std::string_view message) override { errors.emplace_back(message); }
    void wakeAt(std::optional<Clock::time_point> when) override { wake = when; }
    Clock::time_point timeNow() const override { return Clock::now() + offset; }

    // One message, or a sleep until the wake time; a sleep with nothing to
    // end it is a stall.
    void handleMessage() override
    {
        const auto limit = Clock::now() + StallLimit;
        const auto until = wake ? std::min(*wake - offset, limit) : limit;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (auto message = harness::Inbox::take(int(std::max<long long>(0, left)))) {
            if (beforeMessage)
                beforeMessage();
            session->applyLinkEvent(*message);
        } else if (!wake || Clock::now() < *wake - offset)
            stalled = true;
    }

    // The program's message loop: the link's messages, and the polling and
    // handshake timers when they are due.
    void run(
        Clock::duration span, const std::function<bool()> &done = [] { return false; })
    {
        const auto end = Clock::now() + span;
        auto nextTick = Clock::now() + PollInterval;
        while (!done() && Clock::now() < end) {
            const auto now = Clock::now();
            if (handshakeDue && now >= *handshakeDue) {
                handshakeDue.reset();
                session->TiStartTimer();
                continue;
            }
            if (pollTimer && now >= nextTick) {
                session->TimerReadTimer();
                nextTick = Clock::now() + PollInterval;
                continue;
            }
            auto until = end;
            if (pollTimer)
                until = std::min(until, nextTick);
            if (handshakeDue)
                until = std::min(until, *handshakeDue);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            if (auto message = harness::Inbox::take(int(std::max<long long>(0, left))))
                session->applyLinkEvent(*message);
        }
    }
};

// Everything the stream told, in order.
class StreamRecorder : public control::Listener
{
public:
    struct Event
    {
        enum Kind { Reading, SetPoint, Missed, Link } kind;
        control::Reading reading;
        std::string command, reply;
        control::SetPoint setPoint;
        control::MissedTick missed;
        control::LinkState link{};
    };
    std::vector<Event> events;

    void reading(const control::Reading &r) override
    {
        Event e{Event::Reading, r, std::string(r.command), std::string(r.reply), {}, {}, {}};
        e.reading.command = e.command; // the views die with the call
        e.reading.reply = e.reply;
        events.push_back(std::move(e));
    }
    void setPointSent(const control::SetPoint &s) override
    {
        events.push_back({Event::SetPoint, {}, {}, {}, s, {}, {}});
    }
    void tickMissed(const control::MissedTick &m) override { events.push_back({Event::Missed, {}, {}, {}, {}, m, {}}); }
    void linkChanged(control::LinkState state, control::SteadyTime) override
    {
        events.push_back({Event::Link, {}, {}, {}, {}, {}, state});
    }

    std::vector<control::LinkState> links() const
    {
        std::vector<control::LinkState> states;
        for (const Event &e : events)
            if (e.kind == Event::Link)
                states.push_back(e.link);
        return states;
    }
    std::vector<const Event *> of(Event::Kind kind, std::size_t from = 0) const
    {
        std::vector<const Event *> found;
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].kind == kind)
                found.push_back(&events[i]);
        return found;
    }
};

} // namespace harness
