/*
 * Publishes a path as a symlink and takes it back later. make() records the link and its target
 * only once the link is in place; remove() reads the link again and deletes it only if it still
 * holds that target, so one repointed since then stays.
 */
#include "sim/Link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

bool Link::make(const std::string &link, const std::string &target)
{
    struct stat st
    {
    };
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "tamor-unit: %s exists and is not a symlink; not replacing it\n", link.c_str());
        return false;
    }
    // Made beside it and renamed over it, so an old link is replaced at once.
    const std::string tmp = link + ".tamor-unit." + std::to_string(getpid());
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "tamor-unit: cannot make %s: %s\n", link.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    link_ = link;
    target_ = target;
    return true;
}

void Link::remove()
{
    if (link_.empty())
        return;
    char buf[4096];
    const ssize_t n = ::readlink(link_.c_str(), buf, sizeof buf);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target_)
        ::unlink(link_.c_str());
    // Cleared so that a second call, such as the destructor's, does nothing.
    link_.clear();
}

} // namespace sim
