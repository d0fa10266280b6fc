#pragma once

// Waiting for an unplugged serial device to come back, so the program can
// reconnect by itself. Linux only: inotify watches on the folders along the
// device's name, no timers and no polling while nothing happens.

#include "ports/PortScan.h"

#include <string>
#include <vector>

// The name to watch for the port the operator chose, found while the device
// is present: a name under <dev>/serial/by-id or by-path as it is; otherwise
// the by-id link to the same node, else the by-path one, else port itself.
// A USB adapter unplugged and plugged again may come back as another ttyUSB
// number, but under the same by-id name.
std::string stablePortName(const std::string &port, const PortRoots &roots = {});

// Watches for a name to exist: a path that resolves, links followed, to a
// port (a character device, or any file but a folder when
// roots.charDevicesOnly is off).
//
// Watched are the name's folder and its parents up to <dev> (udev removes
// /dev/serial/by-id and /dev/serial with the last USB serial device and
// makes them again for the next), and, while the name is a link that leads
// nowhere, the folders of the files it points to. After each batch of events
// the watches are made again for the folders there are now.
//
// fd() becomes readable on any change in those folders, not only on the
// name's return: the caller polls it (or gives it to a QSocketNotifier) and
// asks handleEvents() each time.
class PortWatch
{
public:
    PortWatch() = default;
    ~PortWatch();
    PortWatch(const PortWatch &) = delete;
    PortWatch &operator=(const PortWatch &) = delete;

    // Starts watching for name, after stopping any earlier watch. False
    // when inotify is not to be had. The name may be there already:
    // present() says so, as no event will.
    bool start(const std::string &name, const PortRoots &roots = {});
    void stop();

    // The inotify descriptor, non-blocking and closed on exec; -1 when
    // stopped.
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }

    // Whether the name resolves to a port now; false when stopped.
    bool present() const;

    // Reads all events pending on fd() without blocking, watches the
    // folders there are now, and answers present().
    bool handleEvents();

private:
    std::vector<std::string> foldersToWatch() const;
    void rewatch();

    int fd_ = -1;
    std::string name_;
    PortRoots roots_;
    std::vector<int> watches_;
};
