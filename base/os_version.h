// The operating system's family and release, which decide the default latency of a FIFO opened
// with the default size. Any thread.
#pragma once

#include <cstdint>

namespace quill {

enum class OsPlatform : int32_t {
    Other,      // any system that is not Windows NT
    WindowsNt,  // the Windows NT family
};

struct OsVersion {
    OsPlatform platform;
    int32_t major;  // the release's first two numbers; 0 where the system gives none
    int32_t minor;
};

// Any thread. The system this process runs on, asked anew on each call (the platform's file,
// os_version_*.cpp).
[[nodiscard]] OsVersion currentOsVersion() noexcept;

}  // namespace quill
