#pragma once

// Whether the windows have a display, settled before and while the
// application object is made: Qt's constructor aborts the program when its
// platform finds none.

#include <QByteArray>
#include <QString>

#include <memory>

class TQtApplication;

// Why the platforms Qt would try (those QT_QPA_PLATFORM names, else xcb and
// Wayland) have no display: "DISPLAY is not set". Empty where one may have
// it, and wherever a platform needs none (offscreen, minimal, vnc, ...).
// waylandSocket: Wayland's default socket exists (XDG_RUNTIME_DIR/wayland-0),
// which a client finds without WAYLAND_DISPLAY.
QString missingDisplay(const QByteArray &qpaPlatform, const QByteArray &display, const QByteArray &waylandDisplay,
                       bool waylandSocket);
// missingDisplay for this process's environment.
QString missingDisplay();

// The application object. Where Qt's platform fails in its constructor,
// failed(why) is called instead of Qt's abort, and must end the program.
// Qt's messages meanwhile are held back, and passed on once it succeeds.
std::unique_ptr<TQtApplication> makeQtApplication(int &argc, char **argv, void (*failed)(const QString &why));
