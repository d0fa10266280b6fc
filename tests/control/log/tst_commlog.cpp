// The log model: its reading operations against their definitions, bytes
// kept whole, shared status texts, and every edit against a plain
// vector-of-strings reference driven by a seeded random sequence.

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
    std::vector<int> cells;

    explicit Flat(const Lines &lines)
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i)
                cells.push_back(-1);
            for (char c : lines[i])
                cells.push_back(static_cast<unsigned char>(c));
        }
    }
    std::size_t offset(const Lines &lines, CommLog::Pos p) const
    {
        std::size_t at = 0;
        for (Index i = 0; i < p.line; ++i)
            at += lines[std::size_t(i)].size() + 1;
        return at + p.col;
    }
    Lines lines() const
    {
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

void referenceReplaceRange(Lines &ref, CommLog::Pos from, CommLog::Pos to, const Lines &pieces)
{
    Lines p = pieces.empty() ? Lines{""} : pieces;
    if (ref.empty()) {
        if (!(p.size() == 1 && p[0].empty()))
            ref = p;
        return;
    }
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
    const std::size_t a = flat.offset(ref, from);
    const std::size_t b = flat.offset(ref, to);
    std::vector<int> ins = Flat(p).cells;
    flat.cells.erase(flat.cells.begin() + std::ptrdiff_t(a), flat.cells.begin() + std::ptrdiff_t(b));
    flat.cells.insert(flat.cells.begin() + std::ptrdiff_t(a), ins.begin(), ins.end());
    ref = flat.lines();
}

void referenceReplaceLines(Lines &ref, Index first, Index count, const Lines &lines)
{
    first = std::clamp<Index>(first, 0, Index(ref.size()));
    count = std::clamp<Index>(count, 0, Index(ref.size()) - first);
    ref.erase(ref.begin() + first, ref.begin() + first + count);
    ref.insert(ref.begin() + first, lines.begin(), lines.end());
}

} // namespace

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
};

void TestCommLog::readsOutsideTheLogAreEmpty_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<qint64>("index");
    for (int lines : {0, 3, 10000}) {
        const QByteArray n = QByteArray::number(lines);
        QTest::newRow(n + " lines, -1") << lines << qint64(-1);
        QTest::newRow(n + " lines, most negative") << lines << qint64(INT64_MIN);
        QTest::newRow(n + " lines, count") << lines << qint64(lines);
        QTest::newRow(n + " lines, count + 1") << lines << qint64(lines + 1);
        QTest::newRow(n + " lines, 2^31") << lines << qint64(INT_MAX) + 1;
        QTest::newRow(n + " lines, largest") << lines << qint64(INT64_MAX);
    }
}

void TestCommLog::readsOutsideTheLogAreEmpty()
{
    QFETCH(int, lines);
    QFETCH(qint64, index);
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
    QTest::newRow("single-line chunks") << 1 << 1 << 20 << 3u;
    QTest::newRow("default chunks, 10000 lines") << 0 << 0 << 10000 << 4u;
}

void TestCommLog::editsMatchReference()
{
    QFETCH(int, linesPerChunk);
    QFETCH(int, bytesPerChunk);
    QFETCH(int, prefill);
    QFETCH(unsigned, seed);

    const auto owned =
        linesPerChunk
            ? std::make_unique<CommLog>(CommLog::Limits{std::size_t(linesPerChunk), std::size_t(bytesPerChunk)})
            : std::make_unique<CommLog>();
    CommLog &log = *owned;
    Lines ref;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };

    // Lines like the traffic, plus odd ones; some taken from the log itself,
    // since the view edits with text it read from the log.
    std::vector<std::string> scratch;
    auto someLine = [&]() -> std::string_view {
        switch (pick(7)) {
        case 0:
        case 1: return CommLog::sharedTexts()[std::size_t(pick(3))];
        case 2: {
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
    log.setListener([&](const CommLog::Change &c) {
        QVERIFY(c.first >= 0 && c.first <= followed);
        QVERIFY(c.removed >= 0 && c.first + c.removed <= followed);
        followed += c.inserted - c.removed;
        lastWasAppend = c.appended;
    });

    for (int i = 0; i < prefill; ++i) {
        const std::string_view s = i % 2 ? std::string_view("Data sent !") : someLine();
        ref.emplace_back(s);
        log.appendLine(s);
    }

    const int steps = 3000;
    for (int step = 0; step < steps; ++step) {
        const Index n = Index(ref.size());
        const int op = pick(10);
        scratch.clear();
        scratch.reserve(64); // keeps views into it valid during one step
        switch (op) {
        case 0:
        case 1:
        case 2: {
            const std::string_view s = someLine();
            const std::string copy(s);
            log.appendLine(s);
            ref.push_back(copy);
            QVERIFY(lastWasAppend);
            break;
        }
        case 3: {
            const auto v = someLines(4);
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
            const auto to = pick(3) ? somePos() : from;
            const Lines copy = toLines(v);
            log.replaceRange(from, to, v);
            referenceReplaceRange(ref, from, to, copy);
            break;
        }
        case 6:
            if (n) {
                const Index at = pick(int(n));
                const std::size_t col = std::size_t(pick(int(ref[std::size_t(at)].size()) + 1));
                log.splitLine(at, col);
                referenceReplaceRange(ref, {at, col}, {at, col}, {"", ""});
            }
            break;
        case 7:
            if (n > 1) {
                const Index at = pick(int(n) - 1);
                log.joinLines(at);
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
            const Index count = pick(n > 50 ? 40 : 3);
            log.removeLines(first, count);
            referenceReplaceLines(ref, first, count, {});
            break;
        }
        }

        QCOMPARE(log.lineCount(), Index(ref.size()));
        QCOMPARE(followed, Index(ref.size()));
        QCOMPARE(log.lastLine(), ref.empty() ? std::string() : ref.back());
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
    for (int i = 0; i < 3000; ++i)
        log.joinLines(std::uniform_int_distribution<Index>(0, log.lineCount() - 2)(rng));
    QCOMPARE(log.lineCount(), Index(2000));
    QVERIFY2(fewChunks(), std::to_string(log.chunkCount()).c_str());

    // Appends after all that still go to the end.
    log.appendLine("Ready to go!");
    QCOMPARE(log.lineCount(), Index(2001));
    QCOMPARE(log.lastLine(), std::string("Ready to go!"));
}

QTEST_APPLESS_MAIN(TestCommLog)
#include "tst_commlog.moc"
