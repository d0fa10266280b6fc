/*
 * Checks the connection's settings before they are used: the broker's URL, the password file and
 * the station name. The three functions are independent and share no state. parseUrl and
 * readPasswordFile return an empty optional and put the cause in reason, which never contains the
 * URL's text or the password; validStation gives only yes or no.
 */
#include "mqtt/Connection.h"
#include "mqtt/Payload.h"

#include "base/RegularFile.h"
#include "base/ScopeExit.h"
#include "base/Utf8.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mqtt {

namespace {

// Bounds of what a setting may hold; a topic or a password beyond them is a
// mistake, not a name.
constexpr std::size_t MaxStationBytes = 256;
constexpr std::size_t MaxPasswordBytes = 1024;

// Only the text is folded to lower case, so the prefix must be given in lower case. The folding is
// plain ASCII and does not depend on the locale.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != prefix[i])
            return false;
    }
    return true;
}

bool hostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
           || c == '_';
}

} // namespace

std::optional<Url> parseUrl(std::string_view text, std::string &reason)
{
    Url url;
    if (startsWithNoCase(text, "mqtts://")) {
        url.tls = true;
        url.port = 8883;
        text.remove_prefix(8);
    } else if (startsWithNoCase(text, "mqtt://")) {
        text.remove_prefix(7);
    } else {
        reason = "not an mqtt:// or mqtts:// URL";
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    // Tested before the host and port are split, so a URL with credentials gets this reason and
    // not a misleading one about its port.
    if (text.find('@') != std::string_view::npos) {
        reason = "a user or password in the URL (the password belongs in its file)";
        return std::nullopt;
    }
    std::string_view portText;
    // An IPv6 address has colons of its own, so it needs brackets to set the port apart. Here text
    // is cut down to what follows the ']', so the colon test further down sees only the port's
    // colon.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            reason = "an IPv6 address without its ']'";
            return std::nullopt;
        }
        url.host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty() && !text.starts_with(':')) {
            reason = "text after the host";
            return std::nullopt;
        }
        if (url.host.empty() || url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            reason = "not an IPv6 address between '[' and ']'";
            return std::nullopt;
        }
        if (!text.empty())
            portText = text.substr(1);
    } else {
        const std::size_t colon = text.find(':');
        url.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos)
            portText = text.substr(colon + 1);
        if (url.host.empty()) {
            reason = "no host";
            return std::nullopt;
        }
        for (char c : url.host) {
            if (!hostCharacter(c)) {
                reason = "not a host name or address";
                return std::nullopt;
            }
        }
    }
    // A colon promises a port, so "host:" with nothing after it is refused instead of falling back
    // to the default. Without a colon, the port set with the scheme stays.
    if (text.find(':') != std::string_view::npos) {
        int port = 0;
        // from_chars stops at the first character that is no digit, so end must be the end of the
        // text: "1883x" is refused. A number too large for int shows up in ec.
        const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() || port < 1
            || port > 65535 || portText.front() == '+') {
            reason = "not a port from 1 to 65535";
            return std::nullopt;
        }
        url.port = port;
    }
    return url;
}

std::optional<std::string> readPasswordFile(const std::string &path, std::string &reason)
{
    base::OpenedFile file = base::openRegularFile(path, O_RDONLY);
    if (file.fd < 0) {
        reason = path + ": " + file.reason;
        return std::nullopt;
    }
    const ScopeExit closed([&] { ::close(file.fd); });
    struct stat st
    {
    };
    // Asks about the open descriptor, not the path, so owner and mode belong to the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0) {
        reason = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Any group or other permission bit is enough to refuse, not just read: 0640 and 0620 fail,
    // 0600 and 0400 pass.
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        reason = path + ": others may read it (it must be yours, mode 0600); not used";
        return std::nullopt;
    }
    // One byte beyond the bound tells a line too long from one that fits.
    std::string text(MaxPasswordBytes + 2, '\0');
    std::size_t got = 0;
    // One read may return less than asked, so this goes on until a newline, the end of the file or
    // a full buffer. The unread part of the buffer is zeros, so a newline found always lies within
    // the bytes read.
    while (got < text.size()) {
        const ssize_t n = ::read(file.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            reason = path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
        if (text.find('\n') < got)
            break;
    }
    text.resize(got);
    // Without a newline, find returns npos and the minimum keeps the whole text, so a last line
    // without a line end works too.
    text.resize(std::min(text.find('\n'), text.size()));
    // Drops the carriage return of a CRLF line end before the length is checked, so it doesn't
    // count toward the 1024 bytes. Other blanks stay part of the password.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.size() > MaxPasswordBytes) {
        reason = path + ": its first line is longer than 1024 bytes; not used";
        return std::nullopt;
    }
    if (text.empty()) {
        reason = path + ": its first line is empty; not used";
        return std::nullopt;
    }
    return text;
}

// The limit counts bytes, not characters. '/', '+' and '#' are refused because MQTT uses them as
// level separator and wildcards, which would change the meaning of the topic.
bool validStation(std::string_view station)
{
    if (station.empty() || station.size() > MaxStationBytes)
        return false;
    for (std::size_t i = 0; i < station.size();) {
        const auto c = static_cast<unsigned char>(station[i]);
        if (c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7f)
            return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Valid UTF-8, no C1 control characters.
        char32_t value = 0;
        const std::size_t length = base::decodeUtf8(station, i, value);
        // The C1 controls are U+0080 to U+009F, so U+0085 is refused and U+00A0 is the first one
        // accepted.
        if (length == 0 || value < 0xa0)
            return false;
        i += length;
    }
    return true;
}

} // namespace mqtt
