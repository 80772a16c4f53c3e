// The routines both stream kinds share: FIFO storage, the default FIFO size and the
// kind-independent queries. No engine is needed.
#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "audio/audio_device.h"
#include "audio/output_stream.h"
#include "base/error_codes.h"
#include "tests/support/scoped_env.h"

namespace quill {
namespace {

// Every row starts from a small FIFO that already holds data, so a refusal can be checked against
// a known state: same size, same queued bytes.
TEST(AudioStream, AllocateFifoRefusesSizesThatDoNotFitAndLeavesTheFifoAsItWas) {
    struct Case {
        const char* name;
        int32_t frames;
        int32_t bytesPerFrame;
        int32_t result;
        int32_t size;
    };
    // The overflow rows show why the product needs more than 32 bits: 0x40000000 x 4 is 2^32,
    // which wraps to 0, and 0x40000001 x 4 wraps to 4, a size that looks valid. 0x20000000 x 2 is
    // 2^30, which fits in an int32_t but is still refused for the sake of the indices.
    const Case cases[] = {
        {"1000 stereo frames", 1000, 4, NoError, 4000},
        {"73728 bytes, not a power of 2", 18432, 4, NoError, 73728},
        {"no frames", 0, 4, NoError, 0},
        {"negative frames", -5, 2, InsufficientMemory, 8},
        {"negative frame size", 10, -2, InsufficientMemory, 8},
        {"product wraps 32 bits to 0", 0x40000000, 4, InsufficientMemory, 8},
        {"product wraps to positive", 0x40000001, 4, InsufficientMemory, 8},
        {"largest values", INT32_MAX, INT32_MAX, InsufficientMemory, 8},
        {"indices would overflow", 0x20000000, 2, InsufficientMemory, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleFifo fifo{};
        // 2 frames of 4 bytes make the 8 bytes that each refused row expects to find unchanged.
        ASSERT_EQ(allocateFifo(fifo, 2, 4), NoError);
        const uint8_t bytes[3] = {1, 2, 3};
        ASSERT_EQ(fifo.writeBytes(bytes, 3), 3);
        // allocateFifo does not free the storage it replaces, so the old pointer is kept to tell a
        // replacement from a refusal. After a refusal the FIFO still owns this block and
        // releaseFifo below frees it; deleting it here as well would free it twice.
        uint8_t* held = fifo.data;
        EXPECT_EQ(allocateFifo(fifo, c.frames, c.bytesPerFrame), c.result);
        if (fifo.data != held)
            delete[] held;  // replaced storage stays the caller's to free
        EXPECT_EQ(fifo.size, c.size);
        if (c.result == NoError) {
            EXPECT_EQ(fifo.queuedBytes(), 0);
            EXPECT_EQ(fifo.freeBytes(), c.size);
            for (int32_t i = 0; i < c.size; ++i)
                ASSERT_EQ(fifo.data[i], 0) << "storage is zeroed, byte " << i;
        } else {
            EXPECT_EQ(fifo.queuedBytes(), 3) << "a refused allocation keeps what was queued";
        }
        releaseFifo(fifo);
    }
}

// Release leaves an empty FIFO rather than an unusable one: with size 0 there is no room, so a
// later write takes 0 bytes and never reaches the null data pointer.
TEST(AudioStream, ReleasedFifoPassesNothing) {
    SampleFifo fifo{};
    ASSERT_EQ(allocateFifo(fifo, 100, 2), NoError);
    const int16_t samples[4] = {1, 2, 3, 4};
    ASSERT_EQ(fifo.writeBytes(samples, sizeof samples), 8);
    EXPECT_EQ(releaseFifo(fifo), 0);
    EXPECT_EQ(fifo.size, 0);
    EXPECT_EQ(fifo.data, nullptr);
    EXPECT_EQ(fifo.queuedBytes(), 0);
    EXPECT_EQ(fifo.freeBytes(), 0);
    EXPECT_EQ(fifo.writeBytes(samples, sizeof samples), 0);
    EXPECT_EQ(releaseFifo(fifo), 0) << "releasing twice is harmless";
}

// A row's value goes through the environment, as a user would set it, and the rate is passed in
// directly.
TEST(AudioStream, DefaultFifoFramesFollowsTheLatencyVariable) {
    struct Case {
        const char* name;
        const char* value;
        double rate;
        int32_t frames;
    };
    // The results fit the latency in frames, doubled, then rounded up to blocks of 1024. Unset
    // means 200 ms: at 44100 Hz that is 8820 frames, doubled 17640, so 18 blocks or 18432. The
    // result stays between 2 blocks and 2097151, the most whose frame count fits in an int32_t.
    // Text without digits counts as 0 ms and gives the minimum, unlike an empty value, which gives
    // the default.
    const Case cases[] = {
        {"unset, 44100 Hz", nullptr, 44100.0, 18432},
        {"unset, 8000 Hz", nullptr, 8000.0, 4096},
        {"unset, 22050 Hz", nullptr, 22050.0, 9216},
        {"unset, 48000 Hz", nullptr, 48000.0, 19456},
        {"100 ms", "100", 44100.0, 9216},
        {"400 ms", "400", 44100.0, 35840},
        {"leading blanks and a tail", "  +100ms", 44100.0, 9216},
        {"empty counts as unset", "", 44100.0, 18432},
        {"31 characters is a value", "0000000000000000000000000000100", 44100.0, 9216},
        {"32 characters is unset", "00000000000000000000000000000100", 44100.0, 18432},
        {"no digits", "fast", 44100.0, 2048},
        {"zero", "0", 44100.0, 2048},
        {"negative", "-500", 44100.0, 2048},
        {"huge does not overflow", "99999999999999999999999999999", 44100.0, 2097151 * 1024},
        {"rate 0", nullptr, 0.0, 2048},
        {"rate 0, latency 0", "0", 0.0, 2048},
        {"negative rate", nullptr, -44100.0, 2048},
        {"rate not a number", nullptr, std::nan(""), 2048},
        {"huge rate, clamped", nullptr, 1e300, 2097151 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null value stands for an unset variable, which the rows for the default latency depend
        // on.
        test::ScopedEnv latency("PA_MIN_LATENCY_MSEC", c.value);
        EXPECT_EQ(defaultFifoFrames(c.rate), c.frames);
    }
}

// A stream whose bits give no bytes per sample must not make a query divide by zero.
TEST(AudioStream, QueriesCountSamplesAndGuardEmptySampleSizes) {
    AudioDevice device{};
    device.sampleRate = kDeviceSampleRate;
    struct Case {
        const char* name;
        int32_t channels;
        int32_t bits;
        int32_t queued;
        int32_t free;
    };
    // Samples are counted across channels, so 200 bytes of 16-bit stereo are 100 samples, not 50
    // frames. The odd widths fail in different ways: 0 and -7 bits both come to 0 bytes under
    // truncating division by 8, while -100 bits comes to -12, which would turn 200 queued bytes
    // into -16 samples.
    const Case cases[] = {
        {"stereo 16 bits", 2, 16, 100, 100},  // 200 of 400 bytes queued
        {"mono 16 bits", 1, 16, 100, 100},   {"0 bits", 2, 0, 0, 0}, {"-7 bits", 1, -7, 0, 0},
        {"-100 bits", 1, -100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputStream* s = createOutputStream(device, 44100.0f, c.channels, c.bits);
        ASSERT_NE(s, nullptr);
        // Before any storage exists each query must answer 0, for valid and invalid widths alike.
        EXPECT_EQ(getSamplesRemaining(*s), 0) << "never opened";
        EXPECT_EQ(freeSamples(*s), 0);
        EXPECT_EQ(getBufferSizeInFrames(*s), 0);
        EXPECT_EQ(getFramePosition(*s), 0);
        // Storage as an open would give it, whatever the format.
        ASSERT_EQ(allocateFifo(s->fifo, 100, 4), NoError);
        const uint8_t bytes[200] = {};
        ASSERT_EQ(s->fifo.writeBytes(bytes, sizeof bytes), 200);
        EXPECT_EQ(getSamplesRemaining(*s), c.queued);
        EXPECT_EQ(freeSamples(*s), c.free);
        // The test gave the stream this storage, so it releases it before destroying the stream; s
        // must not be used after destroy.
        releaseFifo(s->fifo);
        s->ops->destroy(*s);
    }
}

}  // namespace
}  // namespace quill
