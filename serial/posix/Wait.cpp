#include "serial/posix/Wait.h"

#include "serial/posix/Comm.h"
#include "serial/posix/Event.h"
#include "serial/posix/Port.h"

#include <cerrno>
#include <poll.h>

namespace serial {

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
    if (count < 1 || count > MaxWaitEvents) {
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

    Doorbell *const bell = Doorbell::ofThisThread();
    bool viaFd[MaxWaitEvents] = {};
    pollfd fds[MaxWaitEvents + 2];
    for (;;) {
        int index = takeLowest(events, count);
        if (index >= 0)
            return index;

        short portEvents = port ? port->pollEvents() : 0;
        const bool onInput = readRequest >= 0 && !inputSeen && !(portEvents & POLLIN) && port->valid();
        if (onInput)
            portEvents |= POLLIN;
        // Register as a sleeper, then look once more: a set() that came
        // before the registration is seen here, one after it rings the
        // doorbell (or, for an event another waiter holds, writes its own
        // descriptor). The read request sleeping on input is no sleeper: its
        // set() stays silent and the input ends the sleep.
        auto sleeping = [&](int i) { return !(onInput && i == readRequest); };
        bool anyViaBell = false;
        for (int i = 0; i < count; ++i) {
            if (!sleeping(i))
                continue;
            viaFd[i] = !bell || !events[i]->attach(bell);
            if (viaFd[i])
                events[i]->addSleeper();
            else
                anyViaBell = true;
        }
        auto leave = [&] {
            for (int i = 0; i < count; ++i) {
                if (!sleeping(i))
                    continue;
                if (viaFd[i])
                    events[i]->removeSleeper();
                else
                    events[i]->detach();
            }
        };
        index = takeLowest(events, count);
        if (index >= 0) {
            leave();
            return index;
        }

        int n = 0;
        const int bellAt = anyViaBell ? n++ : -1;
        if (bellAt >= 0)
            fds[bellAt] = pollfd{bell->fd(), POLLIN, 0};
        int eventAt[MaxWaitEvents];
        for (int i = 0; i < count; ++i) {
            eventAt[i] = -1;
            if (sleeping(i) && viaFd[i]) {
                eventAt[i] = n;
                fds[n++] = pollfd{events[i]->fd(), POLLIN, 0};
            }
        }
        const int portAt = portEvents ? n++ : -1;
        if (portAt >= 0)
            fds[portAt] = pollfd{port->fd(), portEvents, 0};
        const bool watchingInput = (portEvents & POLLIN) != 0;
        const int timeout = port ? port->pollTimeout(watchingInput) : -1;

        // The port's input is watched: the time until poll returns, whether
        // input or something else ended it, is time the input was empty.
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
        for (int at = 0; at < n; ++at) {
            if (at != portAt && (fds[at].revents & (POLLNVAL | POLLERR))) {
                setLastError(EBADF);
                return WAIT_FAILED;
            }
        }
        if (bellAt >= 0 && (fds[bellAt].revents & POLLIN))
            bell->clear();
        for (int i = 0; i < count; ++i) {
            if (eventAt[i] >= 0 && (fds[eventAt[i]].revents & POLLIN))
                events[i]->drain();
        }
        const short revents = portAt >= 0 ? fds[portAt].revents : 0;
        // Woken by something else: was the input still empty?
        if (watchingInput && !(revents & POLLIN))
            port->lookAtInput();
        if (onInput && (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            inputSeen = true;
        if (port)
            port->service(revents);
    }
}

} // namespace serial
