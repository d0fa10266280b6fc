/*
 * Builds the list of serial ports by merging three sources into one map keyed by node path: the
 * by-id links, the USB and ACM names in the device folder, and the sysfs tty class. Each candidate
 * is checked with stat before it enters the map; then every entry gets a description and an access
 * verdict, and the list is sorted by kind and natural name order. The verdict compares a node's
 * owner, group and mode with a PortIdentity, which processIdentity() fills for the running
 * process. Group and account names come from the files named in PortRoots, or from the system's
 * lookups when those names are empty.
 */
#include "ports/PortScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct GroupRecord
{
    std::string name;
    std::vector<std::string> members;
};

std::vector<std::string> splitFields(const std::string &line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline gives no field after a trailing separator, so "dialout:x:20:" would yield three
    // fields; this adds the empty fourth. An empty line yields no fields at all.
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

// The line of a colon-separated database whose third field is id.
std::optional<std::vector<std::string>> databaseLine(const std::string &file, unsigned long id)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields = splitFields(line, ':');
        // An empty id field must be skipped here: strtoul would read it as 0 with nothing left
        // over, and it would match root's id.
        if (fields.size() < 3 || fields[2].empty())
            continue;
        char *end = nullptr;
        const unsigned long value = std::strtoul(fields[2].c_str(), &end, 10);
        // The whole field has to be digits for a match: "20x" leaves end on the 'x' and the line
        // is passed over.
        if (*end == '\0' && value == id)
            return fields;
    }
    return std::nullopt;
}

// getgrgid_r and getpwuid_r want a buffer of unknown size.
template <typename Record, typename Lookup>
bool systemLookup(Lookup lookup, Record &record, std::vector<char> &buffer)
{
    // The strings in record point into buffer, so the caller owns it and must keep it until it has
    // copied them. The size doubles on ERANGE from 1 KiB up to 1 MiB; if that is still too small,
    // the lookup counts as failed.
    buffer.resize(1024);
    for (;;) {
        Record *result = nullptr;
        const int error = lookup(&record, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An id without an entry is no error for these calls: they return 0 and leave result null.
        return error == 0 && result;
    }
}

std::optional<GroupRecord> lookupGroup(gid_t gid, const PortRoots &roots)
{
    GroupRecord record;
    // A given file replaces the system's database completely: an id not in it is unknown, with no
    // second try through getgrgid_r.
    if (!roots.groupFile.empty()) {
        const auto fields = databaseLine(roots.groupFile, gid);
        if (!fields)
            return std::nullopt;
        record.name = (*fields)[0];
        if (fields->size() > 3) {
            for (std::string &member : splitFields((*fields)[3], ','))
                if (!member.empty())
                    record.members.push_back(std::move(member));
        }
        return record;
    }
    group entry{};
    std::vector<char> buffer;
    if (!systemLookup([gid](group *g, char *b, std::size_t n, group **r) { return getgrgid_r(gid, g, b, n, r); }, entry,
                      buffer))
        return std::nullopt;
    record.name = entry.gr_name;
    for (char **member = entry.gr_mem; member && *member; ++member)
        record.members.emplace_back(*member);
    return record;
}

struct AccountRecord
{
    std::string name;
    gid_t gid = 0;
};

std::optional<AccountRecord> lookupAccount(uid_t uid, const PortRoots &roots)
{
    if (!roots.passwdFile.empty()) {
        const auto fields = databaseLine(roots.passwdFile, uid);
        if (!fields)
            return std::nullopt;
        AccountRecord record{(*fields)[0], 0};
        // A line with fewer than four fields leaves the gid at 0, which checkAccess never takes as
        // a reason to give group advice.
        if (fields->size() > 3)
            record.gid = gid_t(std::strtoul((*fields)[3].c_str(), nullptr, 10));
        return record;
    }
    passwd entry{};
    std::vector<char> buffer;
    if (!systemLookup([uid](passwd *p, char *b, std::size_t n, passwd **r) { return getpwuid_r(uid, p, b, n, r); },
                      entry, buffer))
        return std::nullopt;
    return AccountRecord{entry.pw_name, entry.pw_gid};
}

std::string octalMode(mode_t mode)
{
    char text[8];
    // The mask drops the file type bits, so at most four octal digits remain: a character device
    // with rw-rw---- gives "0660".
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

bool hasBits(mode_t mode, mode_t wanted)
{
    // All wanted bits must be set, not just one: mode 0640 fails a test for group read and write.
    return (mode & wanted) == wanted;
}

// "ttyUSB12" -> "ttyUSB" and "12".
std::pair<std::string_view, std::string_view> splitNumber(std::string_view name)
{
    std::size_t i = name.size();
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9')
        --i;
    // Both parts are views into name, so its characters must outlive them. A name without trailing
    // digits gets an empty number.
    return {name.substr(0, i), name.substr(i)};
}

bool numberedName(std::string_view name, std::string_view prefix)
{
    const auto [head, number] = splitNumber(name);
    // The head must equal the prefix exactly, so "ttySAC0" is not a "ttyS" name, nor is a bare
    // "ttyS" without a number.
    return head == prefix && !number.empty();
}

std::string_view baseName(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Numbers compared by value, whatever their length.
bool naturalLess(std::string_view a, std::string_view b)
{
    const auto [headA, numberA] = splitNumber(a);
    const auto [headB, numberB] = splitNumber(b);
    if (headA != headB)
        return headA < headB;
    const auto trimmed = [](std::string_view n) {
        const std::size_t first = n.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : n.substr(first);
    };
    const std::string_view valueA = trimmed(numberA), valueB = trimmed(numberB);
    // Without leading zeros the longer number is the larger, so 2 comes before 10 with no
    // conversion that could overflow.
    if (valueA.size() != valueB.size())
        return valueA.size() < valueB.size();
    if (valueA != valueB)
        return valueA < valueB;
    // Equal values spelled differently, such as "ttyS01" and "ttyS1", still need a fixed order;
    // the plain text decides.
    return a < b;
}

std::string describe(std::string_view name)
{
    if (numberedName(name, "ttyUSB"))
        return "USB serial";
    if (numberedName(name, "ttyACM"))
        return "USB modem (ACM)";
    if (numberedName(name, "rfcomm"))
        return "Bluetooth serial";
    if (numberedName(name, "ttyS")) {
        // The engine opens COM1..COM256 as ttyS0 onward.
        const unsigned long n = std::strtoul(std::string(splitNumber(name).second).c_str(), nullptr, 10);
        // ttyS0 becomes COM1 and ttyS255 COM256; ttyS256 falls through to the general text, as
        // does a number too long for strtoul, which returns its maximum.
        if (n < 256)
            return "COM" + std::to_string(n + 1);
    }
    return "serial port";
}

int rank(const PortEntry &entry)
{
    const std::string_view name = baseName(entry.path);
    // Aliases are tested first, so even a ttyS node with a by-id link ranks with the hot-plugged
    // ports.
    if (!entry.aliases.empty() || numberedName(name, "ttyUSB") || numberedName(name, "ttyACM"))
        return 0;
    if (numberedName(name, "ttyS"))
        return 2;
    return 1;
}

// The value of a sysfs attribute holding one integer.
std::optional<long> readNumber(const fs::path &file)
{
    std::ifstream in(file);
    long value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

// Calls fn with each entry of a folder; a missing or unreadable folder has
// none, and an error part-way ends the walk rather than throwing.
template <typename Fn>
void forEachEntry(const std::string &folder, Fn fn)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        fn(*it);
}

} // namespace

PortIdentity processIdentity()
{
    PortIdentity who;
    who.uid = geteuid();
    who.gid = getegid();
    // A size of 0 asks only for the count and writes nothing.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        who.groups.resize(std::size_t(count));
        const int got = getgroups(count, who.groups.data());
        // Trims to what the second call delivered; if it failed, the list ends up empty instead of
        // holding zeros that would read as root's group.
        who.groups.resize(got > 0 ? std::size_t(got) : 0);
    }
    // The access ids above are the effective ones, but the account is that of the real user. If it
    // isn't found, userName stays empty, and checkAccess then skips the member list.
    if (const auto account = lookupAccount(getuid(), PortRoots{})) {
        who.userName = account->name;
        who.accountGid = account->gid;
    }
    return who;
}

AccessVerdict checkAccess(const std::string &path, const PortIdentity &who, const PortRoots &roots)
{
    AccessVerdict verdict;
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0) {
        verdict.access = PortAccess::Missing;
        verdict.note = "not found";
        return verdict;
    }
    const std::optional<GroupRecord> group = lookupGroup(st.st_gid, roots);
    verdict.group = group ? group->name : std::to_string(st.st_gid);

    const mode_t mode = st.st_mode;
    const bool owner = st.st_uid == who.uid;
    const bool inSession =
        who.gid == st.st_gid || std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end();
    // Only one class of bits is consulted. With mode 0060 the owner is refused even when in the
    // group, since the owner bits alone count for the owner.
    bool allowed = false;
    if (who.uid == 0)
        allowed = true;
    else if (owner)
        allowed = hasBits(mode, S_IRUSR | S_IWUSR);
    else if (inSession)
        allowed = hasBits(mode, S_IRGRP | S_IWGRP);
    else
        allowed = hasBits(mode, S_IROTH | S_IWOTH);
    if (allowed) {
        verdict.access = PortAccess::Ok;
        return verdict;
    }

    // Joining the device's group helps only a non-owner whose group bits
    // would let it in; root's group, or one without a name, is no advice.
    if (!owner && !inSession && hasBits(mode, S_IRGRP | S_IWGRP) && st.st_gid != 0 && group) {
        // The primary group is compared separately because the account database holds it, and the
        // group's member list need not repeat it.
        const bool listed =
            who.accountGid == st.st_gid
            || (!who.userName.empty()
                && std::find(group->members.begin(), group->members.end(), who.userName) != group->members.end());
        if (listed) {
            verdict.access = PortAccess::NewLogin;
            verdict.note = "no access yet: your account is in the group '" + verdict.group
                           + "', but this session started before it joined; log out and back in";
        } else {
            verdict.access = PortAccess::JoinGroup;
            verdict.note = "no access: add your account to the group '" + verdict.group + "' (sudo adduser $USER "
                           + verdict.group + ") and log in again";
        }
        return verdict;
    }

    // Reached when group membership would not help: the owner lacks bits, the session already has
    // the group, or the group is root's, unnamed or without read and write. For root:root 0600 and
    // an ordinary user the note ends in mode 0600.
    const std::optional<AccountRecord> ownerAccount = lookupAccount(st.st_uid, roots);
    verdict.access = PortAccess::Denied;
    verdict.note = "no access: owner '" + (ownerAccount ? ownerAccount->name : std::to_string(st.st_uid)) + "', group '"
                   + verdict.group + "', mode " + octalMode(mode);
    return verdict;
}

std::vector<PortEntry> scanPorts(const PortRoots &roots, const PortIdentity &who)
{
    std::map<std::string, PortEntry> found;
    std::error_code ec;

    const auto isPort = [&roots](const std::string &path) {
        struct stat st
        {
        };
        if (::stat(path.c_str(), &st) != 0)
            return false;
        return roots.charDevicesOnly ? S_ISCHR(st.st_mode) : !S_ISDIR(st.st_mode);
    };
    const auto add = [&](const std::string &path) -> PortEntry * {
        if (!isPort(path))
            return nullptr;
        // A path seen by an earlier pass returns its existing entry with the aliases kept.
        // Pointers to map elements stay valid while others are inserted.
        PortEntry &entry = found[path];
        entry.path = path;
        return &entry;
    };

    // by-id links, attached to the node they point to.
    const fs::path devDir = fs::weakly_canonical(roots.dev, ec);
    forEachEntry(roots.dev + "/serial/by-id", [&](const fs::directory_entry &link) {
        std::error_code linkError;
        if (!link.is_symlink(linkError))
            return;
        const fs::path target = fs::canonical(link.path(), linkError);
        if (linkError)
            return; // dangling
        // Canonical targets are rewritten under roots.dev as it was given, so the key equals the
        // one the later passes build even if that folder is reached through a link. Otherwise one
        // device would be listed twice.
        const std::string node =
            target.parent_path() == devDir ? roots.dev + "/" + target.filename().string() : target.string();
        if (PortEntry *entry = add(node))
            entry->aliases.push_back(roots.dev + "/serial/by-id/" + link.path().filename().string());
    });

    forEachEntry(roots.dev, [&](const fs::directory_entry &node) {
        const std::string name = node.path().filename().string();
        if (numberedName(name, "ttyUSB") || numberedName(name, "ttyACM"))
            add(roots.dev + "/" + name);
    });

    // A UART port has a type, 0 when no UART answered at its address: the
    // ttyS placeholders. Other ttys backed by hardware have a device link.
    forEachEntry(roots.sysClassTty, [&](const fs::directory_entry &tty) {
        const std::string name = tty.path().filename().string();
        const fs::path type = tty.path() / "type";
        std::error_code sysError;
        bool hardware = false;
        // A type that can't be read counts as 0, and a ttyS without the attribute is left out as
        // well, whatever its device link says.
        if (fs::exists(type, sysError))
            hardware = readNumber(type).value_or(0) != 0;
        else if (!numberedName(name, "ttyS"))
            hardware = fs::exists(tty.path() / "device", sysError);
        if (hardware)
            add(roots.dev + "/" + name);
    });

    std::vector<PortEntry> ports;
    ports.reserve(found.size());
    for (auto &[path, entry] : found) {
        // Folder iteration has no defined order; sorting keeps the aliases the same from scan to
        // scan.
        std::sort(entry.aliases.begin(), entry.aliases.end());
        entry.description = describe(baseName(path));
        entry.access = checkAccess(path, who, roots);
        ports.push_back(std::move(entry));
    }
    // Rank goes before name: ttyS0, ttyAMA0, ttyUSB10 and ttyUSB2 come out as ttyUSB2, ttyUSB10,
    // ttyAMA0, ttyS0.
    std::sort(ports.begin(), ports.end(), [](const PortEntry &a, const PortEntry &b) {
        const int rankA = rank(a), rankB = rank(b);
        if (rankA != rankB)
            return rankA < rankB;
        return naturalLess(baseName(a.path), baseName(b.path));
    });
    return ports;
}

std::vector<PortEntry> scanPorts()
{
    return scanPorts(PortRoots{}, processIdentity());
}
