// The operating system's version on POSIX systems: never Windows NT; the release numbers are the
// kernel's, as uname reports them ("6.1.0-18-amd64" gives 6 and 1).
#include <sys/utsname.h>

#include "base/os_version.h"

namespace quill {
namespace {

constexpr int32_t kMaxReleaseNumber = 1 << 20;  // stops a long run of digits overflowing

// Reads the decimal number at text, moves text past it; 0 when no digit is there.
int32_t releaseNumber(const char*& text) noexcept {
    int32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < kMaxReleaseNumber)
            value = value * 10 + (*text - '0');
    return value;
}

}  // namespace

OsVersion currentOsVersion() noexcept {
    OsVersion version{OsPlatform::Other, 0, 0};
    utsname name{};
    if (uname(&name) != 0)
        return version;
    const char* text = name.release;
    version.major = releaseNumber(text);
    if (*text == '.') {
        ++text;
        version.minor = releaseNumber(text);
    }
    return version;
}

}  // namespace quill
