#include "record/Recorder.h"

#include "base/Csv.h"
#include "base/RegularFile.h"
#include "base/TextFormat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

using base::appendFixed;
using base::appendInteger;
using base::appendLocalTime;

using base::CsvLineEnd;

std::string reason(int err)
{
    return std::strerror(err);
}

} // namespace

Recorder::~Recorder()
{
    // No report from here: whoever would hear it is going away too.
    if (recording())
        closeFile();
}

bool Recorder::start(const std::string &path, const RecordingInfo &info, std::string &error)
{
    // A FIFO nobody reads would hold the open for good.
    const base::OpenedFile file = base::openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file.fd < 0) {
        error = path + ": " + file.reason;
        return false;
    }
    const int fd = file.fd;
    // Only now: a file that cannot be made leaves the running recording be.
    stop();

    const auto wallStart = std::chrono::system_clock::now();
    std::string line;
    line.reserve(512);
    std::string title = info.program;
    if (!info.version.empty())
        title += (title.empty() ? "" : " ") + info.version;
    base::appendCsvComment(line, title);
    base::appendCsvComment(line, "Port: " + info.port);
    std::string started = "Started: ";
    appendLocalTime(started, wallStart, false);
    base::appendCsvComment(line, started);
    base::appendCsvComment(line, "time: local time of the reply; seconds: since the start");
    std::string captions = "Channels as their displays are captioned:";
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        captions += i == 0 ? " " : ", ";
        captions += Channels[i].name;
        captions += " \"";
        captions += Channels[i].caption;
        captions += '"';
    }
    base::appendCsvComment(line, captions);
    base::appendCsvComment(line, "laser1, laser2: slider positions 0..100 last sent to the unit");
    line += "time,seconds,channel";
    for (const Channel &channel : Channels) {
        line += ',';
        base::appendCsvField(line, channel.name);
    }
    line += ",laser1,laser2";
    line += CsvLineEnd;

    fd_ = fd;
    line_ = std::move(line);
    if (const int err = writeAll()) {
        // Nothing half written stays behind.
        if (::ftruncate(fd_, 0) != 0) { }
        closeFile();
        error = path + ": " + reason(err);
        return false;
    }

    path_ = path;
    rows_ = 0;
    written_ = line_.size();
    started_ = std::chrono::steady_clock::now();
    lastSync_ = started_;
    latest_ = {};
    return true;
}

void Recorder::stop()
{
    if (!recording())
        return;
    if (const int err = closeFile()) {
        // The rows may not have reached the disk: the operator must know.
        if (onFailure)
            onFailure("Recording to " + path_ + " stopped: " + reason(err));
    }
}

void Recorder::comment(std::string_view text)
{
    if (!recording())
        return;
    line_.clear();
    base::appendCsvComment(line_, text);
    writeLine();
}

void Recorder::reading(const control::Reading &reading)
{
    if (!recording() || reading.channel >= Channels.size())
        return;
    latest_[reading.channel] = reading.value;

    line_.clear();
    appendLocalTime(line_, reading.receivedWall, true);
    line_ += ',';
    appendFixed(line_, std::chrono::duration<double>(reading.received - started_).count(), 3);
    line_ += ',';
    base::appendCsvField(line_, Channels[reading.channel].name);
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        line_ += ',';
        if (latest_[i])
            appendFixed(line_, *latest_[i], Channels[i].decimals);
    }
    // Whole percents as they always were; a script's tenths with one decimal.
    for (const auto &tenths : setPoints_) {
        line_ += ',';
        if (tenths && *tenths % TenthsPerPercent == 0)
            appendInteger(line_, *tenths / TenthsPerPercent);
        else if (tenths)
            appendFixed(line_, *tenths / double(TenthsPerPercent), 1);
    }
    line_ += CsvLineEnd;
    if (!writeLine())
        return;
    ++rows_;

    const auto now = std::chrono::steady_clock::now();
    if (now - lastSync_ >= SyncInterval) {
        if (::fsync(fd_) != 0) {
            fail(errno);
            return;
        }
        // From the sync's end: a slow stick is not synced again at once.
        lastSync_ = std::chrono::steady_clock::now();
    }
}

void Recorder::setPointSent(const control::SetPoint &setPoint)
{
    if (setPoint.laser == 1 || setPoint.laser == 2)
        setPoints_[std::size_t(setPoint.laser - 1)] = setPoint.tenths;
}

int Recorder::writeAll()
{
    const char *next = line_.data();
    std::size_t left = line_.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, next, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A regular file that takes nothing will not take the rest either.
        if (n == 0)
            return EIO;
        next += n;
        left -= std::size_t(n);
    }
    return 0;
}

bool Recorder::writeLine()
{
    if (const int err = writeAll()) {
        fail(err);
        return false;
    }
    written_ += line_.size();
    return true;
}

void Recorder::fail(int err)
{
    // A short write before the failure left part of a line: a reader would
    // take it for a row.
    if (::ftruncate(fd_, off_t(written_)) != 0) { }
    closeFile();
    if (onFailure)
        onFailure("Recording to " + path_ + " stopped: " + reason(err));
}

int Recorder::closeFile()
{
    int err = 0;
    if (::fsync(fd_) != 0)
        err = errno;
    // Not retried on EINTR: Linux has closed the descriptor either way.
    if (::close(fd_) != 0 && err == 0 && errno != EINTR)
        err = errno;
    fd_ = -1;
    return err;
}
