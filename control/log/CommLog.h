#pragma once

// The communication log: an ordered list of 8-bit text lines indexed from 0.
// Every byte value is a character of a line, CR and LF included: the list
// itself carries the line structure, so a reply holding a line-feed byte is
// still one line. Lines are packed into chunks, so that a log of millions of
// lines stays compact: appends go to the last chunk and never move the
// others, and an edit rebuilds only the few chunks it touches. Not
// thread-safe.
//
// Beside its bytes each line keeps the wall-clock time it was added (to the
// millisecond) and may carry a note: a text for people (the command a "Data
// sent !" stands for, the value a reply became, why a connect failed) that is
// never part of the line. Equal notes are stored once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CommLog
{
public:
    using Index = std::int64_t;
    // Milliseconds since the epoch, on the system clock.
    using Millis = std::int64_t;
    using TimeSource = std::function<Millis()>;

    // A place between two bytes of a line: before byte `col` of line `line`.
    struct Pos
    {
        Index line = 0;
        std::size_t col = 0;
        friend auto operator<=>(const Pos &, const Pos &) = default;
    };

    // What changed: `removed` lines at `first` were replaced by `inserted`
    // lines. `appended` marks appendLine (first = old count, 0 removed, 1 inserted).
    struct Change
    {
        Index first = 0;
        Index removed = 0;
        Index inserted = 0;
        bool appended = false;
    };
    using Listener = std::function<void(const Change &)>;

    // Chunk sizes; small values only make sense in tests of chunk boundaries.
    struct Limits
    {
        std::size_t linesPerChunk = 4096;
        std::size_t bytesPerChunk = 32768;
    };

    CommLog();
    explicit CommLog(Limits limits);
    ~CommLog();
    CommLog(const CommLog &) = delete;
    CommLog &operator=(const CommLog &) = delete;

    // Adds `text` as the new last line; any bytes, '\n' and '\r' included.
    // `text` may point into this log (a line of it appended again). Stamped
    // with the time source's time; `note` as for setNote.
    void appendLine(std::string_view text, std::string_view note = {});

    Index lineCount() const noexcept { return count_; }
    // The line at `index`; empty outside 0 .. lineCount() - 1.
    std::string lineAt(Index index) const;
    // lineAt(lineCount() - 1); empty on an empty log.
    std::string lastLine() const;

    // The same text without a copy; valid until the log next changes.
    std::string_view lineView(Index index) const noexcept;
    std::size_t lineLength(Index index) const noexcept { return lineView(index).size(); }

    // When the line was added (timeSource's time); 0 outside the log.
    Millis timeAt(Index index) const noexcept;
    // The line's note; empty when it has none or outside the log. Valid
    // until the log next changes or takes a new note.
    std::string_view noteAt(Index index) const noexcept;
    // Gives line `index` the note `note` (empty: none). The line's bytes stay
    // as they are and the listener is not called.
    void setNote(Index index, std::string_view note);

    // Replaces `count` lines from `first` by `lines`, which are new lines:
    // stamped now, no note. Indexes are clamped to the log; `lines` may
    // point into this log.
    void replaceLines(Index first, Index count, std::span<const std::string_view> lines);

    // Replaces the text between two places by `pieces`, the lines of the new
    // text: the first piece continues the line before `from`, the last one is
    // followed by the rest of the line after `to`. So {"", ""} splits a line
    // and {""} deletes. On an empty log the pieces become the lines.
    // Places are clamped to the log and may come in either order. The first
    // line keeps the time and note of `from`'s line, the last one of
    // several those of `to`'s; the lines between are new.
    void replaceRange(Pos from, Pos to, std::span<const std::string_view> pieces);

    void insertLines(Index at, std::span<const std::string_view> lines) { replaceLines(at, 0, lines); }
    void removeLines(Index first, Index count) { replaceLines(first, count, {}); }
    void setLine(Index index, std::string_view text);
    void splitLine(Index index, std::size_t col);
    // Joins line `index` and the one after it.
    void joinLines(Index index);

    // Called after every change of the lines; one listener (the view).
    void setListener(Listener listener) { listener_ = std::move(listener); }
    // The clock lines are stamped with; the system clock unless set.
    void setTimeSource(TimeSource source);

    // A search for `needle` within lines (a hit never spans two), looking
    // at `lines` lines at most. Forward: the first hit starting at or after
    // `from`; backward: the last one starting before it. Letters A-Z match
    // either case unless `matchCase`.
    struct Found
    {
        bool hit = false;
        Pos at; // the hit's start
        // Without a hit: where to go on, and whether the search reached the
        // log's end (forward) or start (backward).
        Pos next;
        bool end = false;
    };
    Found find(std::string_view needle, Pos from, bool forward, Index lines, bool matchCase = false) const;

    // Texts stored once however often they occur.
    static std::span<const std::string_view> sharedTexts() noexcept;

    std::size_t chunkCount() const noexcept { return chunks_.size(); }
    // Heap bytes held for the lines, their times and notes, index included
    // (capacities, not sizes).
    std::size_t allocatedBytes() const noexcept;
    // Distinct notes stored.
    std::size_t noteTexts() const noexcept { return noteEnds_.size(); }

private:
    struct Chunk;
    using ChunkList = std::vector<std::unique_ptr<Chunk>>;
    // A line as an edit carries it over: its bytes, time and note id.
    struct Item
    {
        std::string_view text;
        Millis time = 0;
        std::uint32_t note = 0;
    };

    std::size_t chunkOf(Index index) const noexcept;
    Chunk &startTail(std::size_t need, Millis time);
    bool isSmall(const Chunk &c) const noexcept;
    ChunkList pack(std::span<const Item> items) const;
    void replaceItems(Index first, Index count, std::span<const Item> items);
    Item itemAt(Index index) const noexcept;
    std::uint32_t noteId(std::string_view note);
    std::string_view noteText(std::uint32_t id) const noexcept;
    Millis now() const;
    void notify(const Change &change) const;

    Limits limits_;
    ChunkList chunks_;
    std::vector<Index> starts_; // index of the first line of each chunk
    Index count_ = 0;
    std::size_t arenaHint_ = 0; // arena bytes the last full chunk used
    Listener listener_;
    TimeSource timeSource_;
    // Each distinct note once, one after another; a line holds its index + 1.
    // Found again through an open hash table of those ids (0: a free slot).
    std::string noteArena_;
    std::vector<std::size_t> noteEnds_;
    std::vector<std::uint32_t> noteSlots_;
};
