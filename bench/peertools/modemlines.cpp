// libpeers-modemlines.so: preloaded into the generic serial terminals that
// bench/peers compares Tamor with, never into Tamor. A pseudo-terminal
// has no modem lines, and the terminals give up on a port whose modem-line
// calls fail; this answers them as a cable with DSR, CTS and CD up would.
// gtkterm also drops a port udev does not know, and udev knows no
// pseudo-terminal: it is given the device of /dev/ptmx instead.

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The majors of the Unix 98 pseudo-terminal slaves.
constexpr unsigned PtySlaveFirstMajor = 136;
constexpr unsigned PtySlaveMajors = 8;

bool isPtySlave(const struct stat &st)
{
    return S_ISCHR(st.st_mode) && major(st.st_rdev) >= PtySlaveFirstMajor
           && major(st.st_rdev) < PtySlaveFirstMajor + PtySlaveMajors;
}

bool isPtySlave(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && isPtySlave(st);
}

// What the program set; the lines of the far end are always up.
int outputLines = TIOCM_DTR | TIOCM_RTS;
constexpr int InputLines = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int answer(int fd, unsigned long request, void *arg)
{
    int *lines = static_cast<int *>(arg);
    switch (request) {
    case TIOCMGET: *lines = __atomic_load_n(&outputLines, __ATOMIC_RELAXED) | InputLines; return 0;
    case TIOCMSET: __atomic_store_n(&outputLines, *lines & (TIOCM_DTR | TIOCM_RTS), __ATOMIC_RELAXED); return 0;
    case TIOCMBIS: __atomic_fetch_or(&outputLines, *lines & (TIOCM_DTR | TIOCM_RTS), __ATOMIC_RELAXED); return 0;
    case TIOCMBIC: __atomic_fetch_and(&outputLines, ~*lines, __ATOMIC_RELAXED); return 0;
    case TIOCGICOUNT: std::memset(arg, 0, sizeof(serial_icounter_struct)); return 0;
    case TIOCMIWAIT: {
        // No line ever changes: wait until the port hangs up, as the call
        // on a real port would when its cable is pulled.
        pollfd p{fd, 0, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) { }
        errno = EIO;
        return -1;
    }
    default: return 1;
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    using Ioctl = int (*)(int, unsigned long, ...);
    static const Ioctl real = next<Ioctl>("ioctl");
    const int result = real(fd, request, arg);
    if (result != -1 || (errno != ENOTTY && errno != EINVAL) || !isPtySlave(fd))
        return result;
    const int saved = errno;
    const int answered = answer(fd, request, arg);
    if (answered == 1) {
        errno = saved;
        return result;
    }
    return answered;
}

// GUdevDevice *g_udev_client_query_by_device_file(GUdevClient *, const gchar *)
extern "C" void *g_udev_client_query_by_device_file(void *client, const char *file)
{
    using Query = void *(*)(void *, const char *);
    static const Query real = next<Query>("g_udev_client_query_by_device_file");
    if (!real)
        return nullptr;
    void *device = real(client, file);
    struct stat st;
    if (!device && file && ::stat(file, &st) == 0 && isPtySlave(st))
        device = real(client, "/dev/ptmx");
    return device;
}
