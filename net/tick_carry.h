// Carries a 32-bit millisecond counter that wraps (Windows' GetTickCount, every 49.7 days) on
// into 64 bits, so that the tick never goes back. Any thread; lock-free.
#pragma once

#include <atomic>
#include <cstdint>

namespace quill {

// The shared last tick before the first reading.
inline constexpr uint64_t kNoTickYet = UINT64_MAX;

// low: the counter just read. last: the tick handed out last, shared by every reader
// (kNoTickYet at first). The reading moves the tick on by as much as the counter moved, taken
// modulo 2^32, so a wrap carries into the high half. Readings a moment apart on two threads may
// arrive in either order: one behind the last tick is late, not wrapped, and gets the later
// tick. Readers must come at least once in 24 days, half the counter's range.
inline uint64_t carryTick(std::atomic<uint64_t>& last, uint32_t low) noexcept {
    uint64_t seen = last.load(std::memory_order_relaxed);
    for (;;) {
        uint64_t now = low;
        if (seen != kNoTickYet) {
            const auto ahead = static_cast<int32_t>(low - static_cast<uint32_t>(seen));
            if (ahead <= 0)
                return seen;  // no time passed, or a late reading
            now = seen + static_cast<uint32_t>(ahead);
        }
        if (last.compare_exchange_weak(seen, now, std::memory_order_relaxed))
            return now;
    }
}

}  // namespace quill
