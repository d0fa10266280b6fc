/*
 * Walks each laser's set-point toward a requested target in steps limited by the slew. request()
 * stores the target and takes the first step if one is due; the owner's timer then drives
 * advance() until step() reaches the target. Every change of a ramp ends in reschedule(), which
 * keeps that timer at the earliest due step. The session calls back with sends, confirmations and
 * link states, on which settled() and the readiness check in request() rely.
 */
#include "control/SetPointGuard.h"

#include <algorithm>
#include <cstdlib>

namespace control {

SetPointGuard::SetPointGuard(UnitSession &session, Limits limits, Schedule schedule)
    : session_(session)
    , limits_(limits)
    , schedule_(std::move(schedule))
{
    // stepPeriod() divides by this, so it must never be zero.
    limits_.slewTenthsPerSecond = std::max(1, limits_.slewTenthsPerSecond);
}

void SetPointGuard::setLimits(Limits limits)
{
    limits_ = limits;
    limits_.slewTenthsPerSecond = std::max(1, limits_.slewTenthsPerSecond);
}

// Ten steps a second while the slew allows a tenth each; slower, a tenth at
// a time.
int SetPointGuard::stepTenths() const
{
    return std::max(1, limits_.slewTenthsPerSecond / 10);
}

std::chrono::milliseconds SetPointGuard::stepPeriod() const
{
    // A slew of 25 gives 2 tenths every 80 ms; a slew of 5 gives one tenth every 200 ms.
    return std::chrono::milliseconds(1000 * stepTenths() / limits_.slewTenthsPerSecond);
}

SetPointGuard::Verdict SetPointGuard::request(int laser, int tenths, SteadyTime now)
{
    if (laser < 1 || laser > 2)
        return Verdict::BadLaser;
    if (tenths < 0 || tenths > std::min(limits_.maxTenths[index(laser)], SetPointMaximumTenths))
        return Verdict::OutOfRange;
    if (!session_.DeviceReady || !linkUp_)
        return Verdict::NotReady;
    ramps_[index(laser)] = tenths;
    // Measured before step(), which moves the wanted value this compares with.
    const bool oneStep = std::abs(tenths - session_.setPointWantedTenths(laser)) <= stepTenths();
    const auto &last = lastStep_[index(laser)];
    // Within a period of the last step nothing goes out yet, so repeated requests cannot outrun
    // the slew; advance() takes the step later.
    if (!last || now - *last >= stepPeriod())
        step(laser, now);
    reschedule();
    return oneStep && !ramping(laser) ? Verdict::Accepted : Verdict::Ramping;
}

bool SetPointGuard::operatorMoved(int laser)
{
    if (laser < 1 || laser > 2 || !ramping(laser))
        return false;
    ramps_[index(laser)].reset();
    reschedule();
    return true;
}

void SetPointGuard::stopAll()
{
    ramps_ = {};
    reschedule();
}

void SetPointGuard::advance(SteadyTime now)
{
    for (int laser = 1; laser <= 2; ++laser) {
        const auto &last = lastStep_[index(laser)];
        // A late call takes one step, not the several it missed.
        if (ramping(laser) && (!last || now - *last >= stepPeriod()))
            step(laser, now);
    }
    reschedule();
}

void SetPointGuard::step(int laser, SteadyTime now)
{
    const int target = *ramps_[index(laser)];
    const int from = session_.setPointWantedTenths(laser);
    const int next = from + std::clamp(target - from, -stepTenths(), stepTenths());
    // Ended before the send: setPointTenths() can tell listeners within the call, and they then
    // find the ramp finished.
    if (next == target)
        ramps_[index(laser)].reset();
    // A target equal to the wanted value is sent again, unless that value is still owed and goes
    // out anyway.
    if (next != from || !session_.setPointOwed(laser)) {
        session_.setPointTenths(laser, next);
        lastStep_[index(laser)] = now;
    }
}

void SetPointGuard::reschedule()
{
    std::optional<SteadyTime> next;
    for (int laser = 1; laser <= 2; ++laser) {
        if (!ramping(laser))
            continue;
        const auto &last = lastStep_[index(laser)];
        const SteadyTime due = last ? *last + stepPeriod() : SteadyTime{};
        next = next ? std::min(*next, due) : due;
    }
    // The owner hears only of changes, and gets no time once the last ramp ends.
    if (next == scheduled_)
        return;
    scheduled_ = next;
    if (schedule_)
        schedule_(next);
}

bool SetPointGuard::settled() const
{
    for (int laser = 1; laser <= 2; ++laser) {
        if (ramping(laser) || session_.setPointOwed(laser) || unconfirmed_[index(laser)] > 0)
            return false;
    }
    return true;
}

void SetPointGuard::setPointSent(const SetPoint &setPoint)
{
    if (setPoint.laser == 1 || setPoint.laser == 2)
        ++unconfirmed_[index(setPoint.laser)];
}

void SetPointGuard::setPointConfirmed(int laser, SteadyTime)
{
    // A confirmation with nothing counted, as after a closed link, is ignored, so the count never
    // goes negative.
    if ((laser == 1 || laser == 2) && unconfirmed_[index(laser)] > 0)
        --unconfirmed_[index(laser)];
}

// A link that ends takes its ramps and its owed confirmations with it: after
// a reconnect the unit is set again, by the operator or the client.
void SetPointGuard::linkChanged(LinkState state, SteadyTime)
{
    linkUp_ = state == LinkState::HandshakePassed;
    if (state == LinkState::ClosedByOperator || state == LinkState::ClosedByFailure) {
        unconfirmed_ = {};
        stopAll();
    }
}

std::string_view verdictText(SetPointGuard::Verdict verdict)
{
    switch (verdict) {
    case SetPointGuard::Verdict::Accepted: return "accepted";
    case SetPointGuard::Verdict::Ramping: return "ramping";
    case SetPointGuard::Verdict::OutOfRange: return "beyond the laser's limit";
    case SetPointGuard::Verdict::BadLaser: return "no such laser";
    case SetPointGuard::Verdict::NotReady: return "the unit is not connected";
    }
    return "";
}

} // namespace control
