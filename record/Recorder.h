#pragma once

// Records the reading stream to a CSV file (RFC 4180, UTF-8, CRLF line ends,
// '.' as the decimal point in any locale): a few "# " comment lines (the
// program, the port, the start time, what the columns show), the header row,
// then one row per reading:
//
//   time,seconds,channel,PDL,PDH,ILD2,PLD2,ILD1,PLD1,laser1,laser2
//
// time is the reply's local time with milliseconds and the UTC offset;
// seconds counts from the start on the steady clock; channel is the one read;
// then the latest value since the start of every channel (in table order,
// as its display shows it) and the set-points last handed to the unit. A
// field not known yet is empty.
//
// Each line is written whole before the call returns, so a killed program
// loses no row; the file is synced every SyncInterval and when the recording
// stops. A failed write or sync ends the recording: the file is cut back to
// its last complete line and closed, and onFailure hears why, once. UI
// thread only, like every listener of the session.

#include "control/UnitStream.h"
#include "control/protocol/Commands.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct RecordingInfo
{
    std::string program; // "Tamor"
    std::string version; // "3.10"
    std::string port; // "/dev/ttyUSB0"
};

class Recorder : public control::Listener
{
public:
    Recorder() = default;
    ~Recorder() override;
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Creates or empties the file and writes the comments and the header
    // row. Anything but a regular file at the path (a FIFO, a device, a
    // directory) is refused without waiting. A recording in progress stops
    // once the new file is open, and goes on when it cannot be opened. On
    // failure answers false with "<path>: <reason>" in error.
    bool start(const std::string &path, const RecordingInfo &info, std::string &error);
    // Syncs and closes the file. Does nothing when not recording.
    void stop();

    bool recording() const { return fd_ >= 0; }
    // Rows of the current or last recording, and its file.
    std::uint64_t rows() const { return rows_; }
    const std::string &path() const { return path_; }

    // A "# " line between the rows (a reconnect, a failed attempt); line
    // breaks in text become blanks. Nothing when not recording.
    void comment(std::string_view text);

    // Called once when a write or sync fails, after the recording stopped:
    // "Recording to <path> stopped: <reason>". It may start a new one.
    std::function<void(const std::string &message)> onFailure;

    void reading(const control::Reading &reading) override;
    // Remembered for the rows to come, recording or not; no row of its own.
    void setPointSent(const control::SetPoint &setPoint) override;

    // A row syncs the file when the last sync is this long ago: a crash of
    // the machine or a pulled stick then costs at most these seconds.
    static constexpr std::chrono::seconds SyncInterval{5};

private:
    // Writes line_ whole; answers the errno of a failure, 0 if none.
    int writeAll();
    // Writes line_, or fails the recording.
    bool writeLine();
    // Ends the recording after a failure with errno value err.
    void fail(int err);
    // Syncs and closes; answers the errno of the first failure, 0 if none.
    int closeFile();

    int fd_ = -1;
    std::string path_;
    std::uint64_t rows_ = 0;
    // Bytes of complete lines in the file: where a failed line is cut.
    std::uint64_t written_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastSync_;
    std::array<std::optional<double>, Channels.size()> latest_;
    std::array<std::optional<int>, 2> setPoints_;
    // The line being built, kept to save an allocation per row.
    std::string line_;
};
