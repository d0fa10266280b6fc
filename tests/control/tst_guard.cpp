// The set-point guard over a real session and the simulated unit: what the
// unit receives for a request within one step, a ramp and a refused one, and
// that the operator's hand ends a ramp. The guard's steps are driven as the
// program's timer drives them: advance() when the step it asked for is due.

#include "tests/support/LinkHarness.h"
#include "tests/support/SessionScreen.h"
#include "tests/support/SimulatedUnit.h"

#include "control/SetPointGuard.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using Verdict = control::SetPointGuard::Verdict;
using namespace std::chrono_literals;

} // namespace

Q_DECLARE_METATYPE(Verdict)

class TestGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void limits_data();
    void limits();
    void refusedWhileNotReady();
    void rampWithinTheSlew();
    void operatorEndsTheRamp();
    void settledOnceConfirmed();

private:
    bool connect();
    // The session's loop with the guard's timer, until done or the span ends.
    void run(Clock::duration span, const std::function<bool()> &done);
    // The set-point commands the unit received, in order.
    QStringList received() const;

    QTemporaryDir dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<SerialEngine> engine_;
    std::unique_ptr<harness::ScreenRecorder> screen_;
    std::unique_ptr<UnitSession> session_;
    std::unique_ptr<control::SetPointGuard> guard_;
    std::optional<Clock::time_point> due_;
    harness::StreamRecorder stream_;
};

void TestGuard::initTestCase()
{
    QVERIFY(dir_.isValid());
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestGuard::init()
{
    engine_ = std::make_unique<SerialEngine>();
    harness::Inbox::clear();
    engine_->setEventCallback(LinkEventHandler);
    setLinkPoster(&harness::Inbox::post);
    screen_ = std::make_unique<harness::ScreenRecorder>();
    session_ = std::make_unique<UnitSession>(*engine_, *screen_);
    screen_->session = session_.get();
    due_.reset();
    guard_ = std::make_unique<control::SetPointGuard>(*session_, control::Limits{},
                                                      [this](std::optional<Clock::time_point> at) { due_ = at; });
    session_->addListener(*guard_);
    session_->addListener(stream_);
    stream_.events.clear();
    unit_ = std::make_unique<SimulatedUnit>(QStringList{"--link", dir_.filePath("unit"), "--verbose"});
    QVERIFY(unit_->start());
}

void TestGuard::cleanup()
{
    engine_->closePort();
    setLinkPoster(nullptr);
    engine_->setEventCallback(nullptr);
    harness::Inbox::clear();
    guard_.reset();
    session_.reset();
    screen_.reset();
    engine_.reset();
    unit_.reset();
}

bool TestGuard::connect()
{
    session_->ConectExecute(dir_.filePath("unit").toStdString());
    screen_->run(5s, [this] { return session_->DeviceReady; });
    return session_->DeviceReady;
}

void TestGuard::run(Clock::duration span, const std::function<bool()> &done)
{
    const auto end = Clock::now() + span;
    while (!done() && Clock::now() < end) {
        if (due_ && Clock::now() >= *due_) {
            guard_->advance(Clock::now());
            continue;
        }
        const auto until = due_ ? std::min(*due_, end) : end;
        screen_->run(until - Clock::now(), done);
    }
}

QStringList TestGuard::received() const
{
    static const QRegularExpression setPoint(QStringLiteral("<- \"(AB0[12]\\d{4})\""));
    QStringList commands;
    for (auto it = setPoint.globalMatch(QString::fromLatin1(unit_->log())); it.hasNext();)
        commands << it.next().captured(1);
    return commands;
}

void TestGuard::limits_data()
{
    QTest::addColumn<int>("laser");
    QTest::addColumn<int>("tenths");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("sent");

    QTest::newRow("one step") << 1 << 10 << Verdict::Accepted << "AB010010";
    QTest::newRow("tenths") << 2 << 5 << Verdict::Accepted << "AB020005";
    QTest::newRow("at the soft maximum") << 2 << 600 << Verdict::Ramping << "AB020010";
    QTest::newRow("a tenth beyond it") << 2 << 601 << Verdict::OutOfRange << "";
    QTest::newRow("below zero") << 1 << -1 << Verdict::OutOfRange << "";
    QTest::newRow("beyond 100 %") << 1 << 1001 << Verdict::OutOfRange << "";
    QTest::newRow("laser 3") << 3 << 10 << Verdict::BadLaser << "";
}

// Refused is refused whole: nothing is sent and nothing moves, never a
// clamp to the limit.
void TestGuard::limits()
{
    QFETCH(int, laser);
    QFETCH(int, tenths);
    QFETCH(Verdict, verdict);
    QFETCH(QString, sent);
    guard_->setLimits({.maxTenths = {1000, 600}, .slewTenthsPerSecond = 100});
    QVERIFY(connect());

    QCOMPARE(guard_->request(laser, tenths, Clock::now()), verdict);
    if (sent.isEmpty()) {
        QVERIFY(!guard_->ramping(1) && !guard_->ramping(2));
        QCOMPARE(session_->setPointWantedTenths(1), 0);
        QCOMPARE(session_->setPointWantedTenths(2), 0);
        QVERIFY(!due_);
    } else {
        QVERIFY(unit_->logHas(sent.toLatin1()));
        QCOMPARE(received(), QStringList{sent});
    }
}

void TestGuard::refusedWhileNotReady()
{
    QCOMPARE(guard_->request(1, 10, Clock::now()), Verdict::NotReady);
    QCOMPARE(session_->setPointWantedTenths(1), 0);
}

// 0 to 80 % at 10 %/s: 80 steps of 1 %, in order, each a step period after
// the one before, the last one 80.0 %; the slider follows in whole percents.
void TestGuard::rampWithinTheSlew()
{
    QVERIFY(connect());
    session_->switchPolling();
    const auto began = Clock::now();
    QCOMPARE(guard_->request(1, 800, began), Verdict::Ramping);
    QCOMPARE(guard_->stepTenths(), 10);
    QCOMPARE(guard_->stepPeriod(), 100ms);
    run(20s, [this] { return !guard_->ramping(1); });
    QVERIFY(!guard_->ramping(1));
    QVERIFY(unit_->logHas("AB010800"));

    QStringList expected;
    for (int tenths = 10; tenths <= 800; tenths += 10)
        expected << QStringLiteral("AB01%1").arg(tenths, 4, 10, QLatin1Char('0'));
    QCOMPARE(received(), expected);
    const auto sent = stream_.of(harness::StreamRecorder::Event::SetPoint);
    QCOMPARE(sent.size(), std::size_t(80));
    for (std::size_t i = 1; i < sent.size(); ++i)
        QVERIFY2(sent[i]->setPoint.sent - sent[i - 1]->setPoint.sent >= 95ms, qPrintable(QString::number(i)));
    // Never faster than the slew: 79 periods at least.
    QVERIFY(sent.back()->setPoint.sent - sent.front()->setPoint.sent >= 7.9s);
    QCOMPARE(screen_->sliders[0], 80);
    // Polling went on around the steps.
    QVERIFY(stream_.of(harness::StreamRecorder::Event::Reading).size() > 40);
}

void TestGuard::operatorEndsTheRamp()
{
    QVERIFY(connect());
    QCOMPARE(guard_->request(1, 500, Clock::now()), Verdict::Ramping);
    run(10s, [this] { return session_->setPointWantedTenths(1) >= 50; });
    // The operator's slider: the ramp ends, the hand's position goes out.
    guard_->operatorMoved(1);
    session_->setPoint(1, 2);
    QVERIFY(!guard_->ramping(1));
    QVERIFY(!due_);
    run(1s, [] { return false; });
    QVERIFY(unit_->logHas("AB010020"));
    QVERIFY(!received().isEmpty());
    QCOMPARE(received().last(), QStringLiteral("AB010020"));
    QCOMPARE(session_->setPointWantedTenths(1), 20);
}

void TestGuard::settledOnceConfirmed()
{
    QVERIFY(connect());
    QVERIFY(guard_->settled());
    guard_->request(2, 25, Clock::now());
    QVERIFY(!guard_->settled());
    run(5s, [this] { return guard_->settled(); });
    QVERIFY(guard_->settled());
    QVERIFY(unit_->logHas("AB020025"));
    QCOMPARE(guard_->unconfirmed(2), 0);
    // A confirmation the unit never sends keeps it unsettled; the link's
    // end clears it.
    QVERIFY(unit_->controlOk("silent on"));
    guard_->request(2, 30, Clock::now());
    run(1s, [] { return false; });
    QVERIFY(!guard_->settled());
    session_->DisconectExecute();
    run(2s, [this] { return guard_->settled(); });
    QVERIFY(guard_->settled());
}

QTEST_GUILESS_MAIN(TestGuard)
#include "tst_guard.moc"
