#include "base/error_codes.h"

#include <cstring>

namespace quill {
namespace {

constexpr int32_t kFirstNamed = HostError;
constexpr int32_t kLastNamed = DeviceUnavailable;

// Indexed by code - HostError.
constexpr const char* kNamedTexts[] = {
    "Host error.",
    "Invalid number of channels.",
    "Invalid sample rate.",
    "Invalid device ID.",
    "Invalid flag.",
    "Sample format not supported",
    "Illegal combination of I/O devices.",
    "Insufficient memory.",
    "Buffer too big.",
    "Buffer too small.",
    "No callback routine specified.",
    "Invalid stream pointer.",
    "Wait Timed Out.",
    "Internal PortAudio Error.",
    "Device Unavailable.",
};
static_assert(sizeof(kNamedTexts) / sizeof(kNamedTexts[0]) == kLastNamed - kFirstNamed + 1);

}  // namespace

const char* errorText(int32_t code) noexcept {
    if (code == NoError)
        return "Success";
    if (code >= kFirstNamed && code <= kLastNamed)
        return kNamedTexts[code - kFirstNamed];
    return "Illegal error number.";
}

int32_t copyErrorText(int32_t code, char* text, int32_t room) noexcept {
    const char* source = errorText(code);
    int64_t n = static_cast<int64_t>(std::strlen(source));
    if (n + 1 > room)
        n = static_cast<int64_t>(room) - 1;
    if (n <= 0)
        return 0;
    std::memcpy(text, source, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

}  // namespace quill
