#pragma once

// The pure steps of link event handling: framing received bytes into
// replies of ReplyLength characters, and what a status event writes.
// UnitSession keeps RxText and applies the results.

#include "control/protocol/LinkTexts.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Length of one complete reply of the unit.
inline constexpr std::int32_t ReplyLength = 12;

// Appends the bytes of one LINK_RECEIVED to rxText and returns the replies
// they complete, oldest first; rxText keeps the characters of the reply not
// yet complete (0 to 11 of them).
//
// The bytes are read up to the first NUL: a NUL adds nothing and the bytes
// behind it in the same event are not used. Every other byte is one
// character of a reply, 0x80-0xFF, CR and LF included; framing is by count
// alone. The engine reads one byte per event, so at most one reply comes
// back; an event of more bytes still yields each reply it completes.
std::vector<std::string> frameReceived(std::string &rxText, const std::uint8_t *data, std::int32_t count);

// The unit sends a reply without pauses, so characters still waiting when a
// byte comes after this long a silence belong to no reply: they leave as a
// fragment. Well above the 16 ms an FTDI adapter may hold back part of a
// reply, well below the silence after a damaged reply while its tick waits.
inline constexpr std::int32_t ReplySilenceMs = 50;

// A reply is whole only when it came alone, as one burst of exactly
// ReplyLength characters: the unit sends a reply without pauses (0.52 ms a
// character) and then waits for the next command, so a byte that follows
// its last character sooner than this was glued to it. Eight character
// times; the silence is the worker's own measure (rxQuietMs), never the
// UI's, and no larger than what the worker confirms seeing.
inline constexpr std::int32_t BurstQuietMs = 4;

// What became of a complete reply.
enum class ReplyEnd {
    Held, // nothing has followed it yet
    Whole, // the line stayed quiet BurstQuietMs after it
    Damaged, // a byte followed it within BurstQuietMs
};

// The verdict of the next bytes, quietMs after it, on a held reply.
ReplyEnd replyEndBefore(std::int32_t quietMs);

// One piece of framed text: a complete reply, or the characters of one that
// was cut (a fragment, shorter than a reply).
struct FramedText
{
    std::string text;
    bool complete = false;
    // Of a complete reply: Damaged when more bytes of the same event
    // followed it, else Held for the next event or the quiet to decide.
    ReplyEnd end = ReplyEnd::Held;
};

// frameReceived with resynchronisation: quietMs is how long the line was
// silent before these bytes (SerialEngine::rxQuietMs). After ReplySilenceMs
// or more, the characters rxText still holds come out first as a fragment.
// A NUL, though it adds nothing, is a byte that follows a reply.
std::vector<FramedText> frameReceived(std::string &rxText, const std::uint8_t *data, std::int32_t count,
                                      std::int32_t quietMs);

// The report of a tick whose answer was damaged: the reply quoted, bytes
// outside printable ASCII as \xNN.
std::string gluedReplyReport(std::string_view reply);

// Takes the characters of the reply being assembled out as a fragment:
// when the link closes, or a command goes out with no reply owed, they can
// no longer become part of a reply. Empty when there are none.
std::string cutPartialReply(std::string &rxText);

// What a status event changes. Empty texts change nothing.
struct LinkStatusUpdate
{
    std::string_view logLine; // appended to the communication log first
    std::string_view panel0; // then status panel 0
    bool clearPanel1 = false; // then panel 1 (port and speed) emptied
};

// For LINK_OPENED, LINK_CLOSED and LINK_SENT; every other code changes
// nothing (LINK_RECEIVED goes through frameReceived).
LinkStatusUpdate linkStatusUpdate(std::int32_t code);
