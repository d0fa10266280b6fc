// The channel displays' tool tips as the operator asks for them: a real
// tool-tip event on each display and its caption in the real main window,
// offscreen, fresh and then over a session with the simulated unit.

#include "tests/support/SimulatedUnit.h"
#include "tests/support/TestSupport.h"

#include "app/Settings.h"
#include "control/UnitStream.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HandshakeBoundMs = 8000;

// The tip the widget shows when the pointer rests on it.
QString askToolTip(QWidget *widget)
{
    const QPoint at(4, 4);
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    return widget->toolTip();
}

QWidget *named(const QString &name)
{
    return Form1->Client()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
}

// The label above each display, in the order of the channel table.
const std::array<QString, Channels.size()> CaptionNames{"Label7", "Label5", "Label3", "Label9", "Label8", "Label6"};

// The last reading the stream gave of each channel.
struct LastReadings : control::Listener
{
    std::array<std::optional<control::Reading>, Channels.size()> last;
    void reading(const control::Reading &reading) override
    {
        last[reading.channel] = reading;
        last[reading.channel]->command = {};
        last[reading.channel]->reply = {};
    }
    bool all() const
    {
        return std::all_of(last.begin(), last.end(), [](const auto &r) { return r.has_value(); });
    }
};

const QRegularExpression LastReadingLine(
    // The date only when it was not today: a run over midnight.
    QStringLiteral("^last reading (?:\\d{4}-\\d\\d-\\d\\d )?(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) "
                   "\\((\\d+\\.\\d) s ago\\)(, stale)?$"));

QString wallText(control::WallTime at)
{
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count())
        .toString(QStringLiteral("hh:mm:ss.zzz"));
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

class TestDisplays : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toolTipSaysWhatTheDisplayShows_data();
    void toolTipSaysWhatTheDisplayShows();
    void toolTipShowsTheLastReadingAndItsAge();

private:
    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
};

void TestDisplays::initTestCase()
{
    QVERIFY(settings_.isValid());
    setSettingsFileName(settings_.filePath("tamor.INI"));
    QVERIFY2(QFileInfo(qEnvironmentVariable("TAMOR_UNIT")).isExecutable(), "TAMOR_UNIT names no simulator");
}

void TestDisplays::init()
{
    app_ = std::make_unique<TApplication>();
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    boxes_ = std::make_unique<MessageBoxWatcher>();
}

void TestDisplays::cleanup()
{
    SerialLink.closePort();
    boxes_.reset();
    app_.reset();
}

void TestDisplays::toolTipSaysWhatTheDisplayShows_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("caption"); // the label above it
    QTest::addColumn<QStringList>("lines"); // all but the last reading's
    // clang-format off
    QTest::newRow("PDL") << "ILSegGaPDL" << "Label7" << QStringList{
        "channel PDL, read command AB030000", "scaling: reading × 0.001 ÷ 8200 × 1000 × 708.68",
        "display: 0 to 4095, 3 decimals", "unit: µW"};
    QTest::newRow("PDH") << "ILSegGaPDH" << "Label5" << QStringList{
        "channel PDH, read command AB040000", "scaling: reading × 0.3976125",
        "display: 0 to 4095, 2 decimals", "unit: µW"};
    // Under "Fotodioda L [uW]": a current all the same.
    QTest::newRow("ILD2") << "ILSegGaILD2" << "Label3" << QStringList{
        "channel ILD2, read command AB050000", "scaling: none, the reading as it comes",
        "display: 0 to 4095, 2 decimals", "unit: mA"};
    // Its caption "Fotodioda LD2" has no unit.
    QTest::newRow("PLD2") << "ILSegGaPLD2" << "Label9" << QStringList{
        "channel PLD2, read command AB060000", "scaling: none, the reading as it comes",
        "display: 0 to 4095, 1 decimal", "unit: µW"};
    // Under "Proud LD2 [mA]": laser 1's current.
    QTest::newRow("ILD1") << "ILSegGaILD1" << "Label8" << QStringList{
        "channel ILD1, read command AB070000", "scaling: none, the reading as it comes",
        "display: 0 to 4095, 1 decimal", "unit: mA"};
    QTest::newRow("PLD1") << "ILSegGaPLD1" << "Label6" << QStringList{
        "channel PLD1, read command AB080000", "scaling: reading × 0.001 ÷ 93.516 × 1000",
        "display: 0 to 4095, 3 decimals", "unit: mA"};
    // clang-format on
}

// Before any reading: the same tip on the display and on its caption, and
// the captions as the layout has them.
void TestDisplays::toolTipSaysWhatTheDisplayShows()
{
    QFETCH(QString, display);
    QFETCH(QString, caption);
    QFETCH(QStringList, lines);

    Form1->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1));
    auto *gauge = qobject_cast<TSegmentGauge *>(named(display));
    auto *label = qobject_cast<QLabel *>(named(caption));
    QVERIFY(gauge && label);
    const std::size_t row = std::size_t(std::find(Form1->ChannelGauges.begin(), Form1->ChannelGauges.end(), gauge)
                                        - Form1->ChannelGauges.begin());
    QVERIFY(row < Channels.size());
    QCOMPARE(label->text(), QString::fromUtf8(Channels[row].caption.data(), qsizetype(Channels[row].caption.size())));

    const QString tip = askToolTip(gauge);
    QCOMPARE(tip, lines.join('\n') + QStringLiteral("\nno reading yet"));
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), tip);
    QCOMPARE(askToolTip(label), tip);
}

// A reading of one channel by hand, then polling: each tip gives its own
// channel's last reading to the millisecond, an age that grows, and says
// stale once the display is.
void TestDisplays::toolTipShowsTheLastReadingAndItsAge()
{
    SimulatedUnit unit({});
    QVERIFY(unit.start());
    LastReadings heard;
    Form1->Session.addListener(heard);
    const auto unlisten = qScopeGuard([&] { Form1->Session.removeListener(heard); });
    Form1->PortName = unit.portName();
    Form1->Button1->click();
    QVERIFY(handleMessagesUntil([] { return Form1->DeviceReady && !Form1->TiStart->isActive(); }, HandshakeBoundMs));

    // One tick of ILD2 by hand: the others have no reading yet.
    Form1->PollState = Channels[2].pollState;
    Form1->Button8->click();
    QVERIFY(heard.last[2]);
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const QStringList lines = askToolTip(Form1->ChannelGauges[i]).split('\n');
        QVERIFY2(i == 2 ? LastReadingLine.match(lines.last()).hasMatch() : lines.last() == "no reading yet",
                 qPrintable(lines.last()));
    }

    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([&] { return heard.all(); }, 20000));
    Form1->ILLed1->click();
    QVERIFY(handleMessagesUntil([] { return !Form1->PollBusy; }));

    std::array<double, Channels.size()> ages{};
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const control::Reading &reading = *heard.last[i];
        const Clock::time_point before = Clock::now();
        const QString tip = askToolTip(Form1->ChannelGauges[i]);
        const Clock::time_point after = Clock::now();
        const auto match = LastReadingLine.match(tip.split('\n').last());
        QVERIFY2(match.hasMatch(), qPrintable(tip));
        QCOMPARE(match.captured(1), wallText(reading.receivedWall));
        ages[i] = match.captured(2).toDouble();
        QVERIFY2(ages[i] >= seconds(before - reading.received) - 0.051
                     && ages[i] <= seconds(after - reading.received) + 0.051,
                 qPrintable(tip));
        QVERIFY(!Form1->ChannelGauges[i]->stale());
        QVERIFY(match.captured(3).isEmpty());
        const QString captionTip = askToolTip(named(CaptionNames[i]));
        QCOMPARE(captionTip.section('\n', 0, -2), tip.section('\n', 0, -2));
        QCOMPARE(LastReadingLine.match(captionTip.section('\n', -1)).captured(1), match.captured(1));
    }

    // Disconnected: every display is stale, and its tip says so over an
    // older age of the same reading.
    handleMessagesUntil([] { return false; }, 300);
    Form1->Button2->click();
    QVERIFY(handleMessagesUntil([] {
        return std::all_of(Form1->ChannelGauges.begin(), Form1->ChannelGauges.end(),
                           [](const TSegmentGauge *gauge) { return gauge->stale(); });
    }));
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const QString tip = askToolTip(Form1->ChannelGauges[i]);
        const auto match = LastReadingLine.match(tip.split('\n').last());
        QVERIFY2(match.hasMatch(), qPrintable(tip));
        QCOMPARE(match.captured(1), wallText(heard.last[i]->receivedWall));
        QVERIFY2(match.captured(2).toDouble() >= ages[i] + 0.2, qPrintable(tip));
        QCOMPARE(match.captured(3), QStringLiteral(", stale"));
    }
    QVERIFY(boxes_->seen.isEmpty());
}

TAMOR_TEST_MAIN(TestDisplays)
#include "tst_displays.moc"
