#pragma once

// A scan: one laser's drive stepped from a start to a stop, the unit's
// readings averaged at each point once it has confirmed the point's
// set-point and the settle time has passed, one CSV row a point. Plain C++
// on the UI thread; its set-points go through the guard, so it moves no
// faster than the slew limit and never beyond a soft maximum.

#include "control/SetPointGuard.h"
#include "control/UnitSession.h"
#include "control/UnitStream.h"
#include "control/protocol/Channels.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

enum class Sweep { Up, Down, UpDown, DownUp };
enum class EndAction { Start, Hold, Zero };

struct Parameters
{
    int laser = 1;
    // Tenths of a percent. A number of points, when given, sets the step.
    int startTenths = 0;
    int stopTenths = 1000;
    int stepTenths = 10;
    std::optional<int> points;
    Sweep sweep = Sweep::Up;
    int repeats = 1;
    // After the unit confirmed a point's set-point.
    int settleMs = 200;
    // Readings of each polled channel that make a point.
    int samples = 1;
    EndAction end = EndAction::Start;
};

// "laser=1 start=10 stop=30 step=5 settle=200 samples=2 sweep=up repeat=1
// end=start" (also points=N), over defaults; words left out keep theirs.
// Answers the parameters, or none with the reason in error.
std::optional<Parameters> parseWords(std::string_view words, const Parameters &defaults, std::string &error);
// The same words for the parameters.
std::string toWords(const Parameters &parameters);

// The words' values, for whoever keeps parameters elsewhere: a percent with
// at most one decimal ("12", "12.5", "-3") as tenths; the sweep's and the end
// action's names (up, down, updown, downup; start, hold, zero).
std::optional<int> percentTenths(std::string_view text);
std::string_view sweepName(Sweep sweep);
std::optional<Sweep> sweepNamed(std::string_view name);
std::string_view endName(EndAction end);
std::optional<EndAction> endNamed(std::string_view name);

struct Point
{
    int repeat = 1; // 1..repeats
    bool up = true; // the direction of its leg
    int index = 0; // 0.. within its leg
    int tenths = 0;
};

// Every point in order, or none with the reason when a parameter makes no
// sense or a point lies beyond the laser's soft maximum.
std::vector<Point> plan(const Parameters &parameters, const control::Limits &limits, std::string &error);

enum class State { Idle, Running, Paused, Done, Aborted };

struct Statistic
{
    double mean = 0;
    double deviation = 0; // sample standard deviation; 0 for one sample
    int samples = 0;
};

struct PointResult
{
    Point point;
    control::WallTime confirmed; // the unit's confirmation of its set-point
    std::optional<control::WallTime> firstSample;
    std::array<Statistic, Channels.size()> channels{};
    std::string failure; // why it could not complete; empty when it did
};

// What the window and the remote interface hear of a scan. Called on the UI
// thread from inside the scanner; may not call back into it.
class Observer
{
public:
    virtual ~Observer() = default;
    virtual void scanStarted(const Parameters &, std::size_t /*points*/) { }
    virtual void pointDone(const PointResult &) { }
    virtual void scanStateChanged(State) { }
};

class Scanner : public control::Listener
{
public:
    using Schedule = std::function<void(std::optional<control::SteadyTime>)>;

    // schedule asks the owner's timer for a call of advance() at a time.
    // The owner adds the scanner to the session's listeners after the guard,
    // so that the guard has counted a confirmation when the scanner hears it.
    Scanner(UnitSession &session, control::SetPointGuard &guard, Schedule schedule);
    ~Scanner() override;
    Scanner(const Scanner &) = delete;
    Scanner &operator=(const Scanner &) = delete;

    // Starts a scan; its CSV goes into folder, named after its start time.
    // Refused, with nothing moved, when the plan is, the unit is not ready,
    // a scan runs, or the file cannot be made.
    bool start(const Parameters &parameters, const std::string &folder, const std::string &port,
               control::SteadyTime now, std::string &error);
    // At the end of the current point.
    void pause(std::string_view why = "by the operator");
    void resume(control::SteadyTime now);
    // Runs the end action and says so in the file.
    void abort(std::string_view why);
    // The operator moved the scanned laser by hand: the scan pauses.
    void operatorMoved(int laser);
    // The time the owner's timer was asked for.
    void advance(control::SteadyTime now);

    State state() const { return state_; }
    // The scan running or last run.
    const Parameters &parameters() const { return parameters_; }
    // 1-based point being worked on, and the count.
    std::size_t pointNumber() const;
    std::size_t pointCount() const;
    // Why it was aborted or paused.
    const std::string &reason() const { return reason_; }
    // The last scan's CSV; empty before the first.
    const std::string &file() const { return path_; }
    // A scan's end action is still to go out.
    bool endActionPending() const { return endActionDue_; }
    std::optional<std::chrono::milliseconds> timeLeft(control::SteadyTime now) const;
    // A lost link aborts after this long without a reconnect ([Scan]
    // LostAbortSeconds).
    void setLostAbort(std::chrono::seconds after);

    void addObserver(Observer &observer);
    void removeObserver(Observer &observer);

    void reading(const control::Reading &reading) override;
    void setPointConfirmed(int laser, control::SteadyTime at) override;
    void linkChanged(control::LinkState state, control::SteadyTime at) override;
    void tickMissed(const control::MissedTick &missed) override;

    static constexpr std::chrono::seconds DefaultLostAbort{60};

private:
    enum class Phase {
        Moving, // asked for; waiting for the unit's confirmation
        Sampling, // confirmed; readings from confirmed + settle count
    };

    void beginPoint(control::SteadyTime now);
    void completePoint();
    // The current point stops; it is taken again on resume.
    void interrupt(std::string_view why);
    void finish(State state, std::string_view how);
    void runEndAction(control::SteadyTime now);
    void setState(State state);
    void comment(std::string_view text);
    void writeRow(const PointResult &result);
    void write(const std::string &text);
    void closeFile();
    void reschedule();

    UnitSession &session_;
    control::SetPointGuard &guard_;
    Schedule schedule_;
    std::vector<Observer *> observers_;
    std::chrono::seconds lostAbort_ = DefaultLostAbort;

    Parameters parameters_;
    std::vector<Point> plan_;
    std::size_t current_ = 0;
    State state_ = State::Idle;
    Phase phase_ = Phase::Moving;
    std::string reason_;
    bool pauseAsked_ = false;
    std::string pauseWhy_;
    // Paused because the link ended: a handshake resumes it.
    bool pausedByLink_ = false;
    std::optional<control::SteadyTime> lostAt_;
    bool linkUp_ = false;
    // Owed to the unit at the next advance().
    bool beginDue_ = false;
    bool endActionDue_ = false;
    std::optional<control::SteadyTime> scheduled_;

    control::SteadyTime confirmedAt_;
    control::WallTime confirmedWall_;
    std::optional<control::WallTime> firstSample_;
    std::array<std::vector<double>, Channels.size()> samples_;
    control::SteadyTime startedAt_;
    std::size_t completed_ = 0;
    std::chrono::steady_clock::duration pointsTime_{};

    int fd_ = -1;
    // Why the file could not be written; the scan is aborted from the
    // owner's timer, since rows would be lost.
    std::string fileError_;
    std::string path_;
};

std::string_view stateText(State state); // IDLE, RUNNING, PAUSED, DONE, ABORTED

} // namespace scan
