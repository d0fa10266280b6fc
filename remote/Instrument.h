#pragma once

// What the remote interface asks of the program. The window set implements
// it over the unit session, the guard and the main window's controls; the
// interpreter's tests implement it over a session of their own. Every call
// comes on the UI thread.

#include "control/SetPointGuard.h"
#include "control/UnitStream.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

enum class Link {
    Ready, // the handshake passed
    Connected, // the port is open; the handshake is pending or failed
    Lost, // the link ended by a failure
    Closed, // not connected
};

// A channel's latest reading.
struct Latest
{
    double value = 0; // as its display shows it
    control::WallTime at;
    bool stale = false; // older than StaleAfter, or the link closed since
};

// How a scan asked for by its words was taken.
enum class ScanVerdict {
    Started,
    OutOfRange, // a point or a value beyond its bounds
    BadWords, // a word that is not a scan's
    NotReady, // the unit is not connected
    Busy, // a scan runs, or its file cannot be made
};

class Instrument
{
public:
    virtual ~Instrument() = default;

    // The program's version, for *IDN?.
    virtual std::string version() const = 0;
    // The port's stable name, or empty when there is none.
    virtual std::string portName() const = 0;
    virtual Link link() const = 0;
    // A connect's handshake is still to be judged.
    virtual bool handshakePending() const = 0;
    // Why the last connect's handshake failed, in words; empty when it
    // passed or none was judged.
    virtual std::string handshakeReason() const { return {}; }
    // The Conect road, as the button, on the given port or the chosen one;
    // and the Disconect road.
    virtual void connect(std::optional<std::string> port) = 0;
    virtual void disconnect() = 0;
    // The lamp.
    virtual bool polling() const = 0;
    virtual void setPolling(bool on) = 0;
    // The latest reading of a row of the channel table, if any.
    virtual std::optional<Latest> latest(std::size_t channel) const = 0;
    // A set-point through the guard, tenths of a percent.
    virtual control::SetPointGuard::Verdict setLaser(int laser, int tenths) = 0;
    // Everything asked for has been confirmed by the unit.
    virtual bool settled() const = 0;
    virtual control::Limits limits() const = 0;
    // A change a client made, for the recording and the event log (never the
    // reply mailbox): "LAS1 40.5 from 127.0.0.1:40312".
    virtual void note(std::string_view text) = 0;

    // A scan by its words ("laser=1 start=10 ..."), the window's settings
    // for the words left out; the reason when refused. An instrument
    // without scans refuses every one.
    virtual ScanVerdict scanRun(std::string_view /*words*/, std::string &reason)
    {
        reason = "no scans here";
        return ScanVerdict::Busy;
    }
    // IDLE, RUNNING <i>/<n>, PAUSED <i>/<n>, DONE, ABORTED <reason>.
    virtual std::string scanState() const { return "IDLE"; }
    // The last scan's file; empty before the first.
    virtual std::string scanFile() const { return {}; }
    virtual void scanPause() { }
    virtual void scanResume() { }
    virtual void scanAbort(std::string_view /*why*/) { }
};

} // namespace remote
