#include "serial/posix/Wait.h"

#include "serial/posix/Comm.h"
#include "serial/posix/Event.h"
#include "serial/posix/Port.h"

#include <cerrno>
#include <poll.h>

namespace os {

namespace {

int takeLowest(Event *const *events, int count)
{
    for (int i = 0; i < count; ++i) {
        if (events[i]->take())
            return i;
    }
    return -1;
}

} // namespace

int waitForEvents(Event *const *events, int count, Port *port)
{
    if (count < 1 || count > kMaxWaitEvents) {
        setLastError(EINVAL);
        return WAIT_FAILED;
    }
    for (int i = 0; i < count; ++i) {
        if (!events[i]->valid()) {
            setLastError(EBADF);
            return WAIT_FAILED;
        }
    }

    pollfd fds[kMaxWaitEvents + 1];
    for (;;) {
        int index = takeLowest(events, count);
        if (index >= 0)
            return index;

        // Register as a sleeper, then look once more: a set() that came
        // before the registration is seen here, one after it writes the fd.
        for (int i = 0; i < count; ++i)
            events[i]->addSleeper();
        index = takeLowest(events, count);
        if (index >= 0) {
            for (int i = 0; i < count; ++i)
                events[i]->removeSleeper();
            return index;
        }

        int n = 0;
        for (int i = 0; i < count; ++i)
            fds[n++] = pollfd{events[i]->fd(), POLLIN, 0};
        const short portEvents = port ? port->pollEvents() : 0;
        if (portEvents)
            fds[n++] = pollfd{port->fd(), portEvents, 0};
        const int timeout = port ? port->pollTimeout() : -1;

        const int r = ::poll(fds, nfds_t(n), timeout);
        const int error = errno;
        for (int i = 0; i < count; ++i)
            events[i]->removeSleeper();
        if (r < 0) {
            if (error == EINTR)
                continue;
            setLastError(error);
            return WAIT_FAILED;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents & (POLLNVAL | POLLERR)) {
                setLastError(EBADF);
                return WAIT_FAILED;
            }
            if (fds[i].revents & POLLIN)
                events[i]->drain();
        }
        if (port)
            port->service(portEvents ? fds[count].revents : 0);
    }
}

} // namespace os
