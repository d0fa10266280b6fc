/*
 * Stores the communication log as a list of chunks, each packing many lines into one byte buffer
 * with small per-line tables, so a long polling log costs few allocations. An append goes to the
 * last chunk or opens a new one; an edit comes down to replaceItems, which rebuilds just the
 * chunks it touches and shifts the line numbers of those behind. starts_ holds the first line
 * number of each chunk, runs parallel to chunks_, and is searched to find a line. Notes are stored
 * once per distinct text and referred to by number. Returned views point into this storage, so
 * they hold only until the log next changes. The listener is called after an append or edit, when
 * the log is consistent again.
 */
#include "control/log/CommLog.h"

#include "control/protocol/LinkTexts.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace {

// An end offset uses the low 31 bits of its entry and leaves the top bit free as the flag, so a
// chunk's byte arena must never exceed OffsetMask bytes.
constexpr std::uint32_t SharedBit = 0x8000'0000u;
constexpr std::uint32_t OffsetMask = 0x7FFF'FFFFu;

// The status texts of the link; about half of all lines while polling.
constexpr std::array<std::string_view, 3> Shared = {LineConnected, LineDisconnected, LineDataSent};

// Compares the whole text exactly; a line that merely contains a status text is stored in full.
// The result is the index into Shared, or -1, and must fit the single char that push stores.
int sharedId(std::string_view text) noexcept
{
    for (std::size_t i = 0; i < Shared.size(); ++i)
        if (text == Shared[i])
            return int(i);
    return -1;
}

// Must agree with what Chunk::push writes, because pack reserves and limits chunks by this sum.
std::size_t storedSize(std::string_view text) noexcept
{
    return sharedId(text) >= 0 ? 1 : text.size();
}

// A longer line could not have its end offset written in 31 bits. Callers check before they change
// anything, so the throw leaves the log as it was.
void checkLength(std::string_view text)
{
    if (text.size() > OffsetMask)
        throw std::length_error("CommLog: line longer than 2 GiB");
}

// Wall-clock milliseconds since the epoch. This clock can be set back, so a later line may carry
// an earlier time.
CommLog::Millis systemNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A time a chunk based at `base` can hold as its 32-bit offset.
bool fitsBase(CommLog::Millis base, CommLog::Millis time) noexcept
{
    // Differences of times far apart would overflow; such logs are a test's.
    if ((time < 0) != (base < 0))
        return false;
    // With equal signs the subtraction cannot overflow. The 32-bit range spans about 24.8 days on
    // either side of the base, and a negative offset is valid, as after the clock was set back.
    const CommLog::Millis d = time - base;
    return d >= std::numeric_limits<std::int32_t>::min() && d <= std::numeric_limits<std::int32_t>::max();
}

// Folds ASCII letters only, independent of the locale; bytes from 128 up compare as they are.
unsigned char foldCase(unsigned char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The first (forward) or last start of `needle` in `s` among the starts
// below `below` (backward) or from `from` on (forward); npos when none.
std::size_t findIn(std::string_view s, std::string_view needle, std::size_t from, std::size_t below, bool forward,
                   bool matchCase) noexcept
{
    const std::size_t n = needle.size();
    // Also keeps the unsigned subtraction for `last` from wrapping. An empty needle passes and
    // matches at the first start tried.
    if (n > s.size())
        return std::string_view::npos;
    auto at = [&](std::size_t i) {
        for (std::size_t k = 0; k < n; ++k) {
            const auto a = static_cast<unsigned char>(s[i + k]);
            const auto b = static_cast<unsigned char>(needle[k]); // folded already
            if ((matchCase ? a : foldCase(a)) != b)
                return false;
        }
        return true;
    };
    const std::size_t last = s.size() - n; // the last possible start
    if (forward) {
        for (std::size_t i = from; i <= last; ++i)
            if (at(i))
                return i;
    } else {
        // `below` is exclusive. For "abc" in "abcabc" the last start is 3: with below = 3 the loop
        // tries 2, 1, 0 and finds 0, while with npos it begins at 3 and finds that. Adding 1 to
        // `last` lets the start at 0 be tried when it is the only one.
        for (std::size_t i = std::min(last + 1, below); i-- > 0;)
            if (at(i))
                return i;
    }
    return std::string_view::npos;
}

} // namespace

// A chunk's lines lie one after another in its byte arena; per line one
// entry holds the end offset of its bytes, the top bit marking a shared text,
// which the arena holds as its one-byte id. Times are offsets from the
// chunk's base; notes are kept only once a line of the chunk has one.
struct CommLog::Chunk
{
    // Example: the lines "ab", LineConnected and "c" give the ends 2, 3 | SharedBit and 4, and the
    // bytes 'a', 'b', 0, 'c'. ends and times have one entry per line; notes has either none or as
    // many.
    std::vector<std::uint32_t> ends; // end offset of each line | SharedBit
    std::vector<char> bytes; // line bytes, or the one-byte id of a shared text
    std::vector<std::int32_t> times; // milliseconds after base
    std::vector<std::uint32_t> notes; // empty, or per line: 0, or a note's index + 1
    Millis base = 0;

    std::size_t lines() const noexcept { return ends.size(); }

    std::string_view line(std::size_t j) const noexcept
    {
        const std::uint32_t end = ends[j];
        // The previous entry may carry SharedBit, so it is masked before it serves as an offset.
        const std::uint32_t begin = j ? ends[j - 1] & OffsetMask : 0;
        // The view of a shared text refers to the constant in Shared, not to the arena, so it
        // outlives changes to this chunk.
        if (end & SharedBit)
            return Shared[static_cast<unsigned char>(bytes[begin])];
        return {bytes.data() + begin, (end & OffsetMask) - begin};
    }
    bool shared(std::size_t j) const noexcept { return ends[j] & SharedBit; }
    Millis time(std::size_t j) const noexcept { return base + times[j]; }
    std::uint32_t note(std::size_t j) const noexcept { return notes.empty() ? 0 : notes[j]; }
    // An empty chunk takes any time, since the first push sets the base from it.
    bool takes(Millis time) const noexcept { return ends.empty() || fitsBase(base, time); }

    void setNote(std::size_t j, std::uint32_t id)
    {
        // The first real note creates the table with 0 for the lines already present; clearing a
        // note in a chunk without notes needs no table.
        if (notes.empty()) {
            if (id == 0)
                return;
            notes.reserve(ends.capacity());
            notes.resize(ends.size());
        }
        notes[j] = id;
    }

    // The caller has reserved room, and checked takes(time).
    void push(std::string_view text, int id, Millis time, std::uint32_t note)
    {
        // The first line fixes the base, and the times of the others are stored against it.
        if (ends.empty())
            base = time;
        if (id >= 0)
            bytes.push_back(char(id));
        else
            bytes.insert(bytes.end(), text.begin(), text.end());
        // Written after the bytes, since bytes.size() is now the end of this line. The entry must
        // also exist before setNote below, which sizes a new notes table by ends.size().
        ends.push_back(std::uint32_t(bytes.size()) | (id >= 0 ? SharedBit : 0));
        times.push_back(std::int32_t(time - base));
        if (!notes.empty())
            notes.push_back(note);
        else if (note != 0)
            setNote(ends.size() - 1, note);
    }
};

CommLog::CommLog()
    : CommLog(Limits{})
{ }

CommLog::CommLog(Limits limits)
    : limits_(limits)
{
    // With zero lines per chunk the loop in pack would never advance.
    limits_.linesPerChunk = std::max<std::size_t>(limits_.linesPerChunk, 1);
    // The upper bound keeps end offsets clear of SharedBit. A single line may still exceed
    // bytesPerChunk; it then gets a chunk of its own, and checkLength bounds that one.
    limits_.bytesPerChunk = std::clamp<std::size_t>(limits_.bytesPerChunk, 1, OffsetMask);
}

void CommLog::setTimeSource(TimeSource source)
{
    // An empty source brings the system clock back, see now().
    timeSource_ = std::move(source);
}

CommLog::Millis CommLog::now() const
{
    return timeSource_ ? timeSource_() : systemNow();
}

// Defined here because Chunk is complete only in this file, and destroying the owned chunks needs
// the complete type.
CommLog::~CommLog() = default;

std::span<const std::string_view> CommLog::sharedTexts() noexcept
{
    return Shared;
}

// Needs at least one chunk and an index that is not negative; callers check the range first. With
// starts 0, 100, 200 and index 150, upper_bound finds the 200 at place 2, and one less gives chunk
// 1.
std::size_t CommLog::chunkOf(Index index) const noexcept
{
    // Readers mostly want the last line: skip the search for the last chunk.
    if (index >= starts_.back())
        return starts_.size() - 1;
    return std::size_t(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin()) - 1;
}

std::string_view CommLog::lineView(Index index) const noexcept
{
    // An index outside the log gives an empty view, the same as an empty line does; a caller that
    // must tell them apart compares with the line count.
    if (index < 0 || index >= count_)
        return {};
    const std::size_t k = chunkOf(index);
    return chunks_[k]->line(std::size_t(index - starts_[k]));
}

CommLog::Millis CommLog::timeAt(Index index) const noexcept
{
    if (index < 0 || index >= count_)
        return 0;
    const std::size_t k = chunkOf(index);
    return chunks_[k]->time(std::size_t(index - starts_[k]));
}

std::string_view CommLog::noteAt(Index index) const noexcept
{
    if (index < 0 || index >= count_)
        return {};
    const std::size_t k = chunkOf(index);
    return noteText(chunks_[k]->note(std::size_t(index - starts_[k])));
}

std::string_view CommLog::noteText(std::uint32_t id) const noexcept
{
    if (id == 0)
        return {};
    // Ids count from 1. With the notes "ab" and "cde", noteEnds_ is 2, 5: id 2 begins at
    // noteEnds_[0] = 2 and is 3 bytes long.
    const std::size_t begin = id > 1 ? noteEnds_[id - 2] : 0;
    return std::string_view(noteArena_).substr(begin, noteEnds_[id - 1] - begin);
}

// Replaces the note, or clears it when `note` is empty. The text and time of the line stay, and
// listener_ is not called.
void CommLog::setNote(Index index, std::string_view note)
{
    if (index < 0 || index >= count_)
        return;
    const std::uint32_t id = noteId(note);
    const std::size_t k = chunkOf(index);
    chunks_[k]->setNote(std::size_t(index - starts_[k]), id);
}

// Gives equal notes one id through a hash table with linear probing: a slot holds an id, and 0
// means free. 0 is also the id of the empty note. A note's text stays in the arena even when no
// line refers to it any more, so ids remain valid.
std::uint32_t CommLog::noteId(std::string_view note)
{
    if (note.empty())
        return 0;
    const std::size_t hash = std::hash<std::string_view>{}(note);
    // The table size is a power of two, so the mask picks a slot. For an empty table this wraps
    // around, but the search is skipped and the growth below sets the mask anew.
    std::size_t mask = noteSlots_.size() - 1;
    if (!noteSlots_.empty()) {
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t id = noteSlots_[i];
            if (id == 0)
                break;
            if (noteText(id) == note)
                return id;
        }
    }
    // A note that points into the arena is copied before the arena grows.
    const std::string copy(note);
    noteArena_ += copy;
    noteEnds_.push_back(noteArena_.size());
    const auto id = std::uint32_t(noteEnds_.size());
    // At most half full, so that a search meets a free slot soon.
    if (2 * noteEnds_.size() > noteSlots_.size()) {
        std::vector<std::uint32_t> grown(std::max<std::size_t>(64, 2 * noteSlots_.size()));
        mask = grown.size() - 1;
        // Places changed with the mask, so the old ids are entered again by hash. The new id is
        // left out here and entered after, in the table whichever way it came.
        for (std::uint32_t old = 1; old < id; ++old) {
            std::size_t i = std::hash<std::string_view>{}(noteText(old)) & mask;
            while (grown[i] != 0)
                i = (i + 1) & mask;
            grown[i] = old;
        }
        noteSlots_ = std::move(grown);
    }
    std::size_t i = hash & mask;
    while (noteSlots_[i] != 0)
        i = (i + 1) & mask;
    noteSlots_[i] = id;
    return id;
}

// Does not check the index; the caller has clamped it. The text is a view into the chunk.
CommLog::Item CommLog::itemAt(Index index) const noexcept
{
    const std::size_t k = chunkOf(index);
    const Chunk &c = *chunks_[k];
    const std::size_t j = std::size_t(index - starts_[k]);
    return {c.line(j), c.time(j), c.note(j)};
}

std::string CommLog::lineAt(Index index) const
{
    return std::string(lineView(index));
}

std::string CommLog::lastLine() const
{
    if (count_ == 0)
        return {};
    // No chunk is ever left without lines: startTail is followed at once by a push, and pack makes
    // none empty. So the last chunk has the last line.
    const Chunk &c = *chunks_.back();
    return std::string(c.line(c.lines() - 1));
}

// Closes the old tail and opens a new chunk for a line of `need` stored bytes. The caller must
// push that line at once and raise count_ only afterwards, since count_ serves here as the chunk's
// first line number.
CommLog::Chunk &CommLog::startTail(std::size_t need, Millis time)
{
    if (!chunks_.empty()) {
        // The old tail takes no more appends: hand back what its reservation left unused.
        Chunk &old = *chunks_.back();
        // Example: a chunk that ended with 16000 bytes makes the next one reserve 17000, a
        // sixteenth more, if bytesPerChunk allows it.
        arenaHint_ = old.bytes.size();
        if (old.bytes.capacity() - old.bytes.size() > old.bytes.size() / 16)
            old.bytes.shrink_to_fit();
        if (old.ends.capacity() - old.ends.size() > old.ends.size() / 16) {
            old.ends.shrink_to_fit();
            old.times.shrink_to_fit();
        }
        if (old.notes.capacity() - old.notes.size() > old.notes.size() / 16)
            old.notes.shrink_to_fit();
    }
    auto c = std::make_unique<Chunk>();
    // The first chunk starts small so that a short log stays small; later
    // ones are filled by the same traffic and get their full index at once.
    c->ends.reserve(chunks_.empty() ? std::min<std::size_t>(limits_.linesPerChunk, 128) : limits_.linesPerChunk);
    c->times.reserve(c->ends.capacity());
    c->base = time;
    // Size the arena like the previous chunk so that steady traffic never regrows it.
    std::size_t arena = arenaHint_ ? arenaHint_ + arenaHint_ / 16 : 1024;
    arena = std::clamp<std::size_t>(arena, 64, limits_.bytesPerChunk);
    // `need` can exceed bytesPerChunk when one line alone is longer than the limit.
    c->bytes.reserve(std::max(arena, need));
    starts_.push_back(count_);
    chunks_.push_back(std::move(c));
    return *chunks_.back();
}

void CommLog::appendLine(std::string_view text, std::string_view note)
{
    checkLength(text);
    const Millis time = now();
    const std::uint32_t noteIndex = noteId(note);
    const int id = sharedId(text);
    const std::size_t need = id >= 0 ? 1 : text.size();

    // Chunks are held by pointer and only the tail's arena can move in an append, so text lying in
    // an older chunk needs no copy. A shared text needs none either, as push stores just its id.
    Chunk *tail = chunks_.empty() ? nullptr : chunks_.back().get();
    std::string keep;
    if (tail && id < 0) {
        // A line of this log appended again may lie in the arena that is about to grow.
        const std::less<const char *> before;
        // std::less gives a total order even for pointers into different buffers, where the plain
        // operator does not promise one.
        const char *arena = tail->bytes.data();
        if (!before(text.data(), arena) && before(text.data(), arena + tail->bytes.capacity())) {
            keep.assign(text);
            text = keep;
        }
    }

    // Four reasons for a new chunk: no chunk yet, line limit reached, byte limit exceeded, or a
    // time too far from the tail's base.
    if (!tail || tail->lines() >= limits_.linesPerChunk || tail->bytes.size() + need > limits_.bytesPerChunk
        || !tail->takes(time)) {
        tail = &startTail(need, time);
    } else {
        // The first chunk, and a tail rebuilt by an edit, grow to the full size.
        if (tail->ends.size() == tail->ends.capacity()) {
            tail->ends.reserve(std::min(limits_.linesPerChunk, std::max<std::size_t>(16, 2 * tail->ends.capacity())));
            tail->times.reserve(tail->ends.capacity());
            if (!tail->notes.empty())
                tail->notes.reserve(tail->ends.capacity());
        }
        // Growth doubles plus 256: a full arena of 1024 bytes goes to 2304, held to bytesPerChunk
        // unless the line itself needs more. Doubling keeps the copying per appended byte low.
        if (tail->bytes.capacity() - tail->bytes.size() < need)
            tail->bytes.reserve(
                std::max(tail->bytes.size() + need, std::min(limits_.bytesPerChunk, 2 * tail->bytes.capacity() + 256)));
    }
    tail->push(text, id, time, noteIndex);
    ++count_;
    // Called after count_ is raised, so the listener can already read the new line. The values are
    // first line, lines removed, lines added, and true for an append.
    if (listener_)
        listener_(Change{count_ - 1, 0, 1, true});
}

// Small means under half of both limits; a chunk with few but long lines is not small.
bool CommLog::isSmall(const Chunk &c) const noexcept
{
    return c.lines() * 2 < limits_.linesPerChunk && c.bytes.size() * 2 < limits_.bytesPerChunk;
}

// Distributes the items over new chunks in two passes, first measuring how many fit, then
// reserving exactly that and copying. With four lines per chunk, ten short items become chunks of
// 4, 4 and 2.
CommLog::ChunkList CommLog::pack(std::span<const Item> items) const
{
    ChunkList out;
    std::size_t i = 0;
    while (i < items.size()) {
        std::size_t j = i;
        std::size_t bytes = 0;
        bool noted = false;
        while (j < items.size() && j - i < limits_.linesPerChunk) {
            const std::size_t need = storedSize(items[j].text);
            // The first item is taken whatever its size, so an overlong line gets its own chunk
            // and the loop advances. Times are tested against the first item's because push makes
            // that one the base.
            if (j > i && (bytes + need > limits_.bytesPerChunk || !fitsBase(items[i].time, items[j].time)))
                break;
            bytes += need;
            noted = noted || items[j].note != 0;
            ++j;
        }
        auto c = std::make_unique<Chunk>();
        c->ends.reserve(j - i);
        c->times.reserve(j - i);
        c->bytes.reserve(bytes);
        if (noted)
            c->notes.reserve(j - i);
        for (; i < j; ++i)
            c->push(items[i].text, sharedId(items[i].text), items[i].time, items[i].note);
        out.push_back(std::move(c));
    }
    return out;
}

// The new lines all get the present time and no note, even where they replace lines that had one.
void CommLog::replaceLines(Index first, Index count, std::span<const std::string_view> lines)
{
    const Millis time = now();
    std::vector<Item> items;
    items.reserve(lines.size());
    for (std::string_view l : lines)
        items.push_back({l, time, 0});
    replaceItems(first, count, items);
}

void CommLog::replaceItems(Index first, Index count, std::span<const Item> items)
{
    // A range outside the log is cut to fit rather than refused; `first` is clamped before
    // `count`, whose bound depends on it.
    first = std::clamp<Index>(first, 0, count_);
    count = std::clamp<Index>(count, 0, count_ - first);
    if (count == 0 && items.empty())
        return;
    for (const Item &l : items)
        checkLength(l.text);

    // Chunks to rebuild: those holding the replaced lines (an insertion
    // point belongs to the chunk it falls in, the end to the last chunk),
    // widened by small neighbours so that edits never leave runs of tiny chunks.
    std::size_t ka = 0;
    std::size_t kb = 0;
    std::size_t dropped = 0;
    std::vector<Item> all;
    if (!chunks_.empty()) {
        ka = first < count_ ? chunkOf(first) : chunks_.size() - 1;
        kb = count ? chunkOf(first + count - 1) : ka;
        if (ka > 0 && isSmall(*chunks_[ka - 1]))
            --ka;
        if (kb + 1 < chunks_.size() && isSmall(*chunks_[kb + 1]))
            ++kb;
        dropped = kb - ka + 1;

        const Index rangeEnd = starts_[kb] + Index(chunks_[kb]->lines());
        all.reserve(std::size_t(first - starts_[ka]) + items.size() + std::size_t(rangeEnd - first - count));
        // Copies the items of lines [from, to) across chunk borders. The inner loop advances
        // `from`, so on entering the next chunk it equals that chunk's start and j begins at 0.
        auto collect = [&](Index from, Index to) {
            for (std::size_t k = from < to ? chunkOf(from) : 0; from < to; ++k) {
                const Chunk &c = *chunks_[k];
                for (std::size_t j = std::size_t(from - starts_[k]); j < c.lines() && from < to; ++j, ++from)
                    all.push_back({c.line(j), c.time(j), c.note(j)});
            }
        };
        collect(starts_[ka], first);
        all.insert(all.end(), items.begin(), items.end());
        collect(first + count, rangeEnd);
    } else {
        all.assign(items.begin(), items.end());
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
    const Index delta = Index(items.size()) - count;

    // chunks_ and starts_ get the same erase and insert, so their entries stay paired. When no
    // lines remain, both end up empty.
    chunks_.erase(chunks_.begin() + std::ptrdiff_t(ka), chunks_.begin() + std::ptrdiff_t(ka + dropped));
    chunks_.insert(chunks_.begin() + std::ptrdiff_t(ka), std::make_move_iterator(built.begin()),
                   std::make_move_iterator(built.end()));
    starts_.erase(starts_.begin() + std::ptrdiff_t(ka), starts_.begin() + std::ptrdiff_t(ka + dropped));
    starts_.insert(starts_.begin() + std::ptrdiff_t(ka), builtStarts.begin(), builtStarts.end());
    for (std::size_t k = ka + builtStarts.size(); k < starts_.size(); ++k)
        starts_[k] += delta;
    count_ += delta;

    notify(Change{first, count, Index(items.size()), false});
}

// Replaces the text between two positions by `pieces`, with a line break between each two. On
// "hello" and "world", from {0, 2} to {1, 3} with "X" and "Y" gives "heX" and "Yld"; with "X"
// alone it gives the one line "heXld".
void CommLog::replaceRange(Pos from, Pos to, std::span<const std::string_view> pieces)
{
    // No pieces counts as one empty piece, which is a plain deletion.
    static constexpr std::string_view Nothing[1] = {};
    if (pieces.empty())
        pieces = Nothing;
    if (count_ == 0) {
        if (pieces.size() == 1 && pieces[0].empty())
            return;
        replaceLines(0, 0, pieces);
        return;
    }
    // Positions past the end are moved to the nearest valid one, so npos as a column means the end
    // of the line. The line is clamped first because the column's limit depends on it.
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
    const Item head = itemAt(from.line);
    const Item tail = itemAt(to.line);
    const std::string_view rest = tail.text.substr(to.col);
    // These two strings own the text that the entries in `lines` only view, so they must stay
    // unchanged until replaceItems has returned.
    std::string firstLine;
    std::string lastLine;
    std::vector<Item> lines;
    lines.reserve(pieces.size());
    firstLine.append(head.text.substr(0, from.col)).append(pieces.front());
    if (pieces.size() == 1) {
        firstLine.append(rest);
        // A merged line keeps the time and note of the first line; those of the last are lost.
        lines.push_back({firstLine, head.time, head.note});
    } else {
        lastLine.append(pieces.back()).append(rest);
        // The outer pieces keep the time and note of the lines they extend, and whole new lines
        // between them get the present time. A line split in two passes its time and note to both
        // halves.
        lines.push_back({firstLine, head.time, head.note});
        const Millis time = now();
        for (auto p = pieces.begin() + 1; p != pieces.end() - 1; ++p)
            lines.push_back({*p, time, 0});
        lines.push_back({lastLine, tail.time, tail.note});
    }
    replaceItems(from.line, to.line - from.line + 1, lines);
}

// Goes through replaceLines, so the line gets a new time and loses its note, unlike an edit
// through replaceRange.
void CommLog::setLine(Index index, std::string_view text)
{
    if (index >= 0 && index < count_)
        replaceLines(index, 1, std::span(&text, 1));
}

void CommLog::splitLine(Index index, std::size_t col)
{
    // Two empty pieces make one line break: "hello" split at 2 becomes "he" and "llo".
    static constexpr std::string_view Break[2] = {};
    if (index >= 0 && index < count_)
        replaceRange({index, col}, {index, col}, Break);
}

void CommLog::joinLines(Index index)
{
    // The last line has no successor to join, so nothing happens there.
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
    // Counts capacities, not sizes, so reserved but unused room is included; the allocator's own
    // overhead is not.
    std::size_t total = chunks_.capacity() * sizeof(chunks_[0]) + starts_.capacity() * sizeof(Index);
    for (const auto &c : chunks_)
        total += sizeof(Chunk) + c->ends.capacity() * sizeof(std::uint32_t) + c->bytes.capacity()
                 + c->times.capacity() * sizeof(std::int32_t) + c->notes.capacity() * sizeof(std::uint32_t);
    total += noteArena_.capacity() + noteEnds_.capacity() * sizeof(std::size_t)
             + noteSlots_.capacity() * sizeof(std::uint32_t);
    return total;
}

// Looks at no more than `lines` lines, so that a long search can be done in portions. Without a
// hit, either `end` is set or `next` is where the following call should go on. Forward, a match
// may start at from.col itself; backward, it must start before it.
CommLog::Found CommLog::find(std::string_view needle, Pos from, bool forward, Index lines, bool matchCase) const
{
    Found out;
    if (count_ == 0 || lines <= 0) {
        out.end = true;
        return out;
    }
    std::string folded(needle);
    if (!matchCase)
        for (char &ch : folded)
            ch = char(foldCase(static_cast<unsigned char>(ch)));

    // A shared text matches or not the same way wherever it stands.
    std::array<std::size_t, Shared.size()> sharedHit{};
    for (std::size_t i = 0; i < Shared.size(); ++i)
        sharedHit[i] = findIn(Shared[i], folded, 0, std::string_view::npos, forward, matchCase);

    // A start before the log finds nothing backward and begins at the first line forward; the next
    // check treats a start behind the log the other way round.
    if (from.line < 0) {
        if (!forward) {
            out.end = true;
            return out;
        }
        from = Pos{0, 0};
    }
    if (from.line >= count_) {
        if (forward) {
            out.end = true;
            return out;
        }
        from = Pos{count_ - 1, std::string_view::npos};
    }

    Index line = from.line;
    std::size_t k = chunkOf(line);
    for (Index looked = 0; looked < lines; ++looked) {
        const Chunk &c = *chunks_[k];
        const std::size_t j = std::size_t(line - starts_[k]);
        const std::string_view s = c.line(j);
        std::size_t hit = std::string_view::npos;
        // Only the starting line is limited by the column, so even a shared text must be searched
        // afresh there instead of using sharedHit.
        if (line == from.line)
            hit = findIn(s, folded, from.col, from.col, forward, matchCase);
        else if (c.shared(j))
            hit = sharedHit[static_cast<unsigned char>(c.bytes[j ? c.ends[j - 1] & OffsetMask : 0])];
        else
            hit = findIn(s, folded, 0, std::string_view::npos, forward, matchCase);
        if (hit != std::string_view::npos) {
            out.hit = true;
            out.at = Pos{line, hit};
            return out;
        }
        if (forward) {
            if (++line >= count_) {
                out.end = true;
                return out;
            }
            // One step is enough because each chunk has at least one line.
            if (line - starts_[k] >= Index(c.lines()))
                ++k;
        } else {
            if (--line < 0) {
                out.end = true;
                return out;
            }
            if (line < starts_[k])
                --k;
        }
    }
    out.next = forward ? Pos{line, 0} : Pos{line, std::string_view::npos};
    return out;
}
