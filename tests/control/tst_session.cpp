// The unit session without windows: the real engine on a pseudo-terminal,
// tamor-unit at its far end, and a screen that records what it would show.
// The recorder is the session's second screen: it keeps the log, the
// displays, the panels and the boxes, plays the two timers, and runs the
// message loop over the link's messages alone, so nothing but the link and
// the session's own wake time can end a wait. A wait that nothing ends is
// a stall and fails the test.

#include "tests/support/LinkHarness.h"
#include "tests/support/SessionScreen.h"
#include "tests/support/SimulatedUnit.h"

#include "control/LogNotes.h"
#include "control/UnitSession.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using harness::ScreenRecorder;
using harness::StreamRecorder;

// A reply of the simulated unit to a read: four digits, a blank, the channel.
const QRegularExpression ReadingReply(QStringLiteral("^(\\d{4}) (PDL|PDH|ILD2|PLD2|ILD1|PLD1) *$"));

} // namespace

Q_DECLARE_METATYPE(control::Miss)

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectPollDisconnect();
    void stopCommandBehindABlock();
    void logIsTheSessionsOwn();
    void setPointRange_data();
    void setPointRange();
    void ownChannelThroughFaults_data();
    void ownChannelThroughFaults();
    void tickWithoutReading_data();
    void tickWithoutReading();
    void gluedJunkMakesNoReading_data();
    void gluedJunkMakesNoReading();
    void junkAheadOfEveryReply_data();
    void junkAheadOfEveryReply();
    void owedSetPointAfterTheTick();
    void setPointDuringAFlood();
    void reportsQuietPeriod();
    void handshakeOfThisConnectOnly();
    void listenerLeavingWhileTold();
    void lostLinkThenConnectedAgain();
    void pollingWantedThroughReconnects();
    void logNotesNameCommandsAndReadings();
    void commandNotes_data();
    void commandNotes();

private:
    bool startUnit(QStringList args = {});
    bool connect();
    // Every reading in the stream came from a reply naming its own channel,
    // with the value its display shows.
    QString wrongReadings(std::size_t from = 0) const;
    bool everyChannelReadAfter(std::size_t from) const;

    QTemporaryDir dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<SerialEngine> engine_;
    std::unique_ptr<ScreenRecorder> screen_;
    std::unique_ptr<UnitSession> session_;
    StreamRecorder stream_;
};

void TestSession::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestSession::init()
{
    engine_ = std::make_unique<SerialEngine>();
    harness::Inbox::clear();
    engine_->setEventCallback(LinkEventHandler);
    setLinkPoster(&harness::Inbox::post);
    screen_ = std::make_unique<ScreenRecorder>();
    session_ = std::make_unique<UnitSession>(*engine_, *screen_);
    screen_->session = session_.get();
    session_->addListener(stream_);
    stream_.events.clear();
}

void TestSession::cleanup()
{
    engine_->closePort();
    setLinkPoster(nullptr);
    engine_->setEventCallback(nullptr);
    harness::Inbox::clear();
    session_.reset();
    screen_.reset();
    engine_.reset();
    unit_.reset();
}

bool TestSession::startUnit(QStringList args)
{
    args << "--link" << dir_.filePath("unit") << "--seed"
         << "7";
    unit_ = std::make_unique<SimulatedUnit>(args);
    return unit_->start();
}

bool TestSession::connect()
{
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    screen_->run(5s, [this] { return session_->DeviceReady; });
    return session_->DeviceReady && screen_->connected;
}

QString TestSession::wrongReadings(std::size_t from) const
{
    QStringList wrong;
    for (const auto *e : stream_.of(StreamRecorder::Event::Reading, from)) {
        const Channel &channel = Channels[e->reading.channel];
        const QString reply = QString::fromLatin1(e->reply.data(), qsizetype(e->reply.size()));
        const auto match = ReadingReply.match(reply);
        if (!match.hasMatch() || match.captured(2) != QLatin1String(channel.name.data(), qsizetype(channel.name.size()))
            || e->command != channel.readCommand || e->reading.value != shownValue(channel, match.captured(1).toInt()))
            wrong << QStringLiteral("%1: \"%2\" %3").arg(channel.name.data(), reply).arg(e->reading.value);
    }
    return wrong.join("; ");
}

bool TestSession::everyChannelReadAfter(std::size_t from) const
{
    std::array<bool, Channels.size()> read{};
    for (const auto *e : stream_.of(StreamRecorder::Event::Reading, from))
        read[e->reading.channel] = true;
    return std::all_of(read.begin(), read.end(), [](bool r) { return r; });
}

// Disconect right behind a command the link is still writing: the unit
// still gets the stop command.
void TestSession::stopCommandBehindABlock()
{
    QVERIFY(startUnit({"--verbose"}));
    QVERIFY(connect());
    for (int round = 0; round < 4; ++round) {
        QVERIFY(session_->sendCommand(readCommand(FirstPollState), PollTracker::Command::Read));
        session_->DisconectExecute();
        QVERIFY2(unit_->logNext("\"AB120001\""), qPrintable(QString::number(round)));
        screen_->run(1s, [this] { return stream_.links().back() == control::LinkState::ClosedByOperator; });
        QVERIFY(connect());
    }
}

// The whole road: connect and handshake, two cycles of polling that tell
// each reading with the value shown and the reply's time, disconnect.
void TestSession::connectPollDisconnect()
{
    QVERIFY(startUnit({"--verbose"}));
    const auto connectedAt = Clock::now();
    QVERIFY(connect());
    QCOMPARE(stream_.links(), (std::vector{control::LinkState::Opened, control::LinkState::HandshakePassed}));
    QCOMPARE(session_->Log.lineAt(2), std::string("Ready to go!"));
    // This connection has handed the unit no set-point yet.
    QCOMPARE(screen_->bars, (std::array<int, 2>{-1, -1}));

    session_->switchPolling();
    QVERIFY(screen_->pollTimer && screen_->lamp);
    screen_->run(10s, [&] { return stream_.of(StreamRecorder::Event::Reading).size() >= 12; });
    const auto readings = stream_.of(StreamRecorder::Event::Reading);
    QVERIFY(readings.size() >= 12);
    QVERIFY2(wrongReadings().isEmpty(), qPrintable(wrongReadings()));
    QVERIFY(!screen_->stalled);
    // In polling order, each shown on its own display.
    for (std::size_t i = 0; i < readings.size(); ++i) {
        QCOMPARE(readings[i]->reading.channel, i % Channels.size());
        if (i + Channels.size() >= readings.size())
            QCOMPARE(screen_->shown[readings[i]->reading.channel], readings[i]->reading.value);
    }
    // The reply's last byte, on both clocks: in order, after the connect,
    // and the wall clock in step with the steady one.
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const control::Reading &r = readings[i]->reading;
        QVERIFY(r.received > connectedAt && r.received <= Clock::now());
        if (i > 0)
            QVERIFY(r.received > readings[i - 1]->reading.received);
        const auto wallFromSteady = std::chrono::system_clock::now() - (Clock::now() - r.received);
        QVERIFY(std::chrono::abs(r.receivedWall - wallFromSteady) < 100ms);
    }
    QVERIFY(stream_.of(StreamRecorder::Event::Missed).empty());

    session_->stopPolling();
    session_->DisconectExecute();
    screen_->run(3s, [&] { return stream_.links().size() == 3; });
    QCOMPARE(stream_.links().back(), control::LinkState::ClosedByOperator);
    QVERIFY(!session_->DeviceReady && !screen_->connected);
    QCOMPARE(session_->Log.lastLine(), std::string("Disonnected !"));
    QVERIFY(unit_->logHas("AB120001"));
}

void TestSession::ownChannelThroughFaults_data()
{
    QTest::addColumn<QByteArrayList>("on");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<QByteArrayList>("off");
    QTest::addColumn<bool>("misses"); // ticks end without a reading meanwhile

    // clang-format off
    QTest::newRow("one byte dropped") << QByteArrayList{"drop 1"} << 1000 << QByteArrayList{} << true;
    QTest::newRow("junk ahead of every reply") << QByteArrayList{"garbage 3"} << 1000 << QByteArrayList{"garbage 0"} << true;
    QTest::newRow("answers 300 ms late") << QByteArrayList{"delay 300"} << 1500 << QByteArrayList{"delay 0"} << true;
    QTest::newRow("an answer skipped") << QByteArrayList{"skip 1"} << 1000 << QByteArrayList{} << true;
    QTest::newRow("silent, then answering") << QByteArrayList{"silent on"} << 1500 << QByteArrayList{"silent off"} << true;
    // clang-format on
}

// After each fault the framing is back in step and every display again
// shows a reading of its own channel; no reading ever comes from another
// channel's reply.
void TestSession::ownChannelThroughFaults()
{
    QFETCH(QByteArrayList, on);
    QFETCH(int, holdMs);
    QFETCH(QByteArrayList, off);
    QFETCH(bool, misses);

    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->setPoint(1, 60);
    session_->setPoint(2, 35);
    session_->switchPolling();
    screen_->run(5s, [&] { return everyChannelReadAfter(0); });
    QVERIFY(everyChannelReadAfter(0));

    const std::size_t faultFrom = stream_.events.size();
    for (const QByteArray &command : on)
        QVERIFY2(unit_->controlOk(command), command);
    screen_->run(std::chrono::milliseconds(holdMs));
    for (const QByteArray &command : off)
        QVERIFY2(unit_->controlOk(command), command);
    const std::size_t healthyFrom = stream_.events.size();
    screen_->run(15s, [&] { return everyChannelReadAfter(healthyFrom); });

    QVERIFY2(everyChannelReadAfter(healthyFrom), "every display shows its own channel again");
    QVERIFY2(wrongReadings().isEmpty(), qPrintable(wrongReadings()));
    QCOMPARE(!stream_.of(StreamRecorder::Event::Missed, faultFrom).empty(), misses);
    QVERIFY(!screen_->stalled);
    QVERIFY(screen_->boxes.empty());
}

void TestSession::tickWithoutReading_data()
{
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<control::Miss>("why");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<int>("atMostMs");

    QTest::newRow("silent unit") << QByteArray("silent on") << control::Miss::Deadline << TickAnswerLimitMs
                                 << TickAnswerLimitMs + 400;
    QTest::newRow("unplugged while waiting")
        << QByteArray("unplug") << control::Miss::LinkLost << 0 << TickAnswerLimitMs + 400;
    QTest::newRow("the link still holds a block") << QByteArray() << control::Miss::SendRefused << 0 << 200;
    // A whole answer that is no number ("ERRO"): junk glued to a reply no
    // longer converts, it is damaged (gluedJunkMakesNoReading).
    QTest::newRow("not a number") << QByteArray("error 1") << control::Miss::NotANumber << 0 << TickAnswerLimitMs + 400;
}

// One tick on its own: it ends within its bound, tells why it showed
// nothing, and the next tick reads the same channel only after a failed
// conversion.
void TestSession::tickWithoutReading()
{
    QFETCH(QByteArray, fault);
    QFETCH(control::Miss, why);
    QFETCH(int, atLeastMs);
    QFETCH(int, atMostMs);

    QVERIFY(startUnit());
    QVERIFY(connect());
    if (fault.isEmpty()) {
        // Disconnected, with a block the link took and no worker will write.
        session_->DisconectExecute();
        screen_->run(3s, [&] { return session_->Log.lastLine() == "Disonnected !"; });
        session_->sendInfo();
    } else if (fault == "unplug") {
        // The unit goes away a moment after the read goes out.
        screen_->beforeMessage = [&, done = false]() mutable {
            if (!done && session_->PollBusy) {
                done = true;
                QVERIFY(unit_->controlOk("unplug"));
            }
        };
    } else
        QVERIFY(unit_->controlOk(fault));

    const std::int32_t state = session_->PollState;
    const auto start = Clock::now();
    session_->TimerReadTimer();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    QVERIFY2(took >= atLeastMs && took <= atMostMs, qPrintable(QString::number(took)));
    QVERIFY(!session_->PollBusy && !screen_->stalled);

    const auto missed = stream_.of(StreamRecorder::Event::Missed);
    QCOMPARE(missed.size(), std::size_t(1));
    QCOMPARE(missed[0]->missed.why, why);
    QCOMPARE(missed[0]->missed.channel, std::size_t(0));
    QVERIFY(stream_.of(StreamRecorder::Event::Reading).empty());
    QCOMPARE(session_->PollState, why == control::Miss::NotANumber ? state : nextPollState(state));
    if (why == control::Miss::NotANumber)
        QCOMPARE(screen_->errors.size(), std::size_t(1));
    if (why == control::Miss::LinkLost) {
        screen_->run(3s, [&] { return stream_.links().size() == 3; });
        QCOMPARE(stream_.links().back(), control::LinkState::ClosedByFailure);
    }
}

void TestSession::gluedJunkMakesNoReading_data()
{
    QTest::addColumn<QByteArray>("glue");
    // Each would have made a number of the first four characters.
    QTest::newRow("x") << QByteArray("x");
    QTest::newRow("$") << QByteArray("$");
    QTest::newRow("0x") << QByteArray("0x");
    QTest::newRow("a digit") << QByteArray("5");
    QTest::newRow("a blank") << QByteArray(" ");
    QTest::newRow("+") << QByteArray("+");
    QTest::newRow("-") << QByteArray("-");
}

// Junk glued in front of one reply: that tick shows nothing, tells why and
// reports the reply once; the log keeps it as received; the next tick
// reads the same channel and shows the unit's own answer.
void TestSession::gluedJunkMakesNoReading()
{
    QFETCH(QByteArray, glue);

    QVERIFY(startUnit());
    QVERIFY(connect());
    const std::int32_t state = session_->PollState;
    const std::size_t row = std::size_t(state - FirstPollState);
    screen_->shown[row] = -7;
    QVERIFY(unit_->controlOk("glue " + glue));
    session_->TimerReadTimer();

    const auto missed = stream_.of(StreamRecorder::Event::Missed);
    QCOMPARE(missed.size(), std::size_t(1));
    QCOMPARE(missed[0]->missed.why, control::Miss::Glued);
    QVERIFY(stream_.of(StreamRecorder::Event::Reading).empty());
    QCOMPARE(screen_->shown[row], -7.0);
    QCOMPARE(session_->PollState, state);
    const std::string damaged = session_->Log.lineAt(session_->Poll.answerIndex());
    QVERIFY2(damaged.starts_with(glue.toStdString()), damaged.c_str());
    QCOMPARE(screen_->errors, std::vector<std::string>{gluedReplyReport(damaged)});
    QVERIFY(screen_->errors[0].ends_with("arrived glued to other bytes: not a reading"));

    // The rest of the burst comes in before the next tick, as between two
    // ticks of the polling timer.
    screen_->run(std::chrono::milliseconds(PollIntervalMs));
    session_->TimerReadTimer();
    const auto readings = stream_.of(StreamRecorder::Event::Reading);
    QCOMPARE(readings.size(), std::size_t(1));
    QCOMPARE(readings[0]->reading.channel, row);
    QVERIFY2(wrongReadings().isEmpty(), qPrintable(wrongReadings()));
    QCOMPARE(screen_->shown[row], channelValue(Channels[row], std::stoi(readings[0]->reply.substr(0, 4))));
    QVERIFY(!screen_->stalled);
}

void TestSession::junkAheadOfEveryReply_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("one byte") << QByteArray("garbage 1");
    QTest::newRow("three bytes") << QByteArray("garbage 3");
    // Whole frames of junk, each damaged; the reply after them is whole but
    // answers no read any more.
    QTest::newRow("twelve bytes") << QByteArray("garbage 12");
}

// While junk comes ahead of every reply no reading is taken at all; once
// it stops, every channel reads its own value again.
void TestSession::junkAheadOfEveryReply()
{
    QFETCH(QByteArray, garbage);

    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->setPoint(1, 60);
    session_->setPoint(2, 35);
    session_->switchPolling();
    screen_->run(5s, [&] { return everyChannelReadAfter(0); });
    QVERIFY(everyChannelReadAfter(0));

    QVERIFY(unit_->controlOk(garbage));
    // Replies already on their way may still be clean.
    screen_->run(300ms);
    const std::size_t faultFrom = stream_.events.size();
    screen_->run(1500ms);
    const std::size_t faultTo = stream_.events.size();
    QVERIFY(unit_->controlOk("garbage 0"));
    screen_->run(15s, [&] { return everyChannelReadAfter(faultTo); });

    QVERIFY(faultTo > faultFrom);
    for (std::size_t i = faultFrom; i < faultTo; ++i) {
        const StreamRecorder::Event &e = stream_.events[i];
        QVERIFY2(e.kind != StreamRecorder::Event::Reading, e.reply.c_str());
        if (e.kind == StreamRecorder::Event::Missed)
            QCOMPARE(e.missed.why, control::Miss::Glued);
    }
    QVERIFY2(everyChannelReadAfter(faultTo), "every display shows its own channel again");
    QVERIFY2(wrongReadings().isEmpty(), qPrintable(wrongReadings()));
    QCOMPARE(screen_->errors.size(), std::size_t(1)); // one box, the rest counted
    QVERIFY(!screen_->stalled);
}

// A slider moved during a tick is owed: it goes out when the tick ends, with
// the slider's position of that moment, and the stream tells it after the
// tick's reading.
void TestSession::owedSetPointAfterTheTick()
{
    QVERIFY(startUnit({"--verbose"}));
    QVERIFY(connect());
    screen_->beforeMessage = [&, moved = 0]() mutable {
        if (session_->PollBusy && moved < 2) {
            session_->setPoint(1, 40 + moved);
            ++moved;
        }
    };
    session_->TimerReadTimer();
    screen_->beforeMessage = nullptr;

    QCOMPARE(screen_->bars[0], 41);
    const auto &events = stream_.events;
    QVERIFY(events.size() >= 2);
    QCOMPARE(events[events.size() - 2].kind, StreamRecorder::Event::Reading);
    QCOMPARE(events.back().kind, StreamRecorder::Event::SetPoint);
    QCOMPARE(events.back().setPoint.laser, 1);
    QCOMPARE(events.back().setPoint.position, 41);
    QCOMPARE(stream_.of(StreamRecorder::Event::SetPoint).size(), std::size_t(1));
    QVERIFY(unit_->logHas("AB010410"));
    QVERIFY(!unit_->log().contains("AB010400"));
}

// During a flood of junk a tick still ends on the frame of junk that answers
// its read, a few character times after it went out, so a set-point asked
// for during the tick goes out with the tick's end: before the next tick's
// read, and well within one polling interval of the request.
void TestSession::setPointDuringAFlood()
{
    QVERIFY(startUnit({"--verbose"}));
    QVERIFY(connect());
    const qsizetype logFrom = unit_->log().size();
    QVERIFY(unit_->controlOk("flood 20000"));
    screen_->run(100ms); // the junk is on the line

    constexpr int Ticks = 12;
    std::vector<std::int64_t> waitedUs;
    for (int i = 0; i < Ticks; ++i) {
        const int position = 20 + i;
        std::optional<Clock::time_point> asked;
        screen_->beforeMessage = [&] {
            if (session_->PollBusy && !asked) {
                asked = Clock::now();
                QVERIFY(session_->setPoint(1, position));
            }
        };
        const std::size_t from = stream_.events.size();
        session_->TimerReadTimer();
        screen_->beforeMessage = nullptr;
        QVERIFY2(asked, "the tick waited");
        const auto sent = stream_.of(StreamRecorder::Event::SetPoint, from);
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0]->setPoint.position, position);
        waitedUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(sent[0]->setPoint.sent - *asked).count());
        // As between two ticks of the polling timer.
        screen_->run(std::chrono::milliseconds(PollIntervalMs));
    }
    QVERIFY(!screen_->stalled);

    // At the unit, each set-point before the read of the tick after it.
    const QByteArray last =
        "<- \"AB01" + QByteArray::number((20 + Ticks - 1) * TenthsPerPercent).rightJustified(4, '0');
    QVERIFY(unit_->logHas(last));
    QStringList commands;
    for (const QByteArray &line : unit_->log().mid(logFrom).split('\n')) {
        const qsizetype at = line.indexOf("<- \"AB0");
        if (at >= 0)
            commands << QString::fromLatin1(line.mid(at + 4, 8));
    }
    for (int i = 0; i + 1 < Ticks; ++i) {
        const QString setPoint = QStringLiteral("AB01%1").arg((20 + i) * TenthsPerPercent, 4, 10, QLatin1Char('0'));
        const qsizetype at = commands.indexOf(setPoint);
        QVERIFY2(at > 0, qPrintable(setPoint));
        QVERIFY2(at + 1 < commands.size() && commands[at + 1].startsWith(QLatin1String("AB0"))
                     && !commands[at + 1].startsWith(QLatin1String("AB01")),
                 qPrintable(commands.mid(at).join(' ')));
    }

    // Most ticks end on their first or second frame of junk; none near its bound.
    std::sort(waitedUs.begin(), waitedUs.end());
    const QString waited = [&] {
        QStringList all;
        for (const std::int64_t us : waitedUs)
            all << QString::number(double(us) / 1000, 'f', 1);
        return all.join(' ');
    }();
    QVERIFY2(waitedUs[waitedUs.size() / 2] < PollIntervalMs * 1000, qPrintable(waited));
    QVERIFY2(waitedUs.back() < TickAnswerLimitMs * 1000, qPrintable(waited));
}

// A unit that refuses every command: one box, then the failures within the
// quiet period are only counted in panel 2; after it, a box again. A connect
// forgets the count.
void TestSession::reportsQuietPeriod()
{
    QVERIFY(startUnit());
    QVERIFY(connect());
    QVERIFY(unit_->controlOk("error on"));
    session_->switchPolling();
    // Each answer is the error, which is no reading either: both kinds.
    screen_->run(2s, [&] { return screen_->panels[2] == "+6"; });
    QCOMPARE(screen_->boxes, std::vector<std::string>{"Bad comand!"});
    QCOMPARE(screen_->errors, std::vector<std::string>{"'ERRO' is not a valid integer value"});
    QCOMPARE(screen_->panels[2], std::string("+6"));
    QCOMPARE(screen_->toolTips[2],
             std::string("Reports not shown since the last box: 3 readings not a number, 3 \"Bad comand!\""));

    screen_->offset = std::chrono::milliseconds(ReportQuietMs);
    screen_->run(2s, [&] { return screen_->boxes.size() == 2 && screen_->errors.size() == 2; });
    QCOMPARE(screen_->boxes.size(), std::size_t(2));
    QCOMPARE(screen_->errors.size(), std::size_t(2));

    session_->stopPolling();
    session_->DisconectExecute();
    screen_->run(2s, [&] { return session_->Log.lastLine() == "Disonnected !"; });
    QVERIFY(unit_->controlOk("error off"));
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    QCOMPARE(screen_->panels[2], std::string());
}

// Only this connect's own start request decides: a unit that stays silent
// fails it with the box, and a connect that replaces a running worker is
// judged on the new worker's answer.
void TestSession::handshakeOfThisConnectOnly()
{
    using control::LinkState;
    QVERIFY(startUnit());
    QVERIFY(unit_->controlOk("silent on"));
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    screen_->run(3s, [&] { return !screen_->handshakeDue && !screen_->boxes.empty(); });
    QCOMPARE(screen_->boxes, std::vector<std::string>{"Synchronization error"});
    QCOMPARE(screen_->panels[0], std::string("Stataus:  Disconect"));
    QCOMPARE(stream_.links(), (std::vector{LinkState::Opened, LinkState::HandshakeFailed}));

    // Conect again, with the failed connection's worker still running.
    QVERIFY(unit_->controlOk("silent off"));
    QVERIFY(connect());
    QCOMPARE(stream_.links(), (std::vector{LinkState::Opened, LinkState::HandshakeFailed, LinkState::ClosedByOperator,
                                           LinkState::Opened, LinkState::HandshakePassed}));
}

// A listener may leave while it is told; the others hear every event, and a
// listener added twice hears each once.
void TestSession::listenerLeavingWhileTold()
{
    struct Leaving : control::Listener
    {
        UnitSession *session = nullptr;
        int heard = 0;
        void reading(const control::Reading &) override
        {
            ++heard;
            session->removeListener(*this);
        }
    } leaving;
    leaving.session = session_.get();
    StreamRecorder twice;
    session_->addListener(leaving);
    session_->addListener(twice);
    session_->addListener(twice);

    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->switchPolling();
    screen_->run(5s, [&] { return stream_.of(StreamRecorder::Event::Reading).size() >= 3; });
    QCOMPARE(leaving.heard, 1);
    QCOMPARE(twice.of(StreamRecorder::Event::Reading).size(), stream_.of(StreamRecorder::Event::Reading).size());
    session_->removeListener(twice);
}

// The log is the session's, with no window in the process: a full polling
// cycle leaves the whole conversation in it, each reading's reply the line
// after the "Data sent !" of its read.
void TestSession::logIsTheSessionsOwn()
{
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->switchPolling();
    screen_->run(5s, [&] { return everyChannelReadAfter(0); });
    QVERIFY(everyChannelReadAfter(0));
    session_->stopPolling();

    const CommLog &log = session_->Log;
    QCOMPARE(log.lineAt(0), std::string("Connected !"));
    QCOMPARE(log.lineAt(1), std::string("Data sent !"));
    QCOMPARE(log.lineAt(2), std::string("Ready to go!"));
    CommLog::Index line = 3;
    for (const auto *e : stream_.of(StreamRecorder::Event::Reading)) {
        while (line < log.lineCount() && log.lineView(line) != e->reply)
            ++line;
        QVERIFY2(line < log.lineCount(), e->reply.c_str());
        QCOMPARE(log.lineAt(line - 1), std::string("Data sent !"));
        ++line;
    }
}

void TestSession::setPointRange_data()
{
    QTest::addColumn<int>("laser");
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("taken");
    QTest::newRow("laser 1 at 0") << 1 << 0 << true;
    QTest::newRow("laser 2 at 100") << 2 << 100 << true;
    QTest::newRow("below 0") << 1 << -1 << false;
    QTest::newRow("above 100") << 2 << 101 << false;
    QTest::newRow("laser 0") << 0 << 50 << false;
    QTest::newRow("laser 3") << 3 << 50 << false;
}

// Whoever asks, a set-point outside the unit's range is refused whole: no
// wanted position, no slider moved, nothing owed to the link.
void TestSession::setPointRange()
{
    QFETCH(int, laser);
    QFETCH(int, position);
    QFETCH(bool, taken);

    screen_->sliders = {7, 7};
    QCOMPARE(session_->setPoint(laser, position), taken);
    for (int l = 1; l <= 2; ++l) {
        const bool moved = taken && l == laser;
        QCOMPARE(session_->setPointWanted(l), moved ? position : 0);
        QCOMPARE(screen_->sliders[std::size_t(l - 1)], moved ? position : 7);
    }
}

// A link that fails stops polling and darkens the lamp; on the next
// connection the bars start empty, and resending puts the unit at the
// sliders' positions.
void TestSession::lostLinkThenConnectedAgain()
{
    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->setPoint(1, 30);
    session_->setPoint(2, 70);
    session_->switchPolling();
    screen_->run(3s, [&] { return stream_.of(StreamRecorder::Event::Reading).size() >= 3; });
    QVERIFY(unit_->controlOk("unplug"));
    screen_->run(3s, [&] { return stream_.links().size() == 3; });
    QCOMPARE(stream_.links().back(), control::LinkState::ClosedByFailure);
    QVERIFY(!screen_->pollTimer && !screen_->lamp);
    QVERIFY(session_->pollingBeforeLoss());
    QCOMPARE(screen_->bars, (std::array<int, 2>{30, 70}));

    QVERIFY(startUnit({"--verbose"}));
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    QCOMPARE(screen_->bars, (std::array<int, 2>{-1, -1}));
    screen_->run(5s, [&] { return stream_.links().back() == control::LinkState::HandshakePassed; });
    QCOMPARE(stream_.links().back(), control::LinkState::HandshakePassed);
    session_->resendSetPoints();
    screen_->run(2s, [&] { return screen_->bars[1] == 70; });
    QCOMPARE(screen_->bars, (std::array<int, 2>{30, 70}));
    QVERIFY(unit_->logHas("AB010300"));
    QVERIFY(unit_->logHas("AB020700"));
}

// Polling stays wanted through losses while the lamp is dark: one during a
// reconnect's handshake, a reconnect whose handshake fails; only the close's
// Disconect ends it. A failed handshake of the program's own connect raises
// no box; the operator's Conect still does.
void TestSession::pollingWantedThroughReconnects()
{
    using control::LinkState;
    const std::string port = dir_.filePath("unit").toStdString();
    // Told from now on.
    const auto told = [this](LinkState state) {
        return [this, state, from = stream_.links().size()] {
            const std::vector<LinkState> links = stream_.links();
            return std::find(links.begin() + qsizetype(std::min(from, links.size())), links.end(), state)
                   != links.end();
        };
    };
    QVERIFY(startUnit());
    QVERIFY(connect());
    session_->switchPolling();
    QVERIFY(session_->pollingWanted());
    screen_->run(3s, [&] { return !stream_.of(StreamRecorder::Event::Reading).empty(); });
    QVERIFY(unit_->controlOk("unplug"));
    screen_->run(3s, told(LinkState::ClosedByFailure));
    QVERIFY(!screen_->lamp);
    QVERIFY(session_->pollingWanted());

    // Answered "#", then lost before the handshake was judged.
    QVERIFY(startUnit());
    QCOMPARE(session_->reconnect(port), SerialEngine::OPEN_OK);
    QVERIFY(!session_->DeviceReady);
    screen_->run(3s, [this] { return session_->Log.lastLine() == "Ready to go!"; });
    QCOMPARE(session_->Log.lastLine(), std::string("Ready to go!"));
    QVERIFY(unit_->controlOk("unplug"));
    screen_->run(3s, told(LinkState::ClosedByFailure));
    QCOMPARE(stream_.links().back(), LinkState::ClosedByFailure);
    QVERIFY(session_->pollingWanted());
    screen_->run(3s, told(LinkState::HandshakeFailed));
    QCOMPARE(stream_.links().back(), LinkState::HandshakeFailed);

    // A unit still warming up.
    QVERIFY(startUnit({"--bad-hello"}));
    QCOMPARE(session_->reconnect(port), SerialEngine::OPEN_OK);
    screen_->run(3s, told(LinkState::HandshakeFailed));
    QCOMPARE(stream_.links().back(), LinkState::HandshakeFailed);
    QCOMPARE(session_->Handshake.answer(), std::string("Warming up.."));
    QVERIFY(session_->pollingWanted());
    QVERIFY(!session_->DeviceReady);

    // Tried again once it is ready: the open replaces the worker.
    QVERIFY(unit_->controlOk("bad-hello off"));
    QCOMPARE(session_->reconnect(port), SerialEngine::OPEN_OK);
    screen_->run(3s, told(LinkState::HandshakePassed));
    QCOMPARE(stream_.links().back(), LinkState::HandshakePassed);
    QVERIFY(session_->DeviceReady);
    QVERIFY(session_->pollingWanted());
    QVERIFY(screen_->boxes.empty());

    // The operator's Conect to a unit not ready gets its box.
    QVERIFY(unit_->controlOk("bad-hello on"));
    session_->ConectExecute(port);
    screen_->run(3s, told(LinkState::HandshakeFailed));
    QCOMPARE(screen_->boxes, std::vector<std::string>{std::string(SyncErrorMessage)});
    QVERIFY(session_->pollingWanted());

    // The close's road: Disconect with the polling timer stopped by hand.
    screen_->pollTimer = false;
    session_->DisconectExecute();
    screen_->run(3s, told(LinkState::ClosedByOperator));
    QCOMPARE(stream_.links().back(), LinkState::ClosedByOperator);
    QVERIFY(!session_->pollingWanted());
    QVERIFY(!screen_->stalled);
}

// Every "Data sent !" names the block it wrote and every reading reply the
// value its display shows, a reply that made no reading why; the lines stay
// the texts they always were, stamped in order with the wall clock.
void TestSession::logNotesNameCommandsAndReadings()
{
    QVERIFY(startUnit());
    const auto before = std::chrono::system_clock::now();
    QVERIFY(connect());
    session_->switchPolling();
    screen_->run(5s, [&] { return everyChannelReadAfter(0); });
    session_->stopPolling();
    QVERIFY(session_->setPoint(1, 40));
    screen_->run(1s, [&] { return session_->Log.lastLine() == "Laser 1 set "; });
    QVERIFY(unit_->controlOk("error 1"));
    session_->TimerReadTimer();
    QCOMPARE(screen_->errors.size(), std::size_t(1));
    session_->DisconectExecute();
    screen_->run(3s, [&] { return session_->Log.lastLine() == "Disonnected !"; });
    const auto after = std::chrono::system_clock::now();

    const CommLog &log = session_->Log;
    std::vector<std::string> sent; // the notes of the "Data sent !" lines
    std::size_t readingsNoted = 0;
    std::size_t next = 0; // in the stream's readings
    const auto readings = stream_.of(StreamRecorder::Event::Reading);
    for (CommLog::Index i = 0; i < log.lineCount(); ++i) {
        const std::string line = log.lineAt(i);
        const std::string note(log.noteAt(i));
        if (line == "Data sent !") {
            sent.push_back(note);
        } else if (next < readings.size() && line == readings[next]->reply) {
            const Channel &channel = Channels[readings[next]->reading.channel];
            // In the channel's own unit, which two captions get wrong.
            const QString shown = QStringLiteral("%1 %2 %3")
                                      .arg(QLatin1String(channel.name.data(), qsizetype(channel.name.size())),
                                           QString::number(readings[next]->reading.value, 'f', channel.decimals),
                                           QString::fromUtf8(channel.unit.data(), qsizetype(channel.unit.size())));
            QCOMPARE(QString::fromStdString(note), shown);
            ++readingsNoted;
            ++next;
        } else if (line.starts_with("ERRO")) {
            QCOMPARE(note, screen_->errors[0]);
        } else {
            QVERIFY2(note.empty(), (line + ": " + note).c_str());
        }
        // Arrival times in order, within the test's own span.
        const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(log.timeAt(i)));
        QVERIFY(time >= std::chrono::floor<std::chrono::milliseconds>(before) && time <= after);
        if (i > 0)
            QVERIFY(log.timeAt(i) >= log.timeAt(i - 1));
    }
    QCOMPARE(readingsNoted, readings.size());
    QCOMPARE(log.lineAt(0), std::string("Connected !"));
    QCOMPARE(log.lineAt(2), std::string("Ready to go!"));
    QVERIFY(readings.size() >= Channels.size());
    std::vector<std::string> expected{"# (start request)"};
    for (std::size_t r = 0; r < readings.size(); ++r)
        expected.push_back(std::string(Channels[r % Channels.size()].readCommand) + " (read "
                           + std::string(Channels[r % Channels.size()].name) + ")");
    expected.push_back("AB010400 (laser 1, 40.0 %)");
    expected.push_back(std::string(Channels[readings.size() % Channels.size()].readCommand) + " (read "
                       + std::string(Channels[readings.size() % Channels.size()].name) + ")");
    // The stop command goes out as the port closes: no LINK_SENT, no line.
    QCOMPARE(sent, expected);

    // The stop block, never reported written, does not name the next
    // connection's first line.
    const CommLog::Index connectedAgain = log.lineCount();
    QVERIFY(connect());
    QCOMPARE(log.lineAt(connectedAgain + 1), std::string("Data sent !"));
    QCOMPARE(log.noteAt(connectedAgain + 1), std::string_view("# (start request)"));
}

void TestSession::commandNotes_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("set-point, tenths") << QByteArray("AB020405") << QByteArray("AB020405 (laser 2, 40.5 %)");
    QTest::newRow("set-point, 0 %") << QByteArray("AB010000") << QByteArray("AB010000 (laser 1, 0.0 %)");
    QTest::newRow("set-point, 100 %") << QByteArray("AB011000") << QByteArray("AB011000 (laser 1, 100.0 %)");
    QTest::newRow("SET beyond the range") << QByteArray("AB011010") << QByteArray("AB011010");
    QTest::newRow("SET with -1") << QByteArray("AB09990") << QByteArray("AB09990");
    QTest::newRow("a read") << QByteArray("AB080000") << QByteArray("AB080000 (read PLD1)");
    QTest::newRow("a read of no channel") << QByteArray("AB090000") << QByteArray("AB090000");
    QTest::newRow("Send") << QByteArray("ABff0001") << QByteArray("ABff0001 (Send)");
    QTest::newRow("Info") << QByteArray("AB0C0001") << QByteArray("AB0C0001 (Info)");
    QTest::newRow("laser 3") << QByteArray("AB030400") << QByteArray("AB030400");
}

void TestSession::commandNotes()
{
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, note);
    QCOMPARE(QByteArray::fromStdString(control::commandNote(block.toStdString())), note);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
