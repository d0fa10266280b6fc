#include "control/log/CommLog.h"

#include "control/protocol/LinkTexts.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

namespace {

constexpr std::uint32_t SharedBit = 0x8000'0000u;
constexpr std::uint32_t OffsetMask = 0x7FFF'FFFFu;

// The status texts of the link; about half of all lines while polling.
constexpr std::array<std::string_view, 3> Shared = {LineConnected, LineDisconnected, LineDataSent};

int sharedId(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < Shared.size(); ++i)
        if (text == Shared[i])
            return int(i);
    return -1;
}

std::size_t storedSize(std::string_view text) noexcept
{
    return sharedId(text) >= 0 ? 1 : text.size();
}

void checkLength(std::string_view text)
{
    if (text.size() > OffsetMask)
        throw std::length_error("CommLog: line longer than 2 GiB");
}

} // namespace

// A chunk's lines lie one after another in its byte arena; per line one
// entry holds the end offset of its bytes, the top bit marking a shared text,
// which the arena holds as its one-byte id.
struct CommLog::Chunk
{
    std::vector<std::uint32_t> ends; // end offset of each line | SharedBit
    std::vector<char> bytes; // line bytes, or the one-byte id of a shared text

    std::size_t lines() const noexcept { return ends.size(); }

    std::string_view line(std::size_t j) const noexcept
    {
        const std::uint32_t end = ends[j];
        const std::uint32_t begin = j ? ends[j - 1] & OffsetMask : 0;
        if (end & SharedBit)
            return Shared[static_cast<unsigned char>(bytes[begin])];
        return {bytes.data() + begin, (end & OffsetMask) - begin};
    }

    // The caller has reserved room.
    void push(std::string_view text, int id)
    {
        if (id >= 0)
            bytes.push_back(char(id));
        else
            bytes.insert(bytes.end(), text.begin(), text.end());
        ends.push_back(std::uint32_t(bytes.size()) | (id >= 0 ? SharedBit : 0));
    }
};

CommLog::CommLog()
    : CommLog(Limits{})
{ }

CommLog::CommLog(Limits limits)
    : limits_(limits)
{
    limits_.linesPerChunk = std::max<std::size_t>(limits_.linesPerChunk, 1);
    limits_.bytesPerChunk = std::clamp<std::size_t>(limits_.bytesPerChunk, 1, OffsetMask);
}

CommLog::~CommLog() = default;

std::span<const std::string_view> CommLog::sharedTexts() noexcept
{
    return Shared;
}

std::size_t CommLog::chunkOf(Index index) const noexcept
{
    // Readers mostly want the last line: skip the search for the last chunk.
    if (index >= starts_.back())
        return starts_.size() - 1;
    return std::size_t(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
}

std::string_view CommLog::lineView(Index index) const noexcept
{
    if (index < 0 || index >= count_)
        return {};
    const std::size_t k = chunkOf(index);
    return chunks_[k]->line(std::size_t(index - starts_[k]));
}

std::string CommLog::lineAt(Index index) const
{
    return std::string(lineView(index));
}

std::string CommLog::lastLine() const
{
    if (count_ == 0)
        return {};
    const Chunk &c = *chunks_.back();
    return std::string(c.line(c.lines() - 1));
}

CommLog::Chunk &CommLog::startTail(std::size_t need)
{
    if (!chunks_.empty()) {
        // The old tail takes no more appends: hand back what its reservation left unused.
        Chunk &old = *chunks_.back();
        arenaHint_ = old.bytes.size();
        if (old.bytes.capacity() - old.bytes.size() > old.bytes.size() / 16)
            old.bytes.shrink_to_fit();
        if (old.ends.capacity() - old.ends.size() > old.ends.size() / 16)
            old.ends.shrink_to_fit();
    }
    auto c = std::make_unique<Chunk>();
    // The first chunk starts small so that a short log stays small; later
    // ones are filled by the same traffic and get their full index at once.
    c->ends.reserve(chunks_.empty() ? std::min<std::size_t>(limits_.linesPerChunk, 128) : limits_.linesPerChunk);
    // Size the arena like the previous chunk so that steady traffic never regrows it.
    std::size_t arena = arenaHint_ ? arenaHint_ + arenaHint_ / 16 : 1024;
    arena = std::clamp<std::size_t>(arena, 64, limits_.bytesPerChunk);
    c->bytes.reserve(std::max(arena, need));
    starts_.push_back(count_);
    chunks_.push_back(std::move(c));
    return *chunks_.back();
}

void CommLog::appendLine(std::string_view text)
{
    checkLength(text);
    const int id = sharedId(text);
    const std::size_t need = id >= 0 ? 1 : text.size();

    Chunk *tail = chunks_.empty() ? nullptr : chunks_.back().get();
    std::string keep;
    if (tail && id < 0) {
        // A line of this log appended again may lie in the arena that is about to grow.
        const std::less<const char *> before;
        const char *arena = tail->bytes.data();
        if (!before(text.data(), arena) && before(text.data(), arena + tail->bytes.capacity())) {
            keep.assign(text);
            text = keep;
        }
    }

    if (!tail || tail->lines() >= limits_.linesPerChunk || tail->bytes.size() + need > limits_.bytesPerChunk) {
        tail = &startTail(need);
    } else {
        // The first chunk, and a tail rebuilt by an edit, grow to the full size.
        if (tail->ends.size() == tail->ends.capacity())
            tail->ends.reserve(std::min(limits_.linesPerChunk, std::max<std::size_t>(16, 2 * tail->ends.capacity())));
        if (tail->bytes.capacity() - tail->bytes.size() < need)
            tail->bytes.reserve(
                std::max(tail->bytes.size() + need, std::min(limits_.bytesPerChunk, 2 * tail->bytes.capacity() + 256)));
    }
    tail->push(text, id);
    ++count_;
    if (listener_)
        listener_(Change{count_ - 1, 0, 1, true});
}

bool CommLog::isSmall(const Chunk &c) const noexcept
{
    return c.lines() * 2 < limits_.linesPerChunk && c.bytes.size() * 2 < limits_.bytesPerChunk;
}

CommLog::ChunkList CommLog::pack(std::span<const std::string_view> lines) const
{
    ChunkList out;
    std::size_t i = 0;
    while (i < lines.size()) {
        std::size_t j = i;
        std::size_t bytes = 0;
        while (j < lines.size() && j - i < limits_.linesPerChunk) {
            const std::size_t need = storedSize(lines[j]);
            if (j > i && bytes + need > limits_.bytesPerChunk)
                break;
            bytes += need;
            ++j;
        }
        auto c = std::make_unique<Chunk>();
        c->ends.reserve(j - i);
        c->bytes.reserve(bytes);
        for (; i < j; ++i)
            c->push(lines[i], sharedId(lines[i]));
        out.push_back(std::move(c));
    }
    return out;
}

void CommLog::replaceLines(Index first, Index count, std::span<const std::string_view> lines)
{
    first = std::clamp<Index>(first, 0, count_);
    count = std::clamp<Index>(count, 0, count_ - first);
    if (count == 0 && lines.empty())
        return;
    for (std::string_view l : lines)
        checkLength(l);

    // Chunks to rebuild: those holding the replaced lines (an insertion
    // point belongs to the chunk it falls in, the end to the last chunk),
    // widened by small neighbours so that edits never leave runs of tiny chunks.
    std::size_t ka = 0;
    std::size_t kb = 0;
    std::size_t dropped = 0;
    std::vector<std::string_view> all;
    if (!chunks_.empty()) {
        ka = first < count_ ? chunkOf(first) : chunks_.size() - 1;
        kb = count ? chunkOf(first + count - 1) : ka;
        if (ka > 0 && isSmall(*chunks_[ka - 1]))
            --ka;
        if (kb + 1 < chunks_.size() && isSmall(*chunks_[kb + 1]))
            ++kb;
        dropped = kb - ka + 1;

        const Index rangeEnd = starts_[kb] + Index(chunks_[kb]->lines());
        all.reserve(std::size_t(first - starts_[ka]) + lines.size() + std::size_t(rangeEnd - first - count));
        auto collect = [&](Index from, Index to) {
            for (std::size_t k = from < to ? chunkOf(from) : 0; from < to; ++k) {
                const Chunk &c = *chunks_[k];
                for (std::size_t j = std::size_t(from - starts_[k]); j < c.lines() && from < to; ++j, ++from)
                    all.push_back(c.line(j));
            }
        };
        collect(starts_[ka], first);
        all.insert(all.end(), lines.begin(), lines.end());
        collect(first + count, rangeEnd);
    } else {
        all.assign(lines.begin(), lines.end());
    }

    // Built before the old chunks go: `all` may point into them.
    ChunkList built = pack(all);

    const Index start = chunks_.empty() ? 0 : starts_[ka];
    std::vector<Index> builtStarts(built.size());
    Index next = start;
    for (std::size_t k = 0; k < built.size(); ++k) {
        builtStarts[k] = next;
        next += Index(built[k]->lines());
    }
    const Index delta = Index(lines.size()) - count;

    chunks_.erase(chunks_.begin() + std::ptrdiff_t(ka), chunks_.begin() + std::ptrdiff_t(ka + dropped));
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(ka), std::make_move_iterator(built.begin()),
                   std::make_move_iterator(built.end()));
    starts_.erase(starts_.begin() + std::ptrdiff_t(ka), starts_.begin() + std::ptrdiff_t(ka + dropped));
    starts_.insert(starts_.begin() + std::ptrdiff_t(ka), builtStarts.begin(), builtStarts.end());
    for (std::size_t k = ka + builtStarts.size(); k < starts_.size(); ++k)
        starts_[k] += delta;
    count_ += delta;

    notify(Change{first, count, Index(lines.size()), false});
}

void CommLog::replaceRange(Pos from, Pos to, std::span<const std::string_view> pieces)
{
    static constexpr std::string_view Nothing[1] = {};
    if (pieces.empty())
        pieces = Nothing;
    if (count_ == 0) {
        if (pieces.size() == 1 && pieces[0].empty())
            return;
        replaceLines(0, 0, pieces);
        return;
    }
    auto clampPos = [this](Pos p) {
        p.line = std::clamp<Index>(p.line, 0, count_ - 1);
        p.col = std::min(p.col, lineLength(p.line));
        return p;
    };
    from = clampPos(from);
    to = clampPos(to);
    if (to < from)
        std::swap(from, to);
    if (from == to && pieces.size() == 1 && pieces[0].empty())
        return;

    // Copied before the change: the pieces and both views may point into the log.
    const std::string_view head = lineView(from.line).substr(0, from.col);
    const std::string_view rest = lineView(to.line).substr(to.col);
    std::string firstLine;
    std::string lastLine;
    std::vector<std::string_view> lines;
    lines.reserve(pieces.size());
    firstLine.append(head).append(pieces.front());
    if (pieces.size() == 1) {
        firstLine.append(rest);
        lines.push_back(firstLine);
    } else {
        lastLine.append(pieces.back()).append(rest);
        lines.push_back(firstLine);
        lines.insert(lines.end(), pieces.begin() + 1, pieces.end() - 1);
        lines.push_back(lastLine);
    }
    replaceLines(from.line, to.line - from.line + 1, lines);
}

void CommLog::setLine(Index index, std::string_view text)
{
    if (index >= 0 && index < count_)
        replaceLines(index, 1, std::span(&text, 1));
}

void CommLog::splitLine(Index index, std::size_t col)
{
    static constexpr std::string_view Break[2] = {};
    if (index >= 0 && index < count_)
        replaceRange({index, col}, {index, col}, Break);
}

void CommLog::joinLines(Index index)
{
    if (index >= 0 && index + 1 < count_)
        replaceRange({index, lineLength(index)}, {index + 1, 0}, {});
}

void CommLog::notify(const Change &change) const
{
    if (listener_)
        listener_(change);
}

std::size_t CommLog::allocatedBytes() const noexcept
{
    std::size_t total = chunks_.capacity() * sizeof(chunks_[0]) + starts_.capacity() * sizeof(Index);
    for (const auto &c : chunks_)
        total += sizeof(Chunk) + c->ends.capacity() * sizeof(std::uint32_t) + c->bytes.capacity();
    return total;
}
