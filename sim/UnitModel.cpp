/*
 * Turns received bytes into exchanges, each pairing a frame with its reply. receive and expire
 * both pass the framer's frames to answerAll, which answers them in order, so a drive set by one
 * frame shows in a reading later in the same batch. answer runs the command first and then applies
 * the faults to its text.
 */
#include "sim/UnitModel.h"

#include <cstdio>

namespace sim {

namespace {

const char *channelName(int channel)
{
    static const char *const names[] = {"PDL", "PDH", "ILD2", "PLD2", "ILD1", "PLD1"};
    return channel >= 3 && channel <= 8 ? names[channel - 3] : "?";
}

} // namespace

std::string readingReply(int channel, int value)
{
    // Four digits, a space and a name padded to seven make 12 characters: 42 on channel 3 gives
    // "0042 PDL" and four spaces.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d %-7s", value, channelName(channel));
    return std::string(buf, 12);
}

// The seed is altered for rng_ so that junk bytes and fault positions do not start from the same
// seed as the physics noise.
UnitModel::UnitModel(std::uint64_t seed, Millis frameTimeout)
    : framer_(frameTimeout)
    , physics_(seed)
    , rng_(seed ^ 0x9e3779b97f4a7c15ULL)
{ }

std::vector<Exchange> UnitModel::receive(std::string_view bytes, Millis now)
{
    return answerAll(framer_.push(bytes, now));
}

std::vector<Exchange> UnitModel::expire(Millis now)
{
    return answerAll(framer_.expire(now));
}

std::string UnitModel::junk(int n)
{
    std::string s;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(byte(rng_));
    return s;
}

std::vector<Exchange> UnitModel::answerAll(std::vector<Frame> frames)
{
    std::vector<Exchange> out;
    out.reserve(frames.size());
    for (Frame &f : frames) {
        std::string reply = answer(f);
        out.push_back({std::move(f.bytes), std::move(reply)});
    }
    return out;
}

std::string UnitModel::answer(const Frame &frame)
{
    // A frame that gets no answer spends no other fault.
    const bool quiet = faults.silent || faults.skip.take();
    const bool refused = !quiet && faults.error.take();
    std::string text;
    if (!frame.command || refused) {
        text = Error;
    } else {
        // A quiet frame still gets here, so its set-point takes effect unanswered; a refused one
        // leaves the drive alone.
        const Command &c = *frame.command;
        switch (c.op) {
        case Command::Hello: text = faults.badHello ? NotReady : Ready; break;
        case Command::SetLaser:
            physics_.setDrive(c.index, c.arg);
            text = c.index == 1 ? Laser1Set : Laser2Set;
            break;
        case Command::Read: text = readingReply(c.index, physics_.reading(c.index)); break;
        // The text stays empty, so no reply goes out and the faults below are not spent.
        case Command::Stop: break;
        case Command::SelfTest: text = SelfTest; break;
        case Command::Info: text = Info; break;
        }
    }
    if (quiet || text.empty())
        return {};

    // The text is not empty here, so size() - 1 cannot wrap. Both faults hit the reply proper,
    // before garbage and then glue go in front of it.
    if (faults.nul.take())
        text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng_)] = '\0';
    if (faults.drop.take())
        text.erase(std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng_), 1);
    if (faults.garbage > 0)
        text.insert(0, junk(faults.garbage));
    text.insert(0, faults.glue);
    faults.glue.clear();
    return text;
}

} // namespace sim
