// The millisecond tick on POSIX systems: CLOCK_MONOTONIC.
#include "net/tick.h"

#include <time.h>

namespace quill {

int64_t tickMs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace quill
