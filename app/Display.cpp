/*
 * Builds the Qt application with a temporary message handler in place, so that a fatal message
 * during construction reaches the caller's callback with a readable reason. Other messages are
 * held under a mutex and replayed through the earlier handler once the constructor has returned.
 * The reason comes from the environment: a display that is set but was not reached is named first,
 * otherwise the check for unset displays supplies the words.
 */
#include "app/Display.h"

#include "app/Application.h"

#include <QFileInfo>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct HeldMessage
{
    QtMsgType type;
    // A copy, because the context lends its pointer only for the handler call.
    std::string category;
    QString text;
};

// The state of the one construction under way. Qt may start threads of its
// own in it, which may have something to say.
std::mutex heldMutex;
std::vector<HeldMessage> held;
QtMessageHandler passedOn = nullptr;
void (*platformFailed)(const QString &) = nullptr;

// What a failed platform could not reach, for the line.
QString unreachedDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (!display.isEmpty() && (platform.isEmpty() || platform.contains("xcb")))
        return QStringLiteral("cannot connect to DISPLAY=%1").arg(QString::fromLocal8Bit(display));
    if (!wayland.isEmpty() && (platform.isEmpty() || platform.contains("wayland")))
        return QStringLiteral("cannot connect to WAYLAND_DISPLAY=%1").arg(QString::fromLocal8Bit(wayland));
    const QString why = missingDisplay();
    if (!why.isEmpty())
        return why;
    return QStringLiteral("the platform %1 could not start").arg(QString::fromLocal8Bit(platform));
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Qt aborts once a handler returns from a fatal message. The callback runs before the lock is
    // taken, so a message logged while the program ends can enter here again without deadlock.
    if (type == QtFatalMsg)
        platformFailed(unreachedDisplay()); // does not return
    const std::lock_guard lock(heldMutex);
    held.push_back({type, context.category ? context.category : "", text});
}

} // namespace

QString missingDisplay(const QByteArray &qpaPlatform, const QByteArray &display, const QByteArray &waylandDisplay,
                       bool waylandSocket)
{
    // Qt reads an empty QT_QPA_PLATFORM as unset; "name:options", and a
    // list of names to try in turn.
    const QList<QByteArray> names =
        qpaPlatform.isEmpty() ? QList<QByteArray>{"xcb", "wayland"} : qpaPlatform.split(';');
    bool xcb = false;
    bool wayland = false;
    // One entry outside the two families settles it: "wayland;offscreen" gives an empty answer
    // even with no display set.
    for (const QByteArray &entry : names) {
        const QByteArray name = entry.split(':').first().trimmed();
        if (name == "xcb")
            xcb = true;
        else if (name.startsWith("wayland"))
            wayland = true;
        else
            return {}; // needs no display, or one this does not know of
    }
    if ((xcb && !display.isEmpty()) || (wayland && (!waylandDisplay.isEmpty() || waylandSocket)))
        return {};
    if (xcb && wayland)
        return QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    // At least one flag is true here, so without xcb it was Wayland.
    return xcb ? QStringLiteral("DISPLAY is not set") : QStringLiteral("WAYLAND_DISPLAY is not set");
}

QString missingDisplay()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // Without the emptiness test, an unset variable would probe /wayland-0 at the root.
    const bool waylandSocket =
        !runtime.isEmpty() && QFileInfo::exists(QFile::decodeName(runtime) + QStringLiteral("/wayland-0"));
    return missingDisplay(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), waylandSocket);
}

std::unique_ptr<TQtApplication> makeQtApplication(int &argc, char **argv, void (*failed)(const QString &why))
{
    platformFailed = failed;
    passedOn = qInstallMessageHandler(holdMessage);
    auto application = std::make_unique<TQtApplication>(argc, argv);
    // Restored before heldMutex is taken: a message logged during the replay would otherwise enter
    // holdMessage and lock the mutex twice.
    qInstallMessageHandler(passedOn);
    const std::lock_guard lock(heldMutex);
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        passedOn(message.type, context, message.text);
    }
    held.clear();
    return application;
}
