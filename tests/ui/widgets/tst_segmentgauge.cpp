/*
 * Checks how a seven-segment gauge formats a number and how it paints it. The formatting cases
 * call segmentCells directly and compare text; the rendering cases sample an image at positions
 * taken from segmentLayout, so they follow the gauge's own geometry instead of fixed coordinates.
 * The rest cover the widget's defaults, its range and its restraint in repainting. In the expected
 * texts a reading fills six cells, a decimal point takes no cell of its own, and a minus stands
 * ahead of the cells.
 */
#include "tests/support/WidgetTest.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QtTest>

#include <cmath>
#include <limits>

class TestSegmentGauge : public QObject
{
    Q_OBJECT

private slots:
    void cells_data();
    void cells();
    void widgetDefaultsAndRange();
    void render_data();
    void render();
    void repaintsOnlyWhenTheReadingChanges();
};

void TestSegmentGauge::cells_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    // Blanks count as cells: "   0.00" is three blanks and three digits, six in all once the point
    // is left out.
    QTest::addColumn<QString>("text");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The polling cycle's scale chain for the first channel, as it computes it.
    const double pdl = 8200 * 0.001 * (1 / 8200.0) * 1000 * 708.68;

    QTest::newRow("zero, 2 decimals") << 0.0 << 2 << 0.0 << 4095.0 << "   0.00";
    QTest::newRow("zero, no decimals") << 0.0 << 0 << 0.0 << 4095.0 << "     0";
    QTest::newRow("above max shows max") << 5000.0 << 2 << 0.0 << 4095.0 << "4095.00";
    QTest::newRow("below min shows min") << -3.0 << 3 << 0.0 << 4095.0 << "  0.000";
    QTest::newRow("+inf shows max") << inf << 1 << 0.0 << 4095.0 << " 4095.0";
    QTest::newRow("-inf shows min") << -inf << 1 << 0.0 << 4095.0 << "    0.0";
    QTest::newRow("scaled reading 708.68") << pdl << 3 << 0.0 << 4095.0 << "708.680";
    QTest::newRow("12.345 to 2") << 12.345 << 2 << 0.0 << 4095.0 << "  12.35";
    // Stored just below the tie; printf would show 2.67.
    QTest::newRow("2.675 to 2") << 2.675 << 2 << 0.0 << 4095.0 << "   2.68";
    QTest::newRow("0.0005 to 3") << 0.0005 << 3 << 0.0 << 4095.0 << "  0.001";
    QTest::newRow("0.0004999 to 3") << 0.0004999 << 3 << 0.0 << 4095.0 << "  0.000";
    QTest::newRow("carry into the units") << 9.996 << 2 << 0.0 << 4095.0 << "  10.00";
    QTest::newRow("carry adds a digit that fits") << 999.9995 << 2 << 0.0 << 4095.0 << "1000.00";
    // At three decimals this value rounds to 1000.000, seven digits for six cells, so dashes
    // replace it. The row above rounds the same value to 1000.00, which just fits.
    QTest::newRow("carry adds a digit that does not fit") << 999.9995 << 3 << 0.0 << 4095.0 << "------";
    QTest::newRow("widest that fits, 3 decimals") << 999.9994 << 3 << 0.0 << 4095.0 << "999.999";
    // The value lies inside the range, yet 1234.500 needs seven cells: being within the limits
    // does not make a reading fit.
    QTest::newRow("integer part too wide") << 1234.5 << 3 << 0.0 << 4095.0 << "------";
    // The maximum is raised to 1e6 because 4095 would clamp the value before its width mattered.
    QTest::newRow("widest that fits, 2 decimals") << 9999.994 << 2 << 0.0 << 1e6 << "9999.99";
    QTest::newRow("rounds past the cells") << 9999.995 << 2 << 0.0 << 1e6 << "------";
    QTest::newRow("NaN") << nan << 2 << 0.0 << 4095.0 << "------";
    QTest::newRow("tiny positive") << 1e-300 << 2 << 0.0 << 4095.0 << "   0.00";
    // The minimum is lowered as well, since a minimum of 0 would turn the reading into zero.
    QTest::newRow("negative") << -12.345 << 2 << -5000.0 << 4095.0 << "-  12.35";
    // Ties round by magnitude: 2.675 gives 2.68 on either side of zero, and the minus is added to
    // that.
    QTest::newRow("negative tie away from zero") << -2.675 << 2 << -10.0 << 10.0 << "-   2.68";
    // The sign goes with the rounded digits, so -0.004, shown as 0.00, carries no minus.
    QTest::newRow("negative rounding to zero, no minus") << -0.004 << 2 << -1.0 << 1.0 << "   0.00";
    QTest::newRow("negative zero, no minus") << -0.0 << 1 << -1.0 << 1.0 << "    0.0";
    // The minus uses none of the six cells, which leaves room for all six digits of 12345.6.
    QTest::newRow("negative, all cells") << -12345.6 << 1 << -1e6 << 4095.0 << "-12345.6";
    QTest::newRow("negative too wide") << -1234.5 << 3 << -5000.0 << 4095.0 << "------";
    // The larger limit acts as the maximum whichever argument it arrives in, so 5000 shows 4095
    // and not 0.
    QTest::newRow("limits swapped") << 5000.0 << 0 << 4095.0 << 0.0 << "  4095";
    // One cell must remain for the units digit, so nine decimals are cut to five.
    QTest::newRow("decimals beyond the cells") << 0.5 << 9 << 0.0 << 4095.0 << "0.50000";
    // A negative count acts as no decimals, and 12.6 rounds to 13.
    QTest::newRow("negative decimals") << 12.6 << -1 << 0.0 << 4095.0 << "    13";
}

void TestSegmentGauge::cells()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, text);

    const SegmentReading r = segmentCells(value, 6, decimals, min, max);
    QCOMPARE(QString::fromStdString(r.text()), text);
    QCOMPARE(int(r.cells.size()), 6);
    // The expected flag is derived from the text, so a row of dashes also demands overload and the
    // other rows demand that it be clear.
    QCOMPARE(r.overload, text == "------");
}

void TestSegmentGauge::widgetDefaultsAndRange()
{
    TSegmentGauge g;
    QCOMPARE(g.sizeHint(), QSize(81, 33));
    QCOMPARE(g.digitCount(), 6);
    QCOMPARE(g.minimum(), 0.0);
    QCOMPARE(g.maximum(), 4095.0);
    QCOMPARE(g.segmentColor().rgba(), 0xFFFF0000u);
    QCOMPARE(g.displayText(), QString("     0"));

    g.setPrecision(1);
    g.setValue(5000);
    QCOMPARE(g.displayText(), QString(" 4095.0"));
    QCOMPARE(g.value(), 5000.0); // kept as given, so a wider range shows it
    g.setMaximum(9999);
    QCOMPARE(g.displayText(), QString(" 5000.0"));
}

void TestSegmentGauge::render_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<double>("min");
    QTest::addColumn<QString>("text");

    QTest::newRow("8 at dpr 1") << 1.0 << 8.0 << 0 << 0.0 << "     8";
    QTest::newRow("8 at dpr 2") << 2.0 << 8.0 << 0 << 0.0 << "     8";
    QTest::newRow("406.579 at dpr 2") << 2.0 << 406.579 << 3 << 0.0 << "406.579";
    QTest::newRow("1238 at dpr 1") << 1.0 << 1238.0 << 0 << 0.0 << "  1238";
    QTest::newRow("-8.0 at dpr 2") << 2.0 << -8.0 << 1 << -10.0 << "-    8.0";
    QTest::newRow("overload at dpr 1") << 1.0 << 1234.5 << 3 << 0.0 << "------";
}

// Samples the middle of every segment, point and the sign bar of a gauge at
// its design size and checks that exactly the expected ones are lit red.
void TestSegmentGauge::render()
{
    QFETCH(qreal, dpr);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(double, min);
    QFETCH(QString, text);

    // Segments lit for each glyph. The letter 'a' + s is matched with l.segments[i][s], so this
    // table holds only while the layout lists its segments in the order a to g.
    static const QHash<QChar, QString> lit = {
        {'0', "abcdef"}, {'1', "bc"},  {'2', "abdeg"},   {'3', "abcdg"},  {'4', "bcfg"}, {'5', "acdfg"},
        {'6', "acdefg"}, {'7', "abc"}, {'8', "abcdefg"}, {'9', "abcdfg"}, {'-', "g"},    {' ', ""},
    };

    TSegmentGauge g;
    g.resize(g.sizeHint());
    g.setPrecision(decimals);
    // The default minimum of 0 would clamp the -8.0 row to zero.
    g.setMinimum(min);
    g.setValue(value);
    QCOMPARE(g.displayText(), text);

    const QImage img = renderAt(g, dpr);
    // The device pixel that contains the logical point.
    const auto at = [&](QPointF p) {
        // Scaling comes before flooring: x = 10.6 at dpr 2 gives 21.2 and so column 21, whereas
        // flooring first would give column 20.
        return img.pixelColor(int(std::floor(p.x() * dpr)), int(std::floor(p.y() * dpr)));
    };
    // The two tests leave a gap: a red value from 100 to 128 is neither lit nor dark, so a
    // half-lit pixel fails whichever was expected.
    const auto isLit = [](QColor c) { return c.red() > 128 && c.green() < 80 && c.blue() < 80; };
    const auto isDark = [](QColor c) { return c.red() < 100; };

    // Decode the expected text into sign, glyphs and points.
    QString glyphs = text;
    // An overload also starts with '-', but its dashes are six cells with segment g lit, and the
    // sign bar must stay dark.
    const bool minus = glyphs.startsWith('-') && text != "------";
    if (minus)
        glyphs.remove(0, 1);
    // Read after the sign is removed, so that the index counts cells: in "406.579" the point is at
    // 3 and belongs to cell 2. With no point, indexOf returns -1 and the result, -2, matches no
    // cell.
    const int pointAfter = glyphs.indexOf('.') - 1;
    glyphs.remove('.');
    QCOMPARE(glyphs.size(), 6);

    const SegmentLayout l = segmentLayout(g.size(), 6);
    const QColor sign = at(l.signBar.center());
    QVERIFY2(minus ? isLit(sign) : isDark(sign), qPrintable(sign.name()));
    for (int i = 0; i < 6; ++i) {
        for (int s = 0; s < 7; ++s) {
            const QChar name = QChar('a' + s);
            const QColor c = at(l.segments[i][s].boundingRect().center());
            const bool want = lit.value(glyphs[i]).contains(name);
            QVERIFY2(want ? isLit(c) : isDark(c),
                     qPrintable(QString("cell %1 segment %2: %3").arg(i).arg(name).arg(c.name())));
        }
        if (i < 5) {
            const QColor c = at(l.points[i].center());
            QVERIFY2(i == pointAfter ? isLit(c) : isDark(c), qPrintable(QString("point %1: %2").arg(i).arg(c.name())));
        }
    }
    // Nothing left unpainted.
    QVERIFY(img.pixelColor(0, 0) != QColor(Qt::magenta));
    QVERIFY(img.pixelColor(img.width() - 1, img.height() - 1) != QColor(Qt::magenta));
}

void TestSegmentGauge::repaintsOnlyWhenTheReadingChanges()
{
    TSegmentGauge g;
    g.setPrecision(2);
    g.setValue(1.0);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    PaintCounter paints(&g);
    PaintCounter::flush();
    paints.count = 0;

    g.setValue(1.004); // still "1.00"
    // The range changes but the shown text does not, and it is the text that decides whether to
    // repaint.
    g.setMinimum(-1.0); // still "1.00"
    g.setValue(1.004);
    PaintCounter::flush();
    QCOMPARE(paints.count, 0);

    // 1.006 rounds to 1.01, so the text changes. The paint may arrive after flush returns, hence
    // the retrying check below.
    g.setValue(1.006);
    PaintCounter::flush();
    QTRY_VERIFY(paints.count > 0);
}

QTEST_MAIN(TestSegmentGauge)
#include "tst_segmentgauge.moc"
