#pragma once

// The wait over a set of events. It sleeps in the kernel, on the thread's
// doorbell and the port, until one of the events is signalled, and meanwhile
// carries the port's outstanding operations forward, signalling their done
// events as they complete.

#include <cstdint>

namespace serial {

class Event;
class Port;

constexpr int MaxWaitEvents = 16;
constexpr int WAIT_FAILED = -1;

// Waits without time-out for any of count events and returns the lowest
// index among the signalled ones; an automatic-reset event is consumed by
// being returned. port may be null. WAIT_FAILED with lastError() set when an
// event is invalid or the wait itself fails.
//
// readRequest (optional) is the index of an event whose service does no more
// than start a read on port. While no read is outstanding, the wait sleeps
// on the port's input for it instead of on the event itself: setting it then
// costs no wake-up, and the wait ends when there is something to read (or
// the line hangs up), returning the event in its turn as usual. Input that is
// already there before the event is set ends one sleep early; the wait then
// sleeps on the event as on any other.
int waitForEvents(Event *const *events, int count, Port *port, int readRequest = -1);

} // namespace serial
