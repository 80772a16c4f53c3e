#include "base/error_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quill {
namespace {

TEST(ErrorCodes, EveryCodeHasItsText) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Success"},
        {HostError, "Host error."},
        {InvalidChannelCount, "Invalid number of channels."},
        {InvalidSampleRate, "Invalid sample rate."},
        {InvalidDeviceId, "Invalid device ID."},
        {InvalidFlag, "Invalid flag."},
        {SampleFormatNotSupported, "Sample format not supported"},
        {BadIODeviceCombination, "Illegal combination of I/O devices."},
        {InsufficientMemory, "Insufficient memory."},
        {BufferTooBig, "Buffer too big."},
        {BufferTooSmall, "Buffer too small."},
        {NullCallback, "No callback routine specified."},
        {BadStreamPtr, "Invalid stream pointer."},
        {TimedOut, "Wait Timed Out."},
        {InternalError, "Internal PortAudio Error."},
        {DeviceUnavailable, "Device Unavailable."},
        {1, "Illegal error number."},
        {-1, "Illegal error number."},
        {-9985, "Illegal error number."},
        {-10001, "Illegal error number."},
        {INT32_MIN, "Illegal error number."},
        {INT32_MAX, "Illegal error number."},
        {-2147483646, "Illegal error number."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(errorText(c.code), c.text);
    }
    EXPECT_EQ(HostError, -10000);
    EXPECT_EQ(DeviceUnavailable, -9986);
}

TEST(ErrorCodes, CopyLeavesRoomForATerminatorItNeverWrites) {
    struct Case {
        const char* name;
        int32_t code;
        int32_t room;
        int32_t copied;
    };
    const Case cases[] = {
        {"whole text", 0, 64, 7},
        {"one byte more than the text", 0, 8, 7},
        {"exactly the text's length", 0, 7, 6},
        {"room 1", 0, 1, 0},
        {"room 0", 0, 0, 0},
        {"negative room", 0, -5, 0},
        {"no full stop", SampleFormatNotSupported, 64, 27},
        {"buffer too small", BufferTooSmall, 64, 17},
        {"illegal", -1, 64, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        std::memset(text, 0xFF, sizeof text);
        ASSERT_EQ(copyErrorText(c.code, text, c.room), c.copied);
        EXPECT_EQ(std::string(text, c.copied), std::string(errorText(c.code), c.copied));
        for (size_t i = c.copied; i < sizeof text; ++i)
            ASSERT_EQ(static_cast<unsigned char>(text[i]), 0xFF) << "byte " << i;
    }
}

}  // namespace
}  // namespace quill
