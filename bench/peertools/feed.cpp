// peers-feed: the helpers of bench/peers that need more precision than
// a shell has.
//
//   peers-feed record OUT
//       reads tamor-unit --verbose on standard input and writes one line per
//       reply to OUT: the CLOCK_MONOTONIC time it was logged (ns), then the
//       reply's bytes in hex.
//   peers-feed count CAPTURE FROM_NS TO_NS
//       prints the bytes and replies of CAPTURE logged in [FROM_NS, TO_NS).
//   peers-feed feed LINK CAPTURE [FROM_NS TO_NS]
//       opens a pseudo-terminal, points LINK at its slave and, from SIGUSR1
//       on, replays CAPTURE's replies (those logged in [FROM_NS, TO_NS)) with
//       their start times, each byte
//       written alone one 19200 Bd character time after the one before it;
//       after the last reply it starts over. Ends on SIGTERM or SIGINT.
//   peers-feed sample PID [PID2]
//       prints one line: CLOCK_MONOTONIC ns, utime+stime of PID in clock
//       ticks, its voluntary+involuntary context switches summed over its
//       threads, its VmRSS in kB, and the bytes PID2 has written (wchar).

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// One character at 19200 Bd, 8N1: ten bits.
constexpr std::int64_t CharNs = 10 * 1'000'000'000LL / 19200;

std::int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

timespec toTimespec(std::int64_t ns)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000LL);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000LL);
    return ts;
}

// The bytes of a quoted reply as tamor-unit --verbose prints it:
// printable characters as they are, everything else as \xNN.
std::string unquote(const std::string &s, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (s[i] == '\\' && i + 3 < to + 1 && s[i + 1] == 'x') {
            out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

int record(const char *outPath)
{
    std::FILE *out = std::fopen(outPath, "w");
    if (!out) {
        std::perror(outPath);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::int64_t t = nowNs();
        // tamor-unit: <- "AB030000" -> "0002 PDL    "
        const std::size_t arrow = line.find("\" -> \"");
        if (line.rfind("tamor-unit: <- ", 0) != 0 || arrow == std::string::npos || line.back() != '"')
            continue;
        const std::string reply = unquote(line, arrow + 6, line.size() - 1);
        if (reply.empty())
            continue;
        std::fprintf(out, "%lld ", static_cast<long long>(t));
        for (unsigned char c : reply)
            std::fprintf(out, "%02x", c);
        std::fputc('\n', out);
        std::fflush(out);
    }
    std::fclose(out);
    return 0;
}

struct Reply
{
    std::int64_t at;
    std::string bytes;
};

std::vector<Reply> readCapture(const char *path)
{
    std::vector<Reply> replies;
    std::ifstream in(path);
    long long at = 0;
    std::string hex;
    while (in >> at >> hex) {
        Reply r{at, {}};
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            r.bytes += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        replies.push_back(std::move(r));
    }
    return replies;
}

int count(const char *path, std::int64_t from, std::int64_t to)
{
    long long bytes = 0, replies = 0;
    for (const Reply &r : readCapture(path)) {
        if (r.at >= from && r.at < to) {
            bytes += static_cast<long long>(r.bytes.size());
            ++replies;
        }
    }
    std::printf("%lld %lld\n", bytes, replies);
    return 0;
}

volatile std::sig_atomic_t started = 0;
volatile std::sig_atomic_t stopped = 0;

void onStart(int)
{
    started = 1;
}
void onStop(int)
{
    stopped = 1;
}

int feed(const std::string &link, const char *capturePath, std::int64_t from, std::int64_t to)
{
    std::vector<Reply> replies = readCapture(capturePath);
    std::erase_if(replies, [&](const Reply &r) { return r.at < from || r.at >= to; });
    if (replies.size() < 2) {
        std::fprintf(stderr, "peers-feed: %s holds too few replies to replay\n", capturePath);
        return 1;
    }
    // Without SA_RESTART: a signal ends a sleep or a blocked write at once.
    struct sigaction sa = {};
    sa.sa_handler = onStart;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("peers-feed: pseudo-terminal");
        return 1;
    }
    const std::string slavePath = ptsname(master);
    // Held open so that the line survives the terminal closing and reopening
    // it, and so that it starts raw at the unit's rate.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) {
        std::perror("peers-feed: slave");
        return 1;
    }
    cfmakeraw(&tio);
    cfsetspeed(&tio, B19200);
    tcsetattr(slave, TCSANOW, &tio);

    const std::string tmp = link + ".peers-feed";
    ::unlink(tmp.c_str());
    if (::symlink(slavePath.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        std::perror("peers-feed: link");
        return 1;
    }
    std::printf("%s\n", slavePath.c_str());
    std::fflush(stdout);

    sigset_t none;
    sigemptyset(&none);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGHUP);
    sigprocmask(SIG_BLOCK, &both, nullptr);
    while (!started && !stopped)
        sigsuspend(&none);
    sigprocmask(SIG_UNBLOCK, &both, nullptr);

    // One pass lasts from the first reply to the last plus one mean gap.
    const std::int64_t first = replies.front().at;
    const std::int64_t pass = (replies.back().at - first) * static_cast<std::int64_t>(replies.size())
                              / static_cast<std::int64_t>(replies.size() - 1);
    const std::int64_t start = nowNs();
    std::int64_t lastDue = start;
    long long written = 0;
    for (std::int64_t round = 0; !stopped; ++round) {
        for (const Reply &r : replies) {
            // As tamor-unit paces: a reply never overtakes the one before.
            const std::int64_t base = std::max(start + round * pass + (r.at - first), lastDue);
            for (std::size_t i = 0; i < r.bytes.size() && !stopped;) {
                const timespec due = toTimespec(base + static_cast<std::int64_t>(i + 1) * CharNs);
                if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0)
                    continue; // a signal: look at stopped again
                if (::write(master, &r.bytes[i], 1) == 1) {
                    ++written;
                    ++i;
                } else if (errno != EINTR) {
                    std::perror("peers-feed: write");
                    stopped = 1;
                }
            }
            lastDue = base + static_cast<std::int64_t>(r.bytes.size()) * CharNs;
            if (stopped)
                break;
        }
    }
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == slavePath)
        ::unlink(link.c_str());
    std::fprintf(stderr, "peers-feed: %lld bytes written\n", written);
    return 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long long field(const std::string &status, const char *name)
{
    const std::size_t at = status.find(name);
    return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + std::strlen(name));
}

int sample(const char *pid, const char *writer)
{
    const std::int64_t t = nowNs();
    const std::string base = std::string("/proc/") + pid;
    // utime and stime are fields 14 and 15, counted after the command name
    // in parentheses, which may hold spaces.
    const std::string stat = slurp(base + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) {
        std::fprintf(stderr, "peers-feed: no process %s\n", pid);
        return 1;
    }
    std::istringstream fields(stat.substr(paren + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;

    long long switches = 0;
    if (DIR *tasks = opendir((base + "/task").c_str())) {
        while (dirent *e = readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string status = slurp(base + "/task/" + e->d_name + "/status");
            switches += field(status, "\nvoluntary_ctxt_switches:") + field(status, "\nnonvoluntary_ctxt_switches:");
        }
        closedir(tasks);
    }
    const long long rss = field(slurp(base + "/status"), "\nVmRSS:");
    const long long wchar = writer ? field("\n" + slurp(std::string("/proc/") + writer + "/io"), "\nwchar:") : 0;
    std::printf("%lld %lld %lld %lld %lld\n", static_cast<long long>(t), utime + stime, switches, rss, wchar);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 3)
        return record(argv[2]);
    if (mode == "count" && argc == 5)
        return count(argv[2], std::atoll(argv[3]), std::atoll(argv[4]));
    if (mode == "feed" && argc == 4)
        return feed(argv[2], argv[3], 0, INT64_MAX);
    if (mode == "feed" && argc == 6)
        return feed(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
    if (mode == "sample" && (argc == 3 || argc == 4))
        return sample(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fputs(
        "usage: peers-feed record OUT | count CAPTURE FROM_NS TO_NS | feed LINK CAPTURE [FROM_NS TO_NS] | sample PID [PID2]\n",
        stderr);
    return 2;
}
