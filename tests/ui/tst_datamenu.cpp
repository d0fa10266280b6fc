// The Data menu and what the main window shows beyond the readings, end to
// end: the real main window, log window and port dialog offscreen, the real
// engine, tamor-unit on a pty behind a stable name.
//
// As in tst_faults, nothing of the test wakes the UI thread while the
// program must act by itself (a reconnect, polling going on): the test pumps
// HandleMessage, and a watchdog thread wakes it only after a stall, which
// fails the test. A wait's own bound is one single-shot timer at its end.

#include "tests/support/BoxDismisser.h"
#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Watchdog.h"

#include "app/Settings.h"
#include "control/UnitStream.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "ui/Reconnect.h"
#include "ui/Recording.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int StallMs = 3000;
// Two polling cycles of ticks that each wait out their bound (ui/Unit1.cpp).
constexpr int StaleAfterMs = 2 * int(Channels.size()) * (25 + TickAnswerLimitMs);

// Every reading of the stream, with the displays' staleness right after the
// window has heard of it (this listener is added after the window).
struct Heard : control::Listener
{
    struct Entry
    {
        std::size_t channel;
        std::string reply;
        std::array<bool, Channels.size()> stale;
    };
    std::vector<Entry> readings;

    void reading(const control::Reading &reading) override
    {
        Entry entry{reading.channel, std::string(reading.reply), {}};
        for (std::size_t i = 0; i < Channels.size(); ++i)
            entry.stale[i] = Form1->ChannelGauges[i]->stale();
        readings.push_back(std::move(entry));
    }

    // Whether every channel has been read from entry `from` on.
    bool allReadFrom(std::size_t from) const
    {
        std::array<bool, Channels.size()> seen{};
        for (std::size_t i = from; i < readings.size(); ++i)
            seen[readings[i].channel] = true;
        return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; });
    }
};

// The unit's answers to read commands, in the order it gave them, from its
// verbose log: the read command's channel digit and the reply.
struct UnitAnswer
{
    int pollState;
    QString reply;
};

QList<UnitAnswer> readAnswers(const QByteArray &log)
{
    static const QRegularExpression line(QStringLiteral("^tamor-unit: <- \"AB0([3-8])0000\" -> \"(.*)\"$"));
    QList<UnitAnswer> answers;
    for (const QByteArray &text : log.split('\n')) {
        const auto match = line.match(QString::fromLatin1(text));
        if (match.hasMatch())
            answers.append({match.captured(1).toInt(), match.captured(2)});
    }
    return answers;
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

bool allStale()
{
    return std::all_of(Form1->ChannelGauges.begin(), Form1->ChannelGauges.end(),
                       [](const TSegmentGauge *gauge) { return gauge->stale(); });
}

bool noneStale()
{
    return std::none_of(Form1->ChannelGauges.begin(), Form1->ChannelGauges.end(),
                        [](const TSegmentGauge *gauge) { return gauge->stale(); });
}

// The log's lines from index `from` on.
QStringList logLinesFrom(CommLog::Index from)
{
    QStringList lines;
    for (CommLog::Index i = from; i < commLog().lineCount(); ++i)
        lines << QString::fromStdString(commLog().lineAt(i));
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestExtras : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reconnectAfterUnplug();
    void disconnectCancelsTheWait();
    void recordingReadBack();
    void recordingEndsAtDisconnect();
    void staleDisplays();
    void barsAfterNewConnection();

private:
    template <class Done>
    bool pumpUntil(Done done, int ms)
    {
        // Wakes the loop once, at the bound, should nothing else come.
        QTimer bound;
        bound.setSingleShot(true);
        bound.setTimerType(Qt::PreciseTimer); // a coarse one may end the wait early
        bound.start(ms);
        while (!done()) {
            if (!bound.isActive())
                return done();
            watchdog_->alive();
            Application->HandleMessage();
        }
        return true;
    }
    void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }
    bool connectTo(const QString &port);
    // A unit behind <temp>/serial/by-id/usb-Sim, as udev would name it.
    QString stableName() const { return dir_->filePath(QStringLiteral("serial/by-id/usb-Sim")); }
    std::unique_ptr<SimulatedUnit> startUnit(const QString &link);
    // Connected, both lasers set, polling, every channel read once.
    bool pollingAt(const QString &port, int laser1, int laser2);

    QTemporaryDir settings_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TApplication> app_;
    // None of these paths should show a box; one that does fails the test by its text.
    std::unique_ptr<BoxDismisser> boxes_;
    std::unique_ptr<Watchdog> watchdog_;
    Heard heard_;
};

void TestExtras::initTestCase()
{
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestExtras::init()
{
    QFile::remove(settings_.filePath("tamor.INI"));
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("serial/by-id")));
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    boxes_ = std::make_unique<BoxDismisser>();
    watchdog_ = std::make_unique<Watchdog>(StallMs);
    heard_.readings.clear();
    Form1->Session.addListener(heard_);
    Form1->DeviceReady = false;
    Form1->PollState = FirstPollState;
    Form1->PollBusy = false;
}

void TestExtras::cleanup()
{
    const QStringList boxes = boxes_->texts();
    const bool stalled = watchdog_->stalled();
    Form1->Session.removeListener(heard_);
    SerialLink.closePort();
    watchdog_.reset();
    boxes_.reset();
    app_.reset();
    dir_.reset();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" | ")));
    QVERIFY2(!stalled, "the UI thread waited with nothing to wake it");
}

std::unique_ptr<SimulatedUnit> TestExtras::startUnit(const QString &link)
{
    auto unit = std::make_unique<SimulatedUnit>(QStringList{"--link", link, "--verbose", "--seed", "3"});
    if (!unit->start())
        return nullptr;
    return unit;
}

bool TestExtras::connectTo(const QString &port)
{
    Form1->PortName = port;
    Form1->Button1->click();
    return pumpUntil([] { return Form1->DeviceReady && !Form1->TiStart->isActive(); }, 8000);
}

bool TestExtras::pollingAt(const QString &port, int laser1, int laser2)
{
    if (!connectTo(port))
        return false;
    Form1->TrackBar1->setValue(laser1);
    Form1->TrackBar2->setValue(laser2);
    Form1->ILLed1->click();
    const std::size_t from = heard_.readings.size();
    return pumpUntil([&] { return heard_.allReadFrom(from); }, 5000);
}

void TestExtras::reconnectAfterUnplug()
{
    const QString link = stableName();
    auto unit = startUnit(link);
    QVERIFY(unit);
    Form1->Reconnect1->trigger();
    QVERIFY(Form1->Reconnect1->isChecked());
    QVERIFY(Form1->Reconnect->enabled());
    QVERIFY(pollingAt(link, 40, 65));
    QCOMPARE(Form1->Reconnect->watchedName(), link);
    // A recording runs across the gap and marks it.
    const QString csv = dir_->filePath("across.csv");
    QVERIFY(Form1->Recording->start(csv, link));

    const CommLog::Index lostFrom = commLog().lineCount();
    QVERIFY(unit->controlOk("unplug"));
    QCOMPARE(unit->exitCode(), 0);
    QVERIFY2(!QFileInfo(link).isSymLink(), "the unit took its name away");
    QVERIFY(pumpUntil([] { return Form1->Reconnect->waiting(); }, 5000));
    QVERIFY(!Form1->ILLed1->value());
    QVERIFY(!Form1->TimerRead->isActive());
    QVERIFY2(Form1->NoticePanel->text().contains("lost", Qt::CaseInsensitive), qPrintable(Form1->NoticePanel->text()));
    QVERIFY(logLinesFrom(lostFrom).contains(QStringLiteral("Waiting for %1 to come back").arg(link)));
    QVERIFY(Form1->Recording->recording());
    QVERIFY(allStale());
    // Nothing polls into the closed link meanwhile.
    const std::size_t heardBefore = heard_.readings.size();
    pumpFor(500);
    QCOMPARE(heard_.readings.size(), heardBefore);
    QVERIFY(Form1->Reconnect->waiting());

    // The same name, a new pty behind it: the program comes back by itself.
    QSignalSpy reconnected(Form1->Reconnect, &Reconnector::reconnected);
    unit = startUnit(link);
    QVERIFY(unit);
    QVERIFY2(pumpUntil([&] { return !reconnected.isEmpty(); }, 10000), qPrintable(logLinesFrom(lostFrom).join(" | ")));
    const std::size_t from = heard_.readings.size();
    QVERIFY2(pumpUntil([&] { return heard_.allReadFrom(from); }, 5000), "polling resumed on every channel");
    QVERIFY(Form1->ILLed1->value());
    QVERIFY(Form1->TimerRead->isActive());
    QVERIFY(!Form1->Reconnect->waiting());
    QVERIFY(Form1->DeviceReady);
    QVERIFY(Form1->NoticePanel->text().isEmpty());
    QCOMPARE(Form1->CGauge1->text(), QStringLiteral("40%"));
    QCOMPARE(Form1->CGauge2->text(), QStringLiteral("65%"));
    QVERIFY(noneStale());

    const QStringList lines = logLinesFrom(lostFrom);
    const qsizetype reconnecting = lines.indexOf(QStringLiteral("Reconnecting to %1").arg(link));
    const qsizetype back = lines.indexOf(QStringLiteral("Reconnected to %1").arg(link));
    QVERIFY2(reconnecting >= 0 && back > reconnecting, qPrintable(lines.join(" | ")));

    // The new unit got the start request, then the sliders' positions again.
    QVERIFY(unit->controlOk("delay 0")); // its log is complete up to here
    const QByteArray log = unit->log();
    const qsizetype hello = log.indexOf("<- \"#\" -> \"Ready to go!\"");
    QVERIFY2(hello >= 0, log.constData());
    QVERIFY2(log.indexOf("<- \"AB010400\"", hello) > hello, log.constData());
    QVERIFY2(log.indexOf("<- \"AB020650\"", hello) > hello, log.constData());

    // The file kept going, with the loss and the reconnect between its rows.
    Form1->Recording->stop();
    const QList<QByteArray> rows = readFile(csv).split('\n');
    const auto at = [&](const QByteArray &start) {
        return std::find_if(rows.begin(), rows.end(), [&](const QByteArray &row) { return row.startsWith(start); })
               - rows.begin();
    };
    const qsizetype lostRow = at("# The connection to the unit was lost");
    const qsizetype backRow = at("# Reconnected to " + QFile::encodeName(link));
    QVERIFY2(lostRow < backRow && backRow < rows.size() - 2, readFile(csv).constData());
    QVERIFY2(rows[backRow + 1].endsWith(",40,65\r"), rows[backRow + 1].constData());
}

void TestExtras::disconnectCancelsTheWait()
{
    const QString link = stableName();
    auto unit = startUnit(link);
    QVERIFY(unit);
    Form1->Reconnect->setEnabled(true);
    Form1->Reconnect1->setChecked(true);
    QVERIFY(pollingAt(link, 20, 30));
    QVERIFY(unit->controlOk("unplug"));
    QCOMPARE(unit->exitCode(), 0);
    QVERIFY(pumpUntil([] { return Form1->Reconnect->waiting(); }, 5000));

    const CommLog::Index cancelFrom = commLog().lineCount();
    QVERIFY(Form1->Button2->isEnabled());
    Form1->Button2->click();
    QVERIFY(!Form1->Reconnect->waiting());
    QVERIFY2(logLinesFrom(cancelFrom).contains(QStringLiteral("Reconnect to %1 cancelled").arg(link)),
             qPrintable(logLinesFrom(cancelFrom).join(" | ")));
    // Still automatic for the next loss, but this one is given up.
    QVERIFY(Form1->Reconnect->enabled());

    unit = startUnit(link);
    QVERIFY(unit);
    pumpFor(2500);
    QVERIFY(!Form1->DeviceReady);
    QVERIFY(Form1->Button1->isEnabled());
    QVERIFY(!Form1->ILLed1->value());
    QVERIFY(unit->controlOk("delay 0"));
    QVERIFY2(!unit->log().contains("<- "), unit->log().constData());
    QVERIFY2(!logLinesFrom(cancelFrom).join('\n').contains("Reconnecting"),
             qPrintable(logLinesFrom(cancelFrom).join(" | ")));
}

void TestExtras::recordingReadBack()
{
    auto unit = startUnit(dir_->filePath("unit"));
    QVERIFY(unit);
    QVERIFY(pollingAt(unit->portName(), 35, 70));
    // A recording before it: the next starts with no values of its own.
    QVERIFY(Form1->Recording->start(dir_->filePath("before.csv"), Form1->PortName));
    const std::size_t before = heard_.readings.size();
    QVERIFY(pumpUntil([&] { return heard_.allReadFrom(before); }, 5000));
    Form1->Recording->stop();
    const QString csv = dir_->filePath("readings.csv");
    QVERIFY(Form1->Recording->start(csv, Form1->PortName));
    QVERIFY(Form1->Recording->recording());
    QVERIFY(!Form1->StartRecording1->isEnabled());
    QVERIFY(Form1->StopRecording1->isEnabled());
    const std::size_t heardFrom = heard_.readings.size();
    pumpFor(2000);
    Form1->Recording->stop();
    const std::size_t heardTo = heard_.readings.size();
    QVERIFY(!Form1->Recording->recording());
    QVERIFY(Form1->StartRecording1->isEnabled());
    QVERIFY(Form1->RecordingPanel->text().isEmpty());
    Form1->ILLed1->click(); // no more reads while the unit's log is taken
    QVERIFY(unit->controlOk("delay 0"));
    const QList<UnitAnswer> answers = readAnswers(unit->log());

    const QByteArray file = readFile(csv);
    QVERIFY(file.endsWith("\r\n"));
    QList<QByteArray> lines = file.split('\n');
    lines.removeLast();
    for (QByteArray &line : lines) {
        QVERIFY2(line.endsWith('\r'), line.constData());
        line.chop(1);
    }
    qsizetype header = 0;
    while (header < lines.size() && lines[header].startsWith("# "))
        ++header;
    QVERIFY2(header >= 3, file.constData());
    QVERIFY2(header < lines.size(), file.constData());
    QCOMPARE(lines[header], QByteArray("time,seconds,channel,PDL,PDH,ILD2,PLD2,ILD1,PLD1,laser1,laser2"));
    const QList<QByteArray> rows = lines.mid(header + 1);
    QCOMPARE(quint64(rows.size()), Form1->Recording->recorder().rows());
    // Every reading of the stream while it ran, and nothing else.
    QCOMPARE(std::size_t(rows.size()), heardTo - heardFrom);
    QVERIFY2(rows.size() >= 10, qPrintable(QString::number(rows.size())));

    // The rows are a run of the unit's answers, in order: find where it starts
    // by the first row, then every row must follow.
    const auto rowMatches = [&](const QList<QByteArray> &fields, const UnitAnswer &answer) {
        const Channel *channel = channelForPollState(answer.pollState);
        const std::size_t i = std::size_t(channel - Channels.data());
        const double value = shownValue(*channel, answer.reply.left(4).toInt());
        return fields[2] == QByteArray(channel->name.data(), qsizetype(channel->name.size()))
               && fields[3 + qsizetype(i)] == fixed(value, channel->decimals).toLatin1();
    };
    const QRegularExpression timeField(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    qsizetype start = -1;
    for (qsizetype k = 0; k + rows.size() <= answers.size() && start < 0; ++k) {
        bool all = true;
        for (qsizetype r = 0; r < rows.size() && all; ++r) {
            const QList<QByteArray> fields = rows[r].split(',');
            all = fields.size() == 11 && rowMatches(fields, answers[k + r]);
        }
        if (all)
            start = k;
    }
    QVERIFY2(start >= 0, qPrintable(QStringLiteral("the rows are no run of the unit's %1 answers:\n%2")
                                        .arg(answers.size())
                                        .arg(QString::fromLatin1(file))));

    std::array<QByteArray, Channels.size()> latest;
    double seconds = -1;
    for (const QByteArray &row : rows) {
        const QList<QByteArray> fields = row.split(',');
        QVERIFY2(timeField.match(QString::fromLatin1(fields[0])).hasMatch(), row.constData());
        bool ok = false;
        const double s = fields[1].toDouble(&ok);
        QVERIFY2(ok && s > seconds, row.constData());
        seconds = s;
        // The channel read now; the others hold their latest reading since
        // the start, empty until they have one.
        const qsizetype read =
            std::find_if(Channels.begin(), Channels.end(), [&](const Channel &c) { return fields[2] == c.name.data(); })
            - Channels.begin();
        QVERIFY2(read < qsizetype(Channels.size()), row.constData());
        latest[std::size_t(read)] = fields[3 + read];
        for (std::size_t i = 0; i < Channels.size(); ++i)
            QVERIFY2(fields[3 + qsizetype(i)] == latest[i], row.constData());
        QCOMPARE(fields[9], QByteArray("35"));
        QCOMPARE(fields[10], QByteArray("70"));
    }
    QVERIFY2(seconds < 2.0 + 3.0, qPrintable(QString::number(seconds)));
}

void TestExtras::recordingEndsAtDisconnect()
{
    auto unit = startUnit(dir_->filePath("unit"));
    QVERIFY(unit);
    QVERIFY(pollingAt(unit->portName(), 10, 90));
    const QString csv = dir_->filePath("cut.csv");
    QVERIFY(Form1->Recording->start(csv, Form1->PortName));
    const std::size_t from = heard_.readings.size();
    QVERIFY(pumpUntil([&] { return heard_.readings.size() >= from + 8; }, 5000));
    // Right after a reading came in: the next tick may be on its way.
    pumpFor(10);
    Form1->Button2->click();
    QVERIFY(!Form1->Recording->recording());
    QVERIFY(Form1->RecordingPanel->text().isEmpty());
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Disonnected !"; }, 5000));
    const QByteArray file = readFile(csv);
    QVERIFY2(file.endsWith("\r\n"), file.right(200).constData());
    const QList<QByteArray> lines = file.trimmed().split('\n');
    const QByteArray last = lines.last().trimmed();
    QVERIFY2(!last.startsWith('#') && last.split(',').size() == 11, last.constData());
    const qsizetype rows =
        std::count_if(lines.begin(), lines.end(), [](const QByteArray &l) { return !l.startsWith('#'); }) - 1;
    QCOMPARE(quint64(rows), Form1->Recording->recorder().rows());
}

void TestExtras::staleDisplays()
{
    auto unit = startUnit(dir_->filePath("unit"));
    QVERIFY(unit);
    QVERIFY(pollingAt(unit->portName(), 50, 50));
    QVERIFY(noneStale());

    QVERIFY(unit->controlOk("silent on"));
    const auto silentFrom = Clock::now();
    // A missed reading or two is not yet stale.
    pumpFor(1500);
    QVERIFY(noneStale());
    QVERIFY2(pumpUntil(allStale, StaleAfterMs + 2000), "every display stale after two silent cycles");
    QVERIFY(Clock::now() - silentFrom >= std::chrono::milliseconds(StaleAfterMs - 6 * (25 + TickAnswerLimitMs)));

    // Each comes back with a reading of its own, the others still dim.
    const std::size_t from = heard_.readings.size();
    QVERIFY(unit->controlOk("silent off"));
    QVERIFY2(pumpUntil([&] { return heard_.allReadFrom(from); }, 15000), "every channel read again");
    std::array<bool, Channels.size()> read{};
    for (std::size_t r = from; r < heard_.readings.size(); ++r) {
        const Heard::Entry &entry = heard_.readings[r];
        read[entry.channel] = true;
        for (std::size_t i = 0; i < Channels.size(); ++i)
            QVERIFY2(entry.stale[i] == !read[i],
                     qPrintable(QStringLiteral("%1 after a reading of %2")
                                    .arg(QLatin1String(Channels[i].name.data()))
                                    .arg(QLatin1String(Channels[entry.channel].name.data()))));
    }
    QVERIFY(noneStale());

    // A closed link dims them all at once.
    Form1->Button2->click();
    QVERIFY(pumpUntil(allStale, 2000));
}

void TestExtras::barsAfterNewConnection()
{
    auto unit = startUnit(dir_->filePath("unit"));
    QVERIFY(unit);
    QVERIFY(connectTo(unit->portName()));
    QCOMPARE(Form1->CGauge1->text(), QStringLiteral("-"));
    QCOMPARE(Form1->CGauge2->text(), QStringLiteral("-"));
    Form1->TrackBar1->setValue(30);
    QCOMPARE(Form1->CGauge1->text(), QStringLiteral("30%"));
    QCOMPARE(Form1->CGauge2->text(), QStringLiteral("-"));
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Laser 1 set "; }, 3000));

    // A new connection: what the last one sent says nothing about this unit.
    Form1->Button2->click();
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Disonnected !"; }, 5000));
    QVERIFY(connectTo(unit->portName()));
    QCOMPARE(Form1->CGauge1->text(), QStringLiteral("-"));
    QCOMPARE(Form1->CGauge2->text(), QStringLiteral("-"));
    Form1->TrackBar2->setValue(70);
    QCOMPARE(Form1->CGauge2->text(), QStringLiteral("70%"));
    QCOMPARE(Form1->CGauge1->text(), QStringLiteral("-"));
    QVERIFY(pumpUntil([] { return commLog().lastLine() == "Laser 2 set "; }, 3000));
    QVERIFY(unit->controlOk("delay 0"));
    QVERIFY2(unit->log().contains("<- \"AB020700\" -> \"Laser 2 set \""), unit->log().constData());
}

TAMOR_TEST_MAIN(TestExtras)
#include "tst_datamenu.moc"
