// The default FIFO size on each system: Windows NT 4 queues 400 ms, every other system 200 ms,
// unless PA_MIN_LATENCY_MSEC names the latency. The version is passed in, as the system would
// report it.
#include <gtest/gtest.h>

#include "audio/audio_stream.h"
#include "base/os_version.h"
#include "tests/support/scoped_env.h"

namespace quill {
namespace {

TEST(DefaultLatency, WindowsNt4QueuesTwiceAsLong) {
    struct Case {
        const char* name;
        OsVersion os;
        const char* latency;  // PA_MIN_LATENCY_MSEC, null for unset
        double rate;
        int32_t frames;
    };
    const Case cases[] = {
        {"NT 4.0", {OsPlatform::WindowsNt, 4, 0}, nullptr, 44100.0, 35840},
        {"NT 4.0 at 8000 Hz", {OsPlatform::WindowsNt, 4, 0}, nullptr, 8000.0, 7168},
        {"NT 3.51", {OsPlatform::WindowsNt, 3, 51}, nullptr, 44100.0, 18432},
        {"NT 5.1", {OsPlatform::WindowsNt, 5, 1}, nullptr, 44100.0, 18432},
        {"another system's 4.19", {OsPlatform::Other, 4, 19}, nullptr, 44100.0, 18432},
        {"NT 4.0, the environment names 100 ms",
         {OsPlatform::WindowsNt, 4, 0},
         "100",
         44100.0,
         9216},
        {"NT 4.0, an empty value is unset", {OsPlatform::WindowsNt, 4, 0}, "", 44100.0, 35840},
        {"NT 4.0, 32 characters are unset",
         {OsPlatform::WindowsNt, 4, 0},
         "00000000000000000000000000000100",
         44100.0,
         35840},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnv latency("PA_MIN_LATENCY_MSEC", c.latency);
        EXPECT_EQ(defaultFifoFrames(c.rate, c.os), c.frames);
    }
}

}  // namespace
}  // namespace quill
