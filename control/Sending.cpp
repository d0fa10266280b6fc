// Commands to the unit: every block the program hands to the link goes
// through here, so the reply matching learns of each one it accepted.

#include "ui/Unit1.h"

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
