#pragma once

// Keeping the windows on the screens, and the platforms that let a program
// place its windows at all.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

// The frame itself when it lies inside one of the areas; otherwise the
// nearest place inside the area it overlaps most (or the nearest area when
// it overlaps none). A frame larger than that area goes to its top-left
// corner on the side it does not fit. No areas: the frame itself.
QRect placeInside(const QRect &frame, const QList<QRect> &areas);

// The work areas of the screens, without their panels.
QList<QRect> screenAreas();

// The platform to ask Qt for before the application object exists, from
// QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY; empty: leave Qt's choice.
// Under Wayland a program can neither place its windows nor learn where
// they are, so XWayland is preferred when it runs.
QByteArray preferredPlatform(const QByteArray &qpaPlatform, const QByteArray &waylandDisplay,
                             const QByteArray &display);
// Sets QT_QPA_PLATFORM from the environment as preferredPlatform says.
void choosePlatform();

// Whether windows on this platform report where they are; where they do not,
// the stored places must be kept instead of overwritten.
bool platformReportsPositions(const QString &platformName);
