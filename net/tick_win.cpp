// The millisecond tick on Windows: GetTickCount, whose 32 bits wrap every 49.7 days, carried on
// into 64 bits so that the tick never goes back across a wrap.
#include <windows.h>

#include <atomic>

#include "net/tick.h"

namespace quill {

namespace {

// The last tick handed out; its high half counts the wraps seen so far.
std::atomic<uint64_t> lastTick{0};

}  // namespace

int64_t tickMs() noexcept {
    const uint64_t low = GetTickCount();
    uint64_t last = lastTick.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t now = (last & ~uint64_t{0xffffffff}) | low;
        // Behind the last reading: the counter has wrapped since (readings racing on two threads
        // differ by far less than half the range, so only a real wrap looks like this).
        if (now + 0x80000000 < last)
            now += uint64_t{1} << 32;
        else if (now < last)
            return static_cast<int64_t>(last);  // another thread read a moment later
        if (lastTick.compare_exchange_weak(last, now, std::memory_order_relaxed))
            return static_cast<int64_t>(now);
    }
}

}  // namespace quill
