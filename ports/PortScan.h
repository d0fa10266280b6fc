#pragma once

// The serial ports present on this machine, found without opening or
// touching them, each with a verdict on whether this process may open it.
// Plain C++ over POSIX and sysfs.

#include <string>
#include <sys/types.h>
#include <vector>

// Where the scan looks. The defaults are the machine's own; tests point them
// at a tree in a temporary folder.
struct PortRoots
{
    std::string dev = "/dev";
    std::string sysClassTty = "/sys/class/tty";
    // Group and account databases in the format of /etc/group and
    // /etc/passwd; empty: the system's lookups (getgrgid_r, getpwuid_r).
    std::string groupFile;
    std::string passwdFile;
    // Only character devices are ports. A test that may not make device
    // nodes turns this off and uses plain files.
    bool charDevicesOnly = true;
};

// Whom the kernel checks an open against.
struct PortIdentity
{
    uid_t uid = 0; // effective user
    gid_t gid = 0; // effective group
    std::vector<gid_t> groups; // supplementary groups of this process
    std::string userName; // the account's name, for group member lists
    gid_t accountGid = 0; // the account's primary group in its database
};

// This process: geteuid, getegid, getgroups, and the account of getuid.
PortIdentity processIdentity();

enum class PortAccess {
    Ok,
    JoinGroup, // the device's group may open it; the account is not in it
    NewLogin, // the account is in that group, this session not yet
    Denied, // nothing this account can join opens it
    Missing, // no such file
};

struct AccessVerdict
{
    PortAccess access = PortAccess::Missing;
    std::string group; // name of the device's group (its number if unnamed)
    std::string note; // empty when Ok; otherwise what to tell the operator
};

// The verdict for the file at path (links followed), by its owner, group and
// mode; the file is not opened. It follows the kernel's rule for opening for
// reading and writing: root may; otherwise the owner bits apply to the owner,
// the group bits to a member of the device's group in this process
// (effective or supplementary group), the other bits to everyone else. ACLs
// are not read.
AccessVerdict checkAccess(const std::string &path, const PortIdentity &who, const PortRoots &roots = {});

struct PortEntry
{
    std::string path; // the node to open: <dev>/ttyUSB0
    std::vector<std::string> aliases; // <dev>/serial/by-id/... links to it
    std::string description; // "USB serial", "COM1", ...
    AccessVerdict access;
};

// Listed: the device nodes behind <dev>/serial/by-id links, <dev>/ttyUSB*
// and <dev>/ttyACM*, and every tty in the sysfs tty class that is backed by
// hardware with a node in <dev>: a UART port (it has a "type" attribute) only
// when a UART was found (type not 0), which leaves out the many ttyS
// placeholders of a PC; any other tty when it has a "device" link (ttyAMA,
// ttyXRUSB, rfcomm, ...). Only character devices count. Each device appears
// once, under its node's name, with its by-id names as aliases.
//
// Hot-plugged ports (by-id, USB, ACM) first, then other hardware ttys, then
// UARTs; by name within each, numbers in numeric order (ttyUSB2 before
// ttyUSB10).
std::vector<PortEntry> scanPorts(const PortRoots &roots, const PortIdentity &who);

// This machine, checked for this process.
std::vector<PortEntry> scanPorts();
