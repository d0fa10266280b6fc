/*
 * Runs a plain function on a new pthread. start() passes its arguments in a heap record that run()
 * copies and frees, and valid_ marks a handle still owed one join or detach.
 */
#include "serial/posix/Thread.h"

#include "serial/posix/Comm.h"

namespace serial {

namespace {

struct Start
{
    Thread::Entry entry;
    void *argument;
    const char *name;
};

void *run(void *p)
{
    const Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    if (start.name)
        ::pthread_setname_np(::pthread_self(), start.name);
    start.entry(start.argument);
    return nullptr;
}

} // namespace

Thread::~Thread()
{
    if (valid_)
        detach();
}

bool Thread::start(Entry entry, void *argument, const char *name)
{
    if (valid_)
        detach();
    // On the heap because start() may return before the new thread reads it. Only the name's
    // pointer is copied, so its text must live until run() has used it.
    auto *start = new Start{entry, argument, name};
    const int error = ::pthread_create(&id_, nullptr, run, start);
    if (error != 0) {
        delete start;
        setLastError(error);
        return false;
    }
    valid_ = true;
    return true;
}

void Thread::join()
{
    if (valid_)
        ::pthread_join(id_, nullptr);
    valid_ = false;
}

void Thread::detach()
{
    if (valid_)
        ::pthread_detach(id_);
    valid_ = false;
}

} // namespace serial
