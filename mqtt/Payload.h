#pragma once

// The broker's payloads without the network: the JSON a station publishes,
// a small reader for the flat JSON objects it takes, ISO 8601 times, and the
// commands on cmd. Needs nothing but the toolbox, so the fuzz target builds
// it alone.

#include "mqtt/Connection.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mqtt {

// A payload taken from the broker longer than this is refused unread.
inline constexpr std::size_t MaxPayloadBytes = 4096;
// A command's id: a string of at most this many characters.
inline constexpr std::size_t MaxIdCharacters = 64;

std::string_view linkWordText(LinkWord link); // "ready", "connected", ...

// A JSON string, quoted and escaped; bytes that are not UTF-8 become U+FFFD.
void appendJsonString(std::string &out, std::string_view text);

// {"state":…,"version":…,"port":…,"link":…}; link empty when not known yet.
std::string statusJson(std::string_view state, std::string_view version, std::string_view port, std::string_view link);
// {"t":"<local ISO time, ms>","ch":…,"value":…} with the channel's decimals;
// null for a value that is no number.
std::string readingJson(WallTime t, std::string_view channel, double value, int decimals);
// {"t":…,"percent":40.0}
std::string setPointJson(WallTime t, int tenths);
// {"id":…,"ok":true} or {"id":…,"ok":false,"error":…}
std::string replyJson(std::string_view id, bool ok, std::string_view error);

struct JsonValue
{
    enum class Kind { String, Number, Boolean, Null };
    Kind kind = Kind::Null;
    std::string text; // a string's value, or a number's text as written
    bool boolean = false;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

// One JSON object whose values are strings, numbers, booleans or null, in
// valid UTF-8 and at most MaxPayloadBytes long. None, with the reason, for
// anything else: nesting, a duplicate key, a lone surrogate, text after it.
std::optional<JsonObject> parseJsonObject(std::string_view text, std::string &reason);

// YYYY-MM-DDTHH:MM:SS[.f…](Z|±HH:MM), one to nine digits of fraction, a
// year from 1900 to 2199.
std::optional<WallTime> parseIsoTime(std::string_view text);

// A message on cmd, read: a command to take, or the reason it is ignored
// (and its id, when it had a usable one, so that it can be answered).
struct CommandVerdict
{
    std::optional<Command> command;
    std::string id;
    std::string reason;
};

// A retained message, a ts further than Connection::CommandMaxAge from now,
// or anything malformed is ignored. A percent is exact tenths 0..100, never
// rounded; a laser is 1 or 2.
CommandVerdict parseCommand(std::string_view payload, bool retained, WallTime now);

} // namespace mqtt
