// peers-mapped OUT [--preload LIB] -- PROGRAM ARGS...
//
// Starts PROGRAM and times it from the exec to the first map of its
// top-level window: the MapNotify on the root window of the window manager's
// frame around it (or of the window itself without a window manager). The
// window is known by its _NET_WM_PID. Writes "pid N" to OUT at once and
// "mapped MS" once the window is up (or "mapped none" after 60 s), then
// waits for the program, passing SIGTERM, SIGINT and SIGHUP on to it, and
// exits as it did. LIB is preloaded into the program only.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Windows vanish while they are looked at; that is no error here.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

bool ownedBy(Display *display, Window window, Atom pidAtom, long pid, int depth)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const bool match = format == 32 && count == 1 && *reinterpret_cast<unsigned long *>(data) == (unsigned long)pid;
        XFree(data);
        if (match)
            return true;
    }
    if (depth == 0)
        return false;
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &n))
        return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i)
        found = ownedBy(display, children[i], pidAtom, pid, depth - 1);
    if (children)
        XFree(children);
    return found;
}

pid_t child = 0;

void pass(int signal)
{
    if (child > 0)
        kill(child, signal);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fputs("usage: peers-mapped OUT [--preload LIB] -- PROGRAM ARGS...\n", stderr);
        return 2;
    }
    const char *outPath = argv[1];
    const char *preload = nullptr;
    int at = 2;
    if (std::strcmp(argv[at], "--preload") == 0 && at + 1 < argc) {
        preload = argv[at + 1];
        at += 2;
    }
    if (at >= argc || std::strcmp(argv[at], "--") != 0 || at + 1 >= argc) {
        std::fputs("peers-mapped: expected -- PROGRAM\n", stderr);
        return 2;
    }
    char **program = argv + at + 1;

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("peers-mapped: no X display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);

    std::FILE *out = std::fopen(outPath, "w");
    if (!out) {
        std::perror(outPath);
        return 1;
    }

    std::signal(SIGTERM, pass);
    std::signal(SIGINT, pass);
    std::signal(SIGHUP, pass);

    const double started = nowMs();
    child = fork();
    if (child < 0) {
        std::perror("peers-mapped: fork");
        return 1;
    }
    if (child == 0) {
        if (preload)
            setenv("LD_PRELOAD", preload, 1);
        execvp(program[0], program);
        std::perror(program[0]);
        _exit(127);
    }
    std::fprintf(out, "pid %ld\n", static_cast<long>(child));
    std::fflush(out);

    const int fd = ConnectionNumber(display);
    const double limit = started + 60'000;
    bool mapped = false;
    while (!mapped && nowMs() < limit) {
        if (waitpid(child, nullptr, WNOHANG) == child) {
            child = 0;
            break;
        }
        while (!mapped && XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            const double t = nowMs();
            if (e.type == MapNotify && e.xmap.event == root && ownedBy(display, e.xmap.window, pidAtom, child, 3)) {
                std::fprintf(out, "mapped %.1f\n", t - started);
                mapped = true;
            }
        }
        if (mapped)
            break;
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval tv{0, 100'000}; // also looks at the child now and then
        select(fd + 1, &fds, nullptr, nullptr, &tv);
    }
    if (!mapped)
        std::fputs("mapped none\n", out);
    std::fclose(out);
    XCloseDisplay(display);

    if (child == 0)
        return 1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
