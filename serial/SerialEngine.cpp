#include "serial/SerialEngine.h"

#include "serial/ModemStatus.h"
#include "serial/posix/Comm.h"
#include "serial/posix/Event.h"
#include "serial/posix/Port.h"
#include "serial/posix/Thread.h"
#include "serial/posix/Wait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// The wait set; the index is also the priority.
enum WaitIndex : int {
    KillEvent = 0,
    ReadDoneEvent = 1,
    ReadRequestEvent = 2,
    WriteDoneEvent = 3,
    WriteRequestEvent = 4,
    StatusDoneEvent = 5,
    StatusRequestEvent = 6,
    WaitEventCount = 7,
};

constexpr int WorkerStopMs = 2000;
// After a kill, how long the worker may spend getting an accepted block
// onto the line, and then letting it drain, before it closes the port.
constexpr int FlushWriteMs = 250;
constexpr int CloseDrainMs = 250;

static_assert(SerialEngine::RxQuietSeenMs == serial::Port::QuietCheckMs, "the engine reports the port's silence");

// Delivery states: a callback may start only from Idle; the destructor of an
// engine whose worker outlives it moves to Abandoned.
enum Delivery : int { Idle, Calling, Abandoned };

} // namespace

struct SerialEngine::State
{
    explicit State(SerialEngine *engine)
        : owner(engine)
    { }

    SerialEngine *const owner;

    bool modemEvents = false;
    std::int32_t openError = 0;
    char portName[PATH_MAX] = {};
    std::int32_t baudRate = 0;
    std::int32_t parity = 0;
    serial::Event waitEvents[WaitEventCount];
    serial::Port portHandle;
    serial::Thread threadHandle; // used by the engine's thread only
    serial::Overlapped readOverlapped;
    serial::Overlapped writeOverlapped;
    serial::Overlapped statusOverlapped;
    std::atomic<bool> sendPending{false};
    std::atomic<bool> readPending{false};
    std::atomic<bool> statusPending{false};
    std::uint8_t rxBuffer[256] = {};
    std::int32_t readSize = 1;
    std::int32_t rxLength = 0;
    std::int32_t rxQuietMs = 0;
    // A delivered byte not yet released, and the port's byte count at the
    // last delivery: rxQuiet's view of the worker. Set in that order by the
    // worker, read in the other order by rxQuiet.
    std::atomic<bool> rxHeld{false};
    std::atomic<std::uint64_t> rxDelivered{0};
    std::uint8_t txBuffer[256] = {};
    std::int32_t txLength = 0;
    std::uint32_t statusMask = 0;
    std::atomic<LinkEventCallback> eventCallback{nullptr};

    std::atomic<int> delivery{Idle};
    // The end of the worker, for the bounded waits of closePort, openPort
    // and the destructor.
    std::mutex endMutex;
    std::condition_variable endSignal;
    bool workerRunning = false;

    bool isWorkerRunning()
    {
        std::lock_guard<std::mutex> lock(endMutex);
        return workerRunning;
    }

    bool waitForWorkerEnd(int ms)
    {
        std::unique_lock<std::mutex> lock(endMutex);
        return endSignal.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !workerRunning; });
    }

    void deliver(std::int32_t event)
    {
        const LinkEventCallback callback = eventCallback.load();
        if (!callback)
            return;
        int expected = Idle;
        if (!delivery.compare_exchange_strong(expected, Calling))
            return; // the engine is gone
        callback(owner, event);
        expected = Calling;
        delivery.compare_exchange_strong(expected, Idle);
    }

    bool modemStatusStep(std::uint32_t mask)
    {
        std::uint32_t status = 0;
        if (!portHandle.getCommModemStatus(&status))
            return false;
        std::int32_t events[2];
        const int count = modemStatusEvents(mask, status, events);
        for (int i = 0; i < count; ++i)
            deliver(events[i]);
        return true;
    }
};

int modemStatusEvents(std::uint32_t mask, std::uint32_t modemStatus, std::int32_t events[2])
{
    int count = 0;
    if ((mask & serial::EV_RING) && (modemStatus & serial::MS_RING_ON))
        events[count++] = LINK_RING;
    if (mask & serial::EV_RLSD)
        events[count++] = (modemStatus & serial::MS_RLSD_ON) ? LINK_CARRIER_UP : LINK_CARRIER_DOWN;
    return count;
}

SerialEngine::SerialEngine()
    : state_(std::make_shared<State>(this))
{
    State &e = *state_;
    for (int i = 0; i < WaitEventCount; ++i) {
        const bool manual = i == ReadDoneEvent || i == WriteDoneEvent || i == StatusDoneEvent;
        // A failure leaves the event invalid; openPort then answers
        // OPEN_NO_EVENTS.
        e.waitEvents[i].create(manual ? serial::EventReset::Manual : serial::EventReset::Automatic);
    }
}

SerialEngine::~SerialEngine()
{
    State &e = *state_;
    bool abandoned = false;
    if (e.threadHandle.valid() || e.isWorkerRunning()) {
        e.waitEvents[KillEvent].set();
        if (e.waitForWorkerEnd(WorkerStopMs)) {
            e.threadHandle.join();
        } else {
            // The worker is stuck in its callback. It keeps the state, closes
            // the port, calls back no more and frees the state when it ends.
            e.delivery.exchange(Abandoned);
            e.threadHandle.detach();
            abandoned = true;
        }
    }
    if (!abandoned) {
        for (serial::Event &event : e.waitEvents)
            event.close();
        e.portHandle.close(CloseDrainMs);
    }
}

std::int32_t SerialEngine::openPort(const char *name, std::int32_t baudRate, std::int32_t parity, std::uint8_t byteSize,
                                    bool modemEvents)
{
    State &e = *state_;

    // Never two workers: a running one is stopped first, as closePort does.
    // One that does not end keeps the port, and nothing is started.
    if (e.isWorkerRunning()) {
        e.waitEvents[KillEvent].set();
        if (!e.waitForWorkerEnd(WorkerStopMs)) {
            e.threadHandle.detach();
            e.openError = EBUSY;
            return OPEN_FILE_FAILED;
        }
        e.threadHandle.join();
    }

    // No time-outs: a read waits for its byte, a write for its whole block.
    const serial::CommTimeouts timeouts = {0, 0, 0, 0, 0};
    // A port still open is closed, its output let drain, before another opens.
    if (e.portHandle.valid())
        e.portHandle.close(CloseDrainMs);

    std::int32_t result = OPEN_OK;
    e.openError = 0;
    if (!name) {
        result = OPEN_NULL_NAME;
    } else {
        // A device path may be as long as the system allows (PATH_MAX); a
        // name whose path does not fit is not valid (ENAMETOOLONG).
        const bool nameFits = serial::devicePath(name, e.portName, sizeof e.portName);
        e.baudRate = baudRate;
        e.parity = parity;
        e.modemEvents = modemEvents;

        // No operation of an earlier connection is carried over.
        e.readOverlapped = serial::Overlapped{};
        e.writeOverlapped = serial::Overlapped{};
        e.statusOverlapped = serial::Overlapped{};

        // The asked speed, parity and byte size, one stop bit, DTR and RTS
        // raised, no flow control (the XON/XOFF characters go unused).
        serial::Dcb dcb;
        std::memset(&dcb, 0, sizeof dcb);
        dcb.DCBlength = 28;
        dcb.BaudRate = std::uint32_t(baudRate);
        dcb.fBinary = 1;
        dcb.Parity = (parity == 1) ? serial::ODDPARITY : (parity == 2) ? serial::EVENPARITY : serial::NOPARITY;
        dcb.fParity = (parity == 1 || parity == 2) ? 1 : 0;
        dcb.ByteSize = byteSize;
        dcb.StopBits = serial::ONESTOPBIT;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = serial::DTR_CONTROL_ENABLE;
        dcb.fRtsControl = serial::RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fErrorChar = 0;
        dcb.fNull = 0;
        dcb.fAbortOnError = 0;
        dcb.XonLim = 2;
        dcb.XoffLim = 4;
        dcb.XonChar = 0x13;
        dcb.XoffChar = 0x19;

        if (nameFits)
            e.portHandle.open(e.portName);
        e.readOverlapped.hEvent = &e.waitEvents[ReadDoneEvent];
        e.writeOverlapped.hEvent = &e.waitEvents[WriteDoneEvent];
        e.statusOverlapped.hEvent = &e.waitEvents[StatusDoneEvent];

        if (!e.portHandle.valid()) {
            result = OPEN_FILE_FAILED;
            e.openError = nameFits ? serial::lastError() : ENAMETOOLONG;
        } else {
            // All three steps are made even after one fails; the last that
            // fails gives the result, as results are never combined.
            if (!e.portHandle.setCommMask(modemEvents ? (serial::EV_RING | serial::EV_RLSD) : 0)) {
                result = OPEN_MASK_FAILED;
                e.openError = serial::lastError();
            }
            if (!e.portHandle.setCommTimeouts(timeouts)) {
                result = OPEN_TIMEOUTS_FAILED;
                e.openError = serial::lastError();
            }
            if (!e.portHandle.setCommState(dcb)) {
                result = OPEN_STATE_FAILED;
                e.openError = serial::lastError();
            }
        }
    }

    // A wait event the constructor could not create fails any open.
    for (const serial::Event &event : e.waitEvents) {
        if (!event.valid())
            result = OPEN_NO_EVENTS;
    }

    // A failed open leaves no port open.
    if (result != OPEN_OK) {
        e.portHandle.close(0);
        return result;
    }

    // The new worker serves nothing requested of an earlier one: no block,
    // read or status wait.
    e.sendPending = false;
    e.readPending = false;
    e.statusPending = false;
    e.rxHeld = false;
    e.rxDelivered = e.portHandle.bytesTaken();
    for (serial::Event &event : e.waitEvents)
        event.reset();
    // A new connection never reads what was queued before it.
    e.portHandle.purge();
    if (e.threadHandle.valid())
        e.threadHandle.join(); // an earlier worker that ended on its own
    {
        std::lock_guard<std::mutex> lock(e.endMutex);
        e.workerRunning = true;
    }
    auto *argument = new std::shared_ptr<State>(state_);
    if (!e.threadHandle.start(&SerialEngine::worker, argument, "tamor-link")) {
        // No worker, so no open port: report it rather than a success.
        delete argument;
        {
            std::lock_guard<std::mutex> lock(e.endMutex);
            e.workerRunning = false;
        }
        e.portHandle.close(0);
        return OPEN_NO_EVENTS;
    }
    return OPEN_OK;
}

void SerialEngine::worker(void *argument)
{
    auto *handOver = static_cast<std::shared_ptr<State> *>(argument);
    const std::shared_ptr<State> hold = std::move(*handOver);
    delete handOver;
    State &e = *hold;

    serial::Event *waitSet[WaitEventCount];
    for (int i = 0; i < WaitEventCount; ++i)
        waitSet[i] = &e.waitEvents[i];

    // LINK_OPENED first and LINK_CLOSED last, for every worker: the session
    // tells a replaced worker's events from the current one's by them.
    e.deliver(LINK_OPENED);
    // The first read, and the first modem-status wait when asked for.
    e.waitEvents[ReadRequestEvent].set();
    if (e.modemEvents)
        e.waitEvents[StatusRequestEvent].set();

    // Serves the wait set until the kill or a failure.
    bool killed = false;
    bool writeIssued = false;
    for (;;) {
        // Serving the read request only issues a read, so the wait need not
        // wake for rxRelease itself, only once there is a byte to take.
        const int index = serial::waitForEvents(waitSet, WaitEventCount, &e.portHandle, ReadRequestEvent);
        if (index < 0 || index >= WaitEventCount)
            break;
        if (index == KillEvent) {
            killed = true;
            break;
        }
        bool ok = true;
        std::uint32_t transferred = 0;
        switch (index) {
        case ReadDoneEvent:
            ok = e.portHandle.getOverlappedResult(e.readOverlapped, &transferred);
            if (ok) {
                e.waitEvents[ReadDoneEvent].reset();
                e.rxLength = std::int32_t(transferred);
                e.rxQuietMs =
                    std::int32_t(std::min<std::int64_t>(e.portHandle.quietBeforeLastReadNs() / 1000000, INT32_MAX));
                e.readPending = false;
                if (transferred >= 1) {
                    e.rxHeld = true;
                    e.rxDelivered = e.portHandle.bytesTaken();
                    e.deliver(LINK_RECEIVED);
                }
            }
            break;
        case ReadRequestEvent:
            if (!e.readPending) {
                e.readPending = true;
                ok = e.portHandle.readFile(e.rxBuffer, std::uint32_t(e.readSize), e.readOverlapped);
            }
            break;
        case WriteDoneEvent:
            ok = e.portHandle.getOverlappedResult(e.writeOverlapped, &transferred);
            if (ok) {
                e.waitEvents[WriteDoneEvent].reset();
                writeIssued = false;
                e.sendPending = false;
                e.deliver(LINK_SENT);
            }
            break;
        case WriteRequestEvent:
            writeIssued = true;
            ok = e.portHandle.writeFile(e.txBuffer, std::uint32_t(e.txLength), e.writeOverlapped);
            break;
        case StatusDoneEvent:
            ok = e.portHandle.getOverlappedResult(e.statusOverlapped, &transferred);
            if (ok) {
                e.waitEvents[StatusDoneEvent].reset();
                e.statusPending = false;
                ok = e.modemStatusStep(e.statusMask);
                e.waitEvents[StatusRequestEvent].set();
            }
            break;
        case StatusRequestEvent:
            if (!e.statusPending && e.modemEvents) {
                e.statusPending = true;
                ok = e.portHandle.waitCommEvent(&e.statusMask, e.statusOverlapped);
            }
            break;
        }
        if (!ok && serial::lastError() != serial::ERROR_IO_PENDING)
            break;
    }

    // A block accepted before the kill still goes out (a disconnect sends
    // its stop command just before closing), within a bound. Nothing else is
    // served and no LINK_SENT is delivered for it: the link is closing.
    if (killed && e.sendPending) {
        if (!writeIssued && e.waitEvents[WriteRequestEvent].take()) {
            writeIssued = e.portHandle.writeFile(e.txBuffer, std::uint32_t(e.txLength), e.writeOverlapped)
                          || serial::lastError() == serial::ERROR_IO_PENDING;
        }
        if (writeIssued)
            e.portHandle.finishWrite(e.writeOverlapped, FlushWriteMs);
    }

    // Closed before LINK_CLOSED, so whoever hears it may open the port again.
    e.portHandle.close(CloseDrainMs);
    e.deliver(LINK_CLOSED);

    {
        std::lock_guard<std::mutex> lock(e.endMutex);
        e.workerRunning = false;
    }
    e.endSignal.notify_all();
}

void SerialEngine::closePort()
{
    State &e = *state_;
    e.waitEvents[KillEvent].set();
    // A worker that does not end within WorkerStopMs (stuck in its callback)
    // is released; it still ends on the kill once the callback returns.
    if (e.threadHandle.valid()) {
        if (e.waitForWorkerEnd(WorkerStopMs))
            e.threadHandle.join();
        else
            e.threadHandle.detach();
    }
}

bool SerialEngine::sendBytes(const std::uint8_t *data, std::int32_t length)
{
    State &e = *state_;
    // A negative length is refused like any other block that cannot be sent.
    if (e.sendPending || length >= 256 || length < 0 || !data)
        return false;
    e.sendPending = true;
    std::memcpy(e.txBuffer, data, std::size_t(length));
    e.txLength = length;
    e.waitEvents[WriteRequestEvent].set();
    return true;
}

void SerialEngine::setEventCallback(LinkEventCallback callback)
{
    state_->eventCallback = callback;
}

std::int32_t SerialEngine::openError() const
{
    return state_->openError;
}

std::int32_t SerialEngine::rxCount() const
{
    return state_->rxLength;
}

std::int32_t SerialEngine::rxQuietMs() const
{
    return state_->rxQuietMs;
}

const std::uint8_t *SerialEngine::rxData() const
{
    return state_->rxBuffer;
}

void SerialEngine::rxRelease()
{
    state_->rxHeld = false;
    state_->waitEvents[ReadRequestEvent].set();
}

bool SerialEngine::rxQuiet() const
{
    const State &e = *state_;
    const std::uint64_t delivered = e.rxDelivered;
    if (e.rxHeld)
        return false;
    // A byte taken after that delivery, but not yet delivered, leaves the
    // count ahead of it.
    return e.portHandle.inputQuiet(delivered);
}
