// The broker connection's text, driven by arbitrary bytes: the input as a
// message on cmd, as JSON, as an ISO time, as a station name and as a URL.
//
// Invariants: a command is taken only when it is not retained, from valid
// UTF-8 of at most MaxPayloadBytes, with an id of 1 to 64 characters, laser 1
// or 2 and 0..1000 tenths; every refusal has a reason; the reply that
// answers one reads back as the id and the reason it holds; a JSON object's
// strings written again read back the same; any text written as a JSON
// string reads back, and as itself when it is UTF-8.

#include "fuzz/Check.h"
#include "mqtt/Payload.h"

#include "base/Utf8.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

// 2026-12-22T11:00:00.234Z, the time the seeds' ts hold.
const mqtt::WallTime Now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + 11h + 234ms;

std::size_t characters(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    return count;
}

const mqtt::JsonValue *member(const mqtt::JsonObject &object, std::string_view key)
{
    for (const auto &[name, value] : object)
        if (name == key)
            return &value;
    return nullptr;
}

void checkCommand(std::string_view payload)
{
    const mqtt::CommandVerdict retained = mqtt::parseCommand(payload, true, Now);
    FUZZ_CHECK(!retained.command);
    FUZZ_CHECK(!retained.reason.empty());

    const mqtt::CommandVerdict verdict = mqtt::parseCommand(payload, false, Now);
    FUZZ_CHECK(verdict.command.has_value() == verdict.reason.empty());
    FUZZ_CHECK(verdict.id.empty() || retained.id == verdict.id);
    if (!verdict.id.empty()) {
        FUZZ_CHECK(characters(verdict.id) <= mqtt::MaxIdCharacters);
        FUZZ_CHECK(base::isUtf8(verdict.id));
    }
    if (verdict.command) {
        const mqtt::Command &c = *verdict.command;
        FUZZ_CHECK(payload.size() <= mqtt::MaxPayloadBytes && base::isUtf8(payload));
        FUZZ_CHECK(!c.id.empty() && c.id == verdict.id);
        if (c.op == mqtt::Command::Op::Set) {
            FUZZ_CHECK(c.laser == 1 || c.laser == 2);
            FUZZ_CHECK(c.tenths >= 0 && c.tenths <= 1000);
        }
        return;
    }
    // The station's own answer to it reads back.
    if (verdict.id.empty())
        return;
    std::string why;
    const auto reply = mqtt::parseJsonObject(mqtt::replyJson(verdict.id, false, verdict.reason), why);
    FUZZ_CHECK(reply);
    const mqtt::JsonValue *id = member(*reply, "id");
    const mqtt::JsonValue *error = member(*reply, "error");
    FUZZ_CHECK(id && id->text == verdict.id);
    FUZZ_CHECK(error && error->text == verdict.reason);
}

void checkJson(std::string_view text)
{
    std::string why;
    const auto object = mqtt::parseJsonObject(text, why);
    FUZZ_CHECK(object.has_value() == why.empty());
    if (!object)
        return;
    FUZZ_CHECK(text.size() <= mqtt::MaxPayloadBytes);
    for (const auto &[key, value] : *object) {
        if (value.kind != mqtt::JsonValue::Kind::String)
            continue;
        std::string again = "{";
        mqtt::appendJsonString(again, key);
        again += ':';
        mqtt::appendJsonString(again, value.text);
        again += '}';
        if (again.size() > mqtt::MaxPayloadBytes)
            continue;
        const auto read = mqtt::parseJsonObject(again, why);
        FUZZ_CHECK(read && read->size() == 1);
        FUZZ_CHECK(read->front().first == key && read->front().second.text == value.text);
    }
}

void checkString(std::string_view text)
{
    std::string written = "{\"k\":";
    mqtt::appendJsonString(written, text);
    written += '}';
    FUZZ_CHECK(base::isUtf8(written));
    if (written.size() > mqtt::MaxPayloadBytes)
        return;
    std::string why;
    const auto read = mqtt::parseJsonObject(written, why);
    FUZZ_CHECK(read && read->size() == 1);
    FUZZ_CHECK(!base::isUtf8(text) || read->front().second.text == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    checkCommand(text);
    checkJson(text);
    checkString(text);
    if (const auto time = mqtt::parseIsoTime(text))
        FUZZ_CHECK(size >= 20 && size <= 35);
    if (mqtt::validStation(text))
        FUZZ_CHECK(!text.empty() && text.find_first_of("/+#") == std::string_view::npos && base::isUtf8(text));
    std::string reason;
    if (const auto url = mqtt::parseUrl(text, reason)) {
        FUZZ_CHECK(!url->host.empty() && url->port >= 1 && url->port <= 65535);
    } else {
        FUZZ_CHECK(!reason.empty());
    }
    return 0;
}
