// The log model: its reading operations against their definitions, bytes
// kept whole, shared status texts, and every edit against a plain
// vector-of-strings reference driven by a seeded random sequence; the
// lines' times and notes through edits against a reference of their own,
// the search, and what times and notes cost a line.

#include "control/log/CommLog.h"

#include <QTest>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Index = CommLog::Index;
using Lines = std::vector<std::string>;

namespace {

// Reads the whole log through lineAt into strings of its own, so the result can be compared with a
// reference and stays valid when the log is edited later.
Lines linesOf(const CommLog &log)
{
    Lines out;
    for (Index i = 0; i < log.lineCount(); ++i)
        out.push_back(log.lineAt(i));
    return out;
}

// The reference edit: the text as one flat run of bytes with -1 for each
// line break, edited by offsets. Independent of how CommLog splits lines.
struct Flat
{
    // Wider than a byte, so that -1 can't clash with any of the values 0 to 255. A '\n' inside a
    // line is an ordinary cell of 10 and not a line break.
    std::vector<int> cells;

    // Breaks stand between lines, so n lines have n - 1 of them: {"ab", "c"} becomes 97, 98, -1,
    // 99.
    explicit Flat(const Lines &lines)
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i)
                cells.push_back(-1);
            // Without the cast, a byte 0xFF in a signed char would become -1 and read as a line
            // break.
            for (char c : lines[i])
                cells.push_back(static_cast<unsigned char>(c));
        }
    }
    // Takes the lines this Flat was built from and a position already inside them. Each earlier
    // line counts its bytes plus one for its break: in {"ab", "c"} the position {1, 0} is cell 3.
    std::size_t offset(const Lines &lines, CommLog::Pos p) const
    {
        std::size_t at = 0;
        for (Index i = 0; i < p.line; ++i)
            at += lines[std::size_t(i)].size() + 1;
        return at + p.col;
    }
    Lines lines() const
    {
        // Starts with one line, so no cells at all give one empty line and not an empty list.
        Lines out(1);
        for (int c : cells) {
            if (c < 0)
                out.emplace_back();
            else
                out.back().push_back(char(c));
        }
        return out;
    }
};

// Replaces the text between two positions. The first piece joins what stands before the range and
// the last piece what stands after it. Positions outside the text are clamped and may come in
// either order.
void referenceReplaceRange(Lines &ref, CommLog::Pos from, CommLog::Pos to, const Lines &pieces)
{
    // No pieces mean the same as one empty piece: the range is simply deleted.
    Lines p = pieces.empty() ? Lines{""} : pieces;
    if (ref.empty()) {
        // An empty log stays empty when nothing is typed into it; otherwise the pieces become its
        // lines.
        if (!(p.size() == 1 && p[0].empty()))
            ref = p;
        return;
    }
    // The line is clamped first because the limit for the column depends on which line was chosen.
    auto clampPos = [&](CommLog::Pos q) {
        q.line = std::clamp<Index>(q.line, 0, Index(ref.size()) - 1);
        q.col = std::min(q.col, ref[std::size_t(q.line)].size());
        return q;
    };
    from = clampPos(from);
    to = clampPos(to);
    if (to < from)
        std::swap(from, to);
    Flat flat(ref);
    // Both offsets are taken before the erase, while ref and flat still describe the same text.
    const std::size_t a = flat.offset(ref, from);
    const std::size_t b = flat.offset(ref, to);
    std::vector<int> ins = Flat(p).cells;
    // Lines join because the breaks inside the range are erased with it. For {"ab", "cd"}, the
    // range {0, 1} to {1, 1} and the pieces {"x", "y"}, a is 1 and b is 4: the cells for "ad"
    // remain, and inserting at 1 gives {"ax", "yd"}.
    flat.cells.erase(flat.cells.begin() + std::ptrdiff_t(a), flat.cells.begin() + std::ptrdiff_t(b));
    flat.cells.insert(flat.cells.begin() + std::ptrdiff_t(a), ins.begin(), ins.end());
    ref = flat.lines();
}

// Replaces whole lines. first is clamped to 0 up to the size, then count to what is left behind
// it, so first equal to the size is an append. A first of -1 becomes 0 without shortening count.
void referenceReplaceLines(Lines &ref, Index first, Index count, const Lines &lines)
{
    first = std::clamp<Index>(first, 0, Index(ref.size()));
    count = std::clamp<Index>(count, 0, Index(ref.size()) - first);
    ref.erase(ref.begin() + first, ref.begin() + first + count);
    ref.insert(ref.begin() + first, lines.begin(), lines.end());
}

} // namespace

// Most tests build the log with very small chunk limits, so that even short logs spread over many
// chunks and edits cross their borders. The random tests apply each step to the log and to a plain
// reference, check a few lines after each step, and compare everything at intervals and at the
// end.
class TestCommLog : public QObject
{
    Q_OBJECT

private slots:
    void readsOutsideTheLogAreEmpty_data();
    void readsOutsideTheLogAreEmpty();
    void handshakeLines();
    void everyByteStaysInItsLine();
    void sharedTextsReadLikeOthers();
    void editsMatchReference_data();
    void editsMatchReference();
    void repeatedEditsKeepChunksFew();

    void timesAndNotesStayWithTheirLines_data();
    void timesAndNotesStayWithTheirLines();
    void notesAreStoredOnce();
    void findWithinLines_data();
    void findWithinLines();
    void findInSteps();
    void pollingTrafficWithTimesAndNotesStaysCompact();
};

void TestCommLog::readsOutsideTheLogAreEmpty_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<qint64>("index");
    for (int lines : {0, 3, 10000}) {
        const QByteArray n = QByteArray::number(lines);
        QTest::newRow(n + " lines, -1") << lines << qint64(-1);
        QTest::newRow(n + " lines, most negative") << lines << qint64(INT64_MIN);
        // The first index past the end, where an off-by-one error would show.
        QTest::newRow(n + " lines, count") << lines << qint64(lines);
        QTest::newRow(n + " lines, count + 1") << lines << qint64(lines + 1);
        // Widened before the addition, since INT_MAX + 1 would overflow an int.
        QTest::newRow(n + " lines, 2^31") << lines << qint64(INT_MAX) + 1;
        QTest::newRow(n + " lines, largest") << lines << qint64(INT64_MAX);
    }
}

void TestCommLog::readsOutsideTheLogAreEmpty()
{
    QFETCH(int, lines);
    QFETCH(qint64, index);
    // The limits are lines per chunk and bytes per chunk, in that order.
    CommLog log(CommLog::Limits{16, 256});
    for (int i = 0; i < lines; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 reply  ");
    QCOMPARE(log.lineCount(), Index(lines));
    QCOMPARE(log.lineAt(index), std::string());
    QVERIFY(log.lineView(index).empty());
    QCOMPARE(log.lastLine(), lines ? log.lineAt(lines - 1) : std::string());
}

void TestCommLog::handshakeLines()
{
    CommLog log;
    QCOMPARE(log.lineCount(), Index(0));
    QCOMPARE(log.lastLine(), std::string());
    // The third line is asked for before it exists and must read as empty; it appears only after
    // the third append below.
    QCOMPARE(log.lineAt(2), std::string());

    log.appendLine("Connected !");
    log.appendLine("Data sent !");
    QCOMPARE(log.lineAt(2), std::string());
    QCOMPARE(log.lastLine(), std::string("Data sent !"));

    log.appendLine("Ready to go!");
    QCOMPARE(log.lineAt(2), std::string("Ready to go!"));
    QCOMPARE(log.lastLine(), std::string("Ready to go!"));

    log.appendLine("Data sent !");
    QCOMPARE(log.lineCount(), Index(4));
    QCOMPARE(log.lineAt(2), std::string("Ready to go!"));
    QCOMPARE(log.lastLine(), std::string("Data sent !"));
}

void TestCommLog::everyByteStaysInItsLine()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(char(b));
    // The length 12 is given because the literal holds a NUL, which would otherwise end the
    // string. The literal is split after \0 because "\056" would be read as a single octal escape.
    const Lines lines = {
        std::string("12\r\n34\0"
                    "56\xff\n\r",
                    12), // a reply with line breaks, NUL and 0xFF
        "",
        all,
        "\n",
        std::string(70000, '\n'), // longer than a chunk's arena
        "Data sent !",
    };
    // Sixty-four bytes a chunk, so the lines of 256 and 70000 bytes don't fit the limit and must
    // still be kept whole.
    CommLog log(CommLog::Limits{4, 64});
    for (const std::string &l : lines)
        log.appendLine(l);
    QCOMPARE(linesOf(log), lines);
    QCOMPARE(log.lineAt(0).size(), std::size_t(12));

    // Splitting and joining move bytes between lines and lose none.
    log.splitLine(2, 128);
    QCOMPARE(log.lineAt(2), all.substr(0, 128));
    QCOMPARE(log.lineAt(3), all.substr(128));
    log.joinLines(2);
    QCOMPARE(linesOf(log), lines);
}

void TestCommLog::sharedTextsReadLikeOthers()
{
    CommLog log(CommLog::Limits{8, 128});
    Lines ref;
    // A round adds three shared texts and two near misses, so the edits below can count on five
    // lines a round.
    for (int i = 0; i < 100; ++i) {
        for (std::string_view s : CommLog::sharedTexts()) {
            log.appendLine(s);
            ref.emplace_back(s);
        }
        // Near misses of the shared texts are lines of their own.
        log.appendLine("Data sent !!");
        ref.emplace_back("Data sent !!");
        log.appendLine("Data sent");
        ref.emplace_back("Data sent");
    }
    QCOMPARE(linesOf(log), ref);

    // Editing one occurrence changes that line only.
    log.setLine(2, "Data sent ?");
    ref[2] = "Data sent ?";
    log.splitLine(5, 4);
    ref[5] = "Conn";
    ref.insert(ref.begin() + 6, "ected !");
    log.replaceRange({8, 11}, {8, 11}, std::vector<std::string_view>{"x"});
    ref[8] = "Data sent !x";
    QCOMPARE(linesOf(log), ref);

    // An edit that yields a shared text reads as that text.
    log.joinLines(5);
    ref[5] = "Connected !";
    ref.erase(ref.begin() + 6);
    QCOMPARE(linesOf(log), ref);
    QCOMPARE(log.lineAt(5), std::string("Connected !"));
}

void TestCommLog::editsMatchReference_data()
{
    QTest::addColumn<int>("linesPerChunk");
    QTest::addColumn<int>("bytesPerChunk");
    QTest::addColumn<int>("prefill");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("tiny chunks") << 3 << 16 << 0 << 1u;
    QTest::newRow("tiny chunks, other seed") << 3 << 16 << 0 << 77u;
    QTest::newRow("small chunks") << 8 << 64 << 200 << 2u;
    // With a limit of one byte, nearly any line is larger than its chunk's byte limit.
    QTest::newRow("single-line chunks") << 1 << 1 << 20 << 3u;
    // Zeros stand for the limits of the default constructor and are not passed on as limits.
    QTest::newRow("default chunks, 10000 lines") << 0 << 0 << 10000 << 4u;
}

void TestCommLog::editsMatchReference()
{
    QFETCH(int, linesPerChunk);
    QFETCH(int, bytesPerChunk);
    QFETCH(int, prefill);
    QFETCH(unsigned, seed);

    // The constructor depends on the row, so the log is made through a pointer and used by
    // reference.
    const auto owned =
        linesPerChunk
            ? std::make_unique<CommLog>(CommLog::Limits{std::size_t(linesPerChunk), std::size_t(bytesPerChunk)})
            : std::make_unique<CommLog>();
    CommLog &log = *owned;
    Lines ref;
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be at least 1. All choices come from the row's seed, which makes
    // a failing sequence repeatable.
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };

    // Lines like the traffic, plus odd ones; some taken from the log itself,
    // since the view edits with text it read from the log.
    std::vector<std::string> scratch;
    // The view returned may point into scratch or into the log itself, so it holds only until the
    // next edit. Callers copy the text for the reference before they pass the view to the log.
    auto someLine = [&]() -> std::string_view {
        switch (pick(7)) {
        case 0:
        case 1: return CommLog::sharedTexts()[std::size_t(pick(3))];
        case 2: {
            // Any byte may occur, including NUL and line breaks, which must stay inside the line.
            std::string r(12, '\0');
            for (char &c : r)
                c = char(pick(256));
            scratch.push_back(r);
            return scratch.back();
        }
        case 3: return "";
        case 4: scratch.push_back(std::string(std::size_t(pick(100)), char('a' + pick(26)))); return scratch.back();
        default:
            if (log.lineCount() == 0)
                return "first";
            return log.lineView(pick(int(log.lineCount())));
        }
    };
    auto someLines = [&](int most) {
        std::vector<std::string_view> v(std::size_t(pick(most + 1)));
        for (auto &s : v)
            s = someLine();
        return v;
    };
    auto toLines = [](const std::vector<std::string_view> &v) { return Lines(v.begin(), v.end()); };
    // Lines run from -1 to n, one step outside at either end. Columns run from 0 to 19 and are cut
    // to the line's length about half the time, so the log's own clamping is tested as well.
    auto somePos = [&]() {
        const Index n = std::max<Index>(Index(ref.size()), 1);
        CommLog::Pos p{pick(int(n) + 2) - 1, std::size_t(pick(20))}; // sometimes outside
        if (p.line >= 0 && p.line < Index(ref.size()) && pick(2))
            p.col = std::min(p.col, ref[std::size_t(p.line)].size());
        return p;
    };

    // The listener must report each change so that a follower can keep up.
    Index followed = 0;
    bool lastWasAppend = false;
    // Keeps the line count that a follower would have from the changes alone. A change is
    // described in terms of the log before it, so it is checked against the old count first: with
    // 10 lines, first 8, removed 2 and inserted 3 give 11.
    log.setListener([&](const CommLog::Change &c) {
        QVERIFY(c.first >= 0 && c.first <= followed);
        QVERIFY(c.removed >= 0 && c.first + c.removed <= followed);
        followed += c.inserted - c.removed;
        lastWasAppend = c.appended;
    });

    for (int i = 0; i < prefill; ++i) {
        const std::string_view s = i % 2 ? std::string_view("Data sent !") : someLine();
        // Copied into the reference before the append, as the view may point into the log that is
        // about to change.
        ref.emplace_back(s);
        log.appendLine(s);
    }

    const int steps = 3000;
    for (int step = 0; step < steps; ++step) {
        const Index n = Index(ref.size());
        const int op = pick(10);
        // Drops the strings of the last step, which no view needs any more, but keeps the
        // capacity.
        scratch.clear();
        scratch.reserve(64); // keeps views into it valid during one step
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const std::string_view s = someLine();
            // The log may move the bytes that s points to while it appends, so the reference takes
            // its copy first.
            const std::string copy(s);
            log.appendLine(s);
            ref.push_back(copy);
            QVERIFY(lastWasAppend);
            break;
        }
        case 3: {
            const auto v = someLines(4);
            // From -1 to n + 1, so both ends of the clamping are reached.
            const Index first = pick(int(n) + 3) - 1;
            const Index count = pick(4);
            const Lines copy = toLines(v);
            log.replaceLines(first, count, v);
            referenceReplaceLines(ref, first, count, copy);
            break;
        }
        case 4:
        case 5: {
            const auto v = someLines(3);
            const auto from = somePos();
            // One time in three the range is empty, which makes the edit a pure insertion.
            const auto to = pick(3) ? somePos() : from;
            const Lines copy = toLines(v);
            log.replaceRange(from, to, v);
            referenceReplaceRange(ref, from, to, copy);
            break;
        }
        case 6:
            if (n) {
                const Index at = pick(int(n));
                // The end of the line is included, where a split leaves an empty line behind.
                const std::size_t col = std::size_t(pick(int(ref[std::size_t(at)].size()) + 1));
                log.splitLine(at, col);
                // A split is an empty range replaced by two empty pieces: the only thing inserted
                // is the break between them.
                referenceReplaceRange(ref, {at, col}, {at, col}, {"", ""});
            }
            break;
        case 7:
            if (n > 1) {
                // Stops at n - 2, because a join needs a line after it.
                const Index at = pick(int(n) - 1);
                log.joinLines(at);
                // A join deletes the range from the end of one line to the start of the next,
                // which holds just the break.
                referenceReplaceRange(ref, {at, ref[std::size_t(at)].size()}, {at + 1, 0}, {""});
            }
            break;
        case 8:
            if (n) {
                const Index at = pick(int(n));
                const std::string_view s = someLine();
                const std::string copy(s);
                log.setLine(at, s);
                ref[std::size_t(at)] = copy;
            }
            break;
        case 9: {
            const Index first = pick(int(n) + 1);
            // Above 50 lines the cuts grow to as many as 39 lines, so a long log shrinks again and
            // whole chunks can go at once.
            const Index count = pick(n > 50 ? 40 : 3);
            log.removeLines(first, count);
            referenceReplaceLines(ref, first, count, {});
            break;
        }
        }

        QCOMPARE(log.lineCount(), Index(ref.size()));
        // The count built from the listener's reports must agree too, so an edit that reports too
        // much or too little fails at the step that caused it.
        QCOMPARE(followed, Index(ref.size()));
        QCOMPARE(log.lastLine(), ref.empty() ? std::string() : ref.back());
        // Four random lines are checked after each step. The full comparison below copies the
        // whole log and is therefore made only at every 97th step and at the last.
        for (int k = 0; k < 4 && !ref.empty(); ++k) {
            const Index at = pick(int(ref.size()));
            QCOMPARE(log.lineAt(at), ref[std::size_t(at)]);
        }
        if (step % 97 == 0 || step == steps - 1)
            QCOMPARE(linesOf(log), ref);
    }
}

void TestCommLog::repeatedEditsKeepChunksFew()
{
    // Enter pressed again and again at one place, then Backspace again and
    // again: the chunks around it must not crumble into tiny pieces.
    const std::size_t perChunk = 16;
    // Lines of 11 or 12 bytes fill a chunk of 16 with at most 192 bytes, so the line limit decides
    // here and not the byte limit.
    CommLog log(CommLog::Limits{perChunk, 1024});
    for (int i = 0; i < 2000; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 mW ok  ");
    auto fewChunks = [&] {
        // Chunks under half full never lie side by side.
        return log.chunkCount() <= 2 * std::size_t(log.lineCount()) / (perChunk / 2) + 2;
    };

    for (int i = 0; i < 3000; ++i)
        log.splitLine(1000, 4);
    QCOMPARE(log.lineCount(), Index(5000));
    QVERIFY2(fewChunks(), std::to_string(log.chunkCount()).c_str());
    QCOMPARE(log.lineAt(1000), std::string("0123"));
    QCOMPARE(log.lineAt(4000), std::string(" mW ok  "));

    std::mt19937 rng(5);
    // The upper bound is worked out again on each pass, because every join makes the log one line
    // shorter.
    for (int i = 0; i < 3000; ++i)
        log.joinLines(std::uniform_int_distribution<Index>(0, log.lineCount() - 2)(rng));
    QCOMPARE(log.lineCount(), Index(2000));
    QVERIFY2(fewChunks(), std::to_string(log.chunkCount()).c_str());

    // Appends after all that still go to the end.
    log.appendLine("Ready to go!");
    QCOMPARE(log.lineCount(), Index(2001));
    QCOMPARE(log.lastLine(), std::string("Ready to go!"));
}

namespace {

// A line as the reference keeps it.
struct Kept
{
    // Text, time and note sit in one record, so when the reference moves a line its time and note
    // go with it.
    std::string text;
    CommLog::Millis time = 0;
    std::string note;
    bool operator==(const Kept &) const = default;
};

// The note is copied into a string because noteAt gives a view into the log.
std::vector<Kept> keptOf(const CommLog &log)
{
    std::vector<Kept> out;
    for (Index i = 0; i < log.lineCount(); ++i)
        out.push_back({log.lineAt(i), log.timeAt(i), std::string(log.noteAt(i))});
    return out;
}

} // namespace

void TestCommLog::timesAndNotesStayWithTheirLines_data()
{
    QTest::addColumn<int>("linesPerChunk");
    QTest::addColumn<int>("bytesPerChunk");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("tiny chunks") << 3 << 16 << 11u;
    QTest::newRow("small chunks") << 8 << 64 << 12u;
    QTest::newRow("default chunks") << 0 << 0 << 13u;
}

// Edits move lines between chunks, and a clock that jumps by weeks or runs
// back makes chunks whose times do not fit one base: every line keeps the
// time it came at and its note, and lines an edit makes are new.
void TestCommLog::timesAndNotesStayWithTheirLines()
{
    QFETCH(int, linesPerChunk);
    QFETCH(int, bytesPerChunk);
    QFETCH(unsigned, seed);
    const auto owned =
        linesPerChunk
            ? std::make_unique<CommLog>(CommLog::Limits{std::size_t(linesPerChunk), std::size_t(bytesPerChunk)})
            : std::make_unique<CommLog>();
    CommLog &log = *owned;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };

    CommLog::Millis clock = 1'766'400'000'000; // December 2025
    // The source reads clock by reference, so the log stamps new lines with whatever tick last
    // set.
    log.setTimeSource([&] { return clock; });
    // One tick in twenty leaps far ahead and one goes back. The others add 0 to 49 ms, so
    // neighbouring lines may also share a time.
    auto tick = [&] {
        switch (pick(20)) {
        // The cast makes the product 64 bits wide: 40 days are 3456000000 ms, more than an int can
        // hold.
        case 0: clock += CommLog::Millis(40) * 24 * 3600 * 1000; break; // beyond a 32-bit offset
        case 1: clock -= 3'600'000; break; // set back an hour
        default: clock += pick(50); break;
        }
    };
    // Two of the five are empty, so lines with and without notes mix within a chunk.
    const std::string notes[] = {"", "", "AB030000 (read PDL)", "PDL 708.680 uW", "AB010400 (laser 1, 40.0 %)"};
    auto someText = [&]() -> std::string {
        switch (pick(4)) {
        case 0: return std::string(CommLog::sharedTexts()[std::size_t(pick(3))]);
        case 1: return "";
        default: return std::string(std::size_t(pick(14)), char('a' + pick(26)));
        }
    };

    std::vector<Kept> ref;
    for (int step = 0; step < 2000; ++step) {
        // Ticks once before the edit, so all lines made in one step carry the same time.
        tick();
        const Index n = Index(ref.size());
        switch (pick(6)) {
        case 0:
        case 1: {
            const std::string text = someText();
            const std::string &note = notes[std::size_t(pick(5))];
            log.appendLine(text, note);
            ref.push_back({text, clock, note});
            break;
        }
        case 2:
            if (n) {
                const Index at = pick(int(n));
                const std::string &note = notes[std::size_t(pick(5))];
                // Only the note changes; the line must keep the time it came at.
                log.setNote(at, note);
                ref[std::size_t(at)].note = note;
            }
            break;
        case 3: { // lines replaced: the new ones stamped now, without notes
            const Index first = pick(int(n) + 1);
            const Index count = pick(3);
            std::vector<std::string> texts(std::size_t(pick(3)));
            for (std::string &t : texts)
                t = someText();
            const std::vector<std::string_view> views(texts.begin(), texts.end());
            log.replaceLines(first, count, views);
            const auto at = ref.begin() + std::min(first, n);
            // The count is cut to the lines that exist: with n 5, first 4 and count 2, one line
            // goes.
            const auto end = at + std::min<Index>(count, n - std::min(first, n));
            // erase returns the place behind the removed lines, which is where the fresh ones
            // belong; the older iterators are no longer valid.
            const auto pos = ref.erase(at, end);
            std::vector<Kept> fresh;
            for (const std::string &t : texts)
                fresh.push_back({t, clock, ""});
            ref.insert(pos, fresh.begin(), fresh.end());
            break;
        }
        case 4: // a split: both halves came with the line
            if (n) {
                const Index at = pick(int(n));
                // A copy, because the insert below may move the lines of the reference.
                const Kept line = ref[std::size_t(at)];
                const std::size_t col = std::size_t(pick(int(line.text.size()) + 1));
                log.splitLine(at, col);
                ref[std::size_t(at)].text = line.text.substr(0, col);
                ref.insert(ref.begin() + at + 1, {line.text.substr(col), line.time, line.note});
            }
            break;
        case 5: // typed across lines: the first keeps its own, the last the far line's
            if (n > 2) {
                // Leaves room for two more lines after a, so b is at most n - 1.
                const Index a = pick(int(n) - 2);
                const Index b = a + 2;
                const Kept first = ref[std::size_t(a)];
                const Kept last = ref[std::size_t(b)];
                const std::string_view pieces[] = {"x", "middle", "y"};
                // The range runs from the start of line a to the start of line b, so the texts of
                // a and a + 1 go and "y" lands in front of b's text. Three lines are replaced by
                // three, and the time and note of the middle one are lost with it.
                log.replaceRange({a, 0}, {b, 0}, pieces);
                ref.erase(ref.begin() + a, ref.begin() + b + 1);
                ref.insert(
                    ref.begin() + a,
                    {{"x", first.time, first.note}, {"middle", clock, ""}, {"y" + last.text, last.time, last.note}});
            }
            break;
        }
        QCOMPARE(log.lineCount(), Index(ref.size()));
        if (!ref.empty()) {
            const Index at = pick(int(ref.size()));
            QCOMPARE(log.timeAt(at), ref[std::size_t(at)].time);
            QCOMPARE(std::string(log.noteAt(at)), ref[std::size_t(at)].note);
        }
        if (step % 101 == 0)
            QVERIFY(keptOf(log) == ref);
    }
    QVERIFY(keptOf(log) == ref);
    // Outside the log a time reads as 0 and a note as empty, just as the text does.
    QCOMPARE(log.timeAt(-1), CommLog::Millis(0));
    QCOMPARE(log.timeAt(log.lineCount()), CommLog::Millis(0));
    QVERIFY(log.noteAt(log.lineCount()).empty());
}

void TestCommLog::notesAreStoredOnce()
{
    CommLog log;
    std::string note = "AB030000 (read PDL)";
    log.appendLine("Data sent !", note);
    for (int i = 0; i < 1000; ++i) {
        log.appendLine("Data sent !", note);
        log.appendLine("0708 PDL    ", i % 2 ? "PDL 708.681 uW" : "PDL 708.680 uW");
    }
    note = "changed"; // the log keeps its own copy
    QCOMPARE(log.noteAt(0), std::string_view("AB030000 (read PDL)"));
    // Equal pointers show that both lines use the same stored text, not merely equal ones.
    QCOMPARE(log.noteAt(1999).data(), log.noteAt(0).data());
    // The command and the two readings: three texts for 2001 lines.
    QCOMPARE(log.noteTexts(), std::size_t(3));
    // A note of the log given again, also as a new note's text.
    log.appendLine("x", log.noteAt(2));
    QCOMPARE(log.noteTexts(), std::size_t(3));
    // The argument points into the log's own store of notes while a new note is added to it, so
    // the log must not lose those bytes if the store grows.
    log.appendLine("y", log.noteAt(2).substr(4));
    QCOMPARE(log.noteAt(2002), std::string_view("708.680 uW"));
    // A note taken off leaves the line as it was.
    log.setNote(1, {});
    QVERIFY(log.noteAt(1).empty());
    QCOMPARE(log.lineAt(1), std::string("Data sent !"));
    QCOMPARE(log.noteAt(2), std::string_view("PDL 708.680 uW"));
}

void TestCommLog::findWithinLines_data()
{
    QTest::addColumn<QByteArray>("needle");
    // Where the search starts. Forward, a hit may start at this place or after it; backward, it
    // must start before it.
    QTest::addColumn<qint64>("fromLine");
    QTest::addColumn<int>("fromCol");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<qint64>("line"); // -1: no hit
    QTest::addColumn<int>("col");

    // The log: 0 "Connected !", 1 "Data sent !", 2 "0708 PDL    ", 3 "Data sent !",
    // 4 "pdl and PDL", 5 "Disonnected !"
    QTest::newRow("forward from the start") << QByteArray("PDL") << qint64(0) << 0 << true << false << qint64(2) << 5;
    QTest::newRow("forward from the hit's start finds it")
        << QByteArray("PDL") << qint64(2) << 5 << true << false << qint64(2) << 5;
    QTest::newRow("forward after it") << QByteArray("PDL") << qint64(2) << 6 << true << false << qint64(4) << 0;
    QTest::newRow("forward, case matched") << QByteArray("PDL") << qint64(2) << 6 << true << true << qint64(4) << 8;
    QTest::newRow("forward, none after") << QByteArray("PDL") << qint64(4) << 9 << true << false << qint64(-1) << 0;
    QTest::newRow("backward from the end") << QByteArray("pdl") << qint64(5) << 13 << false << false << qint64(4) << 8;
    QTest::newRow("backward, before the hit's start")
        << QByteArray("pdl") << qint64(4) << 8 << false << false << qint64(4) << 0;
    QTest::newRow("backward, none before") << QByteArray("pdl") << qint64(2) << 5 << false << false << qint64(-1) << 0;
    QTest::newRow("in a shared text") << QByteArray("SENT") << qint64(2) << 0 << true << false << qint64(3) << 5;
    QTest::newRow("a shared text, backward") << QByteArray("t !") << qint64(3) << 0 << false << false << qint64(1) << 8;
    QTest::newRow("never across lines") << QByteArray("!Data") << qint64(0) << 0 << true << false << qint64(-1) << 0;
    QTest::newRow("longer than any line") << QByteArray(40, 'a') << qint64(0) << 0 << true << false << qint64(-1) << 0;
    // A start far below the last line counts as the end of the log, so the last line is searched
    // first.
    QTest::newRow("a place beyond the log, backward")
        << QByteArray("onn") << qint64(99) << 0 << false << false << qint64(5) << 3;
}

void TestCommLog::findWithinLines()
{
    QFETCH(QByteArray, needle);
    QFETCH(qint64, fromLine);
    QFETCH(int, fromCol);
    QFETCH(bool, forward);
    QFETCH(bool, matchCase);
    QFETCH(qint64, line);
    QFETCH(int, col);
    // Two lines a chunk, so the six lines need at least three chunks and the search has to cross
    // them.
    CommLog log(CommLog::Limits{2, 64});
    for (const char *l : {"Connected !", "Data sent !", "0708 PDL    ", "Data sent !", "pdl and PDL", "Disonnected !"})
        log.appendLine(l);
    // The budget of 100 lines is larger than the log, so a single call must either hit or report
    // the end.
    const CommLog::Found found = log.find(std::string_view(needle.constData(), std::size_t(needle.size())),
                                          {fromLine, std::size_t(fromCol)}, forward, 100, matchCase);
    QCOMPARE(found.hit, line >= 0);
    if (found.hit)
        QCOMPARE(found.at, (CommLog::Pos{line, std::size_t(col)}));
    else
        QVERIFY(found.end);
}

// A budget of lines per call: the search goes on where the last one stopped
// and never looks at a line twice, both ways, across chunks.
void TestCommLog::findInSteps()
{
    CommLog log(CommLog::Limits{7, 256});
    for (int i = 0; i < 1000; ++i)
        log.appendLine(i % 2 ? "Data sent !" : "0123 PDL    ");
    // Upper case in the log and lower case in the search: the call below leaves the case argument
    // out and must still find it, at column 4.
    log.setLine(777, "the NEEDLE here");
    for (const bool forward : {true, false}) {
        CommLog::Pos from = forward ? CommLog::Pos{0, 0} : CommLog::Pos{999, 12};
        int calls = 0;
        CommLog::Found found;
        do {
            found = log.find("needle", from, forward, 50);
            // next is where the search resumes, in either direction; the loop hands it back
            // unchanged.
            from = found.next;
            ++calls;
        } while (!found.hit && !found.end && calls < 100);
        QVERIFY(found.hit);
        QCOMPARE(found.at, (CommLog::Pos{777, 4}));
        QCOMPARE(calls, forward ? 777 / 50 + 1 : (999 - 777) / 50 + 1);
    }
    // Not there: the end comes after every line was looked at once.
    CommLog::Pos from{0, 0};
    Index looked = 0;
    CommLog::Found found;
    do {
        found = log.find("absent", from, true, 64);
        // Counted before from moves on. A call that doesn't reach the end has used its full budget
        // of 64; the last one covers what is left. For 1000 lines that is 15 times 64 and then 40.
        looked += found.end ? log.lineCount() - from.line : 64;
        from = found.next;
    } while (!found.end);
    QVERIFY(!found.hit);
    QCOMPARE(looked, log.lineCount());
}

// Polling traffic as the session writes it: each "Data sent !" with its
// command, each reply with its value, every line with its time; the log's
// own count of its heap stays within 24 bytes a line.
void TestCommLog::pollingTrafficWithTimesAndNotesStaysCompact()
{
    CommLog log;
    const char *names[] = {"PDL", "PDH", "ILD2", "PLD2", "ILD1", "PLD1"};
    std::mt19937 rng(3);
    const Index lines = 1'000'000;
    // Each pass writes two lines, a command and its reply, so i counts lines and i / 2 counts the
    // polls that go round the six channels.
    for (Index i = 0; i < lines; i += 2) {
        const std::size_t channel = std::size_t(i / 2) % 6;
        const int reading = std::uniform_int_distribution<int>(0, 9999)(rng);
        char reply[16];
        // Four digits, a blank and a name padded to seven make 12 characters, and the final NUL
        // still fits the 16 bytes. A reading of 708 on the first channel gives "0708 PDL    ".
        std::snprintf(reply, sizeof reply, "%04d %-7s", reading, names[channel]);
        // There are only six different command notes, from "AB030000 (read)" to "AB080000 (read)",
        // so storing each text once matters most here.
        log.appendLine("Data sent !", "AB0" + std::to_string(30000 + 10000 * channel) + " (read)");
        // The view's length is fixed at 12, which keeps the padding and leaves out the NUL. The
        // value notes vary far more: up to 10000 readings for each of the six channels.
        log.appendLine(std::string_view(reply, 12), std::string(names[channel]) + " " + std::to_string(reading));
    }
    QCOMPARE(log.lineCount(), lines);
    // Divides all the heap the log reports, shared note texts included, by the number of lines, so
    // the cost of the notes is spread over the lines that use them.
    const double perLine = double(log.allocatedBytes()) / double(lines);
    qInfo("%.2f bytes a line with times and notes, %zu notes", perLine, log.noteTexts());
    QVERIFY2(perLine <= 24, qPrintable(QString::number(perLine)));
}

QTEST_APPLESS_MAIN(TestCommLog)
#include "tst_commlog.moc"
