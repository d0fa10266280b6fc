#include "sim/Simulator.h"

#include "sim/Control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace sim {

namespace {

// A pending --unplug-after: when it first looks, how often it looks again,
// and how long at most it waits for the program to read the last answer.
constexpr std::int64_t UnplugSettleNs = 50'000'000;
constexpr std::int64_t UnplugCheckNs = 5'000'000;
constexpr std::int64_t UnplugLimitNs = 2'000'000'000;

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// The wall clock, for logs set beside another program's times.
long long wallMillis()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

Millis toMillis(std::int64_t ns)
{
    return ns / 1'000'000;
}

void say(int fd, const std::string &line)
{
    const std::string s = line + "\n";
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<std::size_t>(n);
    }
}

std::string printable(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out + "\"";
}

void armTimer(int tfd, std::optional<std::int64_t> at)
{
    itimerspec its{};
    if (at) {
        // Zero would disarm the timer; a deadline already past fires at once.
        const std::int64_t t = std::max<std::int64_t>(*at, 1);
        its.it_value.tv_sec = t / 1'000'000'000LL;
        its.it_value.tv_nsec = t % 1'000'000'000LL;
    }
    timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
}

} // namespace

Simulator::Simulator(Options o, std::unique_ptr<Port> port)
    : o_(std::move(o))
    , port_(std::move(port))
    , unit_(o_.seed ? *o_.seed : std::random_device{}())
    , out_(unit_)
{
    unit_.faults = o_.faults;
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

Simulator::~Simulator()
{
    if (timer_ >= 0)
        ::close(timer_);
}

int Simulator::run(int signalFd)
{
    say(STDOUT_FILENO, port_->path());
    if (timer_ < 0) {
        std::perror("tamor-unit: timerfd");
        return 1;
    }
    bool stdinOpen = true;
    for (;;) {
        pollfd fds[5];
        int n = 0;
        const int iSig = n;
        fds[n++] = {signalFd, POLLIN, 0};
        const int iTimer = n;
        fds[n++] = {timer_, POLLIN, 0};
        const int iPort = n;
        fds[n++] = {port_->fd(), static_cast<short>(POLLIN | (blocked_ ? POLLOUT : 0)), 0};
        if (port_->watchFd() >= 0)
            fds[n++] = {port_->watchFd(), POLLIN, 0};
        int iStdin = -1;
        if (stdinOpen) {
            iStdin = n;
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        }

        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("tamor-unit: poll");
            return 1;
        }

        if (fds[iSig].revents & POLLIN) {
            signalfd_siginfo si{};
            [[maybe_unused]] ssize_t r = ::read(signalFd, &si, sizeof si);
            if (o_.verbose)
                std::fprintf(stderr, "tamor-unit: %s, ending\n", strsignal(static_cast<int>(si.ssi_signo)));
            return 0;
        }
        if (fds[iTimer].revents & POLLIN) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] ssize_t r = ::read(timer_, &expirations, sizeof expirations);
        }

        // Opens and closes first, whether or not poll saw them: a
        // program's command always follows its open, and the answer must
        // not be dropped as if nobody listened.
        if (port_->readWatch()) {
            if (!port_->connected())
                out_.clear();
            if (o_.verbose)
                std::fputs(port_->connected() ? "tamor-unit: port opened\n" : "tamor-unit: port closed\n", stderr);
        }

        if (fds[iPort].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readPort())
                return lost();
        }

        if (iStdin >= 0 && (fds[iStdin].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            const int code = readControl(stdinOpen);
            if (code >= 0)
                return code;
        }

        const std::int64_t now = nowNs();
        take(unit_.expire(toMillis(now)), now);
        if (!out_.flush(port_->fd(), now, blocked_))
            return lost();

        // The last answer is delivered before the unplug: a hangup
        // discards what the program has not read yet.
        std::optional<std::int64_t> at;
        if (o_.unplugAfter > 0 && answered_ >= o_.unplugAfter && out_.empty()) {
            // The kernel hands written bytes over a moment later, so
            // the first look comes after a settling time.
            if (!unplugFrom_) {
                unplugFrom_ = now;
            } else if (now >= *unplugFrom_ + UnplugLimitNs
                       || (now >= *unplugFrom_ + UnplugSettleNs && port_->outputDelivered())) {
                return unplug();
            }
            at = now < *unplugFrom_ + UnplugSettleNs ? *unplugFrom_ + UnplugSettleNs : now + UnplugCheckNs;
        }

        if (!blocked_) {
            const auto due = out_.nextDue();
            if (due)
                at = at ? std::min(*at, *due) : due;
        }
        if (auto d = unit_.deadline()) {
            const std::int64_t dn = *d * 1'000'000;
            at = at ? std::min(*at, dn) : dn;
        }
        armTimer(timer_, at);
    }
}

// False when the line is gone.
bool Simulator::readPort()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(port_->fd(), buf, sizeof buf);
        if (n > 0) {
            const std::int64_t now = nowNs();
            take(unit_.receive(std::string_view(buf, static_cast<std::size_t>(n)), toMillis(now)), now);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false; // end of file or EIO: hung up
    }
}

void Simulator::take(const std::vector<Exchange> &exchanges, std::int64_t now)
{
    // Taken at once after the read: the time its last byte came in.
    const std::string stamp = o_.verbose && o_.timestamps ? std::to_string(wallMillis()) + " " : std::string();
    for (const Exchange &e : exchanges) {
        ++answered_;
        if (o_.verbose)
            std::fprintf(stderr, "tamor-unit: %s<- %s -> %s\n", stamp.c_str(), printable(e.received).c_str(),
                         e.reply.empty() ? "(nothing)" : printable(e.reply).c_str());
        send(e.reply, now + o_.timing.delayMs * 1'000'000LL);
    }
}

void Simulator::send(const std::string &bytes, std::int64_t start)
{
    // Nobody listens on an idle pseudo-terminal; what is sent there is lost.
    if (bytes.empty() || !port_->connected())
        return;
    if (!out_.add(bytes, start, o_.timing.pacing) && o_.verbose)
        std::fputs("tamor-unit: answer lost in the noise\n", stderr);
}

void Simulator::flood(int ms)
{
    if (port_->connected())
        out_.flood(ms, nowNs(), o_.timing.pacing);
}

// Returns the exit code, or -1 to go on.
int Simulator::readControl(bool &open)
{
    char buf[1024];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return -1;
    if (n <= 0) {
        // No control channel any more (closed, or a background job
        // without its terminal); the unit goes on.
        open = false;
        return -1;
    }
    line_.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = line_.find('\n')) != std::string::npos) {
        const std::string line = line_.substr(0, nl);
        line_.erase(0, nl + 1);
        const ControlResult r = control(line, unit_, o_.timing);
        if (!r.ack.empty())
            say(STDOUT_FILENO, r.ack);
        switch (r.action) {
        case ControlResult::None: break;
        case ControlResult::Burst: send(unit_.junk(r.burst), nowNs()); break;
        case ControlResult::Flood: flood(r.floodMs); break;
        case ControlResult::Unplug: return unplug();
        case ControlResult::Quit: return 0;
        }
    }
    if (line_.size() > 4096) {
        say(STDOUT_FILENO, "bad line too long");
        line_.clear();
    }
    return -1;
}

int Simulator::unplug()
{
    if (o_.verbose)
        std::fputs("tamor-unit: unplugged\n", stderr);
    port_->close();
    return 0;
}

int Simulator::lost()
{
    std::fprintf(stderr, "tamor-unit: the line to %s is gone\n", port_->path().c_str());
    return 1;
}

} // namespace sim
