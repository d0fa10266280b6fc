// The main window as the operator meets it: every control with its class,
// place, caption and visibility, the component settings, the menus and
// their access keys, the status panels, actions and timers, the Tab order,
// the resizing rule and the fonts.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/RadioGroup.h"
#include "ui/widgets/TCGauge.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>

#include <memory>

namespace {

// These must be the object names of direct children of the client area: controlNamed finds nothing
// under another name, and geometries then dereferences a null pointer. A control added to the
// window belongs here or in HiddenNames, and in a row of controls_data.
const QStringList VisibleNames{"Label1",     "CGauge1",    "TrackBar1",   "Label2",      "CGauge2",     "TrackBar2",
                               "Label3",     "Label6",     "Label8",      "ILSegGaILD2", "ILSegGaPLD1", "ILSegGaILD1",
                               "ILLed1",     "Button1",    "Button2",     "Label5",      "Label7",      "Label9",
                               "ILSegGaPDH", "ILSegGaPDL", "ILSegGaPLD2", "StatusBar1"};
// resizing uses this list twice: once with VisibleNames to compare places, and once alone to see
// that showing the window again reveals none of these.
const QStringList HiddenNames{"Edit1",       "Button5", "Button4", "Label4",  "Button6",
                              "RadioGroup1", "Memo1",   "Button3", "Button7", "Button8"};

// Returns null when the client area has no direct child of that name, so a caller that takes its
// names from a table checks the result first.
QWidget *controlNamed(const QString &name)
{
    // Children of children are left out, so a part inside a composite control, such as a panel of
    // the status bar, is not taken for a control of the layout.
    return Form1->Client()->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
}

// The geometry of every control, to compare before and after a change.
QList<QRect> geometries(const QStringList &names)
{
    QList<QRect> result;
    // The rectangles come in the order of the names, so two results can be compared only when made
    // from the same list.
    for (const QString &name : names)
        result << controlNamed(name)->geometry();
    return result;
}

// Reads the text through the base class that holds it, so one column of controls_data serves
// labels, buttons, the edit, the group box and the memo alike.
QString caption(QWidget *widget)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        return group->title();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
        return memo->toPlainText();
    // Sliders, gauges, the lamp and the status bar end here. A null QString compares equal to the
    // empty caption their rows carry.
    return QString();
}

} // namespace

// Each test function, and each data row of one, gets a fresh application and three fresh windows
// from init, so a value set or a window opened in one case does not reach the next. The settings
// folder is shared by the whole run.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first init, so the settings name is already in place when the first
    // window is built.
    void initTestCase()
    {
        QVERIFY(settingsFolder_.isValid());
        // Never created: every window starts from its defaults.
        setSettingsFileName(settingsFolder_.filePath("tamor.INI"));
    }

    // The main window has to come first: the log window is given its Log, and the port window the
    // address of its PortName.
    void init()
    {
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        Application->CreateForm(SetCom, &Form1->PortName);
    }

    // The file is looked for after the application is gone, so settings written while the windows
    // close or are destroyed would be noticed as well. A test that makes a window save its
    // settings fails here, not in its own body.
    void cleanup()
    {
        app_.reset();
        QVERIFY(!QFile::exists(settingsFileName()));
    }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");

        // The numbers are left, top, width and height within the client area, not on the screen.
        // The name serves both as the tag of the row and as its first column.
        auto row = [](const char *name, const char *className, int left, int top, int width, int height,
                      const char *caption, bool visible) {
            QTest::newRow(name) << name << className << QRect(left, top, width, height) << caption << visible;
        };
        // The six displays stand in three columns at 32, 136 and 240, which is 104 pixels apart,
        // each with its label 16 pixels above it. labels_stayInTheirColumns and channelCaptions
        // count on these distances, so moving a display or a label here means changing them too.
        row("Label1", "QLabel", 32, 8, 66, 13, "Proud Laser 1", true);
        row("CGauge1", "TCGauge", 32, 32, 457, 17, "", true);
        row("TrackBar1", "QSlider", 24, 48, 473, 33, "", true);
        row("Label2", "QLabel", 32, 88, 66, 13, "Proud Laser 2", true);
        row("CGauge2", "TCGauge", 32, 112, 457, 17, "", true);
        row("TrackBar2", "QSlider", 24, 128, 473, 33, "", true);
        row("Label3", "QLabel", 32, 160, 82, 13, "Fotodioda L [uW]", true);
        row("Label6", "QLabel", 136, 160, 75, 13, "Proud LD1 [mA]", true);
        row("Label8", "QLabel", 240, 160, 75, 13, "Proud LD2 [mA]", true);
        row("ILSegGaILD2", "TSegmentGauge", 32, 176, 81, 33, "", true);
        row("ILSegGaPLD1", "TSegmentGauge", 136, 176, 81, 33, "", true);
        row("ILSegGaILD1", "TSegmentGauge", 240, 176, 81, 33, "", true);
        row("ILLed1", "TLed", 336, 176, 25, 25, "", true);
        row("Button1", "QPushButton", 416, 176, 75, 25, "Conect", true);
        row("Button2", "QPushButton", 416, 208, 75, 25, "Disconect", true);
        row("Label5", "QLabel", 32, 224, 84, 13, "Fotodioda H [uW]", true);
        row("Label7", "QLabel", 136, 224, 96, 13, "Fotodioda LD1 [uW]", true);
        row("Label9", "QLabel", 240, 224, 70, 13, "Fotodioda LD2", true);
        row("ILSegGaPDH", "TSegmentGauge", 32, 240, 81, 33, "", true);
        row("ILSegGaPDL", "TSegmentGauge", 136, 240, 81, 33, "", true);
        row("ILSegGaPLD2", "TSegmentGauge", 240, 240, 81, 33, "", true);
        // The bar fills the last 19 pixels of the 302 pixel high client area: 302 - 19 = 283.
        row("StatusBar1", "QStatusBar", 0, 283, 526, 19, "", true);

        // The controls from here on are hidden but keep their places. Several lie below the bottom
        // edge of the client area, such as Button4 at 320, and Edit1 lies across the status bar.
        row("Edit1", "QLineEdit", 8, 288, 121, 21, "0000", false);
        row("Button5", "QPushButton", 152, 288, 75, 25, "SET", false);
        row("Button4", "QPushButton", 208, 320, 75, 25, "Info", false);
        row("Label4", "QLabel", 8, 328, 32, 13, "Label4", false);
        row("Button6", "QPushButton", 48, 328, 75, 25, "READ", false);
        row("RadioGroup1", "TRadioGroup", 128, 328, 73, 89, "Channel", false);
        row("Memo1", "QPlainTextEdit", 8, 344, 33, 73, "", false);
        row("Button3", "QPushButton", 208, 352, 75, 25, "Send", false);
        row("Button7", "QPushButton", 48, 360, 75, 25, "Start read", false);
        row("Button8", "QPushButton", 48, 392, 75, 25, "Button8", false);
    }

    // Each control of the layout, found by its name in the client area of
    // the shown window.
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, visible);

        // A child of a window not yet shown reports itself invisible, so without this every row
        // that expects a visible control would fail.
        Form1->Show();
        // The places in the table hold for this client size; the status bar's row depends on it
        // directly.
        QCOMPARE(Form1->Client()->size(), QSize(526, 302));
        QWidget *widget = controlNamed(name);
        QVERIFY2(widget, "no such control in the client area");
        // The meta-object gives the exact class, so a subclass put in place of the expected one
        // fails here even though a cast would accept it.
        QCOMPARE(QString(widget->metaObject()->className()), className);
        // The local variable fetched above hides the function of the same name, hence the scope
        // operator.
        QCOMPARE(::caption(widget), caption);
        QCOMPARE(widget->isVisible(), visible);

        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // Labels size to their text: the stand-in font may widen one by
            // a few pixels, never clip its text or move it.
            QCOMPARE(widget->pos(), geometry.topLeft());
            QCOMPARE(widget->height(), geometry.height());
            QVERIFY(widget->width() >= label->fontMetrics().horizontalAdvance(caption));
            // Label1, designed 66 wide, may be 66 to 74 pixels.
            QVERIFY2(widget->width() >= geometry.width() && widget->width() <= geometry.width() + 8,
                     qPrintable(QString::number(widget->width())));
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
    }

    // Labels never overlap their neighbour to the right, however the font
    // widened them.
    void labels_stayInTheirColumns()
    {
        // These are the four labels that have another label to their right; Label8 and Label9
        // stand in the last column.
        for (const char *name : {"Label3", "Label6", "Label5", "Label7"}) {
            const QRect label = controlNamed(name)->geometry();
            // The next label starts 104 pixels on, and the 4 keep a gap before it. right() is the
            // last pixel inside, so a label may be at most 100 wide: Label7, designed 96, may grow
            // by 4 here although controls would let it grow by 8.
            QVERIFY2(label.right() < label.left() + 104 - 4, qPrintable(name));
        }
    }

    void componentSettings_data()
    {
        // clang-format off
        QTest::addColumn<QString>("gauge");
        QTest::addColumn<int>("decimals");
        // The text at zero. The decimal point takes no cell of its own, so six cells give seven
        // characters: three blanks, then 0.00 for two decimals.
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("above"); // given 5000
        // Three decimals leave three cells for 4095: the overload pattern.
        QTest::newRow("ILSegGaILD2") << "ILSegGaILD2" << 2 << "   0.00" << "4095.00";
        // 4095.000 would need seven digits and there are six cells, so every cell shows a dash.
        // With two decimals 4095.00 fits exactly, and with one there is a blank to spare.
        QTest::newRow("ILSegGaPLD1") << "ILSegGaPLD1" << 3 << "  0.000" << "------";
        QTest::newRow("ILSegGaILD1") << "ILSegGaILD1" << 1 << "    0.0" << " 4095.0";
        QTest::newRow("ILSegGaPDH") << "ILSegGaPDH" << 2 << "   0.00" << "4095.00";
        QTest::newRow("ILSegGaPDL") << "ILSegGaPDL" << 3 << "  0.000" << "------";
        QTest::newRow("ILSegGaPLD2") << "ILSegGaPLD2" << 1 << "    0.0" << " 4095.0";
        // clang-format on
    }

    void componentSettings()
    {
        QFETCH(QString, gauge);
        QFETCH(int, decimals);
        QFETCH(QString, shown);
        QFETCH(QString, above);

        auto *display = qobject_cast<TSegmentGauge *>(controlNamed(gauge));
        QVERIFY(display);
        // Six cells on every display; the precision alone decides how many of them are left for
        // the whole part.
        QCOMPARE(display->digitCount(), 6);
        QCOMPARE(display->precision(), decimals);
        // Opaque red, written as alpha, red, green, blue.
        QCOMPARE(display->segmentColor().rgba(), 0xFFFF0000u);
        QCOMPARE(display->displayText(), shown);
        // Above the range the display holds at 4095, as the expected texts show: 5000 with one
        // decimal reads 4095.0.
        display->setValue(5000);
        QCOMPARE(display->displayText(), above);
        // Below the range it holds at zero, so the text is again the one it started with, without
        // a minus sign.
        display->setValue(-3);
        QCOMPARE(display->displayText(), shown);
    }

    void sliderBarsAndLamp()
    {
        // A slider has a tick at each of its steps from 0 to 100, and starts at 0 like the gauge
        // above it.
        for (QSlider *slider : {Form1->TrackBar1, Form1->TrackBar2}) {
            QCOMPARE(slider->orientation(), Qt::Horizontal);
            QCOMPARE(slider->minimum(), 0);
            QCOMPARE(slider->maximum(), 100);
            QCOMPARE(slider->value(), 0);
            QCOMPARE(slider->tickPosition(), QSlider::TicksBelow);
            QCOMPARE(slider->tickInterval(), 1);
        }
        for (TCGauge *bar : {Form1->CGauge1, Form1->CGauge2}) {
            QCOMPARE(bar->progress(), 0);
            QCOMPARE(bar->text(), QStringLiteral("0%"));
            QCOMPARE(bar->foreColor(), QColor(0, 0, 0x80));
            QCOMPARE(bar->backColor(), QColor(Qt::white));
        }
        QCOMPARE(Form1->ILLed1->value(), false);
        QVERIFY(Form1->Button1->isEnabled());
        QVERIFY(Form1->Button2->isEnabled());

        QCOMPARE(Form1->Edit1->layoutDirection(), Qt::LeftToRight);
        QCOMPARE(Form1->RadioGroup1->Items(), QStringList({"2 PDL", "3 PDH", "4 ILD2", "5 PLD2", "6 ILD1", "7 PLD1"}));
        QCOMPARE(Form1->RadioGroup1->ItemIndex(), 0);
        // An empty text document still has one block, so the count alone would not tell an empty
        // memo from one line of text; the next check does.
        QCOMPARE(Form1->Memo1->document()->blockCount(), 1);
        QVERIFY(Form1->Memo1->toPlainText().isEmpty());
    }

    void menus_data()
    {
        // clang-format off
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("title");
        // The separator is an action too and carries an object name, N2, so it has its place in
        // this list as in the captions.
        QTest::addColumn<QStringList>("items"); // object names, in order
        QTest::addColumn<QStringList>("captions"); // "-" for the separator
        // The Data menu has no row here; menuBar_orderAndAccessKeys checks its title and place.
        QTest::newRow("File1") << "File1" << "&File" << QStringList{"New1", "Open1", "Save1", "SaveAs1", "N2", "Exit1"}
                               << QStringList{"&New", "&Open...", "&Save", "Save &As...", "-", "E&xit"};
        QTest::newRow("Options1") << "Options1" << "Options" << QStringList{"ComPort1", "CommuncationView1"}
                                  << QStringList{"Com Port", "Comuncation View"};
        QTest::newRow("Help1") << "Help1" << "&Help" << QStringList{"Contents1", "About1"}
                               << QStringList{"&Contents", "&About..."};
        // clang-format on
    }

    void menus()
    {
        QFETCH(QString, menu);
        QFETCH(QString, title);
        QFETCH(QStringList, items);
        QFETCH(QStringList, captions);

        // The popup is searched for by object name below the menu bar, so a menu renamed or moved
        // elsewhere gives null and stops the row at the next line.
        auto *popup = Form1->MainMenu1->findChild<QMenu *>(menu);
        QVERIFY(popup);
        QCOMPARE(popup->title(), title);
        QStringList names, texts;
        const auto actions = popup->actions();
        for (const QAction *item : actions) {
            names << item->objectName();
            texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
            // Items with no handler are enabled as well; itemsWithoutHandler_doNothing chooses
            // them.
            QVERIFY(item->isEnabled());
        }
        QCOMPARE(names, items);
        QCOMPARE(texts, captions);
    }

    // The caption each channel carries (a recording's and the trend's
    // legend) is the label above its display on the window.
    void channelCaptions()
    {
        // The pairing goes by index: ChannelGauges[i] has to be the display of Channels[i], so
        // both must be reordered together.
        for (std::size_t i = 0; i < Channels.size(); ++i) {
            const QRect gauge = Form1->ChannelGauges[i]->geometry();
            // Collecting the matches in a list makes the comparison ask for exactly one label:
            // none, or two in the same spot, fails. For a display at 136, 176 the label must stand
            // at 136, 160.
            QStringList above;
            for (const QLabel *label : Form1->Client()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
                if (label->x() == gauge.x() && label->y() == gauge.y() - 16)
                    above << label->text();
            // The caption is read by its length, so it need not end in a null character.
            QCOMPARE(above, QStringList{QString::fromLatin1(Channels[i].caption.data(),
                                                            qsizetype(Channels[i].caption.size()))});
        }
    }

    // The menu bar's order, and its access keys working as keys: Alt+F opens
    // "&File", Alt+H opens "&Help"; "Options" has no access key.
    void menuBar_orderAndAccessKeys()
    {
        // Titles are compared with their ampersands, since these mark the access keys tried below.
        QStringList titles;
        const auto menus = Form1->MainMenu1->actions();
        for (const QAction *menu : menus)
            titles << menu->text();
        // The layout's three, and ours before Help.
        QCOMPARE(titles, QStringList({"&File", "Options", "&Data", "&Help"}));
        QCOMPARE(Form1->menuBar(), Form1->MainMenu1);

        Form1->Show();
        // The keys need an active window, so the test waits for it before the first one.
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QTest::keyClick(Form1, Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(Form1->File1->isVisible());
        // An open popup takes the keyboard, so it is closed before the next access key is tried.
        Form1->File1->close();
        QTest::keyClick(Form1, Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY(Form1->Help1->isVisible());
        Form1->Help1->close();
        QTest::keyClick(Form1, Qt::Key_O, Qt::AltModifier);
        // That something does not happen cannot be polled for, so the menu is given 50 ms to
        // appear before it is found still closed.
        QTest::qWait(50);
        QVERIFY(!Form1->Options1->isVisible());
    }

    // "&New", "&Open...", "&Save", "Save &As...": chosen, they change
    // nothing. (Help's items are tst_help's.)
    void itemsWithoutHandler_doNothing()
    {
        Form1->Show();
        const QString title = Form1->windowTitle();
        for (QAction *item : {Form1->New1, Form1->Open1, Form1->Save1, Form1->SaveAs1})
            item->trigger();
        // Lets anything the items may have queued take place, so that a window opened late would
        // still be counted.
        QCoreApplication::processEvents();
        QCOMPARE(visibleWindows(), 1);
        QVERIFY(Form1->isVisible());
        QCOMPARE(Form1->windowTitle(), title);
        QVERIFY(!Application->Terminated());
    }

    // Chosen twice, each leaves one window of its kind, shown and active,
    // and the main window stays shown.
    void comPortAndLogView_showOneModelessWindow()
    {
        Form1->Show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        struct Case
        {
            QAction *item;
            TForm *window;
        };
        // Each menu item is paired with the window that init built, so the item has to show that
        // very object and not make another.
        for (const Case &c : {Case{Form1->ComPort1, SetCom}, Case{Form1->CommuncationView1, ViewCom}}) {
            // The second round finds the window already open but behind the main one, and choosing
            // the item must make it active again.
            for (int i = 0; i < 2; ++i) {
                c.item->trigger();
                QVERIFY(c.window->isVisible());
                QVERIFY(!c.window->isModal());
                QVERIFY(QTest::qWaitForWindowActive(c.window));
                Form1->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(Form1));
            }
            // Counts hidden windows too, and those of exactly this class, since meta-objects are
            // compared by address. A second instance made but never shown would raise the count to
            // 2.
            int instances = 0;
            const auto windows = QApplication::topLevelWidgets();
            for (const QWidget *window : windows)
                instances += window->metaObject() == c.window->metaObject();
            QCOMPARE(instances, 1);
        }
        QVERIFY(Form1->isVisible());
        // The main window, the port window and the log window: the first pair's window is still
        // open when the second is tried.
        QCOMPARE(visibleWindows(), 3);
    }

    void statusPanels()
    {
        Form1->Show();
        // Copied into a list so that the number of panels is checked before they are indexed.
        QList<QLabel *> panels;
        for (QLabel *panel : Form1->StatusPanels)
            panels << panel;
        QCOMPARE(panels.size(), 3);
        const int widths[3] = {200, 100, 50};
        const char *texts[3] = {"Status:", "", ""};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(panels[i]->parentWidget(), Form1->StatusBar1);
            QVERIFY(panels[i]->isVisible());
            QCOMPARE(panels[i]->width(), widths[i]);
            QCOMPARE(panels[i]->text(), QString(texts[i]));
            // right() is the last pixel inside, so panels may touch; the order from left to right
            // is what counts.
            if (i > 0)
                QVERIFY(panels[i]->x() >= panels[i - 1]->geometry().right());
        }
        QVERIFY(panels[0]->x() < 10);
        // A temporary message makes a status bar hide its ordinary widgets, and the panels are
        // such widgets, so there must be none.
        QVERIFY(Form1->StatusBar1->currentMessage().isEmpty());
    }

    void actionsAndTimers()
    {
        // The same order as the actions below; the loop compares the two lists by index.
        const QStringList names{"Conect", "RecievData", "Disconect", "Decode"};
        const QList<QAction *> actions{Form1->Conect, Form1->RecievData, Form1->Disconect, Form1->Decode};
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(actions[i]->objectName(), names[i]);
            QCOMPARE(actions[i]->text(), names[i]);
            QCOMPARE(actions[i]->parent(), Form1->ActionList1);
            // Bound to nothing: no widget or menu shows it.
            QVERIFY(actions[i]->associatedObjects().isEmpty());
        }
        QCOMPARE(Form1->TiStart->interval(), 1500);
        // In milliseconds, so a running TimerRead fires 40 times a second.
        QCOMPARE(Form1->TimerRead->interval(), 25);
        Form1->Show();
        // The timers are looked at after the window is shown and its events are handled, so a
        // start from either would be seen: opening the window starts neither.
        QCoreApplication::processEvents();
        QVERIFY(!Form1->TiStart->isActive());
        QVERIFY(!Form1->TimerRead->isActive());
    }

    // Tab walks Button1, Button2, TrackBar1, TrackBar2, then the lamp, and
    // back to Button1; Shift+Tab walks back. Hidden controls never get it.
    void focusOrder()
    {
        Form1->Show();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The walk starts here, and both lists end at Button1, so the backward walk begins where
        // the forward one did.
        QCOMPARE(QApplication::focusWidget(), Form1->Button1);

        const QList<QWidget *> forward{Form1->Button2, Form1->TrackBar1, Form1->TrackBar2, Form1->ILLed1,
                                       Form1->Button1};
        for (QWidget *expected : forward) {
            // The key goes to whatever has the focus at that moment, so each step continues from
            // the last. The lists are the whole cycle, and a further control that took the focus
            // would break the sequence.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        const QList<QWidget *> backward{Form1->ILLed1, Form1->TrackBar2, Form1->TrackBar1, Form1->Button2,
                                        Form1->Button1};
        for (QWidget *expected : backward) {
            // Shift+Tab reaches a widget as the Backtab key with Shift held, not as Tab.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
    }

    // Controls keep their place; the status bar follows the bottom edge over
    // the full width, in a larger, a smaller and a maximised window. The
    // hidden controls stay hidden through all of it.
    void resizing()
    {
        Form1->Show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QStringList placed = VisibleNames + HiddenNames;
        // The status bar is the one control meant to move, so it is left out and checked by its
        // own rule.
        placed.removeAll("StatusBar1");
        // Taken after the window is exposed, so the first layout is over and later differences
        // come from resizing.
        const QList<QRect> before = geometries(placed);

        // The bar stays 19 pixels high and takes the client area's full width. At the designed 526
        // by 302 this gives 0, 283, 526, 19, the row in controls_data.
        auto statusBarFollows = [] {
            const QSize client = Form1->Client()->size();
            return Form1->StatusBar1->geometry() == QRect(0, client.height() - 19, client.width(), 19);
        };
        // The second size is narrower than the layout, so controls at the right are cut off; they
        // must still keep their places and not be squeezed in.
        for (const QSize size : {QSize(760, 540), QSize(400, 250)}) {
            Form1->resize(size);
            // The window system may apply a size later than the call returns, hence the polling
            // here and for the bar.
            QTRY_COMPARE(Form1->size(), size);
            QTRY_VERIFY(statusBarFollows());
            QCOMPARE(geometries(placed), before);
        }
        Form1->showMaximized();
        QTRY_VERIFY(Form1->isMaximized());
        // Being marked maximised may come before the new size, so the growth beyond the designed
        // width is awaited before the places are compared.
        QTRY_VERIFY(Form1->Client()->width() > 526);
        QTRY_VERIFY(statusBarFollows());
        QCOMPARE(geometries(placed), before);

        Form1->showNormal();
        // Showing a parent also shows the children that were not explicitly hidden, so a hidden
        // control that had merely never been shown could turn up after this round.
        Form1->Hide();
        Form1->Show();
        for (const QString &name : HiddenNames)
            QVERIFY2(!controlNamed(name)->isVisible(), qPrintable(name));
    }

    // Not the design platform's faces, but the stand-ins at the same pixel
    // sizes; the closing window's heavy face is tested with that window.
    void fonts()
    {
        // QFontInfo tells which face was really matched, while the font itself would repeat the
        // family asked for.
        const QFontInfo main(Form1->Label1->font());
        QCOMPARE(main.pixelSize(), 11);
        QVERIFY2(QStringList({"Liberation Sans", "Arimo", "DejaVu Sans", "FreeSans"}).contains(main.family()),
                 qPrintable(main.family()));
        QCOMPARE(QFontInfo(ViewCom->font()).family(), main.family());
        QCOMPARE(QFontInfo(SetCom->font()).family(), main.family());
    }

private:
    // Lives as long as the test object, so the settings name set once in initTestCase lies in an
    // existing folder for every window built.
    QTemporaryDir settingsFolder_;
    // Made in init and destroyed in cleanup. The form pointers are filled through it, so a test
    // may use them between those two and not outside.
    std::unique_ptr<TApplication> app_;
};

TAMOR_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
