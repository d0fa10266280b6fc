#include "sim/Framer.h"

namespace sim {

namespace {

bool isDigits(std::string_view s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int toInt(std::string_view digits)
{
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

} // namespace

std::optional<Command> parseCommand(std::string_view f)
{
    if (f.size() != 8 || f.substr(0, 2) != "AB")
        return std::nullopt;
    const std::string_view code = f.substr(2, 2);
    const std::string_view arg = f.substr(4, 4);
    if (!isDigits(arg))
        return std::nullopt;

    if (code == "01" || code == "02")
        return Command{Command::SetLaser, code[1] - '0', toInt(arg)};
    if (code[0] == '0' && code[1] >= '3' && code[1] <= '8')
        return Command{Command::Read, code[1] - '0', toInt(arg)};
    if (arg != "0001")
        return std::nullopt;
    if (code == "12")
        return Command{Command::Stop, 0, 1};
    if (code == "ff")
        return Command{Command::SelfTest, 0, 1};
    if (code == "0C")
        return Command{Command::Info, 0, 1};
    return std::nullopt;
}

std::vector<Frame> Framer::push(std::string_view bytes, Millis now)
{
    std::vector<Frame> out;
    // A partial command that waited too long does not absorb fresh bytes.
    if (!partial_.empty() && now - lastByte_ >= timeout_)
        out = expire(now);
    for (char c : bytes)
        feed(c, out);
    if (!bytes.empty())
        lastByte_ = now;
    return out;
}

std::vector<Frame> Framer::expire(Millis now)
{
    std::vector<Frame> out;
    // Rescanning may leave a new partial of the same old bytes; it is out too.
    while (!partial_.empty() && now - lastByte_ >= timeout_) {
        std::string given = std::move(partial_);
        partial_.clear();
        junk(given, out);
        rescan(std::string_view(given).substr(1), out);
    }
    return out;
}

std::optional<Millis> Framer::deadline() const
{
    if (partial_.empty())
        return std::nullopt;
    return lastByte_ + timeout_;
}

void Framer::feed(char c, std::vector<Frame> &out)
{
    if (partial_.empty()) {
        if (c == '#') {
            out.push_back({Command{Command::Hello, 0, 0}, "#"});
            inJunk_ = false;
        } else if (c == 'A') {
            partial_.push_back(c);
        } else {
            junk(std::string(1, c), out);
        }
        return;
    }
    if (partial_.size() == 1 && c != 'B') {
        // That "A" began no command; c may begin the next frame.
        partial_.clear();
        junk("A", out);
        feed(c, out);
        return;
    }
    partial_ += c;
    if (partial_.size() < 8)
        return;

    std::string frame = std::move(partial_);
    partial_.clear();
    if (auto cmd = parseCommand(frame)) {
        out.push_back({cmd, frame});
        inJunk_ = false;
        return;
    }
    // A whole frame the unit cannot parse is reported on its own. Its later
    // bytes are read again, so a command that follows a short one is not lost.
    out.push_back({std::nullopt, frame});
    inJunk_ = true;
    rescan(std::string_view(frame).substr(1), out);
}

void Framer::junk(std::string bytes, std::vector<Frame> &out)
{
    if (!inJunk_)
        out.push_back({std::nullopt, std::move(bytes)});
    inJunk_ = true;
}

void Framer::rescan(std::string_view tail, std::vector<Frame> &out)
{
    for (char c : tail)
        feed(c, out);
}

} // namespace sim
