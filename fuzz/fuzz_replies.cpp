// The reply framing and the matching of replies to commands, driven as the
// main window drives them, by arbitrary sequences of link events.
//
// Input: a program of one-byte operations, some with operands:
//   0 n q b...  n+1 received bytes (n < 16) after a silence of q*2 ms
//   1 k         a block of kind k % 3 accepted
//   2           its LINK_SENT (a partial reply is cut when nothing is owed)
//   3           a polling read accepted and armed
//   4           the tick ends
//   5 b         finishResync(b & 1)
//   6 b         a connect (b & 1: its worker started); the partial is cut
//   7 b         LINK_OPENED, or with b & 1 LINK_CLOSED (which cuts)
// Invariants: no received character is lost or made up; replies are
// exactly ReplyLength long and fragments shorter; a tick's answer is a
// complete reply received while it was armed and never a confirmation; a
// resynchronisation written off on a quiet line is over.

#include "control/PollTracker.h"
#include "control/protocol/ReplyFraming.h"
#include "fuzz/Check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Session
{
    std::string rxText;
    std::string received; // every character that went into rxText
    std::string framed; // every character that came out, pieces and cuts
    PollTracker tracker;
    bool armed = false;
    std::vector<std::string> sinceArmed; // complete replies while armed
    std::int64_t index = 0;

    void cut()
    {
        const std::string partial = cutPartialReply(rxText);
        FUZZ_CHECK(rxText.empty());
        if (partial.empty())
            return;
        FUZZ_CHECK(partial.size() < std::size_t(ReplyLength));
        framed += partial;
        tracker.fragmentCompleted();
    }

    void receive(const std::uint8_t *data, std::int32_t count, std::int32_t quietMs)
    {
        for (std::int32_t i = 0; i < count && data[i] != 0; ++i)
            received += char(data[i]);
        for (const FramedText &piece : frameReceived(rxText, data, count, quietMs)) {
            framed += piece.text;
            if (piece.complete) {
                FUZZ_CHECK(piece.text.size() == std::size_t(ReplyLength));
                if (armed)
                    sinceArmed.push_back(piece.text);
                tracker.replyCompleted(piece.text, index++);
            } else {
                FUZZ_CHECK(!piece.text.empty() && piece.text.size() < std::size_t(ReplyLength));
                tracker.fragmentCompleted();
            }
        }
        FUZZ_CHECK(rxText.size() < std::size_t(ReplyLength));
    }

    void checkAnswer()
    {
        if (!tracker.answered())
            return;
        FUZZ_CHECK(armed);
        FUZZ_CHECK(!isSetPointConfirmation(tracker.answer()));
        bool seen = false;
        for (const std::string &reply : sinceArmed)
            seen = seen || reply == tracker.answer();
        FUZZ_CHECK(seen);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Session s;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        switch (next() % 8) {
        case 0: {
            const std::int32_t n = (next() & 0x0F) + 1;
            const std::int32_t quiet = std::int32_t(next()) * 2;
            std::uint8_t bytes[16] = {};
            for (std::int32_t k = 0; k < n; ++k)
                bytes[k] = next();
            s.receive(bytes, n, quiet);
            break;
        }
        case 1: s.tracker.sendAccepted(PollTracker::Command(next() % 3)); break;
        case 2:
            if (!s.tracker.owesReply())
                s.cut();
            s.tracker.linkSent();
            break;
        case 3:
            s.tracker.sendAccepted(PollTracker::Command::Read);
            s.tracker.arm();
            s.armed = true;
            s.sinceArmed.clear();
            break;
        case 4:
            s.tracker.disarm();
            s.armed = false;
            break;
        case 5: {
            const bool quiet = next() & 1;
            const bool done = s.tracker.finishResync(quiet);
            FUZZ_CHECK(!quiet || done);
            FUZZ_CHECK(done == !s.tracker.resyncing());
            break;
        }
        case 6:
            s.tracker.connectStarted(next() & 1);
            s.cut();
            FUZZ_CHECK(!s.tracker.owesReply() && !s.tracker.resyncing());
            break;
        case 7:
            if (next() & 1) {
                s.cut();
                s.tracker.linkClosed();
            } else {
                s.tracker.linkOpened();
            }
            break;
        }
        s.checkAnswer();
    }
    FUZZ_CHECK(s.framed + s.rxText == s.received);
    return 0;
}
