// The millisecond tick: one reading of a monotonic clock, for the time limits of the socket layer,
// the client and the loader. One implementation file per platform; any thread.
#pragma once

#include <cstdint>

namespace quill {

// Milliseconds since an arbitrary start; never goes back, not even when the wall clock is set.
int64_t tickMs() noexcept;

}  // namespace quill
