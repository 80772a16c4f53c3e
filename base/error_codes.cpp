/*
 * Bounds an error code's constant text to the caller's room before copying it.
 */
#include "base/error_codes.h"

#include <cstring>

namespace quill {

int32_t copyErrorText(int32_t code, char* text, int32_t room) noexcept {
    const char* source = errorText(code);
    int64_t n = static_cast<int64_t>(std::strlen(source));
    if (n + 1 > room)
        n = static_cast<int64_t>(room) - 1;
    // Room 0 makes n -1, which memcpy would take as a huge size.
    if (n <= 0)
        return 0;
    std::memcpy(text, source, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

}  // namespace quill
