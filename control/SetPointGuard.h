#pragma once

// The one guard between the unit and every set-point that does not come from
// the operator's own hand (a script, a scan, a broker). A request beyond a
// laser's soft maximum is refused, never clamped; a request further than one
// step goes out as a ramp, one step of at most stepTenths() every
// stepPeriod(), so the set-point never moves faster than the slew limit.
// The operator wins: a slider move ends that laser's ramp where it stands.
//
// It also knows when everything asked for has been confirmed by the unit:
// no ramp runs, nothing is owed, and every set-point handed to the link has
// had its "Laser N set " (the remote interface's *OPC?).
//
// Plain C++ on the UI thread. It needs a timer of its owner: schedule is
// called with the time its next step is due (or none), and the owner calls
// advance() then. It is a listener of the session's stream; its owner adds
// it.

#include "control/UnitSession.h"
#include "control/UnitStream.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace control {

struct Limits
{
    // Soft maximum of laser 1 and 2, tenths of a percent (0..1000).
    std::array<int, 2> maxTenths{1000, 1000};
    // The largest change per second, tenths of a percent (at least 1).
    int slewTenthsPerSecond = 100;
};

class SetPointGuard : public Listener
{
public:
    enum class Verdict {
        Accepted, // within one step: handed to the session at once
        Ramping, // further: a ramp toward it has begun
        OutOfRange, // beyond 0..the laser's maximum; nothing moves
        BadLaser, // not 1 or 2
        NotReady, // the unit is not connected and ready
    };

    using Schedule = std::function<void(std::optional<SteadyTime>)>;

    SetPointGuard(UnitSession &session, Limits limits, Schedule schedule);

    // A set-point for laser 1 or 2 in tenths of a percent. A new request
    // replaces the laser's ramp in progress.
    Verdict request(int laser, int tenths, SteadyTime now);
    // The operator moved the laser by hand: its ramp ends. Answers whether
    // a ramp was running.
    bool operatorMoved(int laser);
    // Every ramp ends where it stands.
    void stopAll();
    // Sends the steps that are due.
    void advance(SteadyTime now);

    bool ramping(int laser) const { return ramps_[index(laser)].has_value(); }
    std::optional<int> rampTarget(int laser) const { return ramps_[index(laser)]; }
    // No ramp, nothing owed, every set-point sent confirmed.
    bool settled() const;
    // Set-points handed to the link and not yet confirmed.
    int unconfirmed(int laser) const { return unconfirmed_[index(laser)]; }

    const Limits &limits() const { return limits_; }
    void setLimits(Limits limits);
    // One step of a ramp and how often one goes: at least a tenth, and
    // the slew limit per second.
    int stepTenths() const;
    std::chrono::milliseconds stepPeriod() const;

    void setPointSent(const SetPoint &setPoint) override;
    void setPointConfirmed(int laser, SteadyTime at) override;
    void linkChanged(LinkState state, SteadyTime at) override;

private:
    static std::size_t index(int laser) { return std::size_t(laser - 1); }
    // One step of laser toward its target; the ramp ends on arrival.
    void step(int laser, SteadyTime now);
    void reschedule();

    UnitSession &session_;
    Limits limits_;
    Schedule schedule_;
    std::array<std::optional<int>, 2> ramps_;
    std::array<std::optional<SteadyTime>, 2> lastStep_;
    std::array<int, 2> unconfirmed_{};
    std::optional<SteadyTime> scheduled_;
    // The handshake of the current link passed and the link has not ended
    // since (DeviceReady outlives a failed link).
    bool linkUp_ = false;
};

// The verdict's words for an operator or a client.
std::string_view verdictText(SetPointGuard::Verdict verdict);

} // namespace control
