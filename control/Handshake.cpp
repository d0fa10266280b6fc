/*
 * Follows one connect through its phases and words the reason when the handshake does not pass.
 * beginConnect resets the outcome, then linkOpened, linkSent and replyCompleted each move the
 * phase one step on, so the events must come in the order they happened. An event that does not
 * fit the present phase leaves it unchanged. Fragments gather beside the phase and serve only the
 * text of failureReason.
 */
#include "control/Handshake.h"

#include "control/protocol/Channels.h"
#include "control/protocol/Commands.h"
#include "control/protocol/ReplyFraming.h"

namespace control {

std::string quotedBytes(std::string_view bytes, std::size_t maxBytes)
{
    constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index Hex out of range.
        // As unsigned, 0x9C gives "\x9C".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte >= 0x7F) {
                out += "\\x";
                out += Hex[byte >> 4];
                out += Hex[byte & 0x0F];
            } else {
                out += char(byte);
            }
        }
    }
    out += '"';
    if (bytes.size() > maxBytes)
        out += "...";
    return out;
}

} // namespace control

namespace {

// "1.5 s": the handshake's wait as the operator reads it.
std::string waitText()
{
    std::string text = std::to_string(HandshakeWaitMs / 1000);
    // 1500 gives "1.5 s" and 2000 gives "2 s"; anything below a tenth is dropped, not rounded.
    if (const int tenths = HandshakeWaitMs % 1000 / 100)
        text += "." + std::to_string(tenths);
    return text + " s";
}

} // namespace

void HandshakeTracker::beginConnect(bool workerStarted)
{
    answer_.clear();
    partial_.clear();
    closed_ = false;
    if (!workerStarted) {
        phase_ = Phase::NoConnect;
        return;
    }
    workers_.started();
    phase_ = Phase::AwaitingOpened;
}

void HandshakeTracker::linkOpened()
{
    // Counted in every phase, before the check below, so an older worker's opening is counted too
    // but does not advance this connect.
    workers_.opened();
    if (phase_ == Phase::AwaitingOpened && workers_.current())
        phase_ = Phase::AwaitingSent;
}

void HandshakeTracker::linkSent()
{
    // The first block a new worker writes is the start request: the connect
    // sends it right after openPort, and the engine drops what came before.
    if (phase_ == Phase::AwaitingSent)
        phase_ = Phase::AwaitingReply;
}

// A close while AwaitingOpened is ignored, as it can only come from an older worker. After Passed
// or Failed the verdict stands.
void HandshakeTracker::linkClosed()
{
    // This worker ended before the unit answered: no answer can come now.
    if (phase_ == Phase::AwaitingSent || phase_ == Phase::AwaitingReply) {
        phase_ = Phase::Failed;
        closed_ = true;
    }
}

void HandshakeTracker::replyCompleted(std::string_view reply)
{
    // Only the first whole reply after the start request decides; later ones find the phase
    // already moved on.
    if (phase_ != Phase::AwaitingReply)
        return;
    answer_ = reply;
    phase_ = reply == ReplyReady ? Phase::Passed : Phase::Failed;
}

void HandshakeTracker::fragmentCompleted(std::string_view fragment)
{
    if (phase_ == Phase::AwaitingReply)
        partial_ += fragment;
}

std::string HandshakeTracker::failureReason(std::string_view port, std::string_view pending) const
{
    const std::string unitOn = "the unit on " + std::string(port);
    const std::string portText(port);
    std::string received = partial_;
    // In other phases the pending characters are no part of an answer still awaited, so they are
    // left out.
    if (phase_ == Phase::AwaitingReply)
        received += pending;
    const auto bytesText = [&received] {
        if (received.size() < std::size_t(ReplyLength))
            return "only " + std::to_string(received.size()) + " of " + std::to_string(ReplyLength)
                   + " bytes: " + control::quotedBytes(received);
        // Several fragments can add up to ReplyLength or more without any of them being a whole
        // reply.
        return std::to_string(received.size())
               + " bytes cut by pauses, no whole reply: " + control::quotedBytes(received);
    };
    switch (phase_) {
    case Phase::Passed: return {};
    case Phase::NoConnect: return "the port " + portText + " did not open: no start request went out";
    case Phase::AwaitingOpened:
    case Phase::AwaitingSent: return "the start request to " + unitOn + " was not sent within " + waitText();
    case Phase::AwaitingReply:
        if (received.empty())
            return "no answer from " + unitOn + " within " + waitText();
        return "no whole answer from " + unitOn + " within " + waitText() + ", " + bytesText();
    case Phase::Failed:
        // Failed has two causes: with closed_ set no answer came, otherwise answer_ holds the
        // wrong one.
        if (closed_)
            return "the link to " + portText + " closed before the unit answered"
                   + (received.empty() ? std::string() : ", after " + bytesText());
        return "the unit answered " + control::quotedBytes(answer_) + " instead of " + control::quotedBytes(ReplyReady);
    }
    return {};
}
