// The reply check and command sending: handlers of the main window.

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

bool TForm1::SendCommand(std::string_view command, PollTracker::Command kind)
{
    TxCommand = command;
    const bool accepted = SendText(TxCommand, kind);
    // Whether or not the link took it.
    TxCommand.clear();
    return accepted;
}

bool TForm1::SendText(std::string_view text, PollTracker::Command kind)
{
    const bool accepted =
        SerialLink.sendBytes(reinterpret_cast<const std::uint8_t *>(text.data()), std::int32_t(text.size()));
    if (accepted)
        Poll.sendAccepted(kind);
    return accepted;
}
