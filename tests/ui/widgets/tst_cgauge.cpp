/*
 * Checks a percentage gauge: its clamped value and text, the pixels it draws and its restraint in
 * repainting. Each test builds its own gauge, and the data functions feed rows to the tests of the
 * same name. The pixel test reads a rendered image in device pixels, so it scales each logical
 * distance by the row's pixel ratio.
 */
#include "tests/support/WidgetTest.h"
#include "ui/widgets/TCGauge.h"

#include <QtTest>

#include <climits>

class TestCGauge : public QObject
{
    Q_OBJECT

private slots:
    void progressAndText_data();
    void progressAndText();
    void render_data();
    void render();
    void repaintsOnlyOnChange();
};

void TestCGauge::progressAndText_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << 0 << "0%";
    QTest::newRow("37") << 37 << 37 << "37%";
    QTest::newRow("100") << 100 << 100 << "100%";
    QTest::newRow("below") << -5 << 0 << "0%";
    QTest::newRow("above") << 150 << 100 << "100%";
    QTest::newRow("INT_MIN") << INT_MIN << 0 << "0%";
    QTest::newRow("INT_MAX") << INT_MAX << 100 << "100%";
}

void TestCGauge::progressAndText()
{
    QFETCH(int, set);
    QFETCH(int, progress);
    QFETCH(QString, text);
    TCGauge g;
    QCOMPARE(g.progress(), 0);
    QCOMPARE(g.text(), QString("0%"));
    g.setProgress(set);
    QCOMPARE(g.progress(), progress);
    QCOMPARE(g.text(), text);
    // No value shows a dash until the next value, even the same one.
    g.clearProgress();
    QCOMPARE(g.text(), QString("-"));
    QCOMPARE(g.progress(), 0);
    g.setProgress(set);
    QCOMPARE(g.text(), text);
}

void TestCGauge::render_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<int>("progress");
    for (qreal dpr : {1.0, 2.0})
        for (int p : {0, 50, 100})
            QTest::addRow("%d%% at dpr %g", p, dpr) << dpr << p;
}

void TestCGauge::render()
{
    QFETCH(qreal, dpr);
    QFETCH(int, progress);
    TCGauge g;
    g.resize(g.sizeHint());
    g.setProgress(progress);
    const QImage img = renderAt(g, dpr);
    // Device pixels per logical pixel. The ratios used are whole numbers, so the cast loses
    // nothing.
    const int d = int(dpr);
    const QColor navy(0, 0, 0x80), white(Qt::white), black(Qt::black);

    // One logical pixel of black border on every side.
    for (int i = 0; i < d; ++i) {
        QCOMPARE(img.pixelColor(img.width() / 2, i), black);
        QCOMPARE(img.pixelColor(i, img.height() / 2), black);
        QCOMPARE(img.pixelColor(img.width() - 1 - i, img.height() / 2), black);
        QCOMPARE(img.pixelColor(img.width() / 2, img.height() - 1 - i), black);
    }

    // Along the first inner row (above the text) the fill covers `progress`
    // percent, navy from the left, white after it.
    const int y = d;
    const int inner = img.width() - 2 * d;
    int navyCount = 0, whiteCount = 0;
    for (int x = d; x < img.width() - d; ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c == navy)
            ++navyCount;
        else if (c == white)
            ++whiteCount;
        if (x > d)
            QVERIFY2(!(c == navy && img.pixelColor(x - 1, y) == white), "navy right of white");
    }
    // No third colour may appear in this row, so the two counts must add up to its whole inner
    // width.
    QCOMPARE(navyCount + whiteCount, inner);
    // The fill's edge may be off by one logical pixel, which is 1 device pixel at ratio 1 and 2 at
    // ratio 2.
    QVERIFY2(qAbs(navyCount - inner * progress / 100.0) <= dpr, qPrintable(QString::number(navyCount)));

    // The text shows in the opposite colour over each part, so the centre
    // holds pixels of both colours whatever the fill.
    bool navySeen = false, whiteSeen = false;
    for (int x = img.width() / 2 - 15 * d; x < img.width() / 2 + 15 * d; ++x)
        for (int yy = d; yy < img.height() - d; ++yy) {
            const QColor c = img.pixelColor(x, yy);
            navySeen |= c == navy;
            whiteSeen |= c == white;
        }
    QVERIFY(navySeen && whiteSeen);
}

void TestCGauge::repaintsOnlyOnChange()
{
    TCGauge g;
    g.setProgress(100);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    PaintCounter paints(&g);
    // Showing the gauge may leave paints waiting. They are let through before the count is zeroed,
    // or they would be blamed on the calls below.
    PaintCounter::flush();
    paints.count = 0;
    g.setProgress(100);
    g.setProgress(150); // clamps to the same 100
    PaintCounter::flush();
    QCOMPARE(paints.count, 0);
    g.setProgress(99);
    PaintCounter::flush();
    QTRY_VERIFY(paints.count > 0);
}

QTEST_MAIN(TestCGauge)
#include "tst_cgauge.moc"
