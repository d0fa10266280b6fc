/*
 * Turns a scan's words into parameters, the parameters into a flat list of points, and steps one
 * laser through that list while writing a CSV row per point. A point goes from its request to the
 * guard, through the unit's confirmation, to readings collected per channel after the settle time;
 * the last sample needed completes it. Completion happens inside the session's callbacks, so it
 * only raises flags, and the owner's timer calls advance to send the next set-point or the end
 * action. Pauses, link losses and file errors meet in the same state and flags, and reschedule
 * derives the timer's next time from them.
 */
#include "scan/Scan.h"

#include "base/Csv.h"
#include "base/RegularFile.h"
#include "base/TextFormat.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace scan {

namespace {

constexpr int MaxTenths = 1000;
constexpr int MaxSettleMs = 600000;
constexpr int MaxSamples = 1000;
constexpr int MaxRepeats = 1000;

std::string tenthsText(int tenths)
{
    std::string out;
    base::appendFixed(out, tenths / 10.0, 1);
    return out;
}

std::optional<int> parseCount(std::string_view text)
{
    // Nine digits at most keep the value within int: 999999999 still fits. Signs and blanks are
    // refused, so a count is never negative.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

constexpr std::array<std::pair<Sweep, std::string_view>, 4> SweepNames{{
    {Sweep::Up, "up"},
    {Sweep::Down, "down"},
    {Sweep::UpDown, "updown"},
    {Sweep::DownUp, "downup"},
}};
constexpr std::array<std::pair<EndAction, std::string_view>, 3> EndNames{{
    {EndAction::Start, "start"},
    {EndAction::Hold, "hold"},
    {EndAction::Zero, "zero"},
}};

control::WallTime wallOf(control::SteadyTime at)
{
    // The two clocks share no epoch, so the time is carried over by its age: a moment 40 ms ago on
    // the steady clock becomes the wall clock's now less 40 ms.
    const auto ago = std::chrono::steady_clock::now() - at;
    return std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(ago);
}

// scan-2026-12-25T10-11-12.csv: the local start time, with no ':' to trouble
// other file systems.
std::string fileName(control::WallTime at, int attempt)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
    std::string name = "scan-";
    name += text;
    // The first try has no suffix and the second gets "-2", so the number tells which file of that
    // second it is.
    if (attempt > 0) {
        name += '-';
        base::appendInteger(name, attempt + 1);
    }
    return name + ".csv";
}

} // namespace

// "12", "12.5": a percent with at most one decimal, as tenths.
std::optional<int> percentTenths(std::string_view text)
{
    // A minus is accepted here so that a negative start or stop reaches plan, which refuses it
    // with its range in the message.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Digits are needed on both sides of a dot: ".5" and "12." are refused, and so is "12.55",
    // which tenths cannot hold. Six whole digits keep the later multiplication by ten within int.
    if (whole.empty() || whole.size() > 6 || decimals.size() > 1 || (dot != std::string_view::npos && decimals.empty()))
        return std::nullopt;
    int value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // "12.5" gives 12, then 120, then 125; "12" stops at 120.
    value *= 10;
    if (!decimals.empty()) {
        if (decimals[0] < '0' || decimals[0] > '9')
            return std::nullopt;
        value += decimals[0] - '0';
    }
    return negative ? -value : value;
}

std::string_view sweepName(Sweep sweep)
{
    for (const auto &[value, name] : SweepNames) {
        if (value == sweep)
            return name;
    }
    return "";
}

std::optional<Sweep> sweepNamed(std::string_view name)
{
    for (const auto &[value, text] : SweepNames) {
        if (text == name)
            return value;
    }
    return std::nullopt;
}

std::string_view endName(EndAction end)
{
    for (const auto &[value, name] : EndNames) {
        if (value == end)
            return name;
    }
    return "";
}

std::optional<EndAction> endNamed(std::string_view name)
{
    for (const auto &[value, text] : EndNames) {
        if (text == name)
            return value;
    }
    return std::nullopt;
}

// Words overwrite a copy of the defaults from left to right, so a repeated key takes its last
// value. Only the form is judged here; ranges and the fit of start, stop and step are left to
// plan. On a refusal error says why; on success it is left as it was.
std::optional<Parameters> parseWords(std::string_view words, const Parameters &defaults, std::string &error)
{
    Parameters p = defaults;
    bool stepGiven = false;
    bool pointsGiven = false;
    while (!words.empty()) {
        const std::size_t begin = words.find_first_not_of(" \t");
        if (begin == std::string_view::npos)
            break;
        words.remove_prefix(begin);
        // The last word has no blank after it; min turns npos into the rest of the text.
        const std::size_t end = std::min(words.find_first_of(" \t"), words.size());
        const std::string_view word = words.substr(0, end);
        words.remove_prefix(end);
        const std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) {
            error = "\"" + std::string(word) + "\" is not key=value";
            return std::nullopt;
        }
        const std::string_view key = word.substr(0, eq);
        const std::string_view value = word.substr(eq + 1);
        const auto bad = [&] {
            error = "bad value for " + std::string(key) + ": \"" + std::string(value) + "\"";
            return std::nullopt;
        };
        if (key == "laser") {
            const auto n = parseCount(value);
            if (!n)
                return bad();
            p.laser = *n;
        } else if (key == "start" || key == "stop" || key == "step") {
            const auto tenths = percentTenths(value);
            if (!tenths)
                return bad();
            (key == "start" ? p.startTenths : key == "stop" ? p.stopTenths : p.stepTenths) = *tenths;
            if (key == "step")
                stepGiven = true;
        } else if (key == "points") {
            const auto n = parseCount(value);
            if (!n)
                return bad();
            p.points = *n;
            pointsGiven = true;
        } else if (key == "settle") {
            const auto n = parseCount(value);
            if (!n)
                return bad();
            p.settleMs = *n;
        } else if (key == "samples") {
            const auto n = parseCount(value);
            if (!n)
                return bad();
            p.samples = *n;
        } else if (key == "repeat" || key == "repeats") {
            const auto n = parseCount(value);
            if (!n)
                return bad();
            p.repeats = *n;
        } else if (key == "sweep") {
            const auto sweep = sweepNamed(value);
            if (!sweep)
                return bad();
            p.sweep = *sweep;
        } else if (key == "end") {
            const auto end = endNamed(value);
            if (!end)
                return bad();
            p.end = *end;
        } else {
            error = "unknown word \"" + std::string(key) + "\"";
            return std::nullopt;
        }
    }
    // Judged by what the words gave, not by what p holds, because the defaults may carry a number
    // of points along with a step.
    if (stepGiven && pointsGiven) {
        error = "step or points, not both";
        return std::nullopt;
    }
    // A step given drops the defaults' number of points.
    if (stepGiven)
        p.points.reset();
    return p;
}

// Writes the form parseWords reads, giving points or step but not both, so the parameters line in
// a scan's file can be used to ask for the same scan again.
std::string toWords(const Parameters &p)
{
    std::string out = "laser=";
    base::appendInteger(out, p.laser);
    out += " start=" + tenthsText(p.startTenths) + " stop=" + tenthsText(p.stopTenths);
    if (p.points) {
        out += " points=";
        base::appendInteger(out, *p.points);
    } else {
        out += " step=" + tenthsText(p.stepTenths);
    }
    out += " settle=";
    base::appendInteger(out, p.settleMs);
    out += " samples=";
    base::appendInteger(out, p.samples);
    out += " sweep=";
    out += sweepName(p.sweep);
    out += " repeat=";
    base::appendInteger(out, p.repeats);
    out += " end=";
    out += endName(p.end);
    return out;
}

// Checks the parameters and lays out each point in the order it will be taken. An empty list means
// refused, with the reason in error; an accepted scan has at least one point. The laser is checked
// first because it later indexes the limits.
std::vector<Point> plan(const Parameters &p, const control::Limits &limits, std::string &error)
{
    const auto refuse = [&](std::string why) {
        error = std::move(why);
        return std::vector<Point>{};
    };
    if (p.laser != 1 && p.laser != 2)
        return refuse("no laser " + std::to_string(p.laser));
    for (const int tenths : {p.startTenths, p.stopTenths}) {
        if (tenths < 0 || tenths > MaxTenths)
            return refuse((tenths == p.startTenths ? "start " : "stop ") + tenthsText(tenths) + " outside 0..100.0");
    }
    // Start and stop only span the range; the direction comes from sweep. A start of 20.0 and a
    // stop of 10.0 with sweep up still rises from 10.0.
    const int low = std::min(p.startTenths, p.stopTenths);
    const int high = std::max(p.startTenths, p.stopTenths);
    int step = p.stepTenths;
    if (p.points) {
        // One point needs start and stop to be equal, and several need them to differ; this also
        // keeps the division below away from zero.
        if (*p.points < 1 || (*p.points == 1 && low != high) || (*p.points > 1 && low == high))
            return refuse("points=" + std::to_string(*p.points) + " does not fit start and stop");
        // From 10.0 to 20.0, 5 points give 100 / 4 = 25 tenths. 4 points give 100 / 3 = 33, and 33
        // * 3 = 99 misses 100, so they are refused rather than rounded. A single point takes step
        // 1 merely to pass the check below.
        step = *p.points == 1 ? 1 : (high - low) / (*p.points - 1);
        if (*p.points > 1 && (step < 1 || step * (*p.points - 1) != high - low))
            return refuse(std::to_string(*p.points) + " points do not fall on tenths of a percent");
    }
    if (step < 1)
        return refuse("step " + tenthsText(step) + " below the unit's 0.1");
    if (p.repeats < 1 || p.repeats > MaxRepeats)
        return refuse("repeat " + std::to_string(p.repeats) + " outside 1.." + std::to_string(MaxRepeats));
    if (p.settleMs < 0 || p.settleMs > MaxSettleMs)
        return refuse("settle " + std::to_string(p.settleMs) + " ms outside 0.." + std::to_string(MaxSettleMs));
    if (p.samples < 1 || p.samples > MaxSamples)
        return refuse("samples " + std::to_string(p.samples) + " outside 1.." + std::to_string(MaxSamples));

    // A leg from low to high in steps; the stop itself ends it even when the
    // last step falls short.
    std::vector<int> up;
    // From 100 to 125 with step 10 this gives 100, 110, 120, and the line after the loop adds 125.
    // With low equal to high the loop adds nothing and the leg is that one point.
    for (int tenths = low; tenths < high; tenths += step)
        up.push_back(tenths);
    up.push_back(high);
    // The guard's limit may be lower than 100.0, and the highest point is last in the leg, so
    // checking that one covers the others.
    const int max = std::min(limits.maxTenths[std::size_t(p.laser - 1)], MaxTenths);
    if (up.back() > max)
        return refuse("point " + tenthsText(up.back()) + " beyond laser " + std::to_string(p.laser) + "'s limit "
                      + tenthsText(max));

    std::vector<bool> legs;
    switch (p.sweep) {
    case Sweep::Up: legs = {true}; break;
    case Sweep::Down: legs = {false}; break;
    case Sweep::UpDown: legs = {true, false}; break;
    case Sweep::DownUp: legs = {false, true}; break;
    }
    std::vector<Point> points;
    // The bounds above cap this at 1000 repeats * 2 legs * 1001 points = 2002000.
    points.reserve(std::size_t(p.repeats) * legs.size() * up.size());
    for (int repeat = 1; repeat <= p.repeats; ++repeat) {
        for (const bool rising : legs) {
            // A falling leg reads the same list backwards while its index still counts from 0. The
            // turn of a two-way sweep is taken twice: 10, 20, 30, then 30, 20, 10.
            for (std::size_t i = 0; i < up.size(); ++i)
                points.push_back({repeat, rising, int(i), rising ? up[i] : up[up.size() - 1 - i]});
        }
    }
    error.clear();
    return points;
}

std::string_view stateText(State state)
{
    switch (state) {
    case State::Idle: return "IDLE";
    case State::Running: return "RUNNING";
    case State::Paused: return "PAUSED";
    case State::Done: return "DONE";
    case State::Aborted: return "ABORTED";
    }
    return "";
}

Scanner::Scanner(UnitSession &session, control::SetPointGuard &guard, Schedule schedule)
    : session_(session)
    , guard_(guard)
    , schedule_(std::move(schedule))
{ }

// Closes the file without an "Ended" comment and without the end action; an owner that wants those
// calls abort first.
Scanner::~Scanner()
{
    closeFile();
}

// Refusals come before any member is changed, so a failed start leaves the last scan's path, plan
// and reason readable. Once the file is open the scan counts as started, and a set-point the guard
// refuses then pauses it instead of failing the start.
bool Scanner::start(const Parameters &parameters, const std::string &folder, const std::string &port,
                    control::SteadyTime now, std::string &error)
{
    if (state_ == State::Running || state_ == State::Paused) {
        error = "a scan is running";
        return false;
    }
    std::vector<Point> points = plan(parameters, guard_.limits(), error);
    if (points.empty())
        return false;
    if (!session_.DeviceReady || !linkUp_) {
        error = "the unit is not connected";
        return false;
    }

    const auto wallStart = std::chrono::system_clock::now();
    std::string dir = folder.empty() ? std::string(".") : folder;
    if (dir.back() != '/')
        dir += '/';
    base::OpenedFile file;
    std::string path;
    // O_EXCL makes an existing file fail with EEXIST, and just that error tries the next name;
    // another one, such as a missing folder, would repeat for each name.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = dir + fileName(wallStart, attempt);
        file = base::openRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (file.fd >= 0 || file.error != EEXIST)
            break;
    }
    if (file.fd < 0) {
        error = path + ": " + file.reason;
        return false;
    }

    fd_ = file.fd;
    path_ = path;
    fileError_.clear();
    parameters_ = parameters;
    plan_ = std::move(points);
    current_ = 0;
    completed_ = 0;
    pointsTime_ = {};
    reason_.clear();
    pauseAsked_ = false;
    pausedByLink_ = false;
    lostAt_.reset();
    startedAt_ = now;

    std::string head;
    base::appendCsvComment(head, "Tamor scan");
    base::appendCsvComment(head, "Parameters: " + toWords(parameters));
    base::appendCsvComment(head, "Port: " + port);
    std::string started = "Started: ";
    base::appendLocalTime(started, wallStart, true);
    base::appendCsvComment(head, started);
    const control::Limits &limits = guard_.limits();
    base::appendCsvComment(head, "Limit: laser " + std::to_string(parameters.laser) + " at most "
                                     + tenthsText(limits.maxTenths[std::size_t(parameters.laser - 1)]) + " %, slew "
                                     + tenthsText(limits.slewTenthsPerSecond) + " %/s");
    if (!session_.pollingWanted()) {
        // Samples come only from polling.
        session_.switchPolling();
        base::appendCsvComment(head, "Polling: off at the start; lit by the scan");
    }
    base::appendCsvComment(head, "A reading counts when the unit sent it at least settle ms after it confirmed the "
                                 "point's set-point; mean and sd (sample standard deviation) per channel");
    // The columns here must keep the order in which writeRow fills them.
    head += "repeat,direction,index,setpoint,confirmed,first_sample,samples";
    for (const Channel &channel : Channels) {
        head += ',';
        base::appendCsvField(head, std::string(channel.name) + "_mean");
        head += ',';
        base::appendCsvField(head, std::string(channel.name) + "_sd");
    }
    head += ",failure";
    head += base::CsvLineEnd;
    write(head);

    // Observers hear of the new scan before its Running state. The first point comes last, because
    // a refusal by the guard moves the state on to Paused.
    for (Observer *observer : observers_)
        observer->scanStarted(parameters_, plan_.size());
    setState(State::Running);
    beginPoint(now);
    return true;
}

// Also the way a dropped point is taken again: the samples are emptied and the set-point is
// requested afresh, so nothing measured before the interruption enters the mean.
void Scanner::beginPoint(control::SteadyTime now)
{
    phase_ = Phase::Moving;
    firstSample_.reset();
    for (auto &channel : samples_)
        channel.clear();
    const Point &point = plan_[current_];
    const auto verdict = guard_.request(parameters_.laser, point.tenths, now);
    // Ramping is as good as accepted, since the guard is still on its way to the value and
    // setPointConfirmed waits for the end of the ramp. Other verdicts pause the scan with the
    // verdict as the reason.
    if (verdict != control::SetPointGuard::Verdict::Accepted && verdict != control::SetPointGuard::Verdict::Ramping)
        interrupt(control::verdictText(verdict));
}

void Scanner::setPointConfirmed(int laser, control::SteadyTime at)
{
    // While beginDue_ is set, current_ already names the next point but its set-point has not been
    // requested. A late confirmation must not count for it, above all at a sweep's turn, where
    // both points have the same value.
    if (state_ != State::Running || phase_ != Phase::Moving || beginDue_ || laser != parameters_.laser)
        return;
    // The point's own confirmation: the last of its ramp, nothing else owed.
    if (!guard_.settled() || session_.setPointWantedTenths(laser) != plan_[current_].tenths)
        return;
    phase_ = Phase::Sampling;
    // The steady time measures the settle time; the wall time goes into the row.
    confirmedAt_ = at;
    confirmedWall_ = wallOf(at);
}

// Gathers samples until each channel has the number asked for. The channels fill at their own
// pace, and the slowest one decides when the point is complete.
void Scanner::reading(const control::Reading &reading)
{
    if (state_ != State::Running || phase_ != Phase::Sampling || reading.channel >= Channels.size())
        return;
    // With a settle time of 500 ms and a confirmation at 10.0 s, a reading received at 10.4 s is
    // dropped and one at 10.5 s counts.
    if (reading.received < confirmedAt_ + std::chrono::milliseconds(parameters_.settleMs))
        return;
    auto &channel = samples_[reading.channel];
    // A full channel takes no more while the others catch up, so the statistics rest on equal
    // counts.
    if (channel.size() >= std::size_t(parameters_.samples))
        return;
    // The first reading that counts, from whichever channel it comes.
    if (!firstSample_)
        firstSample_ = reading.receivedWall;
    channel.push_back(reading.value);
    for (const auto &c : samples_) {
        if (c.size() < std::size_t(parameters_.samples))
            return;
    }
    completePoint();
}

void Scanner::completePoint()
{
    PointResult result;
    result.point = plan_[current_];
    result.confirmed = confirmedWall_;
    result.firstSample = firstSample_;
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        const auto &values = samples_[i];
        Statistic &s = result.channels[i];
        s.samples = int(values.size());
        double sum = 0;
        for (const double v : values)
            sum += v;
        // plan refuses fewer than one sample, so there is no division by zero.
        s.mean = sum / double(values.size());
        double squares = 0;
        for (const double v : values)
            squares += (v - s.mean) * (v - s.mean);
        // The divisor is n - 1: the values 1, 2, 3 have mean 2 and squares 2, so the deviation is
        // sqrt(2 / 2) = 1. A single value has no spread and gives 0.
        s.deviation = values.size() > 1 ? std::sqrt(squares / double(values.size() - 1)) : 0.0;
    }
    writeRow(result);
    // Ends sampling, so readings that arrive before the next set-point is confirmed are ignored,
    // and an abort in between does not write this point's confirmation time into the next point's
    // row.
    phase_ = Phase::Moving;
    for (Observer *observer : observers_)
        observer->pointDone(result);
    ++completed_;
    const auto now = std::chrono::steady_clock::now();
    // Counted from the scan's start, so pauses are part of it; timeLeft takes its average from
    // this.
    pointsTime_ = now - startedAt_;
    ++current_;
    // Heard inside the session's handling: what goes to the unit waits for
    // the owner's timer.
    if (current_ == plan_.size()) {
        // Set before finish, whose reschedule then asks for the timer at once. The file is closed
        // and the state is Done by the time advance requests the end action.
        endActionDue_ = true;
        finish(State::Done, "completed");
        return;
    }
    // A pause asked for takes hold here, between points. One asked for during the last point has
    // no effect, as the scan is already done.
    if (pauseAsked_) {
        pauseAsked_ = false;
        reason_ = pauseWhy_;
        comment("Paused before point " + std::to_string(current_ + 1) + ": " + reason_);
        setState(State::Paused);
        return;
    }
    beginDue_ = true;
    reschedule();
}

// Lets the point under way finish; completePoint carries the pause out. Calls while the scan is
// not running are ignored.
void Scanner::pause(std::string_view why)
{
    if (state_ != State::Running)
        return;
    pauseAsked_ = true;
    pauseWhy_ = why;
}

void Scanner::resume(control::SteadyTime now)
{
    // The pause has not taken hold yet, so withdrawing it is enough and the current point goes on
    // undisturbed.
    if (state_ == State::Running && pauseAsked_) {
        pauseAsked_ = false;
        return;
    }
    if (state_ != State::Paused)
        return;
    // Without a working link the scan stays paused, and the count towards the abort for a lost
    // link goes on.
    if (!session_.DeviceReady || !linkUp_)
        return;
    pausedByLink_ = false;
    lostAt_.reset();
    reschedule();
    reason_.clear();
    comment("Resumed at point " + std::to_string(current_ + 1));
    setState(State::Running);
    beginPoint(now);
}

// The point under way is dropped and taken again from its set-point.
void Scanner::interrupt(std::string_view why)
{
    // A pending pause is already met by this one, and a pending start must not fire from the timer
    // while the scan is paused. phase_ is left alone, so abort can still tell whether the point
    // had been confirmed.
    pauseAsked_ = false;
    beginDue_ = false;
    reason_ = why;
    comment("Paused at point " + std::to_string(current_ + 1) + ": " + reason_);
    setState(State::Paused);
}

void Scanner::operatorMoved(int laser)
{
    // The other laser is not the scan's concern. The guard is told in a paused scan too, while the
    // interruption applies to a running one.
    if (laser != parameters_.laser || (state_ != State::Running && state_ != State::Paused))
        return;
    guard_.operatorMoved(laser);
    if (state_ == State::Running)
        interrupt("the operator moved laser " + std::to_string(laser));
}

void Scanner::abort(std::string_view why)
{
    if (state_ != State::Running && state_ != State::Paused)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The point under way, or the one a paused scan would take next, gets a row with the failure
    // in place of values, so the file shows where the scan stopped.
    if (current_ < plan_.size()) {
        PointResult result;
        result.point = plan_[current_];
        result.failure = "aborted: " + std::string(why);
        // Also true for a point interrupted while sampling, as a pause keeps its phase. In the
        // Moving phase confirmedWall_ would still hold an earlier point's time.
        if (phase_ == Phase::Sampling)
            result.confirmed = confirmedWall_;
        writeRow(result);
    }
    reason_ = why;
    beginDue_ = false;
    // Done at once here, unlike after a completed scan, where advance does it. This also clears a
    // pending end action.
    runEndAction(now);
    finish(State::Aborted, "aborted: " + std::string(why));
}

void Scanner::runEndAction(control::SteadyTime now)
{
    endActionDue_ = false;
    std::optional<int> target;
    switch (parameters_.end) {
    // The first point taken, not the start parameter: a sweep down from 20.0 to 10.0 returns to
    // 20.0.
    case EndAction::Start: target = plan_.front().tenths; break;
    case EndAction::Hold: break;
    case EndAction::Zero: target = 0; break;
    }
    if (target)
        guard_.request(parameters_.laser, *target, now);
    else
        guard_.operatorMoved(parameters_.laser);
}

// Order matters: the two comments need the open file, and the state changes last, so observers
// told of the end find the file closed and the timer settled.
void Scanner::finish(State state, std::string_view how)
{
    std::string action = "End action: " + std::string(endName(parameters_.end));
    if (parameters_.end != EndAction::Hold)
        action += " (" + tenthsText(parameters_.end == EndAction::Start ? plan_.front().tenths : 0) + " %)";
    comment(action);
    std::string text = "Ended: ";
    text += how;
    text += ' ';
    base::appendLocalTime(text, std::chrono::system_clock::now(), true);
    text += ", " + std::to_string(completed_) + " of " + std::to_string(plan_.size()) + " points";
    comment(text);
    closeFile();
    lostAt_.reset();
    pausedByLink_ = false;
    reschedule();
    setState(state);
}

// The owner's timer calls this at the time given to schedule_, and here the work put off by the
// callbacks is done. An abort comes before a pending start, which it cancels, so no further
// set-point of the plan is sent.
void Scanner::advance(control::SteadyTime now)
{
    if (!fileError_.empty()) {
        const std::string why = "its file could not be written: " + fileError_;
        // Cleared before the abort; otherwise reschedule would go on asking for an immediate call.
        // If the error came from the closing comments, the scan has already ended and abort does
        // nothing.
        fileError_.clear();
        abort(why);
    }
    // The count runs in a paused scan as well, so a link that stays away ends the scan whatever
    // paused it.
    if (lostAt_ && now - *lostAt_ >= lostAbort_) {
        lostAt_.reset();
        abort("the link was lost for " + std::to_string(lostAbort_.count()) + " s");
    }
    if (endActionDue_)
        runEndAction(now);
    if (beginDue_ && state_ == State::Running) {
        beginDue_ = false;
        beginPoint(now);
    }
    reschedule();
}

void Scanner::linkChanged(control::LinkState state, control::SteadyTime at)
{
    // Kept up to date without a scan too, because start and resume refuse to go on while it is
    // false.
    linkUp_ = state == control::LinkState::HandshakePassed;
    const bool active = state_ == State::Running || state_ == State::Paused;
    if (!active)
        return;
    if (state == control::LinkState::ClosedByFailure || state == control::LinkState::ClosedByOperator) {
        // The first loss starts the count. A failed attempt to reconnect does not restart it; a
        // passed handshake clears it.
        if (!lostAt_)
            lostAt_ = at;
        reschedule();
        if (state_ == State::Running) {
            // Set for a scan that was running, so one the operator had paused earlier stays paused
            // after the reconnect.
            pausedByLink_ = true;
            interrupt(state == control::LinkState::ClosedByFailure ? "link lost" : "disconnected");
        }
    } else if (state == control::LinkState::HandshakePassed) {
        lostAt_.reset();
        reschedule();
        if (state_ == State::Paused && pausedByLink_) {
            pausedByLink_ = false;
            reason_.clear();
            comment("Resumed at point " + std::to_string(current_ + 1) + " after the reconnect");
            setState(State::Running);
            // The point is begun from the timer, not from within this callback.
            beginDue_ = true;
            reschedule();
        }
    }
}

// Nothing to do: a point waits for its number of readings, so a missed tick merely makes it last
// longer.
void Scanner::tickMissed(const control::MissedTick &) { }

std::size_t Scanner::pointNumber() const
{
    // Counted from 1 and 0 before the first scan; capped because current_ equals the plan's size
    // once the last point is done.
    return plan_.empty() ? 0 : std::min(current_ + 1, plan_.size());
}

std::size_t Scanner::pointCount() const
{
    return plan_.size();
}

std::optional<std::chrono::milliseconds> Scanner::timeLeft(control::SteadyTime) const
{
    if (completed_ == 0 || (state_ != State::Running && state_ != State::Paused))
        return std::nullopt;
    // With 4 of 10 points done in 20 s, each takes 5 s and the 6 left take 30 s. Before the first
    // point is done there is no average and so no estimate.
    const auto each = pointsTime_ / completed_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(each * (plan_.size() - current_));
}

void Scanner::setLostAbort(std::chrono::seconds after)
{
    lostAbort_ = after;
    // A count already running takes the new span at once.
    reschedule();
}

void Scanner::addObserver(Observer &observer)
{
    // Adding an observer twice still gives it one call per event. The pointer is kept, so an
    // observer must be removed before it is destroyed, and not from within a call, as the loops
    // walk this list.
    if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end())
        observers_.push_back(&observer);
}

void Scanner::removeObserver(Observer &observer)
{
    std::erase(observers_, &observer);
}

void Scanner::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    for (Observer *observer : observers_)
        observer->scanStateChanged(state);
}

// Called after each change to the flags or times it reads. Work that is due wins over the lost
// link's deadline, and with neither the timer is told that no time is wanted.
void Scanner::reschedule()
{
    std::optional<control::SteadyTime> at;
    if (lostAt_)
        at = *lostAt_ + lostAbort_;
    // Now: the earliest time there is.
    if (beginDue_ || endActionDue_ || !fileError_.empty())
        at = control::SteadyTime{};
    // The owner hears only of changes. advance clears the flags before its own call here, so the
    // next piece of work differs from the stored time and is passed on.
    if (at == scheduled_)
        return;
    scheduled_ = at;
    if (schedule_)
        schedule_(at);
}

void Scanner::comment(std::string_view text)
{
    std::string line;
    base::appendCsvComment(line, text);
    write(line);
}

void Scanner::writeRow(const PointResult &r)
{
    std::string line;
    base::appendInteger(line, r.point.repeat);
    line += r.point.up ? ",up," : ",down,";
    base::appendInteger(line, r.point.index);
    line += ',' + tenthsText(r.point.tenths) + ',';
    // Left empty for a failed point that was never confirmed, where the time still has its default
    // value.
    if (r.failure.empty() || r.confirmed != control::WallTime{})
        base::appendLocalTime(line, r.confirmed, true);
    line += ',';
    if (r.firstSample)
        base::appendLocalTime(line, *r.firstSample, true);
    line += ',';
    // A completed point has the same count in each channel, so the first one speaks for the row.
    base::appendInteger(line, r.failure.empty() ? r.channels[0].samples : 0);
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        line += ',';
        // A failed row keeps its commas and leaves the values empty, so its columns still line up
        // with the heading. Values get one decimal more than the channel itself.
        if (r.failure.empty())
            base::appendFixed(line, r.channels[i].mean, Channels[i].decimals + 1);
        line += ',';
        if (r.failure.empty())
            base::appendFixed(line, r.channels[i].deviation, Channels[i].decimals + 1);
    }
    line += ',';
    base::appendCsvField(line, r.failure);
    line += base::CsvLineEnd;
    write(line);
}

// One write a line: a killed program leaves whole rows.
void Scanner::write(const std::string &text)
{
    if (fd_ < 0)
        return;
    const char *next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take part of the text; the loop goes on with the rest, and an interrupted
        // call is repeated.
        const ssize_t n = ::write(fd_, next, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fileError_ = n < 0 ? std::strerror(errno) : "nothing written";
            // With the file closed, later writes return at once, so nothing is added after a gap.
            // advance finds fileError_ and aborts the scan.
            closeFile();
            // Rows would be lost: the scan ends at the next call of the
            // owner's timer.
            reschedule();
            return;
        }
        next += n;
        left -= std::size_t(n);
    }
}

void Scanner::closeFile()
{
    // May be called again at no cost: finish, a failed write and the destructor each come through
    // here, and fd_ at -1 marks the file as closed.
    if (fd_ < 0)
        return;
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
}

} // namespace scan
