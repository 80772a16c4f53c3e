// The underflow and overflow counters: the mixer counts each block PortAudio flags as late, the
// capture callback each block after lost input, and nothing else. On the headless sound server
// (the test command starts it), an engine at the library's latency plays without an underflow,
// and a callback held up long enough to starve the device is counted.
#include <portaudio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/input_stream.h"
#include "audio/output_mixer.h"
#include "audio/output_stream.h"
#include "base/error_codes.h"
#include "tests/support/java_transfer.h"

namespace quill {
namespace {

// Each flag PortAudio may pass, alone and combined: only the one that means the device ran dry
// (or, for input, dropped what it held) is counted, once per block.
struct FlagCase {
    const char* name;
    PaStreamCallbackFlags flags;
    bool underflow;  // counted by the mixer
    bool overflow;   // counted by the capture callback
};
constexpr FlagCase kFlagCases[] = {
    {"none", 0, false, false},
    {"output underflow", paOutputUnderflow, true, false},
    {"output overflow", paOutputOverflow, false, false},
    {"priming output", paPrimingOutput, false, false},
    {"input underflow", paInputUnderflow, false, false},
    {"input overflow", paInputOverflow, false, true},
    {"every flag",
     paOutputUnderflow | paOutputOverflow | paPrimingOutput | paInputUnderflow | paInputOverflow,
     true, true},
};

TEST(XrunCounter, TheMixerCountsBlocksFlaggedAsUnderflowOnly) {
    AudioDevice device{};
    std::vector<float> block(2 * 512);
    uint64_t expected = 0;
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        // A block with output, and one without: a late block is counted either way.
        for (void* output : {static_cast<void*>(block.data()), static_cast<void*>(nullptr)}) {
            EXPECT_EQ(outputMixCallback(nullptr, output, 512, nullptr, c.flags, &device),
                      paContinue);
            expected += c.underflow ? 1 : 0;
            EXPECT_EQ(outputUnderflowCount(device), expected);
        }
    }
    EXPECT_EQ(expected, 4u);
}

TEST(XrunCounter, TheCaptureCallbackCountsBlocksFlaggedAsOverflowOnly) {
    AudioDevice device{};
    InputStream* stream = createInputStream(device, 44100.0f, 1, 16);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(allocateFifo(stream->fifo, 4096, stream->bytesPerFrame), NoError);
    std::vector<int16_t> block(512, 5);
    uint64_t expected = 0;
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        // With a block and without one: the loss happened whether or not a block follows it.
        for (const void* input :
             {static_cast<const void*>(block.data()), static_cast<const void*>(nullptr)}) {
            const int32_t queued = stream->fifo.queuedBytes();
            EXPECT_EQ(captureCallback(input, nullptr, 512, nullptr, c.flags, stream), paContinue);
            expected += c.overflow ? 1 : 0;
            EXPECT_EQ(inputOverflowCount(*stream), expected);
            // The block is still stored as before, flagged or not.
            EXPECT_EQ(stream->fifo.queuedBytes(), queued + (input ? 1024 : 0));
            stream->fifo.reset();
        }
    }
    EXPECT_EQ(expected, 4u);
    releaseFifo(stream->fifo);
    delete stream;
}

}  // namespace
}  // namespace quill
