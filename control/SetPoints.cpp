// Set-points and the service commands. A set-point the link cannot take now
// (a tick runs, or a block is still being written) is owed: it goes out when
// the tick ends or LINK_SENT comes, with the position wanted at that moment.
// Each percentage bar shows the position last handed to the link.

#include "control/UnitSession.h"

#include <chrono>
#include <thread>

bool UnitSession::setPoint(int laser, int position)
{
    if (position < SetPointMinimum || position > SetPointMaximum)
        return false;
    return setPointTenths(laser, position * TenthsPerPercent);
}

bool UnitSession::setPointTenths(int laser, int tenths)
{
    if (laser < 1 || laser > 2 || tenths < SetPointMinimum || tenths > SetPointMaximumTenths)
        return false;
    wanted_[std::size_t(laser - 1)] = tenths;
    setPointOwed_[std::size_t(laser - 1)] = true;
    screen_.showSetPointWanted(laser, nearestPercent(tenths));
    // During a tick the change waits for its end.
    if (!PollBusy)
        sendSetPoint(laser);
    return true;
}

// Polling is paused around the send; a refused block stays owed and the bar
// keeps the position the unit last got.
bool UnitSession::sendSetPoint(int laser)
{
    const int tenths = wanted_[std::size_t(laser - 1)];
    const PollingPause pause(screen_);
    const bool accepted = sendCommand(setPointCommandTenths(laser, tenths), PollTracker::Command::SetPoint);
    if (accepted) {
        setPointOwed_[std::size_t(laser - 1)] = false;
        screen_.showSetPoint(laser, nearestPercent(tenths));
        if (!listeners_.empty()) {
            const control::SetPoint setPoint{laser, nearestPercent(tenths), tenths, std::chrono::steady_clock::now(),
                                             std::chrono::system_clock::now()};
            tell([&](control::Listener &listener) { listener.setPointSent(setPoint); });
        }
    }
    return accepted;
}

void UnitSession::sendOwedSetPoints()
{
    for (int laser = 1; laser <= 2; ++laser) {
        if (PollBusy || !setPointOwed_[std::size_t(laser - 1)])
            continue;
        // The link holds one block: the other laser waits for its LINK_SENT.
        if (!sendSetPoint(laser))
            return;
    }
}

void UnitSession::resendSetPoints()
{
    setPointOwed_ = {true, true};
    sendOwedSetPoints();
}

void UnitSession::setCommand(std::string_view text)
{
    sendCommand(setCommandFromEdit(text), PollTracker::Command::SetPoint);
}

void UnitSession::chooseManualChannel(std::int32_t radioIndex)
{
    ManualChannelCode = manualReadCode(radioIndex);
    if (const Channel *channel = channelForReadCode(ManualChannelCode))
        ChannelLabel = channel->label;
}

// No message is handled between the send and the look at the log.
void UnitSession::manualRead(std::int32_t radioIndex)
{
    const PollingPause pause(screen_);
    chooseManualChannel(radioIndex);
    sendCommand(manualReadCommand(ManualChannelCode), PollTracker::Command::Read);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReadingText = readingText(Log.lastLine());
    screen_.showReadingText(ReadingText);
    screen_.appendManualReading(ChannelLabel + ReadingText);
}

void UnitSession::sendService()
{
    sendText(ServiceCommand);
}

void UnitSession::sendInfo()
{
    sendText(InfoCommand);
}
