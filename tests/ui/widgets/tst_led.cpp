/*
 * Exercises the TLed lamp through mouse clicks, key presses, rendered images and counts of signals
 * and repaints. The rule behind the cases is that a click only emits clicked, while the lit state
 * moves through setValue. Functions ending in _data fill a table, and Qt Test runs the matching
 * slot once per row, which the slot reads with QFETCH. Each slot builds its own lamp, so no widget
 * state passes from one to the next.
 */
#include "tests/support/WidgetTest.h"
#include "ui/widgets/TLed.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QtTest>

class TestLed : public QObject
{
    Q_OBJECT

private slots:
    void mouseClickLeavesValueToTheOwner_data();
    void mouseClickLeavesValueToTheOwner();
    void keyboard_data();
    void keyboard();
    void render_data();
    void render();
    void valueChangesOnlyWhenSet();
};

void TestLed::mouseClickLeavesValueToTheOwner_data()
{
    QTest::addColumn<bool>("initial");
    QTest::newRow("unlit") << false;
    QTest::newRow("lit") << true;
}

void TestLed::mouseClickLeavesValueToTheOwner()
{
    QFETCH(bool, initial);
    TLed led;
    led.resize(led.sizeHint());
    led.setValue(initial);
    QSignalSpy clicks(&led, &TLed::clicked);

    QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(12, 12));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(led.value(), initial);

    // The spy keeps counting across both clicks, so a total still at 1 means the right button
    // added nothing.
    QTest::mouseClick(&led, Qt::RightButton, {}, QPoint(12, 12));
    QCOMPARE(clicks.count(), 1);

    // An owner that toggles on click, as the polling switch does.
    connect(&led, &TLed::clicked, &led, [&] { led.setValue(!led.value()); });
    // A same-thread connection runs during the emit, so the lamp has already toggled when
    // mouseClick returns: a row starting at false must now read true.
    QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(12, 12));
    QCOMPARE(led.value(), !initial);
}

void TestLed::keyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("space") << int(Qt::Key_Space);
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
}

// Tab reaches the lamp from its neighbour; the key then clicks it once.
void TestLed::keyboard()
{
    QFETCH(int, key);
    QWidget window;
    // Tab order follows the order in which the children are created, so the button has to be
    // constructed before the lamp.
    auto *before = new QPushButton("before", &window);
    auto *led = new TLed(&window);
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(led);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    QTRY_VERIFY(before->hasFocus());

    QTest::keyClick(before, Qt::Key_Tab);
    QTRY_VERIFY(led->hasFocus());

    QSignalSpy clicks(led, &TLed::clicked);
    QTest::keyClick(led, Qt::Key(key));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(led->value(), false);
}

void TestLed::render_data()
{
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("dpr 1") << 1.0;
    QTest::newRow("dpr 2") << 2.0;
}

void TestLed::render()
{
    QFETCH(qreal, dpr);
    TLed led;
    led.resize(led.sizeHint());
    // Images are indexed in device pixels: at dpr 2 the logical point (12, 12) is sampled at (24,
    // 24).
    const QPoint centre = QPoint(12, 12) * dpr;

    const QImage unlit = renderAt(led, dpr);
    led.setValue(true);
    const QImage lit = renderAt(led, dpr);

    const QColor on = lit.pixelColor(centre);
    const QColor off = unlit.pixelColor(centre);
    QVERIFY2(on.green() > off.green() + 80, qPrintable(on.name() + " vs " + off.name()));
    QVERIFY2(on.green() > on.red() + 100 && on.green() > on.blue() + 100, qPrintable(on.name()));

    // The rounded corner leaves the window colour showing.
    const QColor window = led.palette().color(QPalette::Window);
    QCOMPARE(lit.pixelColor(0, 0), window);
    QCOMPARE(lit.pixelColor(lit.width() - 1, lit.height() - 1), window);
    // The bevel between the corner and the face is grey, not lamp colour.
    const QColor bevel = lit.pixelColor(QPoint(12, 1) * dpr);
    QVERIFY2(qAbs(bevel.red() - bevel.green()) < 40, qPrintable(bevel.name()));
}

void TestLed::valueChangesOnlyWhenSet()
{
    TLed led;
    QSignalSpy changes(&led, &TLed::valueChanged);
    QCOMPARE(led.value(), false);
    QCOMPARE(led.accessibleDescription(), QString("Unlit"));
    led.setValue(false);
    QCOMPARE(changes.count(), 0);
    led.setValue(true);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(led.accessibleDescription(), QString("Lit"));

    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    PaintCounter paints(&led);
    // Showing the lamp paints it, so those paints are drained and the count cleared before the
    // calls being measured.
    PaintCounter::flush();
    paints.count = 0;
    // The lamp is already lit here, so this repeated value must not schedule a paint.
    led.setValue(true);
    PaintCounter::flush();
    QCOMPARE(paints.count, 0);
    led.setValue(false);
    PaintCounter::flush();
    QTRY_VERIFY(paints.count > 0);
}

QTEST_MAIN(TestLed)
#include "tst_led.moc"
