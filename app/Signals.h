#pragma once

// SIGTERM, SIGINT and SIGHUP end the program by the road a log-off takes
// (TApplication::endOnSignal), in the window or headless. The handler only
// writes the signal's number to a pipe; the UI thread reads it. SIGPIPE is
// ignored: a reader of standard error that went away must not end the
// program before the unit got its stop command. A hang-up ignored at start
// (nohup) stays ignored.

class QSocketNotifier;

class CloseSignals
{
public:
    // Needs the Qt application object; one at a time. The earlier handlers
    // come back when it is destroyed. Should no pipe be had, it says so on
    // standard error and leaves the default actions.
    CloseSignals();
    ~CloseSignals();
    CloseSignals(const CloseSignals &) = delete;
    CloseSignals &operator=(const CloseSignals &) = delete;

private:
    void readPipe();

    QSocketNotifier *notifier_ = nullptr;
};
