/*
 * Asks Qt for the primary screen's size on each call, answering 0 when there is none.
 */
#include "app/Screen.h"

#include <QGuiApplication>
#include <QScreen>

int screenWidth()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int screenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}
