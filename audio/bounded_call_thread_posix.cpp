// The bounded call's thread on POSIX: a detached pthread.
#include <pthread.h>

#include <new>

#include "audio/bounded_call.h"

namespace quill {
namespace {

// Passes an entry point and its argument to a new detached thread in a heap record, freed by that
// thread, or by the caller if none started.
struct Start {
    ThreadEntry entry;
    void* argument;
};

void* runStart(void* record) noexcept {
    // Copied out so the record can be freed before entry runs, however long that takes.
    const Start start = *static_cast<Start*>(record);
    delete static_cast<Start*>(record);
    start.entry(start.argument);
    return nullptr;
}

}  // namespace

bool startDetachedThread(ThreadEntry entry, void* argument) noexcept {
    auto* start = new (std::nothrow) Start{entry, argument};
    if (start == nullptr)
        return false;
    pthread_attr_t attr;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, runStart, start) == 0;
        pthread_attr_destroy(&attr);
    }
    // After a successful create the new thread owns the record and may already have deleted it.
    if (!started)
        delete start;
    return started;
}

}  // namespace quill
