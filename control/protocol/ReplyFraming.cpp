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

std::vector<FramedText> frameReceived(std::string &rxText, const std::uint8_t *data, std::int32_t count,
                                      std::int32_t quietMs)
{
    std::vector<FramedText> framed;
    if (quietMs >= ReplySilenceMs && !rxText.empty())
        framed.push_back({cutPartialReply(rxText), false});
    for (std::string &reply : frameReceived(rxText, data, count))
        framed.push_back({std::move(reply), true});
    return framed;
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
