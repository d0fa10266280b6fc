// The scan window: its parameters through the settings file, the plot's
// model and what its pointer shows.

#include "app/Settings.h"
#include "ui/scan/ScanPlot.h"
#include "ui/scan/ScanSettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

scan::PointResult pointResult(int repeat, bool up, int index, int tenths, double mean, double deviation, int samples)
{
    scan::PointResult r;
    r.point = {repeat, up, index, tenths};
    for (std::size_t ch = 0; ch < r.channels.size(); ++ch)
        r.channels[ch] = {mean + double(ch), deviation, samples};
    return r;
}

scan::Parameters spanning(int laser, int startTenths, int stopTenths)
{
    scan::Parameters p;
    p.laser = laser;
    p.startTenths = startTenths;
    p.stopTenths = stopTenths;
    return p;
}

bool samePoint(const scanwindow::PlotPoint &a, const scanwindow::PlotPoint &b)
{
    return a.repeat == b.repeat && a.index == b.index && a.tenths == b.tenths && a.mean == b.mean
           && a.deviation == b.deviation && a.samples == b.samples;
}

} // namespace

Q_DECLARE_METATYPE(scan::Parameters)

class TestScanWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void unreadableSettingsKeepDefaults();

    void modelKeepsLegsAndThePreviousScan();
    void pointerShowsThePoint();

private:
    QString settingsFile() const { return dir_.filePath("tamor.INI"); }

    QTemporaryDir dir_;
};

void TestScanWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
    setSettingsFileName(settingsFile());
}

void TestScanWindow::init()
{
    QFile::remove(settingsFile());
}

void TestScanWindow::settingsRoundTrip_data()
{
    QTest::addColumn<scan::Parameters>("parameters");
    QTest::addColumn<QByteArray>("stored"); // a line the file must hold

    using scan::EndAction;
    using scan::Sweep;
    // clang-format off
    QTest::newRow("defaults") << scan::Parameters{} << QByteArray("start=0");
    QTest::newRow("tenths, laser 2") << scan::Parameters{2, 125, 305, 5, std::nullopt, Sweep::Down, 3, 0, 4, EndAction::Hold} << QByteArray("start=12.5");
    QTest::newRow("points") << scan::Parameters{1, 100, 300, 10, 21, Sweep::UpDown, 1, 250, 1, EndAction::Zero} << QByteArray("points=21");
    QTest::newRow("stop below start") << scan::Parameters{1, 800, 200, 1, std::nullopt, Sweep::DownUp, 2, 5000, 10, EndAction::Start} << QByteArray("sweep=downup");
    // clang-format on
}

// Written, read back the same, under the names the scan's words use; a
// later write without points drops the points a former one stored.
void TestScanWindow::settingsRoundTrip()
{
    QFETCH(scan::Parameters, parameters);
    QFETCH(QByteArray, stored);
    {
        TIniFile settings = openSettings();
        scan::Parameters withPoints;
        withPoints.points = 7;
        scanwindow::writeScanSettings(settings, withPoints);
        scanwindow::writeScanSettings(settings, parameters);
    }
    const scan::Parameters read = scanwindow::readScanSettings(openSettings());
    QCOMPARE(read.laser, parameters.laser);
    QCOMPARE(read.startTenths, parameters.startTenths);
    QCOMPARE(read.stopTenths, parameters.stopTenths);
    QCOMPARE(read.stepTenths, parameters.stepTenths);
    QCOMPARE(read.points, parameters.points);
    QCOMPARE(read.sweep, parameters.sweep);
    QCOMPARE(read.repeats, parameters.repeats);
    QCOMPARE(read.settleMs, parameters.settleMs);
    QCOMPARE(read.samples, parameters.samples);
    QCOMPARE(read.end, parameters.end);

    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[Scan]"), text.constData());
    QVERIFY2(text.contains(stored), text.constData());
}

// A hand-edited file: what cannot be read keeps the default, the rest counts.
void TestScanWindow::unreadableSettingsKeepDefaults()
{
    QFile file(settingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Scan]\nlaser=2\nstart=1.25\nstop=abc\nstep=0.5\npoints=\nsweep=sideways\nsettle=x\nend=ZERO\n");
    file.close();
    const scan::Parameters defaults;
    const scan::Parameters read = scanwindow::readScanSettings(openSettings());
    QCOMPARE(read.laser, 2);
    QCOMPARE(read.startTenths, defaults.startTenths);
    QCOMPARE(read.stopTenths, defaults.stopTenths);
    QCOMPARE(read.stepTenths, 5);
    QVERIFY(!read.points);
    QCOMPARE(read.sweep, defaults.sweep);
    QCOMPARE(read.settleMs, defaults.settleMs);
    QCOMPARE(read.end, scan::EndAction::Zero);
}

// Points go to their leg in the order they came, a failed point nowhere;
// a new scan keeps the one before as the previous one.
void TestScanWindow::modelKeepsLegsAndThePreviousScan()
{
    using scanwindow::Leg;
    using scanwindow::Which;
    scanwindow::ScanPlotModel model;
    model.start(spanning(2, 300, 100));
    QCOMPARE(model.laser(), 2);
    QCOMPARE(model.span(), std::make_pair(100, 300));
    model.add(pointResult(1, false, 0, 300, 10, 0.5, 3));
    model.add(pointResult(1, false, 1, 200, 20, 0.25, 3));
    scan::PointResult failed = pointResult(1, false, 2, 100, 30, 0, 0);
    failed.failure = "the link was lost";
    model.add(failed);
    model.add(pointResult(1, true, 0, 100, 40, 0, 1));

    const std::vector<scanwindow::PlotPoint> down = model.points(2, Leg::Down);
    QCOMPARE(down.size(), std::size_t(2));
    QVERIFY(samePoint(down[0], {1, 0, 300, 12, 0.5, 3}));
    QVERIFY(samePoint(down[1], {1, 1, 200, 22, 0.25, 3}));
    QCOMPARE(model.points(0, Leg::Up).size(), std::size_t(1));
    QVERIFY(model.points(0, Leg::Up, Which::Previous).empty());

    model.start(scan::Parameters{});
    QCOMPARE(model.count(), std::size_t(0));
    QCOMPARE(model.count(Which::Previous), std::size_t(3));
    QVERIFY(samePoint(model.points(2, Leg::Down, Which::Previous)[1], {1, 1, 200, 22, 0.25, 3}));
}

// The tool tip at a point names its set-point, mean ± deviation and
// samples; between points it says nothing.
void TestScanWindow::pointerShowsThePoint()
{
    scanwindow::ScanPlotModel model;
    model.start(spanning(1, 100, 300));
    model.add(pointResult(1, true, 0, 100, 100, 2, 4));
    model.add(pointResult(1, true, 1, 200, 150, 1.5, 4));
    model.add(pointResult(1, true, 2, 300, 120, 0, 1));
    scanwindow::ScanPlot plot(model);
    plot.resize(640, 360);
    plot.setChannel(1);

    const std::vector<scanwindow::PlotPoint> up = model.points(1, scanwindow::Leg::Up);
    const QString middle = plot.textAt(plot.positionOf(1, up[1]) + QPointF(2, -2));
    QVERIFY2(middle.contains(QStringLiteral("L1 20.0 %")), qPrintable(middle));
    QVERIFY2(middle.contains(QStringLiteral("PDH 151.000 ± 1.500")), qPrintable(middle));
    QVERIFY2(middle.contains(QStringLiteral("4 samples")), qPrintable(middle));
    QVERIFY2(plot.textAt(plot.positionOf(1, up[2])).contains(QStringLiteral("1 sample")), "");
    const QPointF between = (plot.positionOf(1, up[0]) + plot.positionOf(1, up[1])) / 2 + QPointF(0, 40);
    QCOMPARE(plot.textAt(between), QString());
    // The points lie inside the plot area, left to right by set-point.
    QVERIFY(plot.plotArea().contains(plot.positionOf(1, up[0])));
    QVERIFY(plot.positionOf(1, up[0]).x() < plot.positionOf(1, up[1]).x());
}

QTEST_MAIN(TestScanWindow)
#include "tst_scanwindow.moc"
