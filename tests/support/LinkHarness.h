#pragma once

// The UI side of the link, played by the test thread over the real engine
// and the real worker side: the worker's messages queue up in an inbox, and
// the test applies them one at a time in order, as the main window does:
// status lines, reply framing, the handshake tracker, then rxRelease.

#include "control/Handshake.h"
#include "control/protocol/ReplyFraming.h"
#include "serial/LinkBridge.h"
#include "serial/SerialEngine.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;

// What the worker side handed over and the test has not applied yet.
class Inbox
{
public:
    static void post(const LinkMessage &message)
    {
        {
            std::lock_guard lock(mutex());
            queue().push_back(message);
        }
        changed().notify_all();
    }

    static std::optional<LinkMessage> take(int timeoutMs)
    {
        std::unique_lock lock(mutex());
        if (!changed().wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !queue().empty(); }))
            return std::nullopt;
        LinkMessage message = queue().front();
        queue().pop_front();
        return message;
    }

    static bool waitForSize(std::size_t size, int timeoutMs)
    {
        std::unique_lock lock(mutex());
        return changed().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [size] { return queue().size() >= size; });
    }

    static void clear()
    {
        std::lock_guard lock(mutex());
        queue().clear();
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable &changed()
    {
        static std::condition_variable c;
        return c;
    }
    static std::deque<LinkMessage> &queue()
    {
        static std::deque<LinkMessage> q;
        return q;
    }
};

// The main window's share of link handling, without the window.
class UiSide
{
public:
    explicit UiSide(SerialEngine &engine)
        : engine_(engine)
    {
        Inbox::clear();
        engine_.setEventCallback(LinkEventHandler);
        setLinkPoster(&Inbox::post);
    }
    ~UiSide()
    {
        engine_.closePort();
        setLinkPoster(nullptr);
        engine_.setEventCallback(nullptr);
        Inbox::clear();
    }

    // ConectExecute's share: open, start request, tell the tracker.
    void connect(const char *port)
    {
        const bool started = engine_.openPort(port, 19200, 0, 8, false) == SerialEngine::OPEN_OK;
        tracker.beginConnect(started);
        engine_.sendBytes(reinterpret_cast<const std::uint8_t *>("#"), 1);
    }

    void apply(const LinkMessage &message)
    {
        if (message.code == LINK_RECEIVED) {
            for (FramedText &piece : frameReceived(rxText, message.data.data(), message.count, message.quietMs)) {
                log.push_back(piece.text);
                if (piece.complete)
                    tracker.replyCompleted(piece.text);
            }
            engine_.rxRelease();
            return;
        }
        if (message.code == LINK_CLOSED) {
            const std::string partial = cutPartialReply(rxText);
            if (!partial.empty())
                log.push_back(partial);
        }
        const LinkStatusUpdate update = linkStatusUpdate(message.code);
        if (!update.logLine.empty())
            log.emplace_back(update.logLine);
        if (message.code == LINK_OPENED)
            tracker.linkOpened();
        else if (message.code == LINK_SENT)
            tracker.linkSent();
        else if (message.code == LINK_CLOSED)
            tracker.linkClosed();
    }

    // Applies messages until done() holds or timeoutMs has passed.
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            const auto now = Clock::now();
            if (now >= deadline)
                return false;
            // Rounded up, so the wait ends at the deadline and not before it.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            if (auto message = Inbox::take(int(std::min<long long>(left, 50))))
                apply(*message);
        }
        return true;
    }

    // Applies whatever comes for ms milliseconds.
    void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }

    bool logHas(const std::string &line, int nth = 1) const
    {
        int seen = 0;
        for (const std::string &l : log)
            seen += l == line;
        return seen >= nth;
    }

    std::string rxText;
    std::vector<std::string> log;
    HandshakeTracker tracker;

private:
    SerialEngine &engine_;
};

} // namespace harness
