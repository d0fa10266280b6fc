// The reply check: a handler of the main window.

#include "ui/Unit1.h"

#include "app/Application.h"
#include "connection/commlog/CommLog.h"
#include "connection/comview.h"
#include "control/Commands.h"

void TForm1::DecodeExecute(QObject *)
{
    LastReply = commLog().lastLine();
    if (!isErrorReply(LastReply))
        return;
    // A unit that refuses everything must not keep the operator in boxes.
    const bool show = BadCommandReports.failure(ReportGate::Clock::now());
    ShowHeldReports();
    if (!show)
        return;
    ScopeExit dismissed([this] { BadCommandReports.dismissed(ReportGate::Clock::now()); });
    TApplication::MessageBox(latin1(BadCommandMessage), latin1(WarningCaption), MB_OK | MB_ICONERROR);
}
