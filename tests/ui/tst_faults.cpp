// The program under the simulated unit's faults, end to end: the real main
// and log windows offscreen, the real engine, tamor-unit on a pty, faults
// switched on its control channel while polling runs.
//
// Nothing of the test wakes the UI thread while a tick could wait: the test
// pumps HandleMessage, woken only by what wakes the program (its timers, the
// link's messages). A watchdog thread wakes it only after a stall of
// StallMs, and that fails the row. Boxes are dismissed by a one-shot timer
// started when one shows, as an operator would after a moment.

#include "tests/support/BoxDismisser.h"
#include "tests/support/FifoRescue.h"
#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include "app/Settings.h"
#include "base/ScopeExit.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "serial/LinkBridge.h"
#include "ui/CommandLine.h"
#include "ui/Recording.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StallMs = 3000;
// Between two reads: the 25 ms timer and the tick's bound, plus room for a
// loaded machine.
constexpr int ReadGapMs = 25 + TickAnswerLimitMs + 350;

qint64 msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
}

// When the worker wrote each block: the poster sees LINK_SENT on the
// worker's thread and passes every message on to the program's own.
std::mutex sentMutex;
std::vector<Clock::time_point> sentTimes;

void timingPoster(const LinkMessage &message)
{
    if (message.code == LINK_SENT) {
        std::lock_guard lock(sentMutex);
        sentTimes.push_back(Clock::now());
    }
    postLinkEvent(message);
}

// A reply of the simulated unit to a read: four digits, a blank, the channel.
const QRegularExpression ReadingReply(QStringLiteral("^(\\d{4}) (PDL|PDH|ILD2|PLD2|ILD1|PLD1) *$"));

bool isUnitReply(const std::string &line)
{
    static const char *const known[] = {"Ready to go!", "Laser 1 set ", "Laser 2 set ",
                                        "ERROR Switch", "Self test OK", "Sim unit 1.0"};
    if (std::find(std::begin(known), std::end(known), line) != std::end(known))
        return true;
    return line.size() == 12 && ReadingReply.match(QString::fromLatin1(line.data(), qsizetype(line.size()))).hasMatch();
}

bool isStatusLine(const std::string &line)
{
    return line == "Connected !" || line == "Data sent !" || line == "Disonnected !";
}

using Box = BoxDismisser::Box;

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faults_data();
    void faults();
    void recordingToAFifo_data();
    void recordingToAFifo();
    void valuesAreTheUnitsOwn_data();
    void valuesAreTheUnitsOwn();

private:
    // Handles messages until done() holds or ms have passed. Returns done().
    template <class Done>
    bool pumpUntil(Done done, qint64 ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() >= until)
                return false;
            pumpOne();
        }
        return true;
    }
    void pumpFor(qint64 ms)
    {
        pumpUntil([] { return false; }, ms);
    }
    void pumpOne();
    bool connectTo(const QString &port);
    // Every channel shown again from a reply of its own after log line from.
    bool allFreshAfter(CommLog::Index from) const;

    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<BoxDismisser> boxes_;
    std::unique_ptr<Watchdog> watchdog_;
    // Per channel, the log index of the last reading shown on its display.
    std::array<CommLog::Index, Channels.size()> shownFrom_{};
    QStringList wrongDisplays_;
    int damagedShown_ = 0;
};

void TestFaults::initTestCase()
{
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestFaults::init()
{
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    setLinkPoster(timingPoster);
    boxes_ = std::make_unique<BoxDismisser>();
    watchdog_ = std::make_unique<Watchdog>(StallMs);
    Form1->DeviceReady = false;
    Form1->PollState = 3;
    Form1->PollBusy = false;
    shownFrom_.fill(-1);
    wrongDisplays_.clear();
    damagedShown_ = 0;
}

void TestFaults::cleanup()
{
    SerialLink.closePort();
    watchdog_.reset();
    boxes_.reset();
    app_.reset();
    std::lock_guard lock(sentMutex);
    sentTimes.clear();
}

// One message, then a look at what a tick that ran in it showed, and where
// it came from.
void TestFaults::pumpOne()
{
    watchdog_->alive();
    const std::int32_t state = Form1->PollState;
    const std::int64_t answer = Form1->Poll.answerIndex();
    Application->HandleMessage();
    const std::int64_t now = Form1->Poll.answerIndex();
    if (now == answer || now < 0 || !ViewCom)
        return;
    const Channel *channel = channelForPollState(state);
    if (!channel)
        return;
    const std::string line = commLog().lineAt(now);
    const auto match = ReadingReply.match(QString::fromLatin1(line.data(), qsizetype(line.size())));
    if (!match.hasMatch()) {
        ++damagedShown_; // a garbled reply answering this read
        return;
    }
    if (match.captured(2) != QLatin1String(channel->name.data(), qsizetype(channel->name.size()))) {
        wrongDisplays_ << QStringLiteral("%1 showed \"%2\"")
                              .arg(QLatin1String(channel->name.data()), QString::fromLatin1(line.data()));
        return;
    }
    const std::size_t i = std::size_t(channel - Channels.data());
    const double expected = std::clamp(channelValue(*channel, match.captured(1).toInt()), 0.0, 4095.0);
    if (std::abs(Form1->ChannelGauges[i]->value() - expected) > 1e-9)
        wrongDisplays_ << QStringLiteral("%1 shows %2 for \"%3\"")
                              .arg(QLatin1String(channel->name.data()))
                              .arg(Form1->ChannelGauges[i]->value())
                              .arg(QString::fromLatin1(line.data()));
    shownFrom_[i] = now;
}

bool TestFaults::connectTo(const QString &port)
{
    Form1->PortName = port;
    Form1->Button1->click();
    return pumpUntil([] { return Form1->DeviceReady && !Form1->TiStart->isActive(); }, 8000);
}

bool TestFaults::allFreshAfter(CommLog::Index from) const
{
    return std::all_of(shownFrom_.begin(), shownFrom_.end(), [from](CommLog::Index i) { return i > from; });
}

void TestFaults::faults_data()
{
    QTest::addColumn<QByteArrayList>("on"); // control commands that start the fault
    QTest::addColumn<int>("holdMs"); // how long it lasts
    QTest::addColumn<QByteArrayList>("off"); // the commands that end it
    QTest::addColumn<int>("gapMs"); // the longest gap between reads allowed while it lasts
    QTest::addColumn<int>("afterGapMs"); // and after it has ended
    QTest::addColumn<int>("damaged"); // misframed lines it may leave at most; -1: any
    QTest::addColumn<int>("unplugs"); // unplug and reconnect this often instead

    // Answers that come late or not at all put the replies out of step with
    // the commands; reads then rest until the unit has said what it owes,
    // or the line has been silent for ResyncQuietMs.
    const int resync = TickAnswerLimitMs + ResyncQuietMs + 350;

    const int gap = ReadGapMs;
    QTest::newRow("one byte dropped") << QByteArrayList{"drop 1"} << 1000 << QByteArrayList{} << gap << gap << 1 << 0;
    QTest::newRow("one NUL") << QByteArrayList{"nul 1"} << 1000 << QByteArrayList{} << gap << gap << 1 << 0;
    QTest::newRow("a NUL in every reply")
        << QByteArrayList{"nul on"} << 1500 << QByteArrayList{"nul off"} << gap << gap << -1 << 0;
    QTest::newRow("junk ahead of every reply")
        << QByteArrayList{"garbage 3"} << 1500 << QByteArrayList{"garbage 0"} << gap << gap << -1 << 0;
    QTest::newRow("one junk byte") << QByteArrayList{"burst 1"} << 1000 << QByteArrayList{} << gap << gap << 2 << 0;
    QTest::newRow("five junk bytes") << QByteArrayList{"burst 5"} << 1000 << QByteArrayList{} << gap << gap << 2 << 0;
    QTest::newRow("answers 100 ms late") << QByteArrayList{"delay 100"} << 2000 << QByteArrayList{"delay 0"} << gap
                                         << gap << 0 << 0;
    QTest::newRow("answers 300 ms late") << QByteArrayList{"delay 300"} << 2000 << QByteArrayList{"delay 0"}
                                         << resync + 300 << resync + 300 << 0 << 0;
    QTest::newRow("answers 1 s late") << QByteArrayList{"delay 1000"} << 3000 << QByteArrayList{"delay 0"}
                                      << resync + 1000 << resync + 1000 << 0 << 0;
    QTest::newRow("answers 5 s late") << QByteArrayList{"delay 5000"} << 7000 << QByteArrayList{"delay 0"}
                                      << resync + 5000 << resync + 5000 << 0 << 0;
    QTest::newRow("an answer skipped") << QByteArrayList{"skip 1"} << 1500 << QByteArrayList{} << resync << resync << 0
                                       << 0;
    QTest::newRow("silent, then answering")
        << QByteArrayList{"silent on"} << 2000 << QByteArrayList{"silent off"} << gap << resync << 0 << 0;
    QTest::newRow("an error for every command")
        << QByteArrayList{"error on"} << 3000 << QByteArrayList{"error off"} << gap << gap << 0 << 0;
    QTest::newRow("a 10 s flood") << QByteArrayList{"flood 10000"} << 10000 << QByteArrayList{} << gap << resync << -1
                                  << 0;
    QTest::newRow("unplugged while polling, then reconnected")
        << QByteArrayList{} << 0 << QByteArrayList{} << gap << gap << 3 << 3;
}

void TestFaults::faults()
{
    QFETCH(QByteArrayList, on);
    QFETCH(int, holdMs);
    QFETCH(QByteArrayList, off);
    QFETCH(int, gapMs);
    QFETCH(int, afterGapMs);
    QFETCH(int, damaged);
    QFETCH(int, unplugs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    auto unit = std::make_unique<SimulatedUnit>(QStringList{"--link", link, "--seed", "7"});
    QVERIFY(unit->start());
    QVERIFY(connectTo(link));
    // Both lasers on, so the channels read distinct, changing values.
    Form1->TrackBar1->setValue(60);
    Form1->TrackBar2->setValue(35);
    Form1->ILLed1->click();
    QVERIFY(Form1->ILLed1->value());
    QVERIFY2(pumpUntil([&] { return allFreshAfter(0); }, 5000), "healthy polling showed every channel");

    const auto faultFrom = Clock::now();
    const CommLog::Index faultLines = commLog().lineCount();
    {
        std::lock_guard lock(sentMutex);
        sentTimes.clear();
    }
    for (const QByteArray &command : on)
        QVERIFY2(unit->controlOk(command), command);
    pumpFor(holdMs);
    for (int i = 0; i < unplugs; ++i) {
        // Unplugged at a moment of the cycle chosen by the clock, often inside a reply.
        pumpFor(100 + 37 * i);
        QVERIFY(unit->controlOk("unplug"));
        QCOMPARE(unit->exitCode(), 0);
        QVERIFY(
            pumpUntil([] { return commLog().lastLine() == "Disonnected !" || !Form1->Button1->isEnabled(); }, 5000));
        Form1->Button2->click();
        unit = std::make_unique<SimulatedUnit>(QStringList{"--link", link, "--seed", QString::number(8 + i)});
        QVERIFY(unit->start());
        QVERIFY2(connectTo(link), "the handshake after replugging");
        // The lamp is still lit: a set-point starts polling again.
        Form1->TrackBar1->setValue(61 + i);
    }
    const auto faultEnd = Clock::now();
    for (const QByteArray &command : off)
        QVERIFY2(unit->controlOk(command), command);

    // Back in step: every display again shows a reading of its own channel,
    // and from then on the framing holds.
    const CommLog::Index healthyFrom = commLog().lineCount();
    QVERIFY2(pumpUntil([&] { return allFreshAfter(healthyFrom); }, 15000), "every display shows its own channel again");
    const CommLog::Index steadyFrom = commLog().lineCount();
    pumpFor(1000);
    const auto faultTo = Clock::now();
    const auto misframedFrom = [](CommLog::Index from) {
        QStringList misframed;
        for (CommLog::Index i = from; i < commLog().lineCount(); ++i) {
            const std::string line = commLog().lineAt(i);
            if (!isStatusLine(line) && !isUnitReply(line))
                misframed << QString::fromLatin1(line.data(), qsizetype(line.size())).toHtmlEscaped();
        }
        return misframed;
    };
    QVERIFY2(misframedFrom(steadyFrom).isEmpty(), qPrintable(misframedFrom(steadyFrom).join(" | ")));
    // Only what the fault damaged is misframed.
    const QStringList misframed = misframedFrom(faultLines);
    if (damaged >= 0)
        QVERIFY2(misframed.size() <= damaged, qPrintable(misframed.join(" | ")));
    QVERIFY2(wrongDisplays_.isEmpty(), qPrintable(wrongDisplays_.join("; ")));
    QVERIFY2(!watchdog_->stalled(), "the UI thread waited with nothing to wake it");

    // Reads kept going. Time with a box up does not count: polling rests
    // under a report.
    std::vector<Clock::time_point> sent;
    {
        std::lock_guard lock(sentMutex);
        sent = sentTimes;
    }
    qint64 longest = 0; // while the fault lasts
    qint64 longestAfter = 0; // from its end on
    for (std::size_t i = 1; i < sent.size(); ++i) {
        qint64 gap = msSince(sent[i - 1], sent[i]);
        for (const Box &box : boxes_->boxes)
            if (box.shown >= sent[i - 1] && box.shown < sent[i])
                gap -= msSince(box.shown, box.closed == Clock::time_point{} ? sent[i] : box.closed);
        (sent[i] <= faultEnd ? longest : longestAfter) = std::max(sent[i] <= faultEnd ? longest : longestAfter, gap);
    }
    if (unplugs == 0) {
        QVERIFY2(longest <= gapMs, qPrintable(QStringLiteral("longest gap between reads %1 ms").arg(longest)));
        QVERIFY2(longestAfter <= afterGapMs,
                 qPrintable(QStringLiteral("longest gap between reads after it %1 ms").arg(longestAfter)));
    }

    // At most one box at a time, and of each kind at most one per quiet period.
    QCOMPARE(boxes_->maxOpen <= 1, true);
    for (qsizetype i = 0; i < boxes_->boxes.size(); ++i)
        for (qsizetype j = i + 1; j < boxes_->boxes.size(); ++j)
            if (boxes_->boxes[j].text == boxes_->boxes[i].text && boxes_->boxes[i].closed != Clock::time_point{})
                QVERIFY2(msSince(boxes_->boxes[i].closed, boxes_->boxes[j].shown) >= ReportQuietMs - 100,
                         qPrintable(boxes_->boxes[j].text));
    qInfo("%s: %lld ms, %lld lines misframed, longest read gap %lld ms (after: %lld ms), %lld boxes, "
          "%d damaged readings taken",
          QTest::currentDataTag(), msSince(faultFrom, faultTo), qlonglong(misframed.size()), longest, longestAfter,
          qlonglong(boxes_->boxes.size()), damagedShown_);

    // Disconect still works.
    Form1->Button2->click();
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Disonnected !"; }, 5000));
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->DeviceReady);
}

namespace {

// Every reading the session tells, with its place among the reads of its
// channel on this connection: the n-th read of a channel the program sends
// is the n-th the unit answers. A tick that sent a read tells a reading or
// why it has none.
class HeardReadings : public control::Listener
{
public:
    struct Heard
    {
        std::size_t channel;
        std::size_t read; // of its channel, from 0
        double value;
        std::string reply;
    };
    std::vector<Heard> readings;
    std::array<std::size_t, Channels.size()> reads{};
    int glued = 0;

    void reading(const control::Reading &r) override
    {
        readings.push_back({r.channel, reads[r.channel]++, r.value, std::string(r.reply)});
    }
    void tickMissed(const control::MissedTick &m) override
    {
        if (m.why != control::Miss::SendRefused)
            ++reads[m.channel];
        glued += m.why == control::Miss::Glued;
    }
};

// The unit's answers to the reads of each channel, in order, from its
// --verbose log ("tamor-unit: <- "AB030000" -> "0311 PDL    "", bytes
// outside printable ASCII as \xNN, "(nothing)" for no answer).
std::array<std::vector<std::string>, Channels.size()> unitAnswers(const QByteArray &log)
{
    std::array<std::vector<std::string>, Channels.size()> answers;
    for (const QByteArray &line : log.split('\n')) {
        const qsizetype at = line.indexOf("<- \"AB0");
        if (at < 0 || line.size() < at + 18 || line.mid(at + 8, 8) != "0000\" ->")
            continue;
        const int channel = line[at + 7] - '0' - FirstPollState;
        if (channel < 0 || channel >= int(Channels.size()))
            continue;
        std::string answer;
        const QByteArray quoted = line.mid(at + 17);
        for (qsizetype i = 1; quoted.startsWith('"') && i + 1 < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 3 < quoted.size()) {
                answer += char(quoted.mid(i + 2, 2).toInt(nullptr, 16));
                i += 3;
            } else
                answer += quoted[i];
        }
        answers[std::size_t(channel)].push_back(answer);
    }
    return answers;
}

} // namespace

void TestFaults::valuesAreTheUnitsOwn_data()
{
    QTest::addColumn<QByteArray>("fault"); // switched on, and off after holdMs
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QByteArray>("glue"); // glued in front of single replies instead
    QTest::addColumn<int>("glues");

    for (const char *bytes : {"1", "2", "3"})
        QTest::newRow(qPrintable(QStringLiteral("garbage %1 for 10 s").arg(bytes)))
            << QByteArray("garbage ") + bytes << 10000 << QByteArray() << 0;
    // Each makes a number of the first four characters, or would in hexadecimal.
    QTest::newRow("x glued") << QByteArray() << 0 << QByteArray("x") << 12;
    QTest::newRow("$ glued") << QByteArray() << 0 << QByteArray("$") << 12;
    QTest::newRow("0x glued") << QByteArray() << 0 << QByteArray("0x") << 12;
    QTest::newRow("a digit glued") << QByteArray() << 0 << QByteArray("5") << 12;
    QTest::newRow("a blank glued") << QByteArray() << 0 << QByteArray(" ") << 12;
    QTest::newRow("a sign glued") << QByteArray() << 0 << QByteArray("+") << 12;
}

// What the operator sees: every value shown and recorded is the unit's own
// answer to that channel's read, never one taken from an answer that came
// glued to other bytes; a recording runs throughout.
void TestFaults::valuesAreTheUnitsOwn()
{
    QFETCH(QByteArray, fault);
    QFETCH(int, holdMs);
    QFETCH(QByteArray, glue);
    QFETCH(int, glues);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    SimulatedUnit unit({"--link", link, "--seed", "7", "--verbose"});
    QVERIFY(unit.start());
    QVERIFY(connectTo(link));
    Form1->TrackBar1->setValue(60);
    Form1->TrackBar2->setValue(35);
    HeardReadings heard;
    Form1->Session.addListener(heard);
    const ScopeExit unheard([&] { Form1->Session.removeListener(heard); });
    const QString csv = dir.filePath("readings.csv");
    QVERIFY(Form1->Recording->start(csv, link));
    Form1->ILLed1->click();
    QVERIFY2(pumpUntil([&] { return allFreshAfter(0); }, 5000), "healthy polling showed every channel");

    if (!fault.isEmpty()) {
        QVERIFY2(unit.controlOk(fault), fault);
        pumpFor(holdMs);
        const QByteArray offAnswer = unit.control("garbage 0");
        QVERIFY2(offAnswer.startsWith("ok"), offAnswer.constData());
    }
    // The glue goes with the next reply; then a few readings, so that it
    // hits another channel next time.
    for (int i = 0; i < glues; ++i) {
        const int before = heard.glued;
        QVERIFY(unit.controlOk("glue " + glue));
        QVERIFY(pumpUntil([&] { return heard.glued > before; }, 5000));
        const std::size_t shown = heard.readings.size();
        QVERIFY(pumpUntil([&] { return heard.readings.size() > shown + std::size_t(i % 6); }, 5000));
    }
    const CommLog::Index healthyFrom = commLog().lineCount();
    QVERIFY2(pumpUntil([&] { return allFreshAfter(healthyFrom); }, 15000), "every display shows its own channel again");
    Form1->ILLed1->click();
    pumpUntil([] { return !Form1->PollBusy; }, 2000);
    Form1->Recording->stop();

    // The unit logged its answer before it sent it.
    std::size_t reads = 0;
    for (std::size_t n : heard.reads)
        reads += n;
    auto answers = unitAnswers(unit.log());
    const auto logged = [&] {
        std::size_t n = 0;
        for (const auto &of : answers)
            n += of.size();
        return n;
    };
    for (int i = 0; i < 50 && logged() < reads; ++i) {
        unit.process().waitForReadyRead(100);
        answers = unitAnswers(unit.log());
    }
    QCOMPARE(logged(), reads);

    int damagedAnswers = 0;
    for (const auto &of : answers)
        for (const std::string &answer : of)
            damagedAnswers += answer.size() != std::size_t(ReplyLength);
    QVERIFY2(damagedAnswers >= std::max(1, glues), qPrintable(QString::number(damagedAnswers)));

    // The unit's reading is the last twelve characters of its answer, after
    // whatever it glued in front.
    QStringList wrong;
    for (const HeardReadings::Heard &h : heard.readings) {
        const Channel &channel = Channels[h.channel];
        const std::string &answer = answers[h.channel][h.read];
        const QString own = QString::fromLatin1(answer.data(), qsizetype(answer.size())).right(ReplyLength);
        const auto match = ReadingReply.match(own);
        if (!match.hasMatch() || match.captured(2) != QLatin1String(channel.name.data(), qsizetype(channel.name.size()))
            || h.value != shownValue(channel, match.captured(1).toInt()))
            wrong << QStringLiteral("%1 showed %2 from \"%3\"; the unit answered \"%4\"")
                         .arg(QLatin1String(channel.name.data()))
                         .arg(h.value)
                         .arg(QString::fromLatin1(h.reply.data()), own);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    QVERIFY2(wrongDisplays_.isEmpty(), qPrintable(wrongDisplays_.join("; ")));
    QVERIFY(heard.glued > 0); // and the damaged answers were no readings

    // The recording holds exactly the readings told, each as shown.
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArrayList> rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#') && !line.startsWith("time,"))
            rows << line.trimmed().split(',');
    }
    QCOMPARE(rows.size(), qsizetype(heard.readings.size()));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const HeardReadings::Heard &h = heard.readings[std::size_t(i)];
        const Channel &channel = Channels[h.channel];
        QCOMPARE(rows[i][2], QByteArray(channel.name.data(), qsizetype(channel.name.size())));
        QVERIFY2(std::abs(rows[i][3 + qsizetype(h.channel)].toDouble() - h.value)
                     <= 0.5 * std::pow(10.0, -channel.decimals) + 1e-9,
                 rows[i].join(','));
    }
    qInfo("%s: %zu readings shown and recorded, %d unit answers damaged, %d ticks without a reading for it",
          QTest::currentDataTag(), heard.readings.size(), damagedAnswers, heard.glued);
}

void TestFaults::recordingToAFifo_data()
{
    QTest::addColumn<bool>("fromCommandLine");
    QTest::newRow("Data, Start recording") << false;
    QTest::newRow("--record") << true;
}

// A FIFO nobody reads as the recording's file: the start is refused with the
// reason, and the program goes on polling. A start that waited in open(2)
// would hold the UI thread until the rescue gives the FIFO a reader.
void TestFaults::recordingToAFifo()
{
    QFETCH(bool, fromCommandLine);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("unit");
    const QString fifo = dir.filePath("readings.csv");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const FifoRescue rescue(QFile::encodeName(fifo).toStdString(), 5000);
    auto unit = std::make_unique<SimulatedUnit>(QStringList{"--link", link, "--seed", "7"});
    QVERIFY(unit->start());

    CommLog::Index refusedFrom = 0;
    if (fromCommandLine) {
        const CommandLine line =
            parseCommandLine({"tamor", "--port", link, "--connect", "--poll", "--record", fifo, "--reconnect"});
        QCOMPARE(int(line.outcome), int(CommandLine::Outcome::Run));
        // As the window set applies it.
        Form1->PortName = *line.options.port;
        Form1->applyStartOptions(line.options);
        QVERIFY2(pumpUntil([] { return Form1->DeviceReady && Form1->TimerRead->isActive(); }, 8000),
                 "connected and polling");
    } else {
        QVERIFY(connectTo(link));
        Form1->ILLed1->click();
        QVERIFY2(pumpUntil([&] { return allFreshAfter(0); }, 5000), "healthy polling showed every channel");
        refusedFrom = commLog().lineCount();
        // The operator types the name, says yes to replacing it, and the
        // recording is asked for.
        QTimer hand;
        QObject::connect(&hand, &QTimer::timeout, [&] {
            watchdog_->alive();
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(fifo);
                // Queued: the question runs a loop of its own, in which this
                // timer must fire again.
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                if (QAbstractButton *yes = box->button(QMessageBox::Yes))
                    yes->click();
            }
        });
        hand.start(20);
        Form1->StartRecording1->trigger();
    }

    const QString refusal = QStringLiteral("Recording not started: %1: not a regular file: a FIFO").arg(fifo);
    QVERIFY2(pumpUntil([&] { return boxes_->texts().contains(refusal); }, 5000),
             qPrintable(boxes_->texts().join(" | ")));
    QVERIFY2(!rescue.rescued(), "the start waited on the FIFO");
    QVERIFY(!Form1->Recording->recording());
    QVERIFY(Form1->StartRecording1->isEnabled());
    QVERIFY(Form1->RecordingPanel->text().isEmpty());
    // Polling goes on, cycle after cycle.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const CommLog::Index from = std::max(refusedFrom, commLog().lineCount());
        QVERIFY2(pumpUntil([&] { return allFreshAfter(from); }, 5000),
                 qPrintable(QStringLiteral("cycle %1 after the refusal").arg(cycle)));
    }
    QVERIFY2(!watchdog_->stalled(), "the UI thread waited with nothing to wake it");
    QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());

    // Disconect still works.
    Form1->Button2->click();
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Disonnected !"; }, 5000));
    QVERIFY(Form1->Button1->isEnabled());
}

TAMOR_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
