#pragma once

// The --link symlink to the line: made at start, removed at exit if it still
// points where we made it point.

#include <string>

namespace sim {

class Link
{
public:
    Link() = default;
    ~Link() { remove(); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    // Makes `link` point at `target`, replacing a symlink but nothing else;
    // false, with a message on standard error, when it cannot.
    bool make(const std::string &link, const std::string &target);
    void remove();

private:
    std::string link_;
    std::string target_;
};

} // namespace sim
