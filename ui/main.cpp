#include "app/Application.h"
#include "app/Placement.h"
#include "app/WinMain.h"
#include "ui/CommandLine.h"
#include "ui/WindowSet.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    // Read before the application object exists: help, the version and a bad
    // option need no display and open no window.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments);
    if (line.outcome != CommandLine::Outcome::Run) {
        const QByteArray text = line.text.toLocal8Bit();
        std::fputs(text.constData(), line.outcome == CommandLine::Outcome::Error ? stderr : stdout);
        return line.outcome == CommandLine::Outcome::Error ? 2 : 0;
    }
    startedWith = line.options;
    // Before the application object: it picks the platform.
    choosePlatform();
    TQtApplication qt(argc, argv);
    // The desktop entry's id, so a Wayland compositor finds its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tamor.Tamor"));
    QCoreApplication::setApplicationVersion(QLatin1String(ProgramVersion));
    return WinMain(createWindowSet);
}
