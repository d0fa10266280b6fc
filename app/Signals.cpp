#include "app/Signals.h"

#include "app/Application.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array CloseSignalNumbers{SIGTERM, SIGINT, SIGHUP};

// Both ends non-blocking: a full pipe drops the signal, which the ones
// already in it stand for.
int pipeEnds[2] = {-1, -1};
std::array<struct sigaction, CloseSignalNumbers.size()> previousActions{};
struct sigaction previousPipeAction = {};

void onCloseSignal(int number)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

CloseSignals::CloseSignals()
{
    Q_ASSERT_X(pipeEnds[0] < 0, "CloseSignals", "one at a time");
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Nothing to hand a signal over with: the default actions stay.
        TApplication::printLine(
            QStringLiteral("cannot watch for signals: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    // The notifier first: a signal that comes before the loop runs waits in
    // the pipe.
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readPipe(); });

    struct sigaction action = {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < CloseSignalNumbers.size(); ++i) {
        ::sigaction(CloseSignalNumbers[i], nullptr, &previousActions[i]);
        // Started under nohup: the hang-up stays ignored, as asked.
        if (CloseSignalNumbers[i] == SIGHUP && previousActions[i].sa_handler == SIG_IGN)
            continue;
        ::sigaction(CloseSignalNumbers[i], &action, nullptr);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previousPipeAction);
}

CloseSignals::~CloseSignals()
{
    if (!notifier_)
        return;
    for (std::size_t i = 0; i < CloseSignalNumbers.size(); ++i)
        ::sigaction(CloseSignalNumbers[i], &previousActions[i], nullptr);
    ::sigaction(SIGPIPE, &previousPipeAction, nullptr);
    delete notifier_;
    for (int &end : pipeEnds) {
        ::close(end);
        end = -1;
    }
}

void CloseSignals::readPipe()
{
    // However many came, one request: the road ignores the later ones.
    unsigned char bytes[64];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any && Application)
        guard([] { Application->endOnSignal(); });
}
