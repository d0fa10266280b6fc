// bench-faults [--soak MINUTES | --keys SECONDS] [--seed N] [--keep DIR]
//
// The real main window offscreen with the real engine, connected through a
// --link path to tamor-unit paced at 19200 Bd. After the handshake the lamp
// is lit and the unit runs healthy for a few seconds; then each fault of the
// list is switched on in turn (for its time, then off), and the program is
// left alone until its displays are in step again (at most 20 s). With
// --soak the faults and the healthy pauses between them are picked at random
// (seeded; the seed is printed) for that many minutes, and totals per fault
// kind are printed.
//
// Per fault, from its start until the next one:
//   misframed  log lines that are neither a link status line nor a reply the
//              simulator sends (fragments, garbled 12-character lines)
//   first ok   from the end of the fault to the first reading shown on the
//              display of the channel its reply names
//   in step    from the end of the fault until all six displays are right
//              and stay right for 1 s
//   read gap   the longest time between two read commands at the unit: its
//              --verbose lines go through a FIFO to a thread that stamps
//              each as it arrives (the unit's own log carries no time)
//   stale      the longest time no display got a new reading
//   boxes      report boxes opened: failed reading (no number, or an answer
//              glued to other bytes) / "Bad comand!" / other; each is
//              dismissed 300 ms after it appears
//   wrong      readings shown (and told to the session's listeners) whose
//              value is not the unit's answer to that channel's read: each
//              is paired with the unit's --verbose line for the same read
//              (the n-th read of a channel on a connection with the n-th
//              answer of that unit), whatever the reply taken names
//   late/off   the poll tracker's late replies and owed commands written off
//   right      displays right at the end: the last value shown came from a
//              reply naming its channel and shows what channelValue gives
// --keys SECONDS (1..60) injects no fault list: keys on laser 1's slider, a
// random 150-250 ms apart, Up and Down in turn, handed to Qt as the window
// system's reader hands over a key, first for 10 s on a healthy line, then
// for SECONDS of a flood with the log window hidden, then with it open.
// Printed per row (p50, p99, max): from the key to the slider taking it, to
// the set-point handed to the link, and to the unit taking the command (its
// --verbose line, stamped as it arrives). Keys a report box took are counted
// apart: the operator's key goes to the box.
// --keep DIR writes the communication log (comm.log), the unit's log with each
// line's arrival time in ms (unit.log) and every reading shown (shown.log).

#include "app/Application.h"
#include "app/Settings.h"
#include "bench/support/ProcessFigures.h"
#include "bench/support/RunFor.h"
#include "control/log/CommLog.h"
#include "control/protocol/Commands.h"
#include "control/protocol/LinkTexts.h"
#include "control/protocol/ReplyFraming.h"
#include "sim/UnitModel.h"
#include "tests/support/BoxDismisser.h"
#include "tests/support/SimulatedUnit.h"
#include "ui/Unit1.h"
#include "ui/com.h"
#include "ui/comview.h"
#include "ui/widgets/TLed.h"
#include "ui/widgets/TSegmentGauge.h"

#include <QElapsedTimer>
#include <QFile>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QElapsedTimer benchClock;

double nowMs()
{
    return double(benchClock.nsecsElapsed()) / 1e6;
}

using bench::runFor;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return "\"" + out + "\"";
}

// The index in Channels of the channel a well-formed reading names, or -1.
int readingChannel(std::string_view line)
{
    if (line.size() != std::size_t(ReplyLength))
        return -1;
    int value = 0;
    for (char c : line.substr(0, 4)) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (line == sim::readingReply(Channels[i].pollState, value))
            return int(i);
    }
    return -1;
}

bool misframed(std::string_view line)
{
    using namespace sim;
    for (std::string_view known : {LineConnected, LineDisconnected, LineDataSent, Ready, Laser1Set, Laser2Set, Error,
                                   NotReady, SelfTest, Info}) {
        if (line == known)
            return false;
    }
    return readingChannel(line) < 0;
}

// The unit's standard error through a FIFO, opened for reading and writing
// so that any number of units may open and close it without an end of file.
class UnitLog
{
public:
    explicit UnitLog(const QString &path)
        : path_(path)
    {
        const QByteArray name = QFile::encodeName(path);
        ::mkfifo(name.constData(), 0600);
        fd_ = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        stop_ = eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~UnitLog()
    {
        const std::uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        if (keep_)
            std::fclose(keep_);
        ::close(fd_);
        ::close(stop_);
    }
    const QString &fifo() const { return path_; }
    // A new unit is about to start: its lines follow this mark, after every
    // line of the unit before it (which has ended).
    void mark()
    {
        static const char line[] = "bench-faults: next unit\n";
        (void)!::write(fd_, line, sizeof line - 1);
    }
    // The unit's answer to the n-th read of a channel of unit `unit` (from
    // 1, in marks), waiting for its line up to waitMs; none if it never came.
    std::optional<std::string> answer(int unit, std::size_t channel, std::size_t n, int waitMs)
    {
        std::unique_lock lock(mutex_);
        const auto known = [&] {
            return units_ > unit
                   || (units_ == unit && answers_.size() > std::size_t(unit) && answers_[unit][channel].size() > n);
        };
        added_.wait_for(lock, std::chrono::milliseconds(waitMs), known);
        if (answers_.size() <= std::size_t(unit) || answers_[unit][channel].size() <= n)
            return std::nullopt;
        return answers_[unit][channel][n];
    }
    void keep(const QString &file)
    {
        std::lock_guard lock(mutex_);
        keep_ = std::fopen(QFile::encodeName(file).constData(), "w");
    }

    // The longest time between two reads at the unit, the later of them
    // after from and none after to; a read still awaited at `to` counts.
    double longestReadGap(double from, double to) const
    {
        std::lock_guard lock(mutex_);
        double gap = 0;
        double previous = -1;
        for (double t : reads_) {
            if (t > to)
                break;
            if (t > from && previous >= 0)
                gap = std::max(gap, t - previous);
            previous = t;
        }
        if (previous >= 0)
            gap = std::max(gap, to - previous);
        return gap;
    }

    // When the unit took the first set-point of laser to tenths after from
    // (ms), waiting for its line up to waitMs; none if it never came.
    std::optional<double> setPointTakenAfter(int laser, int tenths, double from, int waitMs)
    {
        std::unique_lock lock(mutex_);
        std::optional<double> at;
        const auto known = [&] {
            for (const SetPointTaken &s : setPoints_) {
                if (s.ms >= from && s.laser == laser && s.tenths == tenths) {
                    at = s.ms;
                    return true;
                }
            }
            return false;
        };
        added_.wait_for(lock, std::chrono::milliseconds(waitMs), known);
        return at;
    }

private:
    struct SetPointTaken
    {
        double ms;
        int laser;
        int tenths;
    };

    void run()
    {
        std::string pending;
        char buf[4096];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const double now = nowMs();
            ssize_t n;
            while ((n = ::read(fd_, buf, sizeof buf)) > 0)
                pending.append(buf, std::size_t(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    const std::string_view line = std::string_view(pending).substr(0, nl);
                    if (line == "bench-faults: next unit") {
                        ++units_;
                        answers_.resize(std::size_t(units_) + 1);
                    } else if (const int channel = readChannelOf(line); channel >= 0) {
                        reads_.push_back(now);
                        answers_[std::size_t(units_)][std::size_t(channel)].push_back(answerOf(line));
                    } else if (const std::optional<SetPointTaken> taken = setPointOf(line, now)) {
                        setPoints_.push_back(*taken);
                    }
                    if (keep_)
                        std::fprintf(keep_, "%.1f %s\n", now, pending.substr(0, nl).c_str());
                }
                added_.notify_all();
                pending.erase(0, nl + 1);
            }
        }
    }
    // "tamor-unit: <- "AB030000" -> ..." for channels 3..8: the row of the
    // channel read, or -1.
    static int readChannelOf(std::string_view line)
    {
        const std::size_t at = line.find("<- \"AB0");
        if (at == std::string_view::npos || line.size() < at + 13)
            return -1;
        const int channel = line[at + 7] - '0' - FirstPollState;
        if (channel < 0 || channel >= int(Channels.size()) || line.substr(at + 8, 5) != "0000\"")
            return -1;
        return channel;
    }
    // "tamor-unit: <- "AB010705" -> ...": laser 1 to 70.5 %.
    static std::optional<SetPointTaken> setPointOf(std::string_view line, double now)
    {
        const std::size_t at = line.find("<- \"AB0");
        if (at == std::string_view::npos || line.size() < at + 13 || line[at + 12] != '"')
            return std::nullopt;
        const char laser = line[at + 7];
        if (laser != '1' && laser != '2')
            return std::nullopt;
        int tenths = 0;
        for (char c : line.substr(at + 8, 4)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            tenths = tenths * 10 + (c - '0');
        }
        return SetPointTaken{now, laser - '0', tenths};
    }
    // The answer's bytes: the quoted text after "->", \xNN undone; empty
    // for "(nothing)".
    static std::string answerOf(std::string_view line)
    {
        std::string answer;
        const std::size_t at = line.find("-> \"");
        if (at == std::string_view::npos)
            return answer;
        for (std::size_t i = at + 4; i + 1 < line.size(); ++i) {
            if (line[i] == '\\' && i + 3 < line.size()) {
                answer += char(std::stoi(std::string(line.substr(i + 2, 2)), nullptr, 16));
                i += 3;
            } else
                answer += line[i];
        }
        return answer;
    }

    QString path_;
    int fd_ = -1;
    int stop_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<double> reads_;
    std::vector<SetPointTaken> setPoints_;
    int units_ = 0;
    // Per unit, per channel, its answers to the reads in order.
    std::vector<std::array<std::vector<std::string>, Channels.size()>> answers_ =
        std::vector<std::array<std::vector<std::string>, Channels.size()>>(1);
    std::FILE *keep_ = nullptr;
};

// Every reading the session tells, as its display shows it, with its place
// among the reads of its channel on this unit: a tick that sent a read tells
// a reading or why it has none.
class ShownReadings : public control::Listener
{
public:
    struct Shown
    {
        int unit;
        std::size_t channel;
        std::size_t read; // of its channel on this unit, from 0
        double value;
        std::string reply;
    };
    std::vector<Shown> shown;

    // A new unit: its reads are counted from 0.
    void unitStarted()
    {
        ++unit_;
        reads_.fill(0);
    }

private:
    void reading(const control::Reading &r) override
    {
        shown.push_back({unit_, r.channel, reads_[r.channel]++, r.value, std::string(r.reply)});
    }
    void tickMissed(const control::MissedTick &m) override
    {
        if (m.why != control::Miss::SendRefused)
            ++reads_[m.channel];
    }

    int unit_ = 0;
    std::array<std::size_t, Channels.size()> reads_{};
};

// The report boxes shown since box number `from`, by kind; each was
// dismissed 300 ms after it appeared, as a person would.
struct BoxKinds
{
    int conversion = 0;
    int badCommand = 0;
    int other = 0;
    std::vector<std::string> otherTexts;
};

BoxKinds boxKinds(const BoxDismisser &boxes, qsizetype from)
{
    BoxKinds kinds;
    for (qsizetype i = from; i < boxes.boxes.size(); ++i) {
        const QString &text = boxes.boxes[i].text;
        // One gate for both: the answer is no number, or came glued.
        if (text.endsWith(QStringLiteral("is not a valid integer value."))
            || text.endsWith(QStringLiteral("arrived glued to other bytes: not a reading.")))
            ++kinds.conversion;
        else if (text == latin1(BadCommandMessage))
            ++kinds.badCommand;
        else {
            ++kinds.other;
            kinds.otherTexts.push_back(text.toStdString());
        }
    }
    return kinds;
}

// The span of one fault as the displays see it.
struct Window
{
    double endMs = std::numeric_limits<double>::infinity(); // the fault is over
    double firstRightMs = -1;
    double inStepSinceMs = -1;
    double staleMs = 0;
};

// Follows every tick: which log line each display last showed. Connected to
// the polling timer after the window's own handler, so it runs after the tick.
class DisplayWatch
{
public:
    Window *window = nullptr;
    std::FILE *keep = nullptr; // one line per reading shown
    ~DisplayWatch()
    {
        if (keep)
            std::fclose(keep);
    }

    void attach()
    {
        previousState_ = Form1->PollState;
        lastShownMs_ = nowMs();
        QObject::connect(Form1->TimerRead, &QTimer::timeout, [this] { tick(); });
    }

    bool right(std::size_t i) const
    {
        const Shown &s = shown_[i];
        if (s.line < 0 || readingChannel(s.text) != int(i))
            return false;
        const TSegmentGauge *gauge = Form1->ChannelGauges[i];
        const double value = channelValue(Channels[i], std::stoi(s.text.substr(0, 4)));
        const std::string expected =
            segmentCells(value, gauge->digitCount(), gauge->precision(), gauge->minimum(), gauge->maximum()).text();
        return gauge->displayText().toStdString() == expected;
    }
    double lastShownMs() const { return lastShownMs_; }
    int rightCount() const
    {
        int n = 0;
        for (std::size_t i = 0; i < Channels.size(); ++i)
            n += right(i);
        return n;
    }

private:
    void tick()
    {
        const std::int32_t state = previousState_;
        previousState_ = Form1->PollState;
        const std::int64_t index = Form1->Poll.answerIndex();
        // A tick without an answer, or a timer event that ran no tick.
        if (index < 0 || index == lastAnswer_)
            return;
        lastAnswer_ = index;
        // The reading was no number: the tick reads the channel again and showed nothing.
        if (Form1->PollState == state)
            return;
        const Channel *channel = channelForPollState(state);
        if (!channel)
            return;
        const std::size_t i = std::size_t(channel - Channels.data());
        shown_[i] = {index, commLog().lineAt(index)};
        const double now = nowMs();
        if (window)
            window->staleMs = std::max(window->staleMs, now - lastShownMs_);
        lastShownMs_ = now;
        if (keep)
            std::fprintf(keep, "%.1f %s line %lld %s %s\n", now, std::string(channel->name).c_str(), (long long)index,
                         printable(shown_[i].text).c_str(), right(i) ? "right" : "WRONG");
        if (!window)
            return;
        if (right(i)) {
            if (now >= window->endMs) {
                if (window->firstRightMs < 0)
                    window->firstRightMs = now;
                if (window->inStepSinceMs < 0 && rightCount() == int(Channels.size()))
                    window->inStepSinceMs = now;
            }
        } else if (now >= window->endMs) {
            window->inStepSinceMs = -1;
        }
    }

    struct Shown
    {
        std::int64_t line = -1;
        std::string text;
    };
    std::array<Shown, Channels.size()> shown_;
    std::int32_t previousState_ = FirstPollState;
    std::int64_t lastAnswer_ = -1;
    double lastShownMs_ = 0;
};

struct Fault
{
    const char *name;
    std::vector<QByteArray> on;
    int holdMs; // how long it stays on
    std::vector<QByteArray> off; // none: over when holdMs has passed
    bool unplug = false;
};

const std::vector<Fault> &faultList()
{
    static const std::vector<Fault> list = {
        {"drop 1", {"drop 1"}, 0, {}},
        {"nul 1", {"nul 1"}, 0, {}},
        {"nul on 2 s", {"nul on"}, 2000, {"nul off"}},
        {"garbage 1 2 s", {"garbage 1"}, 2000, {"garbage 0"}},
        {"garbage 3 2 s", {"garbage 3"}, 2000, {"garbage 0"}},
        {"glue x", {"glue x"}, 0, {}},
        {"glue $", {"glue $"}, 0, {}},
        {"glue 0x", {"glue 0x"}, 0, {}},
        {"glue a digit", {"glue 5"}, 0, {}},
        {"glue a blank", {"glue  "}, 0, {}},
        {"glue a sign", {"glue -"}, 0, {}},
        {"burst 1", {"burst 1"}, 0, {}},
        {"burst 5", {"burst 5"}, 0, {}},
        {"delay 100 3 s", {"delay 100"}, 3000, {"delay 0"}},
        {"delay 300 3 s", {"delay 300"}, 3000, {"delay 0"}},
        {"delay 1000 3 s", {"delay 1000"}, 3000, {"delay 0"}},
        {"delay 5000 3 s", {"delay 5000"}, 3000, {"delay 0"}},
        {"silent 3 s", {"silent on"}, 3000, {"silent off"}},
        {"error on 3 s", {"error on"}, 3000, {"error off"}},
        {"skip 1", {"skip 1"}, 0, {}},
        {"unplug, reconnect", {}, 0, {}, true},
        {"flood 10000", {"flood 10000"}, 10000, {}},
    };
    return list;
}

struct Row
{
    std::size_t kind = 0;
    long misframed = 0;
    double firstOkMs = -1;
    double inStepMs = -1; // -1: not in step within the bound
    double gapMs = 0;
    double staleMs = 0;
    int conversion = 0;
    int badCommand = 0;
    int other = 0;
    int wrong = 0;
    std::uint64_t late = 0;
    std::uint64_t writtenOff = 0;
    int rightAtEnd = 0;
    std::vector<std::string> notes;
};

// Keys on laser 1's slider: ms from the key to the slider's change, to the
// set-point handed to the link and to the unit taking it.
struct KeyFigures
{
    std::vector<double> toSlider;
    std::vector<double> toLink;
    std::vector<double> toUnit;
    int keys = 0;
    int refused = 0; // a report box was up and took them
    int neverAtUnit = 0;
};

constexpr double InStepBoundMs = 20000;
constexpr double InStepHoldMs = 1000;

class Bench
{
public:
    Bench(const QTemporaryDir &dir, std::uint64_t unitSeed)
        : link_(dir.filePath("unit-link"))
        , log_(dir.filePath("unit-stderr"))
        , unitSeed_(unitSeed)
    {
        Form1->Session.addListener(shown_);
    }
    ~Bench() { Form1->Session.removeListener(shown_); }

    void keep(const QString &dir)
    {
        log_.keep(dir + "/unit.log");
        watch_.keep = std::fopen(QFile::encodeName(dir + "/shown.log").constData(), "w");
    }

    bool start()
    {
        if (!startUnit())
            return false;
        Form1->PortName = link_;
        Form1->Button1->click();
        runFor(8000, [] { return Form1->DeviceReady && !Form1->TiStart->isActive(); });
        if (!Form1->DeviceReady)
            return false;
        // Both lasers on, so that each channel reads a value of its own.
        Form1->TrackBar1->setValue(70);
        Form1->TrackBar2->setValue(45);
        runFor(600, [] { return false; });
        watch_.attach();
        Form1->ILLed1->click();
        return Form1->TimerRead->isActive();
    }

    // Keys on laser 1's slider a random 150-250 ms apart for ms, Up and
    // Down in turn, handed to Qt from a thread of their own as the window
    // system's reader hands them over, wherever the UI thread is; with flood
    // the unit floods the line meanwhile.
    KeyFigures keys(double ms, bool flood, std::uint64_t seed)
    {
        struct Handed : control::Listener
        {
            std::vector<std::pair<double, int>> sent; // ms, tenths
            void setPointSent(const control::SetPoint &s) override
            {
                if (s.laser == 1)
                    sent.emplace_back(nowMs(), s.tenths);
            }
        } handed;
        // The key's number rides in its time stamp.
        struct Taken : QObject
        {
            std::vector<std::pair<std::size_t, double>> keys; // key, ms
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::KeyPress)
                    keys.emplace_back(std::size_t(static_cast<QKeyEvent *>(event)->timestamp()), nowMs());
                return false;
            }
        } taken;
        struct Change
        {
            std::size_t key;
            int position;
        };
        std::vector<Change> changes;
        QSlider *slider = Form1->TrackBar1;
        slider->installEventFilter(&taken);
        const QMetaObject::Connection changed = QObject::connect(slider, &QSlider::valueChanged, [&](int position) {
            if (!taken.keys.empty())
                changes.push_back({taken.keys.back().first, position});
        });
        Form1->Session.addListener(handed);
        slider->setFocus();
        QWindow *window = Form1->windowHandle();
        // Made here, on the UI thread: the key events' device belongs to the application.
        (void)QInputDevice::primaryKeyboard();

        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        std::vector<double> posted;
        bool up = slider->value() < slider->maximum();
        std::thread poster([&] {
            std::mt19937_64 rng(seed);
            std::uniform_int_distribution<int> gap(150, 250);
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, std::chrono::milliseconds(gap(rng)), [&] { return done; })) {
                const Qt::Key key = up ? Qt::Key_Up : Qt::Key_Down;
                up = !up;
                const auto number = ulong(posted.size());
                posted.push_back(nowMs());
                using Wsi = QWindowSystemInterface;
                Wsi::handleKeyEvent<Wsi::AsynchronousDelivery>(window, number, QEvent::KeyPress, key, Qt::NoModifier);
                Wsi::handleKeyEvent<Wsi::AsynchronousDelivery>(window, number, QEvent::KeyRelease, key, Qt::NoModifier);
            }
        });
        std::vector<std::string> notes;
        if (flood)
            control("flood " + QByteArray::number(int(ms)), notes);
        runFor(ms, [] { return false; });
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_all();
        poster.join();
        runFor(flood ? 1500 : 500, [] { return false; }); // the last keys reach the unit
        Form1->Session.removeListener(handed);
        QObject::disconnect(changed);
        slider->removeEventFilter(&taken);
        for (const std::string &n : notes)
            std::printf("    %s\n", n.c_str());

        KeyFigures figures;
        figures.keys = int(posted.size());
        figures.refused = figures.keys - int(taken.keys.size());
        for (const auto &[key, at] : taken.keys)
            figures.toSlider.push_back(at - posted[key]);
        for (const Change &c : changes) {
            const double key = posted[c.key];
            const int tenths = c.position * TenthsPerPercent;
            for (const auto &[at, t] : handed.sent) {
                if (at >= key && t == tenths) {
                    figures.toLink.push_back(at - key);
                    break;
                }
            }
            if (const std::optional<double> at = log_.setPointTakenAfter(1, tenths, key, 2000))
                figures.toUnit.push_back(*at - key);
            else
                ++figures.neverAtUnit;
        }
        return figures;
    }

    void stop()
    {
        Form1->Button2->click();
        runFor(500, [] { return false; });
        if (unit_)
            unit_->control("quit");
    }

    Row healthy(double ms)
    {
        Window window;
        window.endMs = nowMs();
        return measure(window, [&] { runFor(ms, [] { return false; }); });
    }

    Row inject(std::size_t kind)
    {
        const Fault &f = faultList()[kind];
        Window window;
        std::vector<std::string> notes;
        Row row = measure(window, [&] {
            if (f.unplug) {
                unplugAndReconnect(window, notes);
            } else {
                const double start = nowMs();
                for (const QByteArray &c : f.on)
                    control(c, notes);
                if (f.holdMs > 0)
                    runFor(f.holdMs, [] { return false; });
                for (const QByteArray &c : f.off)
                    control(c, notes);
                window.endMs = f.off.empty() ? start + f.holdMs : nowMs();
            }
            runFor(InStepBoundMs + std::max(0.0, window.endMs - nowMs()),
                   [&] { return window.inStepSinceMs >= 0 && nowMs() - window.inStepSinceMs >= InStepHoldMs; });
        });
        row.kind = kind;
        row.notes.insert(row.notes.begin(), notes.begin(), notes.end());
        return row;
    }

private:
    bool startUnit()
    {
        unit_.reset(); // the last one has ended
        log_.mark();
        shown_.unitStarted();
        unit_ = std::make_unique<SimulatedUnit>(
            QStringList{"--link", link_, "--verbose", "--seed", QString::number(unitSeed_++)});
        unit_->process().setStandardErrorFile(log_.fifo());
        if (!unit_->start()) {
            std::fprintf(stderr, "bench-faults: tamor-unit did not start\n");
            return false;
        }
        return true;
    }

    void control(const QByteArray &command, std::vector<std::string> &notes)
    {
        const QByteArray answer = unit_->control(command);
        if (!answer.startsWith("ok"))
            notes.push_back("unit answered " + printable(answer.toStdString()) + " to " + command.toStdString());
    }

    template <class Run>
    Row measure(Window &window, Run run)
    {
        Row row;
        const std::int64_t firstLine = commLog().lineCount();
        const qsizetype firstBox = boxes_.boxes.size();
        const std::uint64_t late = Form1->Poll.lateReplies(), writtenOff = Form1->Poll.writtenOff();
        const double start = nowMs();
        watch_.window = &window;
        run();
        watch_.window = nullptr;
        const double end = nowMs();

        for (std::int64_t i = firstLine; i < commLog().lineCount(); ++i)
            row.misframed += misframed(commLog().lineView(i));
        if (window.firstRightMs >= 0)
            row.firstOkMs = window.firstRightMs - window.endMs;
        if (window.inStepSinceMs >= 0)
            row.inStepMs = window.inStepSinceMs - window.endMs;
        row.gapMs = log_.longestReadGap(start, end);
        row.staleMs = std::max(window.staleMs, end - watch_.lastShownMs());
        const BoxKinds boxes = boxKinds(boxes_, firstBox);
        row.conversion = boxes.conversion;
        row.badCommand = boxes.badCommand;
        row.other = boxes.other;
        for (const std::string &text : boxes.otherTexts)
            row.notes.push_back("box: " + text);
        judgeShown(row);
        row.late = Form1->Poll.lateReplies() - late;
        row.writtenOff = Form1->Poll.writtenOff() - writtenOff;
        row.rightAtEnd = watch_.rightCount();
        return row;
    }

    // Each reading shown since the last row against the unit's answer to its
    // read: wrong unless that answer's last twelve characters are a reading
    // of the channel whose value is the one shown.
    void judgeShown(Row &row)
    {
        for (; judged_ < shown_.shown.size(); ++judged_) {
            const ShownReadings::Shown &s = shown_.shown[judged_];
            const Channel &channel = Channels[s.channel];
            const std::optional<std::string> answer = log_.answer(s.unit, s.channel, s.read, 2000);
            const std::string own =
                answer && answer->size() >= std::size_t(ReplyLength) ? answer->substr(answer->size() - 12) : "";
            const bool right =
                readingChannel(own) == int(s.channel) && s.value == shownValue(channel, std::stoi(own.substr(0, 4)));
            if (right)
                continue;
            ++row.wrong;
            if (row.wrong <= 3)
                row.notes.push_back("wrong: " + std::string(channel.name) + " showed " + std::to_string(s.value)
                                    + " from " + printable(s.reply) + ", the unit answered "
                                    + (answer ? printable(*answer) : std::string("nothing logged")));
        }
    }

    // The cable is pulled while a reply is on its way; a new unit comes up on
    // the same path, and the operator connects again and lights the lamp.
    void unplugAndReconnect(Window &window, std::vector<std::string> &notes)
    {
        std::size_t heldAtCut = 0;
        bool unplugged = false;
        QTimer midReply; // runs inside the tick's own waits, where the bytes come in
        midReply.setInterval(0);
        QObject::connect(&midReply, &QTimer::timeout, [&] {
            const std::size_t n = Form1->RxText.size();
            if (n >= 3 && n <= 9) {
                midReply.stop();
                heldAtCut = n;
                unplugged = true;
                unit_->control("unplug");
            }
        });
        const std::int64_t firstLine = commLog().lineCount();
        midReply.start();
        runFor(3000, [&] { return unplugged; });
        midReply.stop();
        if (!unplugged) {
            notes.push_back("no reply caught half received; unplugged between replies");
            unit_->control("unplug");
        }
        unit_->exitCode();
        runFor(5000, [] { return Form1->StatusPanels[0]->text() == latin1(PanelDisconnected); });
        std::string cut = "unplugged with " + std::to_string(heldAtCut) + " of 12 characters received";
        for (std::int64_t i = firstLine; i + 1 < commLog().lineCount(); ++i) {
            if (commLog().lineView(i + 1) == LineDisconnected && misframed(commLog().lineView(i)))
                cut += "; log fragment " + printable(commLog().lineAt(i));
        }
        notes.push_back(cut);

        if (!startUnit())
            return;
        if (!Form1->Button1->isEnabled()) {
            notes.push_back("Conect stayed disabled after the link was lost: pressed Disconect first");
            Form1->Button2->click();
        }
        window.endMs = nowMs();
        Form1->Button1->click();
        runFor(8000, [] { return Form1->DeviceReady && !Form1->TiStart->isActive(); });
        if (!Form1->DeviceReady)
            notes.push_back("no handshake after reconnecting");
        if (!Form1->TimerRead->isActive()) {
            if (Form1->ILLed1->value())
                notes.push_back("the lamp stayed lit with polling stopped: clicked it once to poll again");
            Form1->ILLed1->click();
        }
    }

    QString link_;
    UnitLog log_;
    std::uint64_t unitSeed_;
    std::unique_ptr<SimulatedUnit> unit_;
    BoxDismisser boxes_;
    DisplayWatch watch_;
    ShownReadings shown_;
    std::size_t judged_ = 0; // readings of shown_ counted in a row already
};

std::string ms(double v)
{
    if (v < 0)
        return "never";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

void printHeader()
{
    std::printf("%-18s %9s %9s %9s %9s %7s %11s %6s %9s %6s\n", "fault", "misframed", "first ok", "in step", "read gap",
                "stale", "boxes c/b/o", "wrong", "late/off", "right");
    std::printf("%-18s %9s %9s %9s %9s %7s %11s %6s %9s %6s\n", "", "lines", "ms", "ms", "ms", "ms", "", "shown", "",
                "at end");
}

void printRow(const char *name, const Row &r, bool faultRow = true)
{
    char boxes[32], lateOff[32];
    std::snprintf(boxes, sizeof boxes, "%d/%d/%d", r.conversion, r.badCommand, r.other);
    std::snprintf(lateOff, sizeof lateOff, "%llu/%llu", (unsigned long long)r.late, (unsigned long long)r.writtenOff);
    std::printf("%-18s %9ld %9s %9s %9.0f %7.0f %11s %6d %9s %4d/6\n", name, r.misframed,
                faultRow ? ms(r.firstOkMs).c_str() : "-", faultRow ? ms(r.inStepMs).c_str() : "-", r.gapMs, r.staleMs,
                boxes, r.wrong, lateOff, r.rightAtEnd);
    for (const std::string &n : r.notes)
        std::printf("    %s\n", n.c_str());
    std::fflush(stdout);
}

void printKeys(const char *name, const KeyFigures &f)
{
    std::printf("%s: %d keys (%d refused while a report box was up; %d never at the unit)\n", name, f.keys, f.refused,
                f.neverAtUnit);
    const auto line = [](const char *what, const std::vector<double> &v) {
        std::printf("  %-28s p50 %6.2f  p99 %6.2f  max %6.2f ms (%zu)\n", what, percentile(v, 0.5), percentile(v, 0.99),
                    percentile(v, 1.0), v.size());
    };
    line("key to the slider", f.toSlider);
    line("key to the link", f.toLink);
    line("key to the unit", f.toUnit);
    std::fflush(stdout);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Totals of some rows: counts summed, the worst and median time to get in
// step, the longest gap, how many ended with all six displays right.
void printTotals(const char *name, const std::vector<const Row *> &rows)
{
    long misframedLines = 0;
    int conversion = 0, badCommand = 0, other = 0, wrong = 0, allRight = 0, never = 0;
    std::uint64_t late = 0, writtenOff = 0;
    double gap = 0, stale = 0;
    std::vector<double> inStep;
    for (const Row *r : rows) {
        misframedLines += r->misframed;
        conversion += r->conversion;
        badCommand += r->badCommand;
        other += r->other;
        wrong += r->wrong;
        late += r->late;
        writtenOff += r->writtenOff;
        gap = std::max(gap, r->gapMs);
        stale = std::max(stale, r->staleMs);
        allRight += r->rightAtEnd == int(Channels.size());
        if (r->inStepMs < 0)
            ++never;
        else
            inStep.push_back(r->inStepMs);
    }
    const double worst = inStep.empty() ? -1 : *std::max_element(inStep.begin(), inStep.end());
    std::printf("%-18s %5zu %9ld %7s %7s %6d %9.0f %7.0f %5d/%d/%d %6d %5llu/%llu %4d/%zu\n", name, rows.size(),
                misframedLines, never ? ">20000" : ms(worst).c_str(), ms(median(inStep)).c_str(), never, gap, stale,
                conversion, badCommand, other, wrong, (unsigned long long)late, (unsigned long long)writtenOff,
                allRight, rows.size());
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TAMOR_UNIT"))
        qputenv("TAMOR_UNIT", TAMOR_UNIT_PATH);
    double soakMinutes = 0;
    double keySeconds = 0;
    std::uint64_t seed = std::random_device{}();
    QString keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--soak" && i + 1 < argc) {
            soakMinutes = std::atof(argv[++i]);
        } else if (a == "--keys" && i + 1 < argc) {
            keySeconds = std::clamp(std::atof(argv[++i]), 1.0, 60.0);
        } else if (a == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--keep" && i + 1 < argc) {
            keep = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench-faults [--soak MINUTES | --keys SECONDS] [--seed N] [--keep DIR]\n");
            return 2;
        }
    }

    TQtApplication qt(argc, argv);
    QTemporaryDir dir;
    setSettingsFileName(dir.filePath("tamor.INI"));
    TApplication app;
    Application->CreateForm(Form1);
    Application->CreateForm(ViewCom, Form1->Log);
    Application->CreateForm(SetCom, &Form1->PortName);
    Form1->Show(); // painted offscreen, as on a screen
    benchClock.start();
    const double cpu0 = bench::cpuSeconds();

    // The short run is the same every time; a soak varies the unit's noise too.
    Bench bench(dir, soakMinutes > 0 ? seed : 1);
    if (!keep.isEmpty())
        bench.keep(keep);
    if (!bench.start()) {
        std::fprintf(stderr, "bench-faults: no handshake with the unit, or polling did not start\n");
        return 1;
    }

    if (keySeconds > 0) {
        std::printf("keys, seed %llu\n", (unsigned long long)seed);
        runFor(2000);
        printKeys("keys, healthy line", bench.keys(10000, false, seed));
        printKeys("keys during a flood, log window hidden", bench.keys(keySeconds * 1000, true, seed + 1));
        ViewCom->Show();
        runFor(2000);
        printKeys("keys during a flood, log window open", bench.keys(keySeconds * 1000, true, seed + 2));
        ViewCom->Hide();
        const double cpu = bench::cpuSeconds() - cpu0;
        std::printf("CPU %.1f s in %.0f s\n", cpu, nowMs() / 1000);
        bench.stop();
        return 0;
    }

    std::vector<Row> rows;
    if (soakMinutes > 0)
        std::printf("soak of %.1f min, seed %llu (bench-faults --soak %g --seed %llu repeats it)\n", soakMinutes,
                    (unsigned long long)seed, soakMinutes, (unsigned long long)seed);
    printHeader();
    printRow("healthy 3 s", bench.healthy(3000), false);
    if (soakMinutes <= 0) {
        for (std::size_t k = 0; k < faultList().size(); ++k) {
            rows.push_back(bench.inject(k));
            printRow(faultList()[k].name, rows.back());
        }
    } else {
        std::mt19937_64 rng(seed);
        std::uniform_int_distribution<std::size_t> pick(0, faultList().size() - 1);
        std::uniform_int_distribution<int> pause(200, 5000);
        const double end = nowMs() + soakMinutes * 60000;
        while (nowMs() < end) {
            const int healthyMs = pause(rng);
            runFor(healthyMs, [] { return false; });
            const std::size_t k = pick(rng);
            rows.push_back(bench.inject(k));
            printRow(faultList()[k].name, rows.back());
        }
        std::printf("\ntotals per fault kind (in step: worst and median ms, never = not in step within %.0f s)\n",
                    InStepBoundMs / 1000);
        std::printf("%-18s %5s %9s %7s %7s %6s %9s %7s %9s %6s %9s %6s\n", "fault", "count", "misframed", "worst",
                    "median", "never", "read gap", "stale", "boxes", "wrong", "late/off", "right");
        std::vector<const Row *> all;
        for (std::size_t k = 0; k < faultList().size(); ++k) {
            std::vector<const Row *> of;
            for (const Row &r : rows) {
                if (r.kind == k)
                    of.push_back(&r);
            }
            if (!of.empty())
                printTotals(faultList()[k].name, of);
        }
        for (const Row &r : rows)
            all.push_back(&r);
        printTotals("all faults", all);
    }

    const double cpu = bench::cpuSeconds() - cpu0;
    const double wall = nowMs() / 1000;
    std::printf("faults injected %zu; status panel 2 at the end \"%s\"; CPU %.1f s in %.0f s (%.1f %% of one core)\n",
                rows.size(), Form1->StatusPanels[2]->text().toStdString().c_str(), cpu, wall, 100 * cpu / wall);
    bench.stop();
    if (!keep.isEmpty()) {
        QFile comm(keep + "/comm.log");
        if (comm.open(QIODevice::WriteOnly)) {
            for (std::int64_t i = 0; i < commLog().lineCount(); ++i)
                comm.write(QByteArray::fromStdString(std::to_string(i) + " " + printable(commLog().lineAt(i)) + "\n"));
        }
    }
    return 0;
}
