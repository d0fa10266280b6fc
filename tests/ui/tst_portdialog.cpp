// The port selection dialog: its layout and fixed fields, every change of
// the port field reaching PortName at once, OK hiding it, Escape and the
// close box hiding it with the port put back, the machine's ports listed
// anew at each show, and the access note. Names that are not text: listed,
// typed and noted escaped, reaching PortName as their bytes.

#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A stand-in for /dev: device nodes when we may make them, plain files
// otherwise.
class FakeDev
{
public:
    FakeDev()
    {
        roots.dev = (dir_.path() + "/dev").toStdString();
        roots.sysClassTty = (dir_.path() + "/sys/class/tty").toStdString();
        roots.groupFile = (dir_.path() + "/group").toStdString();
        roots.passwdFile = (dir_.path() + "/passwd").toStdString();
        roots.charDevicesOnly = ::geteuid() == 0;
        QDir().mkpath(QString::fromStdString(roots.dev));
        QDir().mkpath(QString::fromStdString(roots.sysClassTty));
    }

    std::string add(const std::string &name, mode_t mode)
    {
        const std::string p = roots.dev + "/" + name;
        if (roots.charDevicesOnly) {
            ok_ &= ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; // the null device's numbers
        } else {
            QFile f(QString::fromStdString(p));
            ok_ &= f.open(QIODevice::WriteOnly);
        }
        // Root's own group is no advice to join: give root's nodes another.
        if (::geteuid() == 0)
            ok_ &= ::chown(p.c_str(), 0, gid_) == 0;
        ok_ &= ::chmod(p.c_str(), mode) == 0;
        return p;
    }
    void remove(const std::string &name) { ok_ &= ::unlink((roots.dev + "/" + name).c_str()) == 0; }

    // Names the group of the nodes.
    void nameGroup(const std::string &group)
    {
        QFile f(QString::fromStdString(roots.groupFile));
        ok_ &= f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(group + ":x:" + std::to_string(gid_) + ":\n"));
    }

    bool ok() const { return dir_.isValid() && ok_; }

    PortRoots roots;

private:
    QTemporaryDir dir_;
    bool ok_ = true;
    gid_t gid_ = ::geteuid() == 0 ? 4242 : ::getegid();
};

QStringList items(const QComboBox *box)
{
    QStringList list;
    for (int i = 0; i < box->count(); ++i)
        list << box->itemText(i);
    return list;
}

const QStringList DesignItems = {"COM1", "COM2", "COM3", "COM4"};

} // namespace

class TestPortDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settings_.isValid());
        setSettingsFileName(settings_.filePath("tamor.INI"));
    }

    void init()
    {
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        Application->CreateForm(SetCom, &Form1->PortName);
        // No ports unless a test brings its own.
        SetCom->PortScanner = [] { return std::vector<PortEntry>{}; };
    }

    void cleanup() { app_.reset(); }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("ComboBox1") << "ComboBox1" << QRect(32, 24, 145, 21) << "COM1" << true;
        QTest::newRow("ComboBox2") << "ComboBox2" << QRect(32, 56, 145, 21) << "19200" << false;
        QTest::newRow("ComboBox3") << "ComboBox3" << QRect(32, 88, 145, 21) << "PARITY NONE" << false;
        QTest::newRow("ComboBox4") << "ComboBox4" << QRect(32, 120, 145, 21) << "8bit DATA" << false;
        QTest::newRow("Button1") << "Button1" << QRect(224, 424, 75, 25) << "OK" << true;
    }

    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, enabled);

        QCOMPARE(SetCom->windowTitle(), QString("Com-Port"));
        QVERIFY(!SetCom->isVisible());
        QWidget *widget = SetCom->Client()->findChild<QWidget *>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        QCOMPARE(widget->isEnabled(), enabled);
        if (auto *box = qobject_cast<QComboBox *>(widget)) {
            QCOMPARE(box->currentText(), text);
            QCOMPARE(box->isEditable(), name == "ComboBox1");
            if (!enabled)
                QCOMPARE(items(box), QStringList{text});
        } else {
            QCOMPARE(qobject_cast<QPushButton *>(widget)->text(), text);
        }
    }

    // Tab order ComboBox1, ComboBox2, ComboBox3, Button1, ComboBox4; the
    // disabled fields never take the focus, so Tab goes from the port field
    // to OK and back.
    void tabOrderAndFocus()
    {
        QStringList chain;
        QWidget *w = SetCom->ComboBox1;
        do {
            if (QStringList{"ComboBox1", "ComboBox2", "ComboBox3", "ComboBox4", "Button1"}.contains(w->objectName()))
                chain << w->objectName();
            w = w->nextInFocusChain();
        } while (w != SetCom->ComboBox1);
        QCOMPARE(chain, QStringList({"ComboBox1", "ComboBox2", "ComboBox3", "Button1", "ComboBox4"}));

        SetCom->Show();
        QVERIFY(QTest::qWaitForWindowActive(SetCom));
        SetCom->ComboBox1->setFocus();
        QTRY_VERIFY(SetCom->ComboBox1->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(SetCom->Button1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(SetCom->ComboBox1->hasFocus());
        for (QComboBox *fixed : {SetCom->ComboBox2, SetCom->ComboBox3, SetCom->ComboBox4}) {
            fixed->setFocus();
            QVERIFY(!fixed->hasFocus());
            QTest::keyClick(fixed, Qt::Key_Down);
            QCOMPARE(fixed->count(), 1);
        }
    }

    // Each keystroke, a cleared field and a picked item reach PortName at
    // once; the next Conect opens that name.
    void changesReachPortName()
    {
        SetCom->Show();
        QLineEdit *edit = SetCom->ComboBox1->lineEdit();
        edit->selectAll();
        QStringList seen;
        QObject::connect(SetCom->ComboBox1, &QComboBox::editTextChanged, [&] { seen << Form1->PortName; });

        QTest::keyClicks(edit, "/dev/ttyX");
        QCOMPARE(seen, QStringList({"/", "/d", "/de", "/dev", "/dev/", "/dev/t", "/dev/tt", "/dev/tty", "/dev/ttyX"}));
        QCOMPARE(Form1->PortName, QString("/dev/ttyX"));

        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(Form1->PortName, QString());

        // Picking from the open list.
        SetCom->ComboBox1->showPopup();
        QAbstractItemView *view = SetCom->ComboBox1->view();
        QTRY_VERIFY(view->isVisible());
        const QRect item = view->visualRect(view->model()->index(3, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        QTRY_COMPARE(Form1->PortName, QString("COM4"));
        QCOMPARE(SetCom->ComboBox1->currentText(), QString("COM4"));

        // Still the dialog's text, whatever the main window shows.
        QVERIFY(SetCom->isVisible());
        QCOMPARE(SetCom->windowModality(), Qt::NonModal);
        QVERIFY(Form1->isEnabled());
    }

    void okAndCloseBoxHide_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("port"); // after it
        QTest::newRow("OK") << "OK"
                            << "COM3";
        QTest::newRow("close box") << "close box"
                                   << "COM1";
        QTest::newRow("Escape") << "Escape"
                                << "COM1";
        QTest::newRow("Escape after OK") << "OK, Escape"
                                         << "COM3";
    }

    // OK keeps the field; Escape and the close box put back the port shown
    // when the dialog was shown (or last confirmed with OK).
    void okAndCloseBoxHide()
    {
        QFETCH(QString, way);
        QFETCH(QString, port);
        SetCom->Show();
        QVERIFY(QTest::qWaitForWindowActive(SetCom));
        QCOMPARE(Form1->PortName, QString("COM1"));
        QLineEdit *edit = SetCom->ComboBox1->lineEdit();
        SetCom->ComboBox1->setEditText("COM3");
        QCOMPARE(Form1->PortName, QString("COM3"));
        for (const QString &step : way.split(", ")) {
            if (step == "OK") {
                QTest::mouseClick(SetCom->Button1, Qt::LeftButton);
            } else if (step == "close box") {
                SetCom->close(); // the window system's close command
            } else {
                if (!SetCom->isVisible()) {
                    SetCom->Show();
                    QVERIFY(QTest::qWaitForWindowActive(SetCom));
                    SetCom->ComboBox1->setEditText("COM4");
                }
                edit->setFocus();
                QTest::keyClick(edit, Qt::Key_Escape);
            }
            QVERIFY(!SetCom->isVisible());
        }
        QVERIFY(Application->MainForm() == Form1);
        QCOMPARE(Form1->PortName, port);
        // Shown again, it keeps its text.
        SetCom->Show();
        QCOMPARE(SetCom->ComboBox1->currentText(), port);
    }

    // The list is found anew at each show, after the four design items; the
    // field and PortName stay as they were, also when the port in the field
    // has gone.
    void portsRefreshedOnShow()
    {
        FakeDev dev;
        dev.add("ttyUSB0", 0666);
        QVERIFY(dev.ok());
        const PortRoots roots = dev.roots;
        int scans = 0;
        SetCom->PortScanner = [roots, &scans] {
            ++scans;
            return scanPorts(roots, processIdentity());
        };
        const QString usb0 = QString::fromStdString(roots.dev + "/ttyUSB0");
        const QString acm0 = QString::fromStdString(roots.dev + "/ttyACM0");

        SetCom->Show();
        QCOMPARE(scans, 1);
        QCOMPARE(items(SetCom->ComboBox1), DesignItems + QStringList{usb0});
        QCOMPARE(SetCom->ComboBox1->currentText(), QString("COM1"));

        SetCom->ComboBox1->setCurrentIndex(4); // picked
        QCOMPARE(Form1->PortName, usb0);
        SetCom->Hide();
        dev.remove("ttyUSB0");
        dev.add("ttyACM0", 0666);
        QVERIFY(dev.ok());
        QCOMPARE(items(SetCom->ComboBox1), DesignItems + QStringList{usb0}); // nothing while hidden

        QStringList changes;
        QObject::connect(SetCom->ComboBox1, &QComboBox::editTextChanged, [&](const QString &t) { changes << t; });
        SetCom->Show();
        QCOMPARE(scans, 2);
        QCOMPARE(items(SetCom->ComboBox1), DesignItems + QStringList{acm0});
        QCOMPARE(SetCom->ComboBox1->currentText(), usb0);
        QCOMPARE(Form1->PortName, usb0);
        QCOMPARE(changes, QStringList());
    }

    // A listed port this account may not open: the note names the group and
    // the new login, under the field and on the item; a port it may open, or
    // a name that is not listed, shows none.
    void accessNote()
    {
        FakeDev dev;
        dev.add("ttyUSB0", 0660);
        dev.add("ttyUSB1", 0666);
        dev.nameGroup("dialout");
        QVERIFY(dev.ok());
        const PortRoots roots = dev.roots;
        // Somebody who owns neither the nodes nor their group.
        const PortIdentity someone{54321, 54321, {54321}, "operator", 54321};
        SetCom->PortScanner = [roots, someone] { return scanPorts(roots, someone); };
        SetCom->Show();

        const QString denied = QString::fromStdString(roots.dev + "/ttyUSB0");
        const QString open = QString::fromStdString(roots.dev + "/ttyUSB1");
        const int deniedItem = SetCom->ComboBox1->findText(denied);
        QVERIFY(deniedItem >= 4);
        const QString tip = SetCom->ComboBox1->itemData(deniedItem, Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("'dialout'") && tip.contains("log in again"), qPrintable(tip));
        QVERIFY(!SetCom->ComboBox1->itemData(SetCom->ComboBox1->findText(open), Qt::ToolTipRole)
                     .toString()
                     .contains("no access"));

        QCOMPARE(SetCom->Label1->text(), QString()); // "COM1"
        SetCom->ComboBox1->setCurrentIndex(deniedItem);
        QVERIFY2(SetCom->Label1->text().contains("'dialout'"), qPrintable(SetCom->Label1->text()));
        QVERIFY(SetCom->Label1->text().contains("log in again"));
        QVERIFY(SetCom->Label1->text().startsWith(denied));

        QLineEdit *edit = SetCom->ComboBox1->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, open);
        QCOMPARE(SetCom->Label1->text(), QString());
        edit->selectAll();
        QTest::keyClicks(edit, denied);
        QVERIFY(SetCom->Label1->text().contains("'dialout'"));
        QTest::keyClick(edit, 'x');
        QCOMPARE(SetCom->Label1->text(), QString());
    }

    // A listed port and its alias not UTF-8: the item and its tip escaped,
    // picked or typed as that text it is the node's bytes, and the access
    // note names it; a typed line feed cannot be saved, and says so.
    void namesOfBytes()
    {
        PortEntry port;
        port.path = "/dev/ttyUSB\xff";
        port.aliases = {"/dev/serial/by-id/usb-\xfe\x01"};
        port.access = {PortAccess::JoinGroup, "dialout", "not in the group 'dialout'"};
        SetCom->PortScanner = [port] { return std::vector<PortEntry>{port}; };
        SetCom->Show();

        const QString shown = "/dev/ttyUSB\\xff";
        QCOMPARE(items(SetCom->ComboBox1), DesignItems + QStringList{shown});
        QCOMPARE(SetCom->ComboBox1->itemData(4, Qt::ToolTipRole).toString(),
                 QString("/dev/serial/by-id/usb-\\xfe\\x01\nnot in the group 'dialout'"));
        SetCom->ComboBox1->setCurrentIndex(4);
        QCOMPARE(Form1->PortName.bytes(), port.path);
        QCOMPARE(SetCom->Label1->text(), shown + ": not in the group 'dialout'");

        QLineEdit *edit = SetCom->ComboBox1->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, "/dev/serial/by-id/usb-\\xfe\\x01");
        QCOMPARE(Form1->PortName.bytes(), port.aliases[0]);
        QCOMPARE(SetCom->Label1->text(), shown + ": not in the group 'dialout'");

        edit->selectAll();
        QTest::keyClicks(edit, "/tmp/a\\nb");
        QCOMPARE(Form1->PortName.bytes(), std::string("/tmp/a\nb"));
        QCOMPARE(SetCom->Label1->text(), QString("Not kept in the settings file: a line break cannot stand in it."));
    }

private:
    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
};

TAMOR_TEST_MAIN(TestPortDialog)
#include "tst_portdialog.moc"
