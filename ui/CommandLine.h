#pragma once

// The program's command line:
//   tamor [--port NAME] [--connect] [--poll] [--record FILE] [--reconnect]
//         [--remote[=[ADDRESS:]PORT]] [--remote-network] [--headless]
//         [--scan WORDS] [--mqtt URL] [--station NAME] [--mqtt-commands]
//         [--help] [--version]
// Without options the program starts as it always has.

#include "ui/PortBytes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *ProgramVersion = "3.10";

struct StartOptions
{
    // For this run, instead of the settings file's, which keeps its own; the
    // argument's bytes as given.
    std::optional<PortBytes> port;
    bool connect = false; // connect at start, as Conect does
    bool poll = false; // light the lamp once the handshake has passed
    std::optional<QString> record; // start recording to it after the handshake
    bool reconnect = false; // automatic reconnect on for this run
    // The remote interface for this run, on [ADDRESS:]PORT (empty: the
    // default, 127.0.0.1:5025); an address other than loopback only with
    // remoteNetwork.
    std::optional<QString> remote;
    bool remoteNetwork = false;
    bool headless = false; // no window and no display
    // A scan to run once the handshake has passed (SCAN:RUN's words); the
    // program then ends, with exit code 0 when the scan completed.
    std::optional<QString> scan;
    // The broker for this run (mqtt://host:port, mqtts://host:port), the
    // station's name in its topics, and whether it takes commands; each over
    // the settings file's [Mqtt], never saved.
    std::optional<QString> mqtt;
    std::optional<QString> station;
    bool mqttCommands = false;
};

struct CommandLine
{
    enum class Outcome { Run, Exit, Error };
    Outcome outcome = Outcome::Run;
    StartOptions options;
    // For Exit (help, version: standard output) and Error (usage: standard
    // error, exit code 2).
    QString text;
};

// arguments include the program name first. Each is read as argumentText
// makes it, so that --port keeps the bytes given.
CommandLine parseCommandLine(const QStringList &arguments);
CommandLine parseCommandLine(int argc, const char *const *argv);

// An argument as text: UTF-8 as it is, every other byte as the lone
// surrogate U+DC00 + byte, which no UTF-8 text yields; argumentBytes gives
// the bytes back exactly (a plain text as its UTF-8).
QString argumentText(std::string_view bytes);
std::string argumentBytes(const QString &text);

// What this run was started with; the window set applies it.
extern StartOptions startedWith;
