#pragma once

// A serial port on a POSIX terminal device with overlapped operations: a
// read, a write and a modem-status wait can each be outstanding at the same
// time. An operation completes at once or later; either way its done event
// is signalled. Later completions happen inside the wait (Wait.h), which
// watches the device only while an operation is outstanding.

#include "serial/posix/Comm.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <termios.h>

namespace serial {

class Event;

// Record of one overlapped operation. The caller sets hEvent; the rest
// belongs to the port.
struct Overlapped
{
    Event *hEvent = nullptr;

    enum Status : std::uint8_t { Idle, Pending, Done };
    Status status = Idle;
    int error = 0;
    std::uint32_t transferred = 0;
    std::uint32_t size = 0;
    std::uint8_t *readTo = nullptr;
    const std::uint8_t *writeFrom = nullptr;
    std::uint32_t *eventMask = nullptr;
};

class Port
{
public:
    Port() = default;
    ~Port();
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    // Opens the device for exclusive use without waiting and without making
    // it the controlling terminal. False on failure, also when another open
    // file holds it.
    bool open(const char *path);
    bool valid() const { return fd_ >= 0; }
    // Lets pending output drain for at most drainMs, discards the rest (so
    // closing never blocks on a stalled line) and closes. Outstanding
    // operations are abandoned.
    void close(int drainMs = 250);

    // The three configuration steps. Each fails on a file that is not a
    // terminal.
    bool setCommMask(std::uint32_t mask); // EV_RING, EV_RLSD or none
    bool setCommTimeouts(const CommTimeouts &t); // only the all-zero record: no time-outs
    bool setCommState(const Dcb &dcb);
    // Discards whatever the input and output buffers hold.
    bool purge();

    // Start an operation. True: completed at once (done event signalled).
    // False with lastError() ERROR_IO_PENDING: under way; anything else: failed.
    // A read completes when all requested bytes have arrived.
    bool readFile(std::uint8_t *buffer, std::uint32_t size, Overlapped &ov);
    bool writeFile(const std::uint8_t *data, std::uint32_t size, Overlapped &ov);
    bool waitCommEvent(std::uint32_t *mask, Overlapped &ov);

    // Result of a completed operation, without waiting.
    bool getOverlappedResult(const Overlapped &ov, std::uint32_t *transferred) const;
    bool getCommModemStatus(std::uint32_t *status) const;

    // Brings an outstanding write on ov to its end within budgetMs. True
    // when the whole block was written.
    bool finishWrite(Overlapped &ov, int budgetMs);

    // Used by the wait.
    int fd() const { return fd_; }
    short pollEvents() const;
    // ms until the wait must look again, or -1: the next modem-line sample,
    // and, while it watches the input (watchingInput), the look QuietCheckMs
    // after the last byte taken.
    int pollTimeout(bool watchingInput) const;
    void service(short revents);
    // The wait watched the input for ns without being woken by it before
    // (a sleep that input ended counts too).
    void inputWatched(std::int64_t ns) { inputQuietNs_ += ns; }
    // The wait woke without input: looks whether the input is still empty.
    void lookAtInput();

    // The line's silence between the byte taken before the last completed
    // read and that read's first byte. Below QuietCheckMs it is only what
    // was seen: the input found empty that long after the byte before (0
    // when the next byte was already waiting); from QuietCheckMs on, the
    // time the input was watched empty. A glued byte therefore never shows
    // QuietCheckMs however late the worker woke for it, and pauses of the
    // caller between reads never add to a silence.
    std::int64_t quietBeforeLastReadNs() const { return lastReadQuietNs_; }

    // Bytes taken from the input since the port object was made (over every
    // open).
    std::uint64_t bytesTaken() const;
    // From any thread: no byte has been taken beyond `taken` and none is
    // waiting in the input (FIONREAD 0), or the port is closed with nothing
    // taken beyond `taken`. False when the input cannot be asked.
    bool inputQuiet(std::uint64_t taken) const;

    // How often the modem lines are sampled while a status wait is outstanding.
    static constexpr int ModemSampleMs = 10;
    // How long after each byte the wait looks at the input again while it
    // watches it, so that a silence of this length is one seen.
    static constexpr int QuietCheckMs = 4;

private:
    // One step of an operation: 0 done, ERROR_IO_PENDING, or an error.
    int stepRead(Overlapped &ov);
    int stepWrite(Overlapped &ov);
    int stepStatus(Overlapped &ov);
    bool start(Overlapped *&slot, Overlapped &ov, int (Port::*step)(Overlapped &));
    void resume(Overlapped *&slot, int (Port::*step)(Overlapped &));
    void complete(Overlapped *&slot, int error);

    int fd_ = -1;
    std::uint32_t commMask_ = 0;
    int lines_ = 0;
    std::int64_t nextSampleNs_ = 0;
    Overlapped *reading_ = nullptr;
    Overlapped *writing_ = nullptr;
    Overlapped *statusWait_ = nullptr;
    std::int64_t inputQuietNs_ = 0;
    std::int64_t lastReadQuietNs_ = 0;
    std::int64_t lastTakenNs_ = 0; // when the last byte was taken
    std::int64_t emptySeenNs_ = 0; // when the input was last found empty
    // Held around the descriptor's reads and its close, so that another
    // thread can ask about the input without racing them.
    mutable std::mutex inputMutex_;
    std::uint64_t bytesTaken_ = 0;
};

// Applies the line settings to a terminal's attributes: raw 8-bit line, the
// record's speed, frame and flow control. False (lastError() EINVAL) for
// settings a terminal cannot carry out.
bool termiosOfDcb(const Dcb &dcb, termios *tio);

// The monotonic clock, in nanoseconds.
std::int64_t nowNs();

// Modem status bits (MS_*) of a set of TIOCM_* line bits.
std::uint32_t modemStatusFromLines(int lines);
// Event bits (EV_*) of mask raised by a change of the lines from before to after.
std::uint32_t modemEventsBetween(int before, int after, std::uint32_t mask);

// Device path of a port name: "COM1".."COM256" are /dev/ttyS0 onward, a name
// with a "/" is a path, any other name is looked up under /dev/. False when
// the path does not fit in size bytes with its terminator.
bool devicePath(const char *name, char *out, std::size_t size);

} // namespace serial
