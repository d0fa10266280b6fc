// The simulator's command framing on arbitrary bytes at arbitrary times,
// against a plain scan of the same bytes.
//
// Input: the bytes the unit receives. 0xFF starts a control pair: 0xFF 0xFF
// is one 0xFF byte; 0xFF c pushes the bytes so far, then lets (c & 0x7F) * 10
// ms pass and, when c has its top bit, calls expire.

#include "fuzz/Check.h"
#include "sim/Framer.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace sim;

namespace {

struct Step
{
    bool expire = false;
    Millis at = 0;
    std::string bytes;
};

std::vector<Step> decode(const std::uint8_t *data, std::size_t size, Millis &end)
{
    std::vector<Step> steps;
    Millis now = 0;
    std::string chunk;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] != 0xFF || i + 1 == size) {
            chunk += static_cast<char>(data[i]);
            continue;
        }
        const std::uint8_t c = data[++i];
        if (c == 0xFF) {
            chunk += '\xFF';
            continue;
        }
        steps.push_back({false, now, std::move(chunk)});
        chunk.clear();
        now += (c & 0x7F) * 10;
        if (c & 0x80)
            steps.push_back({true, now, {}});
    }
    steps.push_back({false, now, std::move(chunk)});
    end = now;
    return steps;
}

bool sameCommand(const Command &a, const Command &b)
{
    return a.op == b.op && a.index == b.index && a.arg == b.arg;
}

void checkParsed(std::string_view bytes, const std::optional<Command> &cmd)
{
    if (!cmd)
        return;
    FUZZ_CHECK(bytes.size() == 8 && bytes.substr(0, 2) == "AB");
    FUZZ_CHECK(cmd->arg >= 0 && cmd->arg <= 9999);
    switch (cmd->op) {
    case Command::SetLaser: FUZZ_CHECK(cmd->index == 1 || cmd->index == 2); break;
    case Command::Read: FUZZ_CHECK(cmd->index >= 3 && cmd->index <= 8); break;
    case Command::Stop:
    case Command::SelfTest:
    case Command::Info: FUZZ_CHECK(cmd->arg == 1); break;
    case Command::Hello: FUZZ_CHECK(false); // "#" is never an eight-byte frame
    }
}

// What the unit should make of the bytes: the commands in order, and for each
// whether unusable bytes came since the one before.
struct Expected
{
    struct Item
    {
        Command command;
        std::string bytes;
        bool faultBefore;
    };
    std::vector<Item> commands;
    bool faultAtEnd = false;
};

// A burst is bytes with no pause of a timeout between them. Each place is
// either "#", the start of eight bytes that parse, or unusable.
void scan(std::string_view burst, Expected &e)
{
    std::size_t p = 0;
    while (p < burst.size()) {
        if (burst[p] == '#') {
            e.commands.push_back({Command{Command::Hello, 0, 0}, "#", e.faultAtEnd});
            e.faultAtEnd = false;
            ++p;
            continue;
        }
        if (p + 8 <= burst.size()) {
            const std::string_view frame = burst.substr(p, 8);
            const std::optional<Command> cmd = parseCommand(frame);
            checkParsed(frame, cmd);
            if (cmd) {
                e.commands.push_back({*cmd, std::string(frame), e.faultAtEnd});
                e.faultAtEnd = false;
                p += 8;
                continue;
            }
        }
        e.faultAtEnd = true;
        ++p;
    }
}

void checkFrame(const Frame &f)
{
    if (f.command) {
        if (f.command->op == Command::Hello) {
            FUZZ_CHECK(f.bytes == "#");
        } else {
            const std::optional<Command> parsed = parseCommand(f.bytes);
            FUZZ_CHECK(parsed && sameCommand(*parsed, *f.command));
        }
        return;
    }
    FUZZ_CHECK(!f.bytes.empty() && f.bytes.size() <= 8);
    if (f.bytes.size() == 8)
        FUZZ_CHECK(f.bytes.substr(0, 2) == "AB" && !parseCommand(f.bytes));
    else if (f.bytes.size() == 1)
        FUZZ_CHECK(f.bytes != "#");
    else
        FUZZ_CHECK(f.bytes.substr(0, 2) == "AB"); // a partial command given up
}

bool endsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FUZZ_CHECK(!parseCommand(std::string_view(reinterpret_cast<const char *>(data), size)) || size == 8);

    Millis end = 0;
    const std::vector<Step> steps = decode(data, size, end);
    const Millis timeout = Framer::DefaultTimeout;

    Framer framer;
    std::vector<Frame> frames;
    std::vector<std::string> bursts(1);
    Millis lastByte = 0;
    auto take = [&](std::vector<Frame> out, Millis now) {
        for (Frame &f : out) {
            checkFrame(f);
            frames.push_back(std::move(f));
        }
        const std::string &partial = framer.partial();
        FUZZ_CHECK(partial.empty() == !framer.deadline());
        if (partial.empty())
            return;
        FUZZ_CHECK(partial.size() < 8 && partial[0] == 'A');
        FUZZ_CHECK(partial.size() == 1 || partial[1] == 'B');
        FUZZ_CHECK(endsWith(bursts.back(), partial));
        FUZZ_CHECK(*framer.deadline() == lastByte + timeout);
        FUZZ_CHECK(*framer.deadline() > now);
    };

    for (const Step &s : steps) {
        if (s.expire) {
            take(framer.expire(s.at), s.at);
            continue;
        }
        if (!s.bytes.empty()) {
            if (!bursts.back().empty() && s.at - lastByte >= timeout)
                bursts.emplace_back();
            bursts.back() += s.bytes;
        }
        if (!s.bytes.empty())
            lastByte = s.at;
        take(framer.push(s.bytes, s.at), s.at);
    }
    take(framer.expire(end + timeout), end + timeout);
    FUZZ_CHECK(framer.partial().empty());

    Expected e;
    for (const std::string &b : bursts)
        scan(b, e);

    // Commands as the scan finds them; a fault reported between two commands
    // exactly where the scan found unusable bytes between them.
    std::size_t next = 0;
    bool fault = false;
    const Frame *previousFrame = nullptr;
    for (const Frame &f : frames) {
        if (!f.command) {
            // One fault per burst of junk: only a whole frame may follow another fault.
            FUZZ_CHECK(f.bytes.size() == 8 || !previousFrame || previousFrame->command);
            fault = true;
        } else {
            FUZZ_CHECK(next < e.commands.size());
            const Expected::Item &want = e.commands[next++];
            FUZZ_CHECK(f.bytes == want.bytes && sameCommand(*f.command, want.command));
            FUZZ_CHECK(fault == want.faultBefore);
            fault = false;
        }
        previousFrame = &f;
    }
    FUZZ_CHECK(next == e.commands.size());
    FUZZ_CHECK(fault == e.faultAtEnd);
    return 0;
}
