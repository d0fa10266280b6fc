/*
 * Cuts received bytes into replies by count alone and judges from timing whether a reply came by
 * itself. The caller owns the partial text and passes it to each call, so nothing is remembered
 * here. The timed frameReceived drops a stale partial first, then feeds the untimed one byte by
 * byte; a reply it leaves Held is settled later through replyEndBefore.
 */
#include "control/protocol/ReplyFraming.h"

#include "serial/SerialEngine.h"

std::vector<std::string> frameReceived(std::string &rxText, const std::uint8_t *data, std::int32_t count)
{
    std::vector<std::string> replies;
    // Between events rxText is shorter than a reply; should it ever not be,
    // its first ReplyLength characters still leave as one.
    const auto emitFull = [&] {
        while (rxText.size() >= std::size_t(ReplyLength)) {
            replies.push_back(rxText.substr(0, std::size_t(ReplyLength)));
            rxText.erase(0, std::size_t(ReplyLength));
        }
    };
    emitFull();
    for (std::int32_t i = 0; data && i < count && data[i] != 0; ++i) {
        rxText.push_back(static_cast<char>(data[i]));
        emitFull();
    }
    return replies;
}

static_assert(BurstQuietMs <= SerialEngine::RxQuietSeenMs, "a burst's end is a silence the worker saw");

ReplyEnd replyEndBefore(std::int32_t quietMs)
{
    return quietMs < BurstQuietMs ? ReplyEnd::Damaged : ReplyEnd::Whole;
}

std::vector<FramedText> frameReceived(std::string &rxText, const std::uint8_t *data, std::int32_t count,
                                      std::int32_t quietMs)
{
    std::vector<FramedText> framed;
    // Must precede the loop: with 5 old characters kept, 12 new ones would complete a mixed reply
    // and leave 5 over.
    if (quietMs >= ReplySilenceMs && !rxText.empty())
        framed.push_back({cutPartialReply(rxText), false});
    for (std::int32_t i = 0; data && i < count; ++i) {
        // A byte of the same event came right after the reply before it.
        if (!framed.empty() && framed.back().complete)
            framed.back().end = ReplyEnd::Damaged;
        // Comes after the damage mark, so a NUL behind twelve characters still turns their reply
        // Damaged.
        if (data[i] == 0)
            break;
        // Thirteen bytes on an empty rxText give one Damaged reply and leave one character
        // waiting.
        for (std::string &reply : frameReceived(rxText, data + i, 1))
            framed.push_back({std::move(reply), true});
    }
    return framed;
}

std::string gluedReplyReport(std::string_view reply)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string quoted = "'";
    for (const char c : reply) {
        // Unsigned, since a negative char would index before hex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            quoted += c;
        } else {
            quoted += "\\x";
            quoted += hex[byte >> 4];
            quoted += hex[byte & 15];
        }
    }
    return quoted + "' arrived glued to other bytes: not a reading";
}

std::string cutPartialReply(std::string &rxText)
{
    std::string partial;
    partial.swap(rxText);
    return partial;
}

LinkStatusUpdate linkStatusUpdate(std::int32_t code)
{
    switch (code) {
    case LINK_OPENED: return {LineConnected, PanelConnected, false};
    case LINK_CLOSED: return {LineDisconnected, PanelDisconnected, true};
    case LINK_SENT: return {LineDataSent, {}, false};
    default: return {};
    }
}
