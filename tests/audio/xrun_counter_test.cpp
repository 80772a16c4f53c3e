// The underflow and overflow counters: the mixer counts each block PortAudio flags as late, the
// capture callback each block after lost input, and nothing else. On the headless sound server
// (the test command starts it), an engine at the library's latency plays without an underflow,
// and a callback held up long enough to starve the device is counted.
#include <portaudio.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// The library's engines, opened by a stream's open on the headless server, with the machine as
// it is: three seconds of a tone, every sample of it taken by the mixer, and no underflow.
TEST(UnderflowLoopback, TheLibraryEnginePlaysATonePastItsEndWithoutAnUnderflow) {
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    struct Delete {
        AudioDevice* device;
        ~Delete() { deleteDevice(device); }
    } deleteAtEnd{device};
    ASSERT_NE(Pa_GetDefaultOutputDevice(), paNoDevice)
        << "no default output device: run under scripts/test (it starts the sound server)";
    OutputStream* out = createOutputStream(*device, 44100.0f, 1, 16);
    ASSERT_NE(out, nullptr);
    struct Destroy {
        OutputStream* s;
        ~Destroy() { s->ops->destroy(*s); }
    } destroyAtEnd{out};
    ASSERT_EQ(out->ops->open(*out, 22050), NoError);  // half a second
    ASSERT_NE(device->outputEngine, nullptr);

    std::vector<int16_t> tone(3 * 44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * i / 44100.0)));
    const uint64_t before = outputUnderflowCount(*device);
    size_t written = test::writeThroughJava(*out, tone.data(), static_cast<int32_t>(tone.size()));
    ASSERT_EQ(out->ops->start(*out), NoError);
    for (int waited = 0; written < tone.size() && waited < 10000; waited += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        written += test::writeThroughJava(*out, tone.data() + written,
                                          static_cast<int32_t>(tone.size() - written));
    }
    ASSERT_EQ(written, tone.size());
    EXPECT_EQ(out->ops->drain(*out), NoError);
    // A few more blocks of silence after the tone: an underflow at its end counts as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t underflows = outputUnderflowCount(*device) - before;
    const auto played = static_cast<uint32_t>(out->framePosition.load());
    EXPECT_EQ(out->ops->stop(*out), NoError);
    EXPECT_GE(played, tone.size()) << "the engine did not run through the tone";
    EXPECT_EQ(underflows, 0u) << "in " << played << " frames";
}

// A mixer callback held up well past what the device holds, every 20th block, in an engine
// opened as the library opens its own: each late block that PortAudio flags is counted once,
// and the counter moves.
struct StallingMixer {
    AudioDevice* device;
    int32_t stallMs;
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> stalls{0};
    std::atomic<int32_t> flagged{0};  // callbacks PortAudio called with paOutputUnderflow

    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                        void* user) {
        auto& self = *static_cast<StallingMixer*>(user);
        if (flags & paOutputUnderflow)
            self.flagged.fetch_add(1, std::memory_order_relaxed);
        const int result = outputMixCallback(input, output, frames, time, flags, self.device);
        if (self.calls.fetch_add(1, std::memory_order_relaxed) % 20 == 19) {
            self.stalls.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_for(std::chrono::milliseconds(self.stallMs));
        }
        return result;
    }
};

TEST(UnderflowLoopback, MixerBlocksHeldUpPastTheDeviceBufferAreCounted) {
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    struct Delete {
        AudioDevice* device;
        ~Delete() { deleteDevice(device); }
    } deleteAtEnd{device};
    const PaDeviceInfo* info = deviceInfo(Pa_GetDefaultOutputDevice());
    ASSERT_NE(info, nullptr) << "no default output device: run under scripts/test";

    PaStreamParameters output{};
    output.device = Pa_GetDefaultOutputDevice();
    output.channelCount = kOutputEngineChannels;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = engineOutputLatency(*info);
    PaStream* engine = nullptr;
    StallingMixer mixer{.device = device, .stallMs = 0};
    ASSERT_EQ(Pa_OpenStream(&engine, nullptr, &output, device->sampleRate, kBlockFrames, paNoFlag,
                            &StallingMixer::callback, &mixer),
              paNoError);
    // Four times what the device holds, and at least 50 ms: the device must run dry.
    const PaTime held = Pa_GetStreamInfo(engine)->outputLatency + 512 / 44100.0;
    mixer.stallMs = static_cast<int32_t>(std::max(50.0, std::ceil(4000 * held)));
    ASSERT_EQ(Pa_StartStream(engine), paNoError);
    for (int waited = 0; mixer.stalls.load() < 6 && waited < 10000; waited += 10)
        Pa_Sleep(10);
    Pa_Sleep(100);  // the block after the last stall
    EXPECT_EQ(Pa_StopStream(engine), paNoError);
    Pa_CloseStream(engine);

    EXPECT_GE(mixer.stalls.load(), 6);
    EXPECT_GE(mixer.flagged.load(), mixer.stalls.load() / 2) << "PortAudio saw few underflows";
    EXPECT_EQ(outputUnderflowCount(*device), static_cast<uint64_t>(mixer.flagged.load()))
        << "every flagged block counted once, nothing else";
}

}  // namespace
}  // namespace quill
