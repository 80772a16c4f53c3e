// The bounded call's thread on Windows: a thread from the C runtime's _beginthreadex (so the
// runtime's per-thread state is set up and freed with it), its handle closed at once, which
// detaches it.
#include <process.h>
#include <windows.h>

#include <new>

#include "audio/bounded_call.h"

namespace quill {
namespace {

struct Start {
    ThreadEntry entry;
    void* argument;
};

unsigned __stdcall runStart(void* record) noexcept {
    const Start start = *static_cast<Start*>(record);
    delete static_cast<Start*>(record);
    start.entry(start.argument);
    return 0;
}

}  // namespace

bool startDetachedThread(ThreadEntry entry, void* argument) noexcept {
    auto* start = new (std::nothrow) Start{entry, argument};
    if (start == nullptr)
        return false;
    const uintptr_t thread = _beginthreadex(nullptr, 0, runStart, start, 0, nullptr);
    if (thread == 0) {
        delete start;
        return false;
    }
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

}  // namespace quill
