#include "app/Application.h"
#include "app/Display.h"
#include "app/Placement.h"
#include "app/Signals.h"
#include "app/WinMain.h"
#include "ui/CommandLine.h"
#include "ui/WindowSet.h"

#include <cstdio>
#include <cstdlib>

namespace {

// One line instead of Qt's abort; also from inside Qt's failing constructor.
[[noreturn]] void noDisplay(const QString &why)
{
    const QByteArray line =
        QStringLiteral("tamor: no display (%1); use --headless to run without a window\n").arg(why).toLocal8Bit();
    std::fputs(line.constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Read before the application object exists: help, the version and a bad
    // option need no display and open no window.
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome != CommandLine::Outcome::Run) {
        const QByteArray text = line.text.toLocal8Bit();
        std::fputs(text.constData(), line.outcome == CommandLine::Outcome::Error ? stderr : stdout);
        return line.outcome == CommandLine::Outcome::Error ? 2 : 0;
    }
    startedWith = line.options;
    // Before the application object: it picks the platform. Headless needs
    // no display, whatever the environment names.
    if (startedWith.headless) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TApplication::setHeadless(true);
        if (!startedWith.connect && !startedWith.remote)
            std::fputs("tamor: --headless without --connect or --remote: nothing will connect to the unit\n", stderr);
    } else {
        choosePlatform();
        if (const QString why = missingDisplay(); !why.isEmpty())
            noDisplay(why);
    }
    const std::unique_ptr<TQtApplication> qt = makeQtApplication(argc, argv, noDisplay);
    // The desktop entry's id, so a Wayland compositor finds its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tamor.Tamor"));
    QCoreApplication::setApplicationVersion(QLatin1String(ProgramVersion));
    // Before the window set: from here on a signal ends the program by the
    // close road, with the unit's stop command.
    const CloseSignals closeSignals;
    return WinMain(createWindowSet);
}
