#include "connection/comview.h"

#include "app/Screen.h"

#include <QFont>

TViewCom *ViewCom = nullptr;

TViewCom::TViewCom()
{
    setWindowTitle(QStringLiteral("Comunication"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // Design size 252 x 414 with the frame of the design platform.
    SetClientSize(244, 380);
    move(LogWindowLeft(ScreenWidth()), LogWindowTop(ScreenHeight()));
}
