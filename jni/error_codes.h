// The error codes that reach Java and their texts. The table is constant; any thread may use it.
#pragma once

#include <cstdint>

namespace quill {

// Unscoped so that a count-or-code flows into a jint unchanged.
enum ErrorCode : int32_t {
    NoError = 0,
    HostError = -10000,
    InvalidChannelCount = -9999,
    InvalidSampleRate = -9998,
    InvalidDeviceId = -9997,
    InvalidFlag = -9996,
    SampleFormatNotSupported = -9995,
    BadIODeviceCombination = -9994,
    InsufficientMemory = -9993,
    BufferTooBig = -9992,
    BufferTooSmall = -9991,
    NullCallback = -9990,
    BadStreamPtr = -9989,
    TimedOut = -9988,
    InternalError = -9987,
    DeviceUnavailable = -9986,
};

// What write and read answer for a missing stream handle; outside the table.
inline constexpr int32_t kMissingStream = -1;

// The constant text of any 32-bit value: the table's, or "Illegal error number.".
[[nodiscard]] const char* errorText(int32_t code) noexcept;

// Copies code's text into text[0, room) without a terminating zero, at most room - 1 bytes.
// Returns the number of bytes copied; bytes from there on keep their values.
int32_t copyErrorText(int32_t code, char* text, int32_t room) noexcept;

}  // namespace quill
