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

int waitForEvents(Event *const *events, int count, Port *port, int readRequest)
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

    if (!port || readRequest < 0 || readRequest >= count)
        readRequest = -1;
    bool inputSeen = false; // the port had input while no read was outstanding

    pollfd fds[kMaxWaitEvents + 1];
    for (;;) {
        int index = takeLowest(events, count);
        if (index >= 0)
            return index;

        short portEvents = port ? port->pollEvents() : 0;
        const bool onInput = readRequest >= 0 && !inputSeen && !(portEvents & POLLIN) && port->valid();
        if (onInput)
            portEvents |= POLLIN;
        // Register as a sleeper, then look once more: a set() that came
        // before the registration is seen here, one after it writes the fd.
        // The read request sleeping on input is no sleeper: its set() stays
        // silent and the input ends the sleep.
        auto sleeping = [&](int i) { return !(onInput && i == readRequest); };
        for (int i = 0; i < count; ++i) {
            if (sleeping(i))
                events[i]->addSleeper();
        }
        auto leave = [&] {
            for (int i = 0; i < count; ++i) {
                if (sleeping(i))
                    events[i]->removeSleeper();
            }
        };
        index = takeLowest(events, count);
        if (index >= 0) {
            leave();
            return index;
        }

        int n = 0;
        for (int i = 0; i < count; ++i)
            fds[n++] = pollfd{events[i]->fd(), POLLIN, 0};
        if (portEvents)
            fds[n++] = pollfd{port->fd(), portEvents, 0};
        const int timeout = port ? port->pollTimeout() : -1;

        // The port's input is watched: the time until poll returns, whether
        // input or something else ended it, is time the input was empty.
        const bool watchingInput = (portEvents & POLLIN) != 0;
        const std::int64_t watchFrom = watchingInput ? nowNs() : 0;
        const int r = ::poll(fds, nfds_t(n), timeout);
        const int error = errno;
        if (watchingInput)
            port->inputWatched(nowNs() - watchFrom);
        leave();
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
        const short revents = portEvents ? fds[count].revents : 0;
        if (onInput && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            inputSeen = true;
        if (port)
            port->service(revents);
    }
}

} // namespace os
