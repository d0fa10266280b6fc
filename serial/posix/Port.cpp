/*
 * Runs one read, one write and one modem-status wait at a time on a non-blocking terminal
 * descriptor. A request is tried at once by its step function; if it cannot finish, its Overlapped
 * is parked in a slot. The wait loop then sleeps by pollEvents and pollTimeout, and service steps
 * the parked operations again until complete stores the result and sets the event. Failures return
 * false and leave their code in the calling thread's last error. inputMutex_ ties the descriptor,
 * the reads and the taken-byte count together, so bytesTaken and inputQuiet may be asked from
 * another thread.
 */
#include "serial/posix/Port.h"

#include "serial/posix/Event.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

// Per thread, so a failure on the worker does not overwrite the code another thread is about to
// read.
thread_local int threadLastError = 0;

// Devices without modem lines (pseudo-terminals) refuse the modem ioctls with
// ENOTTY, or EINVAL on older kernels.
bool noModemLines(int error)
{
    return error == ENOTTY || error == EINVAL;
}

bool fail(int error)
{
    setLastError(error);
    return false;
}

// Exact matches only: 9600 gives B9600, while 14400 returns false and leaves *speed unset.
bool speedOf(std::uint32_t baud, speed_t *speed)
{
    static const struct
    {
        std::uint32_t baud;
        speed_t speed;
    } table[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &entry : table) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

// Monotonic, so setting the wall clock cannot stretch a deadline or falsify a measured silence.
std::int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int lastError()
{
    return threadLastError;
}

void setLastError(int code)
{
    threadLastError = code;
}

Port::~Port()
{
    close(0);
}

// Closes a port that is still open first, without draining. A failure leaves fd_ at -1.
// bytesTaken_ is not reset, so counts taken before and after a reopening stay comparable.
bool Port::open(const char *path)
{
    close(0);
    inputQuietNs_ = 0;
    lastReadQuietNs_ = 0;
    // Equal times mean no silence has been seen yet: the quiet time is counted from the opening.
    lastTakenNs_ = emptySeenNs_ = nowNs();
    // O_NONBLOCK keeps the open from waiting for carrier and makes reads and writes return EAGAIN,
    // which the steps turn into ERROR_IO_PENDING. O_NOCTTY keeps the port from becoming the
    // process's controlling terminal.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    // TIOCEXCL keeps out other openers, but not privileged ones; the lock
    // also stops a second open by root and by this process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before the close, which may change errno. A lock held elsewhere is reported as a
        // port in use.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return fail(error);
    }
    // Something other than a terminal still opens here; setCommMask refuses it with ENOTTY.
    if (::isatty(fd))
        ::ioctl(fd, TIOCEXCL);
    {
        const std::lock_guard lock(inputMutex_);
        fd_ = fd;
    }
    commMask_ = 0;
    lines_ = 0;
    reading_ = writing_ = statusWait_ = nullptr;
    return true;
}

// Gives queued output up to drainMs to leave, then discards the rest. Operations still pending are
// forgotten, not completed: their event is not set and their status stays Pending.
void Port::close(int drainMs)
{
    if (fd_ < 0)
        return;
    if (::isatty(fd_)) {
        const std::int64_t deadline = nowNs() + std::int64_t(drainMs) * 1000000;
        int queued = 0;
        // The queue is asked before the clock, so queued is filled in even with drainMs 0 and the
        // flush below still knows whether bytes remain.
        while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 && nowNs() < deadline)
            ::poll(nullptr, 0, 1);
        // A serial driver's close waits for the output to drain: discard
        // what a stalled line still holds so closing does not block. Only
        // then: a flush also drops bytes a pty is still handing over.
        if (queued > 0)
            ::tcflush(fd_, TCOFLUSH);
        ::ioctl(fd_, TIOCNXCL);
    }
    {
        // Closing and clearing fd_ are one step under the lock; otherwise inputQuiet could query a
        // descriptor number that another open has already reused.
        const std::lock_guard lock(inputMutex_);
        ::close(fd_);
        fd_ = -1;
    }
    commMask_ = 0;
    reading_ = writing_ = statusWait_ = nullptr;
}

// Mask 0 needs no modem lines, so it also succeeds on a pseudo-terminal; waitCommEvent is then
// refused.
bool Port::setCommMask(std::uint32_t mask)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (!::isatty(fd_))
        return fail(ENOTTY);
    if (mask & ~(EV_RING | EV_RLSD))
        return fail(EINVAL);
    if (mask != 0) {
        // Modem events need modem lines to watch.
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) != 0)
            return fail(errno);
        // The baseline for the first status wait: changes are reported relative to this sample.
        lines_ = lines;
    }
    commMask_ = mask;
    return true;
}

// Accepts only the all-zero record, meaning no time-outs; any other value fails with EINVAL.
bool Port::setCommTimeouts(const CommTimeouts &t)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (t.ReadIntervalTimeout || t.ReadTotalTimeoutMultiplier || t.ReadTotalTimeoutConstant
        || t.WriteTotalTimeoutMultiplier || t.WriteTotalTimeoutConstant)
        return fail(EINVAL);
    termios tio;
    if (::tcgetattr(fd_, &tio) != 0)
        return fail(errno);
    // A read waits for its byte: with VMIN 0 a read of an empty buffer
    // would return 0 like a hang-up does.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        return fail(errno);
    return true;
}

// Edits *tio in place, so flags not named here keep their present value. Unsupported settings are
// refused before the first change to it.
bool termiosOfDcb(const Dcb &dcb, termios *tio)
{
    speed_t speed;
    if (dcb.DCBlength != sizeof(Dcb) || !dcb.fBinary || !speedOf(dcb.BaudRate, &speed))
        return fail(EINVAL);
    tcflag_t size;
    switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return fail(EINVAL);
    }
    if (dcb.Parity > EVENPARITY || (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS))
        return fail(EINVAL);
    // Settings a terminal cannot carry out.
    if (dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fNull || dcb.fErrorChar || dcb.fDtrControl > DTR_CONTROL_ENABLE
        || dcb.fRtsControl > RTS_CONTROL_ENABLE)
        return fail(EINVAL);

    // Raw 8-bit line: no break, CR/LF or NUL handling, no echo or signals.
    tio->c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | INPCK
                      | IGNPAR | IUCLC);
    // With both IGNBRK and BRKINT off, a break would arrive as a NUL byte; this drops it instead.
    tio->c_iflag |= IGNBRK;
    // As IGNPAR and PARMRK are off, a byte with a parity error is read as NUL rather than dropped
    // or marked.
    if (dcb.fParity)
        tio->c_iflag |= INPCK;
    if (dcb.fOutX)
        tio->c_iflag |= IXON;
    if (dcb.fInX)
        tio->c_iflag |= IXOFF;
    tio->c_oflag &= ~OPOST;
    tio->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    tio->c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    // CLOCAL ignores carrier, so its loss does not hang up the line; CREAD enables the receiver;
    // HUPCL drops the modem lines on the last close.
    tio->c_cflag |= size | CLOCAL | CREAD | HUPCL;
    if (dcb.Parity == ODDPARITY)
        tio->c_cflag |= PARENB | PARODD;
    else if (dcb.Parity == EVENPARITY)
        tio->c_cflag |= PARENB;
    if (dcb.StopBits == TWOSTOPBITS)
        tio->c_cflag |= CSTOPB;
    if (dcb.fOutxCtsFlow)
        tio->c_cflag |= CRTSCTS;
    tio->c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio->c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    if (::cfsetispeed(tio, speed) != 0 || ::cfsetospeed(tio, speed) != 0)
        return fail(EINVAL);
    return true;
}

bool Port::setCommState(const Dcb &dcb)
{
    if (fd_ < 0)
        return fail(EBADF);
    termios tio;
    if (::tcgetattr(fd_, &tio) != 0)
        return fail(errno);
    if (!termiosOfDcb(dcb, &tio))
        return false;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
        return fail(errno);
    // tcsetattr succeeds when any of the changes was made; a driver that
    // cannot run the speed substitutes another. (The frame cannot be
    // checked this way: a pty always reports 8 bits without parity.)
    termios now;
    if (::tcgetattr(fd_, &now) != 0)
        return fail(errno);
    if (::cfgetospeed(&now) != ::cfgetospeed(&tio))
        return fail(EINVAL);

    // Each line goes into exactly one mask: with DTR enabled and RTS disabled, raise holds DTR and
    // lower holds RTS. Devices without modem lines pass all the same.
    int raise = 0, lower = 0;
    (dcb.fDtrControl == DTR_CONTROL_ENABLE ? raise : lower) |= TIOCM_DTR;
    (dcb.fRtsControl == RTS_CONTROL_ENABLE ? raise : lower) |= TIOCM_RTS;
    if (::ioctl(fd_, TIOCMBIS, &raise) != 0 && !noModemLines(errno))
        return fail(errno);
    if (::ioctl(fd_, TIOCMBIC, &lower) != 0 && !noModemLines(errno))
        return fail(errno);
    return true;
}

// Drops unread input and unsent output in the driver. Parked operations stay parked, and
// bytesTaken_ does not count the dropped input.
bool Port::purge()
{
    if (fd_ < 0)
        return fail(EBADF);
    if (::tcflush(fd_, TCIOFLUSH) != 0)
        return fail(errno);
    return true;
}

// The slot must be occupied. It is emptied and the result stored before the event is set, so a
// woken waiter finds the final status.
void Port::complete(Overlapped *&slot, int error)
{
    Overlapped *ov = slot;
    slot = nullptr;
    ov->status = Overlapped::Done;
    ov->error = error;
    if (ov->hEvent)
        ov->hEvent->set();
}

// Completes only when all ov.size bytes have come. For size 4, a read of 3 followed by EAGAIN
// stays pending with transferred 3, and the next step continues at offset 3.
int Port::stepRead(Overlapped &ov)
{
    while (ov.transferred < ov.size) {
        // Input found empty now was empty before the call too: only reads
        // take from it.
        const std::int64_t before = nowNs();
        ssize_t n;
        int error;
        {
            // Taking bytes and counting them must be one step, or inputQuiet could find the input
            // empty while the count still looks unchanged.
            const std::lock_guard lock(inputMutex_);
            n = ::read(fd_, ov.readTo + ov.transferred, ov.size - ov.transferred);
            error = errno;
            if (n > 0)
                bytesTaken_ += std::uint64_t(n);
        }
        if (n > 0) {
            // Only the first byte of a request measures the silence before it. If the last byte
            // was taken at 100 ms and the input was last seen empty at 103 ms, seen is 3 ms, even
            // if the byte came later. If it was last seen empty at 99 ms, bytes may have been
            // waiting, and the negative figure becomes 0.
            if (ov.transferred == 0) {
                const std::int64_t seen = emptySeenNs_ - lastTakenNs_;
                const std::int64_t check = std::int64_t(QuietCheckMs) * 1000000;
                lastReadQuietNs_ = seen < check ? std::max<std::int64_t>(seen, 0) : std::max(seen, inputQuietNs_);
                inputQuietNs_ = 0;
            }
            ov.transferred += std::uint32_t(n);
            lastTakenNs_ = nowNs();
        } else if (n == 0)
            return EIO; // a terminal without time-outs reads 0 only after a hang-up
        else if (error == EAGAIN) {
            emptySeenNs_ = before;
            return ERROR_IO_PENDING;
        } else if (error != EINTR)
            return error;
    }
    return 0;
}

// A partial write keeps its place: 6 of 10 bytes accepted leaves 4 for the next step. Size 0
// succeeds without a system call.
int Port::stepWrite(Overlapped &ov)
{
    while (ov.transferred < ov.size) {
        const ssize_t n = ::write(fd_, ov.writeFrom + ov.transferred, ov.size - ov.transferred);
        if (n > 0)
            ov.transferred += std::uint32_t(n);
        else if (n == 0)
            return EIO;
        else if (errno == EAGAIN)
            return ERROR_IO_PENDING;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Finds changes by comparing samples, so a line that goes up and back down between two samples is
// not noticed.
int Port::stepStatus(Overlapped &ov)
{
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0)
        return errno;
    const std::uint32_t events = modemEventsBetween(lines_, lines, commMask_);
    // Stored even when the mask hides the change, so a later wait does not report it again.
    lines_ = lines;
    if (!events) {
        nextSampleNs_ = nowNs() + std::int64_t(ModemSampleMs) * 1000000;
        return ERROR_IO_PENDING;
    }
    *ov.eventMask = events;
    return 0;
}

// True means done already, with the event set. False with ERROR_IO_PENDING means parked: ov and
// its buffer must then stay alive until the operation completes or the port closes. False with
// another code means it failed and sets no event.
bool Port::start(Overlapped *&slot, Overlapped &ov, int (Port::*step)(Overlapped &))
{
    ov.status = Overlapped::Pending;
    ov.error = 0;
    ov.transferred = 0;
    const int result = (this->*step)(ov);
    if (result == ERROR_IO_PENDING) {
        slot = &ov;
        return fail(ERROR_IO_PENDING);
    }
    if (result != 0) {
        // Failed at once: no completion is reported.
        ov.status = Overlapped::Idle;
        return fail(result);
    }
    ov.status = Overlapped::Done;
    if (ov.hEvent)
        ov.hEvent->set();
    return true;
}

// The slot must be occupied. Unlike in start, an error here counts as a completion and sets the
// event, since the caller was told the operation was pending.
void Port::resume(Overlapped *&slot, int (Port::*step)(Overlapped &))
{
    const int result = (this->*step)(*slot);
    if (result != ERROR_IO_PENDING)
        complete(slot, result);
}

bool Port::readFile(std::uint8_t *buffer, std::uint32_t size, Overlapped &ov)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (reading_)
        return fail(EBUSY);
    ov.size = size;
    ov.readTo = buffer;
    return start(reading_, ov, &Port::stepRead);
}

// The data is not copied; the block must stay unchanged until the write ends.
bool Port::writeFile(const std::uint8_t *data, std::uint32_t size, Overlapped &ov)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (writing_)
        return fail(EBUSY);
    ov.size = size;
    ov.writeFrom = data;
    return start(writing_, ov, &Port::stepWrite);
}

bool Port::waitCommEvent(std::uint32_t *mask, Overlapped &ov)
{
    if (fd_ < 0)
        return fail(EBADF);
    if (statusWait_)
        return fail(EBUSY);
    // With an empty mask no change could ever complete the wait.
    if (commMask_ == 0)
        return fail(EINVAL);
    *mask = 0;
    ov.eventMask = mask;
    return start(statusWait_, ov, &Port::stepStatus);
}

// The count is stored for a failed operation too, so the caller can see how much got through
// before the error.
bool Port::getOverlappedResult(const Overlapped &ov, std::uint32_t *transferred) const
{
    if (ov.status != Overlapped::Done)
        return fail(ov.status == Overlapped::Pending ? ERROR_IO_INCOMPLETE : EINVAL);
    *transferred = ov.transferred;
    if (ov.error)
        return fail(ov.error);
    return true;
}

// Leaves lines_ alone, so asking for the status does not swallow a change the pending wait has yet
// to report.
bool Port::getCommModemStatus(std::uint32_t *status) const
{
    if (fd_ < 0)
        return fail(EBADF);
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0)
        return fail(errno);
    *status = modemStatusFromLines(lines);
    return true;
}

// Blocks the caller for at most about budgetMs. A write that is not the parked one is answered
// from its stored result. On a time-out the write stays parked.
bool Port::finishWrite(Overlapped &ov, int budgetMs)
{
    if (writing_ != &ov)
        return ov.status == Overlapped::Done && ov.error == 0;
    const std::int64_t deadline = nowNs() + std::int64_t(budgetMs) * 1000000;
    while (writing_) {
        // Whole milliseconds, rounded down: with less than 1 ms left the budget counts as spent.
        const std::int64_t left = (deadline - nowNs()) / 1000000;
        if (left <= 0)
            return false;
        pollfd p = {fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno != EINTR)
            return false;
        if (r > 0)
            resume(writing_, &Port::stepWrite);
    }
    return ov.error == 0;
}

short Port::pollEvents() const
{
    if (fd_ < 0)
        return 0;
    // Only while something is outstanding: a hung-up device reports POLLHUP
    // whatever is asked for, and would wake the wait for ever.
    short events = 0;
    if (reading_)
        events |= POLLIN;
    if (writing_)
        events |= POLLOUT;
    return events;
}

// Milliseconds until the next modem sample or input check, whichever is earlier; -1 means no time
// limit. The check stays due until the input has been seen empty at checkAt or later, by
// lookAtInput or by a read that finds nothing.
int Port::pollTimeout(bool watchingInput) const
{
    const std::int64_t checkAt = lastTakenNs_ + std::int64_t(QuietCheckMs) * 1000000;
    const bool check = watchingInput && fd_ >= 0 && emptySeenNs_ < checkAt;
    if (!statusWait_ && !check)
        return -1;
    std::int64_t at = statusWait_ ? nextSampleNs_ : checkAt;
    if (statusWait_ && check)
        at = std::min(at, checkAt);
    const std::int64_t left = at - nowNs();
    // Rounded up: 1.2 ms left gives 2. Rounding down would wake the wait early and make it spin
    // through zero time-outs.
    return left <= 0 ? 0 : int((left + 999999) / 1000000);
}

// Notes an empty input without taking bytes. The time is read before the query, so the recorded
// silence is never longer than what was observed.
void Port::lookAtInput()
{
    if (fd_ < 0)
        return;
    const std::int64_t before = nowNs();
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0)
        emptySeenNs_ = before;
}

std::uint64_t Port::bytesTaken() const
{
    const std::lock_guard lock(inputMutex_);
    return bytesTaken_;
}

// taken is an earlier bytesTaken() result; a different count means a read has taken bytes since.
// Count and queue are checked under one lock, so no read can slip in between. A closed port with
// an unchanged count is quiet; a failed query is not.
bool Port::inputQuiet(std::uint64_t taken) const
{
    const std::lock_guard lock(inputMutex_);
    if (bytesTaken_ != taken)
        return false;
    if (fd_ < 0)
        return true;
    int queued = 0;
    return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued == 0;
}

void Port::service(short revents)
{
    if (fd_ < 0)
        return;
    // The descriptor is not open, so the read and write end with EBADF without another attempt.
    if (revents & POLLNVAL) {
        if (reading_)
            complete(reading_, EBADF);
        if (writing_)
            complete(writing_, EBADF);
        return;
    }
    // Hang-up and error also step the operation, so that the system call itself yields the error
    // code to complete with.
    if (reading_ && (revents & (POLLIN | POLLHUP | POLLERR)))
        resume(reading_, &Port::stepRead);
    if (writing_ && (revents & (POLLOUT | POLLHUP | POLLERR)))
        resume(writing_, &Port::stepWrite);
    // Driven by time, not by poll results, so service must also be called after a wait that merely
    // timed out.
    if (statusWait_ && nowNs() >= nextSampleNs_)
        resume(statusWait_, &Port::stepStatus);
}

std::uint32_t modemStatusFromLines(int lines)
{
    std::uint32_t status = 0;
    if (lines & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (lines & TIOCM_RI)
        status |= MS_RING_ON;
    if (lines & TIOCM_CD)
        status |= MS_RLSD_ON;
    return status;
}

// Reports a change in either direction. If ring goes off while carrier comes on, the events are
// 0x0100 | 0x0020 = 0x0120, and a mask of 0x0020 leaves 0x0020.
std::uint32_t modemEventsBetween(int before, int after, std::uint32_t mask)
{
    const int changed = before ^ after;
    std::uint32_t events = 0;
    if (changed & TIOCM_RI)
        events |= EV_RING;
    if (changed & TIOCM_CD)
        events |= EV_RLSD;
    return events & mask;
}

// COM3 becomes /dev/ttyS2, a name containing a slash is kept as it is, and anything else goes
// under /dev/, including COM0 and COM257.
bool devicePath(const char *name, char *out, std::size_t size)
{
    // The Windows device namespace prefix names the same port.
    if (std::strncmp(name, "\\\\.\\", 4) == 0)
        name += 4;
    int written;
    unsigned number = 0;
    // Evaluated left to right, stopping at the first mismatch, so a name shorter than four
    // characters is not read past its end.
    bool com = (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o')
               && (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '9';
    for (const char *p = name + 3; com && *p; ++p) {
        // At most three digits are taken, so number cannot overflow; a fourth makes it an ordinary
        // name.
        if (*p < '0' || *p > '9' || p - (name + 3) >= 3)
            com = false;
        else
            number = number * 10 + unsigned(*p - '0');
    }
    if (com && number >= 1 && number <= 256)
        written = std::snprintf(out, size, "/dev/ttyS%u", number - 1);
    else if (std::strchr(name, '/'))
        written = std::snprintf(out, size, "%s", name);
    else
        written = std::snprintf(out, size, "/dev/%s", name);
    // snprintf returns the length it needed, so a result of size or more means the path was cut
    // off.
    return written >= 0 && std::size_t(written) < size;
}

} // namespace serial
