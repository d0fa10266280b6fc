#pragma once

// The texts the link event handling writes: its lines in the communication
// log and its status-bar panels. The spellings are the program's own.

#include <string_view>

// Lines of the communication log.
inline constexpr std::string_view LineConnected = "Connected !";
inline constexpr std::string_view LineDisconnected = "Disonnected !";
inline constexpr std::string_view LineDataSent = "Data sent !";

// Texts of status panel 0.
inline constexpr std::string_view PanelInitial = "Status:";
inline constexpr std::string_view PanelConnected = "Stataus:      Conect";
inline constexpr std::string_view PanelDisconnected = "Stataus:     Disconect";
// Written by a failed start handshake.
inline constexpr std::string_view PanelSyncFailed = "Stataus:  Disconect";
