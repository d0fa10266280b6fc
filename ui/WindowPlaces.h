#pragma once

// Where each window stands when the settings file stores no place. The
// divisions are C++ integer divisions: signed, truncating toward zero.

#include <cstdint>

// Closing window: deliberately not its own size (292 x 89), so it sits right
// of and above the centre.
constexpr std::int32_t closingWindowLeft(std::int32_t screenWidth)
{
    return (screenWidth - 170) / 2;
}
constexpr std::int32_t closingWindowTop(std::int32_t screenHeight)
{
    return (screenHeight - 300) / 2;
}

// Defaults of the main window and of the log window when no position is stored.
constexpr std::int32_t mainWindowLeft(std::int32_t screenWidth)
{
    return (screenWidth - 1000) / 2;
}
constexpr std::int32_t mainWindowTop(std::int32_t screenHeight)
{
    return screenHeight - 300;
}
constexpr std::int32_t logWindowLeft(std::int32_t screenWidth)
{
    return (screenWidth - 800) / 2;
}
constexpr std::int32_t logWindowTop(std::int32_t screenHeight)
{
    return (screenHeight - 800) / 2;
}
