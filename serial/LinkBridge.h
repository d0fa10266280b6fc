#pragma once

// The worker side of link event handling. The engine's worker thread calls
// LinkEventHandler; it copies the event into a LinkMessage and hands it to
// the poster, which carries it to the UI thread. The handler touches no
// window and returns at once. Plain C++: the poster is set by the UI side.

#include "serial/SerialEngine.h"

#include <array>
#include <chrono>
#include <cstdint>

// Received bytes carried by one message, at most.
constexpr std::int32_t LinkMessageBytes = 511;

struct LinkMessage
{
    std::int32_t code = 0;
    std::int32_t count = 0; // bytes in data, LINK_RECEIVED only
    std::int32_t quietMs = 0; // line silence before the bytes, LINK_RECEIVED only
    // When the worker took the bytes from the port, LINK_RECEIVED only.
    std::chrono::steady_clock::time_point received;
    std::array<std::uint8_t, LinkMessageBytes> data{};
};

// Hands one message to the UI thread. Called on the worker thread.
using LinkPoster = void (*)(const LinkMessage &message);

// Sets the poster; null drops every later event. Once this returns, the
// previous poster is not running and will not be called again.
void setLinkPoster(LinkPoster poster);

// The link event callback registered with the engine.
std::int32_t LinkEventHandler(SerialEngine *engine, std::int32_t event);
