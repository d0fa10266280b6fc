#include "connection/comview.h"

#include "app/Fonts.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "connection/commlog/CommLogView.h"

TViewCom *ViewCom = nullptr;

CommLog &commLog()
{
    return ViewCom->Memo1->log();
}

TViewCom::TViewCom(CommLog &log)
{
    setWindowTitle(QStringLiteral("Comunication"));
    setFont(SansSerifFont(11));
    // Design size 252 x 414 with the frame of the design platform.
    SetClientSize(244, 380);

    // Fixed size in the top-left corner, also when the window is resized or
    // maximised.
    Memo1 = new CommLogView(log, Client());
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 0, 241, 377);

    const TIniFile settings = OpenSettings();
    SetTop(settings.ReadInteger("ViewCom", "Top", LogWindowTop(ScreenHeight())));
    SetLeft(settings.ReadInteger("ViewCom", "Left", LogWindowLeft(ScreenWidth())));
    KeepOnScreen();
    SetMaximized(settings.ReadBool("ViewCom", "InitMax", false));
}

void TViewCom::FormClose(TCloseAction &)
{
    // The close action stays caHide: the window and its log live on.
    TIniFile settings = OpenSettings();
    // Where the platform cannot tell, the stored place stays.
    if (PositionsKnown()) {
        settings.WriteInteger("ViewCom", "Top", Top());
        settings.WriteInteger("ViewCom", "Left", Left());
    }
    settings.WriteBool("ViewCom", "InitMax", Maximized());
}
