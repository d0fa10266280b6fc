#include "serial/LinkBridge.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Held while a poster runs, so that clearing it waits for a call in flight.
std::mutex posterMutex;
LinkPoster currentPoster = nullptr;

} // namespace

void setLinkPoster(LinkPoster poster)
{
    std::lock_guard lock(posterMutex);
    currentPoster = poster;
}

std::int32_t LinkEventHandler(SerialEngine *engine, std::int32_t event)
{
    LinkMessage message;
    message.code = event;
    switch (event) {
    case LINK_OPENED:
    case LINK_CLOSED:
    case LINK_SENT: break;
    case LINK_RECEIVED: {
        // The bytes travel inside the message: a message applied late never
        // reads the engine's buffer.
        const std::uint8_t *data = engine ? engine->rxData() : nullptr;
        const std::int32_t count = engine ? std::clamp(engine->rxCount(), 0, LinkMessageBytes) : 0;
        if (data && count > 0) {
            std::memcpy(message.data.data(), data, static_cast<std::size_t>(count));
            message.count = count;
            message.quietMs = engine->rxQuietMs();
            message.received = std::chrono::steady_clock::now();
        }
        break;
    }
    default:
        // Modem events are never asked for.
        return 0;
    }
    std::lock_guard lock(posterMutex);
    if (currentPoster)
        currentPoster(message);
    return 0;
}
