#pragma once

// The line the simulated unit sits on: a new pseudo-terminal, or a serial
// device given by name. POSIX only.

#include <memory>
#include <string>

namespace sim {

class Port
{
public:
    // A new pseudo-terminal in raw mode. The simulator keeps a descriptor of
    // the slave end open, so the master never hangs up when a program closes
    // its side; opens and closes of the slave are watched instead.
    static std::unique_ptr<Port> openPty(std::string &error);
    // A serial device, set to 19200 Bd 8N1 raw without flow control.
    static std::unique_ptr<Port> openDevice(const std::string &path, std::string &error);

    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    int fd() const { return fd_; } // read and write the line here
    const std::string &path() const { return path_; } // what a program opens
    int watchFd() const { return watch_; } // -1 unless a pseudo-terminal

    // Reads the pending open/close notices; returns true when a program
    // came or went. Harmless when nothing is pending.
    bool readWatch();
    // Whether some program has the line open (always true for a device).
    bool connected() const { return watch_ < 0 || users_ > 0; }

    // Whether everything written has reached the other side: read by the
    // program on a pseudo-terminal, sent on a device.
    bool outputDelivered() const;

    // Closes the line; a program on the other side of a pseudo-terminal
    // sees a hangup, which discards whatever it has not read yet.
    void close();

private:
    Port() = default;
    void lastUserLeft();

    int fd_ = -1;
    int slave_ = -1;
    int watch_ = -1;
    int users_ = 0;
    std::string path_;
};

} // namespace sim
