#pragma once

// The program's command line:
//   tamor [--port NAME] [--connect] [--poll] [--record FILE] [--reconnect]
//         [--remote[=[ADDRESS:]PORT]] [--remote-network] [--headless]
//         [--scan WORDS] [--mqtt URL] [--station NAME] [--mqtt-commands]
//         [--help] [--version]
// Without options the program starts as it always has.

#include <QString>
#include <QStringList>

#include <optional>

inline constexpr const char *ProgramVersion = "3.10";

struct StartOptions
{
    std::optional<QString> port; // for this run, instead of the settings file's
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

// arguments include the program name first, as QCoreApplication has them.
CommandLine parseCommandLine(const QStringList &arguments);

// What this run was started with; the window set applies it.
extern StartOptions startedWith;
