#include "ports/PortWatch.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Everything that can make a name appear in a folder: a file or link made
// there, one renamed into it (udev repoints a link by renaming a new one
// over it), a node's mode or owner set (udev gives a new node its group
// after the kernel made it). The folder's own removal or renaming calls for
// watching again by path.
constexpr uint32_t FolderEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Links of a name followed at most this far, as the kernel does.
constexpr int MaxLinkHops = 40;

// "a/b/../c/" -> "a/c": comparable with ==.
fs::path normalFolder(const fs::path &path)
{
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path())
        normal = normal.parent_path();
    return normal.empty() ? fs::path(".") : normal;
}

bool isFolder(const fs::path &path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isUnder(const fs::path &path, const fs::path &folder)
{
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The entries of a folder, by name, so that the same alias is chosen each
// time there are several.
std::vector<std::string> sortedEntries(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string stablePortName(const std::string &port, const PortRoots &roots)
{
    const fs::path dev = normalFolder(roots.dev);
    const fs::path folder = normalFolder(fs::path(port).lexically_normal().parent_path());
    if (folder == dev / "serial" / "by-id" || folder == dev / "serial" / "by-path")
        return port;

    struct stat node
    {
    };
    if (::stat(port.c_str(), &node) != 0)
        return port;
    for (const char *kind : {"by-id", "by-path"}) {
        const std::string aliases = roots.dev + "/serial/" + kind;
        for (const std::string &entry : sortedEntries(aliases)) {
            const std::string alias = aliases + "/" + entry;
            struct stat st
            {
            };
            if (::stat(alias.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_dev == node.st_dev
                && st.st_ino == node.st_ino)
                return alias;
        }
    }
    return port;
}

PortWatch::~PortWatch()
{
    stop();
}

bool PortWatch::start(const std::string &name, const PortRoots &roots)
{
    stop();
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0)
        return false;
    name_ = name;
    roots_ = roots;
    rewatch();
    return true;
}

void PortWatch::stop()
{
    if (fd_ >= 0)
        ::close(fd_); // takes its watches with it
    fd_ = -1;
    name_.clear();
    watches_.clear();
}

bool PortWatch::present() const
{
    if (fd_ < 0)
        return false;
    struct stat st
    {
    };
    if (::stat(name_.c_str(), &st) != 0)
        return false;
    return roots_.charDevicesOnly ? S_ISCHR(st.st_mode) : !S_ISDIR(st.st_mode);
}

bool PortWatch::handleEvents()
{
    if (fd_ < 0)
        return false;
    // What happened does not matter, only what is there now: the events
    // are read to empty the queue (an overflow included) and dropped.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    rewatch();
    return present();
}

std::vector<std::string> PortWatch::foldersToWatch() const
{
    std::vector<std::string> folders;
    const fs::path dev = normalFolder(roots_.dev);
    const fs::path name = fs::path(name_).lexically_normal();
    const bool underDev = isUnder(name, dev);

    // Up from the name's folder to <dev>, which stays when the folders below
    // it go. A name elsewhere needs its folders only up to one that exists;
    // should that one go, its removal leads further up.
    for (fs::path folder = normalFolder(name.parent_path());;) {
        folders.push_back(folder.string());
        if (isFolder(folder) && (!underDev || folder == dev))
            break;
        const fs::path up = folder.has_relative_path() ? normalFolder(folder.parent_path()) : folder;
        if (up == folder)
            break;
        folder = up;
    }

    // A link that leads nowhere now: the file it points to may yet be made,
    // by-id/x -> ../../ttyUSB1 once udev has finished with the node. While
    // the name resolves these folders are not needed.
    if (!present()) {
        std::string link = name_;
        for (int hop = 0; hop < MaxLinkHops; ++hop) {
            struct stat st
            {
            };
            if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                break;
            std::error_code ec;
            fs::path target = fs::read_symlink(link, ec);
            if (ec)
                break;
            if (target.is_relative())
                target = fs::path(link).parent_path() / target;
            // Not normalised: ".." is the kernel's to resolve past links.
            folders.push_back(target.has_parent_path() ? target.parent_path().string() : ".");
            link = target.string();
        }
    }
    return folders;
}

// Watches the folders there are now and drops the watches of those gone or
// no longer wanted. A folder made while this runs would be missed by the
// watch on its parent, so it runs again until nothing changes.
void PortWatch::rewatch()
{
    for (int round = 0; round < 8; ++round) {
        std::vector<int> watches;
        for (const std::string &folder : foldersToWatch()) {
            const int wd = inotify_add_watch(fd_, folder.c_str(), FolderEvents);
            if (wd >= 0 && std::find(watches.begin(), watches.end(), wd) == watches.end())
                watches.push_back(wd);
        }
        std::sort(watches.begin(), watches.end());
        for (const int wd : watches_)
            if (!std::binary_search(watches.begin(), watches.end(), wd))
                inotify_rm_watch(fd_, wd); // fails harmlessly for a folder removed
        const bool settled = watches == watches_;
        watches_ = std::move(watches);
        if (settled)
            break;
    }
}
