// The Help menu: About names the version, the build, the licence and the
// settings file, and never waits headless; Contents shows the manual
// (README.md) in a modeless window, or says where it looked.

#include "tests/support/StderrCapture.h"
#include "tests/support/TestSupport.h"

#include "app/Application.h"
#include "app/Settings.h"
#include "base/ScopeExit.h"
#include "ui/CommandLine.h"
#include "ui/Help.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>

#include <memory>

namespace {

// TAMOR_SOURCE_DIR has to be a string literal, since it is joined to the slash at compile time;
// path is relative to the source tree and has no leading slash.
QString sourceFile(const QString &path)
{
    return QStringLiteral(TAMOR_SOURCE_DIR "/") + path;
}

// A file that cannot be opened gives the same empty array as an empty file, so callers check that
// they got content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHelp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settings_.isValid());
        // Set once, before init() builds the first form, so the tests keep to a settings file in
        // the temporary folder.
        setSettingsFileName(settings_.filePath("tamor.INI"));
    }

    void init()
    {
        app_ = std::make_unique<TApplication>();
        Application->CreateForm(Form1);
        boxes_ = std::make_unique<MessageBoxWatcher>();
    }

    void cleanup()
    {
        // Reverse order of init(): the watcher goes while the application it was made under still
        // exists.
        boxes_.reset();
        app_.reset();
    }

    void about()
    {
        Form1->Show();
        Form1->About1->trigger();
        QCOMPARE(boxes_->seen.size(), 1);
        const SeenBox box = boxes_->seen.first();
        QCOMPARE(box.title, QString("About Tamor"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // The line feed ends the match, so version 1.2 is not satisfied by a box that says 1.20.
        QVERIFY2(box.text.startsWith(QStringLiteral("Tamor %1\n").arg(ProgramVersion)), qPrintable(box.text));
        // qVersion() is the Qt loaded at run time, QT_VERSION_STR the one compiled against; the
        // two may differ, so each is looked for.
        QVERIFY2(box.text.contains(QStringLiteral("Runs on Qt %1").arg(qVersion())), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("Build: ")) && box.text.contains(QLatin1String(QT_VERSION_STR)),
                 qPrintable(box.text));
        // Trimming keeps a final line feed from adding an empty line: "a\nb\n" gives two. An
        // unreadable file gives one empty line, which the size check below rejects.
        const QByteArrayList licence = readFile(sourceFile("packaging/copyright")).trimmed().split('\n');
        QVERIFY(licence.size() > 1);
        for (const QByteArray &line : licence)
            QVERIFY2(box.text.contains(QString::fromUtf8(line)), line.constData());
        QVERIFY2(box.text.endsWith(QStringLiteral("Settings file: %1").arg(settingsFileName())), qPrintable(box.text));
    }

    // Headless the box is one line on standard error, and nobody is waited for.
    void aboutHeadless()
    {
        boxes_.reset();
        StderrCapture err;
        QVERIFY(err.ok());
        TApplication::setHeadless(true);
        // A failing QVERIFY returns from the method at once; the scope exit still switches
        // headless off for the tests that follow.
        const ScopeExit windowed([] { TApplication::setHeadless(false); });
        QElapsedTimer took;
        took.start();
        Form1->About1->trigger();
        QVERIFY(took.elapsed() < 5000);
        const QByteArray text = err.text();
        QVERIFY2(text.startsWith("tamor: About Tamor: Tamor " + QByteArray(ProgramVersion)), text.constData());
        // The box text has several lines, so a single line feed shows they were joined into one.
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.contains(settingsFileName().toLocal8Bit()), text.constData());
    }

    // The build tree's program reads the source tree's README: the window
    // shows its first heading, stays modeless, and is one window however
    // often it is asked for.
    void contents()
    {
        QCOMPARE(manualPlaces(), QStringList{sourceFile("README.md")});
        QString heading;
        for (const QByteArray &line : readFile(sourceFile("README.md")).split('\n')) {
            // "## Usage" does not match, as its second character is no space; mid(2) drops the
            // marker and trimmed() a carriage return.
            if (line.startsWith("# ")) {
                heading = QString::fromUtf8(line.mid(2)).trimmed();
                break;
            }
        }
        QVERIFY(!heading.isEmpty());

        Form1->Show();
        // The second trigger meets a window that is already open; the count at the end shows that
        // it was reused.
        for (int i = 0; i < 2; ++i)
            Form1->Contents1->trigger();
        QVERIFY(boxes_->seen.isEmpty());
        QVERIFY(Form1->manualWindow);
        QVERIFY(Form1->manualWindow->isVisible());
        QVERIFY(!Form1->manualWindow->isModal());
        QVERIFY(Form1->isEnabled());
        const QTextBlock first = Form1->manualWindow->browser->document()->firstBlock();
        // Compared with the raw README line, so inline markup in that heading would make the two
        // differ.
        QCOMPARE(first.text(), heading);
        QCOMPARE(first.blockFormat().headingLevel(), 1);
        // Rendered, not shown as Markdown source.
        QVERIFY(!Form1->manualWindow->browser->toPlainText().contains("```"));
        int manuals = 0;
        // Hidden top-level widgets are listed too, so a second manual window would count even if
        // never shown. Each comparison adds 0 or 1.
        for (QWidget *window : QApplication::topLevelWidgets())
            manuals += window->objectName() == "Manual";
        QCOMPARE(manuals, 1);
    }

    void contentsNotFound()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The doc folder is never created, so this path cannot exist.
        const QString missing = dir.filePath("doc/README.md");
        const QString folder = dir.filePath("folder.md");
        QVERIFY(QDir().mkpath(folder)); // a folder is no manual either
        // Captures the local paths by reference, so it may be called only until this method
        // returns.
        Form1->manualPlacesToTry = [&] { return QStringList{missing, folder}; };
        Form1->Contents1->trigger();
        QCOMPARE(boxes_->seen.size(), 1);
        const SeenBox box = boxes_->seen.first();
        QCOMPARE(box.title, QString("Contents"));
        QVERIFY2(box.text.contains(missing) && box.text.contains(folder), qPrintable(box.text));
        // Passes whether the window was never created or exists but stays hidden.
        QVERIFY(!Form1->manualWindow || !Form1->manualWindow->isVisible());
    }

private:
    // Declared first and so destroyed last: the folder, removed by its destructor, outlasts the
    // application and serves every test.
    QTemporaryDir settings_;
    std::unique_ptr<TApplication> app_;
    std::unique_ptr<MessageBoxWatcher> boxes_;
};

TAMOR_TEST_MAIN(TestHelp)
#include "tst_help.moc"
