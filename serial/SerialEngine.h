#pragma once

// The serial port engine: one port, one worker thread that performs every
// read, write and modem-status wait, and link events reported to one
// callback. Plain C++; no Qt.

#include <cstdint>
#include <memory>

enum LinkEvent : std::int32_t {
    LINK_OPENED = 0,
    LINK_CLOSED = 1,
    LINK_SENT = 2,
    LINK_RECEIVED = 3,
    LINK_RING = 4,
    LINK_CARRIER_UP = 5,
    LINK_CARRIER_DOWN = 6,
};

class SerialEngine;

// Called on the worker thread; the result is ignored. It must return promptly
// and never wait for the UI thread.
using LinkEventCallback = std::int32_t (*)(SerialEngine *engine, std::int32_t event);

class SerialEngine
{
public:
    // Results of openPort(): exactly one is returned, never combined.
    enum OpenResult : std::int32_t {
        OPEN_OK = 0,
        OPEN_MASK_FAILED = 1, // event-mask set-up failed
        OPEN_TIMEOUTS_FAILED = 2, // time-out set-up failed
        OPEN_STATE_FAILED = 4, // line settings refused (also: not a terminal)
        OPEN_FILE_FAILED = 8, // port missing, in use, or name not valid
        OPEN_NULL_NAME = 16, // the name pointer is null
        OPEN_NO_EVENTS = 32, // one of the seven wait events could not be created
    };

    SerialEngine();
    ~SerialEngine();
    SerialEngine(const SerialEngine &) = delete;
    SerialEngine &operator=(const SerialEngine &) = delete;

    std::int32_t openPort(const char *name, std::int32_t baudRate, std::int32_t parity, std::uint8_t byteSize,
                          bool modemEvents);
    // Why the last openPort failed: the system's error number of the step
    // that failed (ENOENT, EACCES, EBUSY, ENOTTY, ...); 0 after a success.
    std::int32_t openError() const;
    void closePort();
    // True when the block was accepted: no block pending, 0..255 bytes.
    bool sendBytes(const std::uint8_t *data, std::int32_t length);
    void setEventCallback(LinkEventCallback callback);

    // Valid from a LINK_RECEIVED until the rxRelease() that answers it.
    std::int32_t rxCount() const;
    const std::uint8_t *rxData() const;
    // How long the line was silent before these bytes, in ms, as the worker
    // saw it: a silence of RxQuietSeenMs or more was seen (the input found
    // empty that long after the byte before); a shorter figure is a lower
    // bound, 0 for a byte that was already waiting. A pause of the reader
    // (bytes waiting until rxRelease) never counts, so a reply sent without
    // pauses never shows one inside it.
    std::int32_t rxQuietMs() const;
    void rxRelease();
    // For the UI thread, between link events: nothing has been received
    // since the last byte delivered. Every delivered byte is released, no
    // read has taken a byte since, and the port's input is empty.
    bool rxQuiet() const;

    // From this silence on, rxQuietMs reports what the worker saw.
    static constexpr std::int32_t RxQuietSeenMs = 4;

private:
    // Everything the worker touches lives in State, which the engine shares
    // with its worker: a worker that outlives the engine keeps it alive.
    struct State;
    static void worker(void *argument);
    std::shared_ptr<State> state_;
};
