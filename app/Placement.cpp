/*
 * Works out where a window frame has to go to lie in a screen's work area, and steers Qt towards a
 * platform where placing works. placeInside picks one area and clamps the frame into it;
 * screenAreas supplies the areas from Qt.
 */
#include "app/Placement.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace {

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// Squared distance between two rectangles: 0 when they touch or overlap.
qint64 distance(const QRect &a, const QRect &b)
{
    // QRect's right() is the last column inside. A frame starting at 2000 beside an area covering
    // 0 to 1919 gives dx = 2000 - 1919 = 81, and 6561 in all when their rows overlap.
    const qint64 dx = std::max({qint64(b.left()) - a.right(), qint64(a.left()) - b.right(), qint64(0)});
    const qint64 dy = std::max({qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom(), qint64(0)});
    return dx * dx + dy * dy;
}

// The start of a span of `length` inside [low, low + room): as near to
// `start` as fits, or `low` when it does not fit at all.
int clampSpan(int start, int length, int low, int room)
{
    // Also keeps the bounds of the clamp below in order. With start 1800, length 400, low 0 and
    // room 1920, the clamp to [0, 1520] gives 1520.
    if (length >= room)
        return low;
    return std::clamp(start, low, low + room - length);
}

} // namespace

QRect placeInside(const QRect &frame, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return frame;
    for (const QRect &area : areas)
        if (area.contains(frame))
            return frame;

    const QRect *target = nullptr;
    qint64 best = 0;
    for (const QRect &area : areas) {
        const qint64 common = overlap(frame, area);
        // Strictly greater, so an area without overlap is not chosen and the first of equals wins.
        if (common > best) {
            best = common;
            target = &area;
        }
    }
    if (!target) {
        qint64 nearest = std::numeric_limits<qint64>::max();
        for (const QRect &area : areas) {
            const qint64 away = distance(frame, area);
            if (away < nearest) {
                nearest = away;
                target = &area;
            }
        }
    }
    QRect placed = frame;
    // Only the corner moves; the size stays, which is why KeepOnScreen compares corners alone.
    placed.moveTo(clampSpan(frame.left(), frame.width(), target->left(), target->width()),
                  clampSpan(frame.top(), frame.height(), target->top(), target->height()));
    return placed;
}

QList<QRect> screenAreas()
{
    QList<QRect> areas;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (const QScreen *screen : screens)
        areas << screen->availableGeometry();
    return areas;
}

QByteArray preferredPlatform(const QByteArray &qpaPlatform, const QByteArray &waylandDisplay, const QByteArray &display)
{
    // Qt reads an empty QT_QPA_PLATFORM as unset, and so does this choice.
    if (qpaPlatform.isEmpty() && !waylandDisplay.isEmpty() && !display.isEmpty())
        return QByteArrayLiteral("xcb");
    return {};
}

void choosePlatform()
{
    const QByteArray platform =
        preferredPlatform(qgetenv("QT_QPA_PLATFORM"), qgetenv("WAYLAND_DISPLAY"), qgetenv("DISPLAY"));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
}

bool platformReportsPositions(const QString &platformName)
{
    // A prefix test, so that variants such as "wayland-egl" match too.
    return !platformName.startsWith(QLatin1String("wayland"));
}
