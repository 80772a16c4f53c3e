// The millisecond tick on Windows: GetTickCount, its 32 bits carried on into 64 (tick_carry.h)
// so that the tick never goes back across a wrap.
#include <windows.h>

#include <atomic>

#include "net/tick.h"
#include "net/tick_carry.h"

namespace quill {

namespace {

std::atomic<uint64_t> lastTick{kNoTickYet};

}  // namespace

int64_t tickMs() noexcept {
    return static_cast<int64_t>(carryTick(lastTick, GetTickCount()));
}

}  // namespace quill
