#include "ui/comview.h"

#include "app/Fonts.h"
#include "app/Screen.h"
#include "app/Settings.h"
#include "app/WindowPlace.h"
#include "ui/WindowPlaces.h"
#include "ui/widgets/CommLogView.h"

TViewCom *ViewCom = nullptr;

namespace {

constexpr WindowPlace Place{"ViewCom", true};

} // namespace

CommLog &commLog()
{
    return ViewCom->Memo1->log();
}

TViewCom::TViewCom(CommLog &log)
{
    setWindowTitle(QStringLiteral("Comunication"));
    setFont(sansSerifFont(11));
    // Design size 252 x 414 with the frame of the design platform.
    SetClientSize(244, 380);

    // Fixed size in the top-left corner, also when the window is resized or
    // maximised.
    Memo1 = new CommLogView(log, Client());
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 0, 241, 377);

    const TIniFile settings = openSettings();
    Place.read(*this, settings, {.top = logWindowTop(screenHeight()), .left = logWindowLeft(screenWidth())});
}

void TViewCom::FormClose(TCloseAction &)
{
    // The close action stays caHide: the window and its log live on.
    TIniFile settings = openSettings();
    Place.write(*this, settings);
}
