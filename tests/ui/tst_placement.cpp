// Windows kept on the screens: the placement arithmetic over tables of
// screens, the platform chosen before the application exists, a real form
// placed offscreen, and the windows of the program with places from a
// settings file in a temporary folder, read, shown, closed and read again.

#include "tests/support/TestSupport.h"

#include "app/Form.h"
#include "app/Placement.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WinMain.h"
#include "base/ScopeExit.h"
#include "ui/Unit1.h"
#include "ui/WindowSet.h"
#include "ui/comview.h"
#include "ui/end.h"
#include "ui/trend/Trend.h"

#include <QFile>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>

#include <climits>
#include <functional>
#include <memory>

namespace {

using Areas = QList<QRect>;

const QRect Hd(0, 0, 1920, 1080);
// A second monitor right of it, smaller and of another shape.
const QRect RightOfHd(1920, 0, 1280, 1024);

// Places in a table that stand for "as far right (down) as the frame fits",
// resolved once the frame's size is known.
constexpr int AtEnd = INT_MIN;

// QRect::right() is left + width - 1, hence the + 1: a 526-wide frame in an 800-wide area gets x =
// 799 + 1 - 526 = 274. The axes are resolved apart, so a place such as (0, AtEnd) mixes a fixed x
// with a resolved y.
QPoint resolve(QPoint place, const QSize &frame, const QRect &area)
{
    if (place.x() == AtEnd)
        place.setX(area.right() + 1 - frame.width());
    if (place.y() == AtEnd)
        place.setY(area.bottom() + 1 - frame.height());
    return place;
}

// The checks return from this helper only. A failed write marks the test as failed, but the caller
// runs on. The file is closed, and so flushed, when `file` goes out of scope, before the caller
// starts the program that reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Opens the settings anew on each call, so it sees what the last run wrote. The default -99999 is
// a place no row expects, so a missing entry fails the comparison instead of passing as 0.
QPoint storedPlace(const char *section)
{
    const TIniFile settings = openSettings();
    return {settings.ReadInteger(section, "Left", -99999), settings.ReadInteger(section, "Top", -99999)};
}

// Runs the whole program; `whileRunning` runs once its message loop is up
// and ends it.
void runProgram(const std::function<void()> &whileRunning)
{
    // Several runs follow one another in one process, so a count left by the last run would carry
    // over into this one.
    ClosingCounter = 0;
    // Queued before WinMain is entered, because that call blocks until the program ends. The
    // captures by reference hold for the same reason: this frame outlives the message loop.
    QTimer::singleShot(0, [&] {
        // Ended also when a check fails halfway.
        const ScopeExit end([] {
            if (Form1)
                Form1->close();
        });
        // A failing check returns from this lambda only. The guard above then closes Form1,
        // without which the loop would go on and the test would hang.
        QVERIFY(Form1 && ViewCom && Trend);
        whileRunning();
    });
    QCOMPARE(WinMain(createWindowSet), 0);
}

// The area without panels and docks. It needs a living application object, so call it only while a
// TApplication exists or from inside runProgram's callback.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

// Qt Test calls init and cleanup around every data row, not just around every function, so each
// row starts with a folder of its own. The `_data` slots fill the tables for the slots of the same
// name.
class TestPlacement : public QObject
{
    Q_OBJECT

private slots:
    // The new folder holds no settings file, which the "no file" row of program() depends on:
    // places saved by an earlier row must not be found. If the check here fails, Qt Test skips the
    // row.
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        path_ = folder_->filePath("tamor.INI");
        setSettingsFileName(path_);
    }

    void cleanup()
    {
        // The name is dropped before the folder is deleted, so the settings never point into a
        // folder that is gone.
        setSettingsFileName(QString());
        folder_.reset();
    }

    // The rows fix these rules: the area sharing most with the frame wins, or the nearest one if
    // none overlaps; each axis is then moved just far enough to fit; an axis too long for the area
    // starts at its left or top edge.
    void placeInside_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<QPoint>("placed");

        // clang-format off
        QTest::newRow("fits: stays") << QRect(150, 100, 526, 325) << Areas{{0, 0, 800, 600}} << QPoint(150, 100);
        QTest::newRow("fills the area exactly") << QRect(0, 0, 800, 600) << Areas{{0, 0, 800, 600}} << QPoint(0, 0);
        // The last place that fits: 800 - 526 = 274 and 600 - 325 = 275. The next row is one pixel
        // lower and is moved back to this one.
        QTest::newRow("touches the bottom-right corner") << QRect(274, 275, 526, 325) << Areas{{0, 0, 800, 600}}
                                                         << QPoint(274, 275);
        QTest::newRow("one pixel past the bottom") << QRect(274, 276, 526, 325) << Areas{{0, 0, 800, 600}}
                                                   << QPoint(274, 275);
        // Both axes are corrected at once: -100 becomes 0, and 300 + 325 = 625 passes 600, so the
        // top becomes 275.
        QTest::newRow("main window default on 800 x 600") << QRect(-100, 300, 526, 325) << Areas{{0, 0, 800, 600}}
                                                          << QPoint(0, 275);
        QTest::newRow("main window default on 1920 x 1080") << QRect(460, 780, 526, 325) << Areas{Hd}
                                                            << QPoint(460, 755);
        // The area need not start at 0: its top is 32, so a frame at 10 moves down to 32.
        QTest::newRow("under a top panel") << QRect(300, 10, 526, 325) << Areas{{0, 32, 1920, 1048}}
                                           << QPoint(300, 32);
        QTest::newRow("past the right edge of a small screen") << QRect(700, 100, 526, 325)
                                                               << Areas{{0, 0, 1024, 768}} << QPoint(498, 100);
        QTest::newRow("inside the second monitor") << QRect(2600, 600, 526, 325) << Areas{Hd, RightOfHd}
                                                   << QPoint(2600, 600);
        // The frame spans x 1800 to 2326: 120 pixels on the first monitor and 406 on the second,
        // so it moves to the second one's left edge.
        QTest::newRow("straddling, mostly on the second") << QRect(1800, 100, 526, 325) << Areas{Hd, RightOfHd}
                                                          << QPoint(1920, 100);
        // Here 420 pixels lie on the first monitor and 106 on the second, so the frame goes back
        // to 1920 - 526 = 1394.
        QTest::newRow("straddling, mostly on the first") << QRect(1500, 100, 526, 325) << Areas{Hd, RightOfHd}
                                                         << QPoint(1394, 100);
        // The second monitor ends at 1024, not 1080, so the limit is 1024 - 325 = 699. Clamping to
        // the height of the first would give 755.
        QTest::newRow("below the shorter second monitor") << QRect(2600, 900, 526, 325) << Areas{Hd, RightOfHd}
                                                          << QPoint(2600, 699);
        QTest::newRow("second monitor gone") << QRect(2600, 300, 526, 325) << Areas{Hd} << QPoint(1394, 300);
        // The frame's top is 76 pixels below the second monitor and within its width, while the
        // first ends 580 pixels to the left.
        QTest::newRow("off every screen, nearest is the second") << QRect(2500, 1100, 526, 325)
                                                                 << Areas{Hd, RightOfHd} << QPoint(2500, 699);
        QTest::newRow("off every screen, above and left") << QRect(-5000, -5000, 526, 325) << Areas{Hd, RightOfHd}
                                                          << QPoint(0, 0);
        // Negative coordinates are ordinary places when a monitor lies left of the primary. Only
        // the 220 pixels beyond -1280 are corrected.
        QTest::newRow("monitor left of the primary") << QRect(-1500, 50, 526, 325)
                                                     << Areas{{-1280, 0, 1280, 1024}, Hd} << QPoint(-1280, 50);
        QTest::newRow("larger than the screen") << QRect(50, 40, 1000, 700) << Areas{{0, 0, 800, 600}}
                                                << QPoint(0, 0);
        QTest::newRow("wider than the screen only") << QRect(30, 100, 900, 300) << Areas{{0, 0, 800, 600}}
                                                    << QPoint(0, 100);
        QTest::newRow("larger than the screen, off it") << QRect(3000, 3000, 1000, 700) << Areas{{0, 0, 800, 600}}
                                                        << QPoint(0, 0);
        // The frame covers 920 pixels of the first monitor's width and 1080 of the second's. It is
        // wider than the second, so it starts at that monitor's left edge, 1920, not at 0.
        QTest::newRow("larger than the area, offset screen") << QRect(1000, 100, 2000, 300) << Areas{Hd, RightOfHd}
                                                             << QPoint(1920, 100);
        // With nothing to fit into, even a negative place is returned as it came.
        QTest::newRow("no screens: stays") << QRect(-5000, 70, 526, 325) << Areas{} << QPoint(-5000, 70);
        // clang-format on
    }

    void placeInside()
    {
        QFETCH(QRect, frame);
        QFETCH(Areas, areas);
        QFETCH(QPoint, placed);
        // The `::` is needed: inside the class the plain name finds this test slot, which hides
        // the function under test.
        const QRect result = ::placeInside(frame, areas);
        QCOMPARE(result.topLeft(), placed);
        // Frames are moved, never resized, and this holds for the rows larger than their area too.
        QCOMPARE(result.size(), frame.size());
    }

    void platform_data()
    {
        // Null: the variable is not set.
        QTest::addColumn<QByteArray>("qpaPlatform");
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("chosen");

        // A default QByteArray is null, while QByteArray("") is empty but not null. platform()
        // relies on the difference to remove a variable in one case and set it to empty text in
        // the other.
        const QByteArray unset;
        // clang-format off
        QTest::newRow("nothing set") << unset << unset << unset << QByteArray();
        QTest::newRow("X11 only") << unset << unset << QByteArray(":0") << QByteArray();
        QTest::newRow("Wayland without XWayland") << unset << QByteArray("wayland-0") << unset << QByteArray();
        // X11 is chosen only when both displays are there and no platform was asked for. An empty
        // `chosen` means the decision is left to Qt.
        QTest::newRow("Wayland with XWayland") << unset << QByteArray("wayland-0") << QByteArray(":0")
                                               << QByteArray("xcb");
        QTest::newRow("empty platform counts as unset") << QByteArray("") << QByteArray("wayland-0")
                                                        << QByteArray(":0") << QByteArray("xcb");
        QTest::newRow("empty displays count as unset") << unset << QByteArray("") << QByteArray("") << QByteArray();
        QTest::newRow("Wayland asked for") << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0")
                                           << QByteArray();
        QTest::newRow("offscreen asked for") << QByteArray("offscreen") << QByteArray("wayland-0")
                                             << QByteArray(":0") << QByteArray();
        // clang-format on
    }

    // The decision, and the environment choosePlatform leaves for Qt.
    void platform()
    {
        QFETCH(QByteArray, qpaPlatform);
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, chosen);
        QCOMPARE(preferredPlatform(qpaPlatform, waylandDisplay, display), chosen);

        const char *const names[] = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"};
        const QByteArray values[] = {qpaPlatform, waylandDisplay, display};
        // The flag is kept beside the value so that a variable that was set but empty is put back
        // as set, not removed.
        QList<std::pair<bool, QByteArray>> saved;
        for (const char *name : names)
            saved.append({qEnvironmentVariableIsSet(name), qgetenv(name)});
        // Made before the environment is changed, so the variables are also restored when the
        // comparison at the end fails and returns early.
        const ScopeExit restore([&] {
            for (int i = 0; i < 3; ++i)
                saved[i].first ? qputenv(names[i], saved[i].second) : qunsetenv(names[i]);
        });
        for (int i = 0; i < 3; ++i)
            values[i].isNull() ? qunsetenv(names[i]) : qputenv(names[i], values[i]);

        choosePlatform();
        // With nothing chosen the variable must be left as it was. An unset one reads back as a
        // null array, which compares equal to an empty one.
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), chosen.isEmpty() ? qpaPlatform : chosen);
    }

    void positionsReported_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("reported");
        QTest::newRow("xcb") << "xcb" << true;
        QTest::newRow("offscreen") << "offscreen" << true;
        QTest::newRow("windows") << "windows" << true;
        QTest::newRow("cocoa") << "cocoa" << true;
        // Wayland does not tell a client where its windows are on the screen, so a position read
        // there is no real place. The variant named in the next row must be recognised as well.
        QTest::newRow("wayland") << "wayland" << false;
        QTest::newRow("wayland-egl") << "wayland-egl" << false;
    }

    void positionsReported()
    {
        QFETCH(QString, platform);
        QFETCH(bool, reported);
        QCOMPARE(platformReportsPositions(platform), reported);
    }

    void realForm_data()
    {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QPoint>("kept"); // AtEnd: against the right (bottom) edge

        QTest::newRow("fits: stays exactly") << QPoint(150, 100) << QPoint(150, 100);
        QTest::newRow("partly off the left and the top") << QPoint(-40, -16) << QPoint(0, 0);
        // The form's client area alone is 302 high, so a top 200 above the screen's bottom always
        // runs over it.
        QTest::newRow("partly off the bottom") << QPoint(100, screenHeight() - 200) << QPoint(100, AtEnd);
        QTest::newRow("off every screen") << QPoint(5000, 4000) << QPoint(AtEnd, AtEnd);
    }

    // A real form with a menu bar placed as the windows place themselves:
    // kept inside before it is shown, again once shown with the window
    // system's frame, and a fitting place is left alone.
    void realForm()
    {
        QFETCH(QPoint, place);
        QFETCH(QPoint, kept);
        // Declared before the form, since widgets need a living application, and therefore
        // destroyed after it.
        TApplication app;
        TForm form;
        form.setMenuBar(new QMenuBar(&form));
        form.menuBar()->addMenu(QStringLiteral("&File"));
        form.SetClientSize(526, 302);
        form.SetTop(place.y());
        form.SetLeft(place.x());
        form.KeepOnScreen();
        QVERIFY(available().contains(form.frameGeometry()));

        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Retried because the window system's frame can arrive after the window is exposed, and
        // the correction follows only then.
        QTRY_VERIFY2(available().contains(form.frameGeometry()), qPrintable(QDebug::toString(form.frameGeometry())));
        // Resolved against the frame as it is now, whose size depends on the platform's borders
        // and title bar.
        QCOMPARE(form.frameGeometry().topLeft(), resolve(kept, form.frameGeometry().size(), available()));
        // Shown and checked again: nothing moves any more.
        const QPoint shown = form.frameGeometry().topLeft();
        form.KeepOnScreen();
        QCOMPARE(form.frameGeometry().topLeft(), shown);
    }
    void program_data()
    {
        // The places each window is expected at, from its frame top-left;
        // AtEnd: against the right (bottom) edge of the available area.
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QPoint>("form");
        QTest::addColumn<QPoint>("log");
        QTest::addColumn<QPoint>("trend");

        // clang-format off
        QTest::newRow("no file: defaults off the bottom and the left")
            << QByteArray() << QPoint(0, AtEnd) << QPoint(0, 0) << QPoint(20, (screenHeight() - 480) / 2);
        // The file lists Top first but QPoint takes x first, so Top=7 and Left=9 are expected as
        // (9, 7).
        QTest::newRow("fitting places stay")
            << QByteArray("[Form]\nTop=100\nLeft=150\n[ViewCom]\nTop=7\nLeft=9\n[Trend]\nTop=1\nLeft=2\n")
            << QPoint(150, 100) << QPoint(9, 7) << QPoint(2, 1);
        // Each window leaves the screen another way: Form past the right and bottom, ViewCom past
        // the left and top, Trend past the left and bottom.
        QTest::newRow("off every screen")
            << QByteArray("[Form]\nTop=5000\nLeft=4000\n[ViewCom]\nTop=-3000\nLeft=-2000\n"
                          "[Trend]\nTop=2000\nLeft=-900\n")
            << QPoint(AtEnd, AtEnd) << QPoint(0, 0) << QPoint(0, AtEnd);
        QTest::newRow("partly off the right")
            << QByteArray("[Form]\nTop=50\nLeft=500\n[ViewCom]\nTop=40\nLeft=700\n[Trend]\nTop=0\nLeft=10\n")
            << QPoint(AtEnd, 50) << QPoint(AtEnd, 40) << QPoint(10, 0);
        // clang-format on
    }

    // Two runs of the program: the windows come up inside the screen (a
    // fitting place exactly as stored), the close command saves where they
    // are, and the second run finds them and saves them unchanged.
    void program()
    {
        QFETCH(QByteArray, content);
        QFETCH(QPoint, form);
        QFETCH(QPoint, log);
        QFETCH(QPoint, trend);
        // Written once, before the loop: the second run must read what the first one saved. For a
        // null content the first run finds no file and starts from the defaults.
        if (!content.isNull())
            writeFile(path_, content);

        // Both runs expect the same places, as a corrected place is what gets saved. ViewCom
        // stored at (-2000, -3000) is shown at (0, 0), saved so, and fits as it is in the second
        // run.
        for (int run = 0; run < 2; ++run) {
            // Kept outside the callback because they are compared with the file after the program
            // has ended.
            QPoint formShown, logShown, trendShown;
            runProgram([&] {
                Form1->Show();
                ViewCom->Show();
                Trend->Show();
                for (TForm *window :
                     {static_cast<TForm *>(Form1), static_cast<TForm *>(ViewCom), static_cast<TForm *>(Trend)}) {
                    QVERIFY(QTest::qWaitForWindowExposed(window));
                    // Checked again once the window system's frame is known.
                    QTRY_VERIFY2(available().contains(window->frameGeometry()), window->metaObject()->className());
                }
                // Read while the windows are still up; runProgram closes Form1 as soon as this
                // callback returns.
                formShown = Form1->frameGeometry().topLeft();
                logShown = ViewCom->frameGeometry().topLeft();
                trendShown = Trend->frameGeometry().topLeft();
                QCOMPARE(formShown, resolve(form, Form1->frameGeometry().size(), available()));
                QCOMPARE(logShown, resolve(log, ViewCom->frameGeometry().size(), available()));
                QCOMPARE(trendShown, resolve(trend, Trend->frameGeometry().size(), available()));
            });
            // Possible only now: the places are written on closing, so before runProgram returns
            // the file may still hold the old ones.
            QCOMPARE(storedPlace("Form"), formShown);
            QCOMPARE(storedPlace("ViewCom"), logShown);
            QCOMPARE(storedPlace("Trend"), trendShown);
        }
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QString path_;
};

TAMOR_TEST_MAIN(TestPlacement)
#include "tst_placement.moc"
