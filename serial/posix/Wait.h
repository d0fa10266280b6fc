#pragma once

// The wait over a set of events. It sleeps in the kernel until one of the
// events is signalled, and meanwhile carries the port's outstanding
// operations forward, signalling their done events as they complete.

#include <cstdint>

namespace os {

class Event;
class Port;

constexpr int kMaxWaitEvents = 16;
constexpr int WAIT_FAILED = -1;

// Waits without time-out for any of count events and returns the lowest
// index among the signalled ones; an automatic-reset event is consumed by
// being returned. port may be null. WAIT_FAILED with lastError() set when an
// event is invalid or the wait itself fails.
int waitForEvents(Event *const *events, int count, Port *port);

} // namespace os
