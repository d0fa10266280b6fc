// tamor-render: builds the four windows the way the program does and saves
// each as a PNG, for the README and for looking at the layout headless.
//
//   tamor-render [OUTDIR]     (default: screenshots)
//
// The settings file is one in a fresh temporary folder, so the windows show
// their defaults and nothing beside this program is read or written.

#include "app/Application.h"
#include "app/Settings.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/end.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Lets the window system show and activate the window.
void settle(QWidget *window)
{
    const QDeadlineTimer deadline(2000);
    while (!deadline.hasExpired() && !window->isActiveWindow())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

bool save(QWidget *window, const QDir &folder, const QString &name)
{
    // grab() renders the window's contents, menu bar included, without the
    // frame of a window manager.
    const QString path = folder.filePath(name);
    if (!window->grab().save(path, "PNG")) {
        std::fprintf(stderr, "tamor-render: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    TQtApplication qt(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString out = arguments.size() > 1 ? arguments[1] : QStringLiteral("screenshots");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "tamor-render: cannot create %s\n", qPrintable(out));
        return 1;
    }
    const QDir folder(out);

    QTemporaryDir settingsFolder;
    if (!settingsFolder.isValid())
        return 1;
    setSettingsFileName(settingsFolder.filePath(QStringLiteral("tamor.INI")));

    bool ok = true;
    {
        TApplication application;
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->CreateForm(ViewCom, Form1->Log);
        Application->CreateForm(SetCom, &Form1->PortName);
        Application->CreateForm(Form2);

        // Each window as the operator first sees it: shown, active, in
        // front. The closing window is rendered hidden, since showing it
        // starts the shutdown.
        const struct
        {
            TForm *form;
            const char *file;
        } windows[] = {{Form1, "main-window.png"}, {ViewCom, "comview.png"}, {SetCom, "com.png"}};
        for (const auto &window : windows) {
            window.form->Show();
            settle(window.form);
            ok = save(window.form, folder, QLatin1String(window.file)) && ok;
            window.form->Hide();
        }
        ok = save(Form2, folder, QStringLiteral("end.png")) && ok;
    }
    return ok ? 0 : 1;
}
