// tamor-unit: plays the two-laser tuning unit on a pseudo-terminal or on a
// serial device, for demos, operator training and tests.

#include "sim/Link.h"
#include "sim/Options.h"
#include "sim/Port.h"
#include "sim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    sim::Options o;
    if (const auto code = sim::parseOptions(argc, argv, o))
        return *code;

    // Signals arrive through a descriptor in the poll set; a dead reader on
    // stdout, or a read from the terminal in the background, must not stop us.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int signalFd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("tamor-unit: signalfd");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
    std::signal(SIGTTOU, SIG_IGN);

    std::string error;
    std::unique_ptr<sim::Port> port =
        o.device.empty() ? sim::Port::openPty(error) : sim::Port::openDevice(o.device, error);
    if (!port) {
        std::fprintf(stderr, "tamor-unit: %s\n", error.c_str());
        return 1;
    }

    sim::Link link;
    if (!o.link.empty() && !link.make(o.link, port->path()))
        return 1;

    sim::Simulator simulator(std::move(o), std::move(port));
    const int code = simulator.run(signalFd);
    link.remove();
    ::close(signalFd);
    return code;
}
