#pragma once

// A joinable thread started with the default attributes.

#include <pthread.h>

namespace serial {

class Thread
{
public:
    using Entry = void (*)(void *argument);

    Thread() = default;
    ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // False (lastError() set) when the system cannot start another thread.
    // name (at most 15 characters) is what ps, top and debuggers show.
    bool start(Entry entry, void *argument, const char *name = nullptr);
    bool valid() const { return valid_; }
    // Waits for the end of the thread and releases it.
    void join();
    // Releases the thread without waiting; it cleans up after itself.
    void detach();

private:
    pthread_t id_{};
    bool valid_ = false;
};

} // namespace serial
