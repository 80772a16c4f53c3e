// Output streams on the real PortAudio engine of the headless sound server (the test command
// starts it; without a default output device these tests fail). The engine runs the real mixer.
#include "audio/output_stream.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/controls.h"
#include "base/error_codes.h"
#include "tests/support/input_recorder.h"
#include "tests/support/java_transfer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tone_continuity.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

class OutputStreamTest : public testing::Test {
protected:
    void SetUp() override {
        device_ = createDefaultDevice();
        ASSERT_NE(device_, nullptr);
        ASSERT_NE(Pa_GetDefaultOutputDevice(), paNoDevice)
            << "no default output device: run under scripts/test (it starts the sound server)";
    }
    void TearDown() override {
        for (OutputStream* s : streams_)
            s->ops->destroy(*s);
        if (device_) {
            EXPECT_EQ(device_->openOutputCount, 0);
            EXPECT_EQ(device_->outputEngine, nullptr) << "the last close closes the engine";
            deleteDevice(device_);
        }
    }

    OutputStream& make(float rate = 44100.0f, int32_t channels = 1, int32_t bits = 16) {
        OutputStream* s = createOutputStream(*device_, rate, channels, bits);
        EXPECT_NE(s, nullptr);
        streams_.push_back(s);
        return *s;
    }
    OutputStream& opened(int32_t frames = 2048, float rate = 44100.0f, int32_t channels = 1) {
        OutputStream& s = make(rate, channels);
        EXPECT_EQ(s.ops->open(s, frames), NoError);
        return s;
    }
    void destroy(OutputStream& s) {
        std::erase(streams_, &s);
        s.ops->destroy(s);
    }
    bool engineRunning() const {
        return device_->outputEngine && Pa_IsStreamActive(device_->outputEngine) == 1;
    }
    // Waits until the mixer has run at least `blocks` more blocks, at most two seconds.
    bool waitBlocks(uint32_t blocks) const {
        const uint32_t start = device_->mixer.blocks();
        for (int i = 0; i < 400 && device_->mixer.blocks() - start < blocks; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return device_->mixer.blocks() - start >= blocks;
    }

    AudioDevice* device_ = nullptr;
    std::vector<OutputStream*> streams_;
};

TEST_F(OutputStreamTest, EngineIsOpenedByTheFirstOpenAndClosedWithTheLast) {
    OutputStream& a = make();
    OutputStream& b = make();
    EXPECT_EQ(a.slotIndex, -1);
    EXPECT_EQ(a.ops->open(a, 512), NoError);
    PaStream* engine = device_->outputEngine;
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(b.ops->open(b, 512), NoError);
    EXPECT_EQ(device_->outputEngine, engine) << "one engine for every stream of the device";
    EXPECT_EQ(device_->openOutputCount, 2);
    EXPECT_FALSE(engineRunning()) << "open does not start it";

    EXPECT_EQ(a.ops->close(a), NoError);
    EXPECT_EQ(device_->outputEngine, engine);
    EXPECT_EQ(device_->openOutputCount, 1);
    EXPECT_EQ(a.ops->close(a), NoError) << "closing again changes no counter";
    EXPECT_EQ(device_->openOutputCount, 1);
    EXPECT_EQ(b.ops->close(b), NoError);
    EXPECT_EQ(device_->outputEngine, nullptr);
    EXPECT_EQ(device_->openOutputCount, 0);
}

TEST_F(OutputStreamTest, SlotsAreTakenLowestFirstAndTheEngineRunsWhileAnyIsTaken) {
    OutputStream& a = opened();
    OutputStream& b = opened();
    OutputStream& c = opened();
    EXPECT_EQ(a.ops->start(a), NoError);
    EXPECT_TRUE(engineRunning()) << "the first start starts the engine";
    EXPECT_EQ(b.ops->start(b), NoError);
    EXPECT_EQ(c.ops->start(c), NoError);
    EXPECT_EQ(a.ops->start(a), NoError) << "a second start changes nothing";
    EXPECT_EQ((std::vector{a.slotIndex.load(), b.slotIndex.load(), c.slotIndex.load()}),
              (std::vector{0, 1, 2}));
    EXPECT_EQ(device_->activeOutputCount, 3);

    EXPECT_EQ(b.ops->stop(b), NoError);
    EXPECT_EQ(device_->activeOutputs[1].load(), nullptr);
    EXPECT_TRUE(engineRunning()) << "stopping one of several leaves the engine running";
    EXPECT_EQ(b.ops->stop(b), NoError) << "stopping a stopped stream";
    EXPECT_EQ(b.ops->start(b), NoError);
    EXPECT_EQ(b.slotIndex, 1) << "the freed slot is the lowest";
    EXPECT_EQ(device_->activeOutputs[1].load(), &b);

    EXPECT_EQ(a.ops->stop(a), NoError);
    EXPECT_EQ(b.ops->close(b), NoError) << "close stops first";
    EXPECT_EQ(b.slotIndex, -1);
    EXPECT_TRUE(engineRunning());
    EXPECT_EQ(c.ops->stop(c), NoError);
    EXPECT_FALSE(engineRunning()) << "the last stop stops the engine";
    EXPECT_EQ(device_->activeOutputCount, 0);
    EXPECT_NE(device_->outputEngine, nullptr) << "still open for a and c";
}

TEST_F(OutputStreamTest, ThirtyThirdStartTakesNoSlotUntilOneIsFree) {
    std::vector<OutputStream*> s;
    for (int i = 0; i < kMaxActiveOutputs + 1; ++i)
        s.push_back(&opened(512));
    OutputStream& extra = *s.back();
    for (int i = 0; i < kMaxActiveOutputs; ++i)
        EXPECT_EQ(s[i]->ops->start(*s[i]), NoError);
    std::vector<int16_t> data(256, 9);
    ASSERT_EQ(test::writeThroughJava(extra, data.data(), 256), 256);
    EXPECT_EQ(extra.ops->start(extra), DeviceUnavailable) << "no slot left to play in";
    EXPECT_EQ(extra.slotIndex, -1);
    EXPECT_EQ(device_->activeOutputCount, kMaxActiveOutputs);
    ASSERT_TRUE(waitBlocks(2));
    EXPECT_EQ(extra.framePosition.load(), 0) << "the 33rd stream is not mixed";
    EXPECT_EQ(getSamplesRemaining(extra), 256);

    EXPECT_EQ(s[7]->ops->stop(*s[7]), NoError);
    EXPECT_EQ(extra.ops->start(extra), NoError);
    EXPECT_EQ(extra.slotIndex, 7);
    EXPECT_EQ(extra.ops->drain(extra), NoError);
    EXPECT_EQ(getSamplesRemaining(extra), 0) << "once in a slot, it plays";
    for (OutputStream* x : s)
        EXPECT_EQ(x->ops->stop(*x), NoError);
    EXPECT_FALSE(engineRunning()) << "the engine stops with the last registered stream";
    EXPECT_EQ(device_->activeOutputCount, 0);
}

TEST_F(OutputStreamTest, OpenRefusesWhatTheMixerCannotMixAndLeavesTheDeviceAlone) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t bits;
        int32_t frames;
        int32_t result;
    };
    const Case cases[] = {
        {"no channels", 0, 16, 512, InvalidChannelCount},
        {"three channels", 3, 16, 512, InvalidChannelCount},
        {"8 bits", 1, 8, 512, SampleFormatNotSupported},
        {"24 bits", 2, 24, 512, SampleFormatNotSupported},
        {"0 bits", 1, 0, 512, SampleFormatNotSupported},
        {"bytes do not fit", 2, 16, 0x40000000, InsufficientMemory},
        {"negative frames", 1, 16, -2, InsufficientMemory},
    };
    for (bool engineAlreadyOpen : {false, true}) {
        OutputStream* other = engineAlreadyOpen ? &opened() : nullptr;
        PaStream* engine = device_->outputEngine;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (engineAlreadyOpen ? " / engine open" : ""));
            OutputStream& s = make(44100.0f, c.channels, c.bits);
            EXPECT_EQ(s.ops->open(s, c.frames), c.result);
            EXPECT_EQ(s.openCount, 0);
            EXPECT_EQ(s.fifo.size, 0);
            EXPECT_EQ(device_->outputEngine, engine) << "a failed open leaves the engine as it was";
            EXPECT_EQ(device_->openOutputCount, engineAlreadyOpen ? 1 : 0);
            EXPECT_EQ(s.ops->start(s), BadStreamPtr)
                << "a stream that is not open never reaches a slot";
            EXPECT_EQ(device_->activeOutputCount, 0);
        }
        if (other)
            destroy(*other);
    }
}

TEST_F(OutputStreamTest, ReopenReplacesTheFifoOnlyWhileTheMixerCannotSeeIt) {
    OutputStream& s = opened(1000, 44100.0f, 2);
    const int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(test::writeThroughJava(s, samples, 8), 8);
    EXPECT_EQ(s.ops->start(s), NoError);
    uint8_t* storage = s.fifo.data;
    EXPECT_EQ(s.ops->open(s, 500), DeviceUnavailable);
    EXPECT_EQ(s.fifo.data, storage);
    EXPECT_EQ(s.bufferFrames, 1000);
    EXPECT_EQ(s.openCount, 1);

    EXPECT_EQ(s.ops->stop(s), NoError);
    EXPECT_EQ(s.ops->open(s, 0x40000000), InsufficientMemory);
    EXPECT_EQ(s.fifo.data, storage) << "a failed reopen keeps the old FIFO";
    EXPECT_EQ(s.ops->open(s, 500), NoError);
    EXPECT_EQ(s.bufferFrames, 500);
    EXPECT_EQ(s.openCount, 2);
    EXPECT_EQ(getSamplesRemaining(s), 0) << "a new, empty FIFO";
    EXPECT_EQ(device_->openOutputCount, 1);
    EXPECT_EQ(s.ops->close(s), NoError);
    EXPECT_EQ(s.bufferFrames, 0);
    EXPECT_EQ(device_->openOutputCount, 1) << "one open is still outstanding";
    EXPECT_EQ(s.ops->close(s), NoError);
    EXPECT_EQ(device_->openOutputCount, 0);

    // Destroyed while opened twice, the stream gives the engine back: every open is closed.
    OutputStream& twice = opened(500);
    EXPECT_EQ(twice.ops->open(twice, 500), NoError);
    destroy(twice);
    EXPECT_EQ(device_->openOutputCount, 0);
    EXPECT_EQ(device_->outputEngine, nullptr);
}

TEST_F(OutputStreamTest, DefaultSizeComesFromTheDeviceRateAndTheLatencyVariable) {
    struct Case {
        const char* value;
        float rate;
        int32_t frames;
    };
    const Case cases[] = {
        {nullptr, 22050.0f, 18432}, {"100", 22050.0f, 9216}, {"100", 48000.0f, 9216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        test::ScopedEnv latency("PA_MIN_LATENCY_MSEC", c.value);
        OutputStream& s = make(c.rate, 2);
        EXPECT_EQ(s.ops->open(s, -1), NoError);
        EXPECT_EQ(s.bufferFrames, c.frames);
        EXPECT_EQ(s.ops->available(s), 2 * c.frames);
        destroy(s);
    }
}

TEST_F(OutputStreamTest, WriteTakesWhatFitsAndFlushActsOnlyWhenStopped) {
    OutputStream& s = opened(1000, 0.0f, 2);  // rate 0: the mixer takes nothing while started
    std::vector<int16_t> data(5000, 7);
    EXPECT_EQ(test::writeThroughJava(s, data.data(), 5000), 2000);
    EXPECT_EQ(test::writeThroughJava(s, data.data(), 5000), 0);
    EXPECT_EQ(test::writeThroughJava(s, data.data(), -3), BufferTooSmall) << "as write answers";
    EXPECT_EQ(s.ops->available(s), 0);
    EXPECT_EQ(s.ops->start(s), NoError);
    EXPECT_EQ(s.ops->flush(s), NoError);
    EXPECT_EQ(getSamplesRemaining(s), 2000) << "flush leaves a started stream alone";
    EXPECT_EQ(s.ops->stop(s), NoError);
    EXPECT_EQ(s.ops->flush(s), NoError);
    EXPECT_EQ(getSamplesRemaining(s), 0);
    EXPECT_EQ(s.ops->available(s), 2000);

    OutputStream& empty = opened(0);
    EXPECT_EQ(test::writeThroughJava(empty, data.data(), 10), 0);
    EXPECT_EQ(empty.ops->available(empty), 0);
    OutputStream& closed = make();
    EXPECT_EQ(test::writeThroughJava(closed, data.data(), 10), 0)
        << "a stream that is not open takes nothing";
}

TEST_F(OutputStreamTest, DrainWaitsForTheMixerAndGivesUpWhenNothingEmptiesTheFifo) {
    OutputStream& never = make();
    EXPECT_EQ(never.ops->drain(never), NoError);

    std::vector<int16_t> data(4096, 100);
    OutputStream& idle = opened(4096);
    ASSERT_EQ(test::writeThroughJava(idle, data.data(), 4096), 4096);
    auto t0 = Clock::now();
    EXPECT_EQ(idle.ops->drain(idle), NoError) << "holds no slot: returns at once";
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(getSamplesRemaining(idle), 4096);

    EXPECT_EQ(idle.ops->start(idle), NoError);
    EXPECT_EQ(idle.ops->drain(idle), NoError);
    EXPECT_EQ(getSamplesRemaining(idle), 0) << "drain returns once the mixer took everything";

    OutputStream& stuck = opened(4096);
    ASSERT_EQ(test::writeThroughJava(stuck, data.data(), 4096), 4096);
    setSampleRate(stuck, 0.0f);
    EXPECT_EQ(stuck.ops->start(stuck), NoError);
    t0 = Clock::now();
    EXPECT_EQ(stuck.ops->drain(stuck), TimedOut);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(drainStallLimitMs(0.0f)));
    EXPECT_LT(waited, std::chrono::milliseconds(drainStallLimitMs(0.0f) + 500));
    EXPECT_EQ(getSamplesRemaining(stuck), 4096);

    // A slow stream that still moves is not given up on: 400 Hz takes a frame every 2.5 ms.
    setSampleRate(stuck, 400.0f);
    std::vector<int16_t> few(200, 1);
    stuck.ops->stop(stuck);
    stuck.ops->flush(stuck);
    ASSERT_EQ(test::writeThroughJava(stuck, few.data(), 200), 200);
    stuck.ops->start(stuck);
    EXPECT_EQ(stuck.ops->drain(stuck), NoError);
    EXPECT_EQ(getSamplesRemaining(stuck), 0);
}

// drain gives up on a started stream whose FIFO stops emptying, after 200 ms plus two of the
// stream's frame times: at every rate above 0 however slow (capped where the milliseconds no
// longer fit), and after the 200 ms alone where nothing ever moves.
TEST(OutputStreamDrain, StallLimitFollowsTheFrameTimeAtEveryRateAboveZero) {
    const float rates[] = {96000.0f,
                           44100.0f,
                           400.0f,
                           1.0f,
                           0.999f,
                           0.5f,
                           0.01f,
                           1e-6f,
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::denorm_min()};
    for (float rate : rates) {
        SCOPED_TRACE(rate);
        const double wanted = 200.0 + 2 * (1000.0 / rate);
        const double capped = std::min(wanted, double{INT32_MAX});
        const int32_t limit = drainStallLimitMs(rate);
        EXPECT_GE(limit, std::floor(capped));
        EXPECT_LE(limit, capped + 1.0);
    }
    for (float rate : {0.0f, -0.0f, -5.0f, std::nanf("")}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(drainStallLimitMs(rate), 200) << "nothing is ever taken: the base alone";
    }
}

// A 0.5 Hz stream takes a frame every 2 s; its sample, half a second from due, is waited for.
TEST_F(OutputStreamTest, DrainWaitsForTheSampleOfAVerySlowStream) {
    OutputStream& s = opened(16, 0.5f);
    s.phase = 0.75f;  // a quarter of a frame, 22050 output frames, before the read
    const int16_t one = 1234;
    ASSERT_EQ(test::writeThroughJava(s, &one, 1), 1);
    ASSERT_EQ(s.ops->start(s), NoError);
    EXPECT_EQ(s.ops->drain(s), NoError) << "gave up while the sample was still due";
    EXPECT_EQ(getSamplesRemaining(s), 0);
}

// Half a stereo frame cannot be played until its other half comes: the mixer leaves it in the
// FIFO, and drain counts it as drained rather than waiting for it and giving up.
TEST_F(OutputStreamTest, DrainOfAStereoStreamEndingInHalfAFrame) {
    OutputStream& s = opened(1000, 44100.0f, 2);
    std::vector<int16_t> data(101, 5);
    ASSERT_EQ(test::writeThroughJava(s, data.data(), 101), 101);
    ASSERT_EQ(s.ops->start(s), NoError);
    EXPECT_EQ(s.ops->drain(s), NoError);
    EXPECT_EQ(getSamplesRemaining(s), 1) << "the lone left sample waits for its right";
    ASSERT_EQ(test::writeThroughJava(s, data.data(), 21), 21);  // its right, then ten whole frames
    EXPECT_EQ(s.ops->drain(s), NoError);
    EXPECT_EQ(getSamplesRemaining(s), 0);
}

TEST_F(OutputStreamTest, DrainRacingCloseOnAnotherThreadEndsCleanly) {
    std::vector<int16_t> data(8192, 3);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        OutputStream& s = opened(8192, round % 2 ? 0.0f : 11025.0f);
        ASSERT_EQ(test::writeThroughJava(s, data.data(), 8192), 8192);
        ASSERT_EQ(s.ops->start(s), NoError);
        std::atomic<int32_t> result{1};
        std::thread drainer([&] { result = s.ops->drain(s); });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 7));
        EXPECT_EQ(s.ops->close(s), NoError);
        drainer.join();
        EXPECT_EQ(result.load(), NoError) << "close ends the wait: the stream holds no slot";
        destroy(s);
    }
}

// A tone written at 96000 Hz, the highest rate a stream takes, played by the engine and recorded
// from the loopback, comes back at its own frequency: with the rate held to 48000 Hz it came back
// an octave low. The loopback may drop or repeat whole 512-frame periods, so the tone has a whole
// number of cycles per period (12 * 44100 / 512 Hz) and such a skip leaves its phase unchanged.
class OutputRateLoopback : public OutputStreamTest {};

TEST_F(OutputRateLoopback, ToneWrittenAt96000HzComesBackAtItsFrequency) {
    constexpr double kStreamRate = 96000.0, kDeviceRate = 44100.0;
    constexpr double kToneHz = 12 * kDeviceRate / 512;  // 1033.6 Hz
    constexpr int kLevel = 16000;
    constexpr int32_t kFrames = 144000;  // 1.5 s
    OutputStream& s = opened(kFrames, static_cast<float>(kStreamRate), 1);
    EXPECT_EQ(getSampleRate(s), 96000.0f);
    std::vector<int16_t> tone(kFrames);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(kLevel * std::sin(2 * std::numbers::pi * kToneHz * i / kStreamRate)));
    ASSERT_EQ(test::writeThroughJava(s, tone.data(), kFrames), kFrames);

    test::InputRecorder recorder(static_cast<size_t>(kDeviceRate));  // 1 s
    ASSERT_EQ(recorder.start(), paNoError);
    ASSERT_EQ(s.ops->start(s), NoError);
    ASSERT_TRUE(recorder.waitUntilFull(5000)) << "the input delivered too little";
    recorder.stop();

    // The second half of the second: past the loopback's latency, the tone still playing. At
    // 0 dB and centre each channel carries sample * MIX_SCALE, and linear interpolation passes
    // the tone with the gain sinc^2(f / stream rate), 0.9996 here.
    const float* tail = recorder.data() + 22050;
    const auto amplitude = [tail](double hz) {
        return test::toneAmplitude(tail, 22050, hz, kDeviceRate);
    };
    const double x = std::numbers::pi * kToneHz / kStreamRate;
    const double mixed = kLevel * static_cast<double>(MIX_SCALE) * std::pow(std::sin(x) / x, 2);
    const double level = amplitude(kToneHz);
    RecordProperty("loopback_level_ratio", std::to_string(level / mixed));
    EXPECT_GT(level, 0.7 * mixed) << "the tone is not at its frequency";
    EXPECT_LT(level, 1.1 * mixed);
    EXPECT_LT(amplitude(kToneHz / 2), 0.01) << "the tone came back an octave low";
    for (int k : {3, 8, 17, 24})
        EXPECT_LT(amplitude(k * kDeviceRate / 512), 0.01) << k * kDeviceRate / 512 << " Hz";
}

TEST_F(OutputStreamTest, FramePositionGrowsByBlocksAndWrapsModulo2To32) {
    struct Case {
        const char* name;
        uint32_t start;
    };
    const Case cases[] = {
        {"from 0", 0}, {"across INT32_MAX", 0x7FFFFE00u}, {"across 2^32", 0xFFFFFE00u}};
    OutputStream& anchor = opened(512);  // keeps the engine running after each stop
    ASSERT_EQ(anchor.ops->start(anchor), NoError);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputStream& s = opened(512);
        s.framePosition.store(static_cast<int32_t>(c.start));
        ASSERT_EQ(s.ops->start(s), NoError);
        ASSERT_TRUE(waitBlocks(3));
        ASSERT_EQ(s.ops->stop(s), NoError);
        const uint32_t advanced = static_cast<uint32_t>(s.framePosition.load()) - c.start;
        EXPECT_GE(advanced, 512u * 2);
        EXPECT_EQ(advanced % 512, 0u);
        EXPECT_LT(advanced, 512u * 400);
        const int32_t stopped = s.framePosition.load();
        ASSERT_TRUE(waitBlocks(2));
        EXPECT_EQ(s.framePosition.load(), stopped) << "a stopped stream is not advanced";
        destroy(s);
    }
}

// ALSA's null device as the default: PortAudio runs the engine unpaced, calling the mixer back
// to back, so that nearly every stop lands while a block is being mixed. For the one stress run
// below; everything else uses the paced sound server.
class UnpacedEngine {
public:
    UnpacedEngine() {
        if (const char* old = std::getenv("ALSA_CONFIG_PATH"))
            saved_ = old;
        char path[] = "/tmp/quill-null-asound-XXXXXX";
        const int fd = mkstemp(path);
        const char config[] = "pcm.!default {\n    type null\n}\n";
        if (fd >= 0) {
            ok_ = ::write(fd, config, sizeof config - 1) == static_cast<ssize_t>(sizeof config - 1);
            ::close(fd);
        }
        path_ = path;
        setenv("ALSA_CONFIG_PATH", path, 1);
    }
    ~UnpacedEngine() {
        saved_.empty() ? unsetenv("ALSA_CONFIG_PATH")
                       : setenv("ALSA_CONFIG_PATH", saved_.c_str(), 1);
        std::remove(path_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string saved_, path_;
    bool ok_ = false;
};

// Many streams started, stopped, closed and destroyed in random order while one stream keeps
// an unpaced engine mixing: a stream taken out of its slot must stay valid until the block that
// may still be mixing it ends. Built with AddressSanitizer, a release too early fails here.
TEST(OutputStreamStress, StreamsComeAndGoWhileTheMixerRuns) {
    UnpacedEngine unpaced;
    ASSERT_TRUE(unpaced.ok());
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    OutputStream* anchor = createOutputStream(*device, 22050.0f, 2, 16);
    ASSERT_EQ(anchor->ops->open(*anchor, 512), NoError);
    ASSERT_EQ(anchor->ops->start(*anchor), NoError);
    std::mt19937 random(12345);
    std::vector<int16_t> data(8192);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<int16_t>(i * 37);
    const float rates[] = {44100.0f, 22050.0f, 48000.0f, 8000.0f, 96000.0f};
    // Stops that find no block under way return at once, so each round lets the engine mix a
    // number of blocks first: the stops then keep meeting blocks on a loaded machine too.
    const auto mixed = [&](uint32_t since, uint32_t blocks) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (device->mixer.blocks() - since < blocks &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return device->mixer.blocks() - since >= blocks;
    };
    const uint32_t before = device->mixer.blocks();
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(mixed(device->mixer.blocks(), 60)) << "the engine was not unpaced";
        std::vector<OutputStream*> batch;
        for (int i = 0; i < 8; ++i) {
            OutputStream* s =
                createOutputStream(*device, rates[random() % 5], 1 + random() % 2, 16);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->ops->open(*s, 4096), NoError);
            test::writeThroughJava(*s, data.data(), static_cast<int32_t>(data.size()));
            ASSERT_EQ(s->ops->start(*s), NoError);
            batch.push_back(s);
        }
        std::shuffle(batch.begin(), batch.end(), random);
        for (OutputStream* s : batch) {
            switch (random() % 3) {
                case 0:  // the documented order
                    s->ops->stop(*s);
                    s->ops->close(*s);
                    break;
                case 1:  // close stops first
                    s->ops->close(*s);
                    break;
                default:  // destroy straight from started
                    break;
            }
            s->ops->destroy(*s);
        }
        ASSERT_EQ(device->activeOutputCount, 1);
        ASSERT_EQ(device->openOutputCount, 1);
    }
    EXPECT_GT(device->mixer.blocks() - before, 10000u) << "the engine was not unpaced";
    EXPECT_EQ(anchor->slotIndex, 0);
    anchor->ops->destroy(*anchor);
    deleteDevice(device);
}

// The frequency of the tone in x from its rising zero crossings, interpolated between samples.
double crossingFrequency(const float* x, size_t n, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < n; ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            (crossings++ == 0 ? first : last) = t;
        }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// A tone written at 22050 Hz, resampled by the mixer to the device's 44100 Hz, played by the
// engine and recorded from the loopback: it must come back at its own frequency (not doubled,
// as it would be if played unconverted), at the level the mixer's figures give, and whole: every
// 512-frame period at that level, undistorted and in phase with the one before (1000 Hz holds
// 11.61 cycles per period, so a period dropped, repeated or out of place moves the phase).
class OutputStreamLoopback : public OutputStreamTest {};

TEST_F(OutputStreamLoopback, ToneWrittenAt22050HzComesBackAtItsFrequencyAndLevel) {
    constexpr double kStreamRate = 22050.0, kDeviceRate = 44100.0, kToneHz = 1000.0;
    constexpr int kLevel = 16000;
    constexpr size_t kPeriod = 512;
    OutputStream& s = opened(44100, static_cast<float>(kStreamRate), 1);
    std::vector<int16_t> tone(33075);  // 1.5 s
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(kLevel * std::sin(2 * std::numbers::pi * kToneHz * i / kStreamRate)));
    ASSERT_EQ(test::writeThroughJava(s, tone.data(), static_cast<int32_t>(tone.size())),
              static_cast<int32_t>(tone.size()));

    test::InputRecorder recorder(static_cast<size_t>(kDeviceRate));  // 1 s
    ASSERT_EQ(recorder.start(), paNoError);
    ASSERT_EQ(s.ops->start(s), NoError);
    ASSERT_TRUE(recorder.waitUntilFull(5000)) << "the input delivered too little";
    recorder.stop();

    // At 0 dB and centre each output channel carries sample * MIX_SCALE; linear interpolation
    // passes a tone at f with the gain sinc^2(f / stream rate), 0.9933 here.
    const double x = std::numbers::pi * kToneHz / kStreamRate;
    const double mixed = kLevel * static_cast<double>(MIX_SCALE) * std::pow(std::sin(x) / x, 2);
    // Periods 10 to 79 (0.12 s to 0.93 s): past the loopback's latency, the tone still playing.
    // The residual allows for the images that linear interpolation leaves (about 0.2 %).
    const float* played = recorder.data() + 10 * kPeriod;
    const test::ContinuityReport report = test::checkContinuity(played, 70 * kPeriod,
                                                                {.hz = kToneHz,
                                                                 .rate = kDeviceRate,
                                                                 .level = mixed,
                                                                 .window = kPeriod,
                                                                 .levelTolerance = 0.05,
                                                                 .residualLimit = 0.03,
                                                                 .phaseTolerance = 0.02});
    EXPECT_EQ(report.windows, 70u);
    EXPECT_TRUE(report.damaged.empty())
        << report.damaged.size() << " of " << report.windows << " periods damaged; the first:\n"
        << report.firstDamage;
    const double level = test::fitTone(played, 70 * kPeriod, kToneHz, kDeviceRate).amplitude;
    RecordProperty("loopback_level_ratio", std::to_string(level / mixed));
    for (size_t period = 0; period < 70; ++period)
        EXPECT_NEAR(crossingFrequency(played + period * kPeriod, kPeriod, kDeviceRate), kToneHz,
                    5.0)
            << "period " << period + 10;
}

// A device deleted while its streams are open and started: both engines end at once, the
// record stays for the streams until the last of them is released, and they are inert.
TEST_F(OutputStreamTest, DeletingTheDeviceFirstDetachesItsStreams) {
    OutputStream& playing = opened(2048);
    OutputStream& waiting = opened(2048);
    OutputStream& created = make();
    for (int i = 0; i < 3; ++i)  // as the native interface does for each stream's handle
        retainDevice(*device_);
    ASSERT_EQ(playing.ops->start(playing), NoError);
    ASSERT_TRUE(waitBlocks(1));
    AudioDevice* device = device_;
    EXPECT_EQ(deleteDevice(device), 0);
    device_ = nullptr;  // the fixture must not delete it again
    EXPECT_TRUE(device->detached.load());
    EXPECT_EQ(device->outputEngine, nullptr);
    EXPECT_EQ(device->activeOutputs[0].load(), nullptr);
    const uint32_t blocks = device->mixer.blocks();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device->mixer.blocks(), blocks) << "no callback runs after the delete";

    EXPECT_EQ(waiting.ops->start(waiting), DeviceUnavailable);
    EXPECT_EQ(created.ops->open(created, 512), DeviceUnavailable);
    EXPECT_EQ(playing.ops->drain(playing), NoError);
    EXPECT_EQ(playing.ops->stop(playing), NoError);
    EXPECT_EQ(playing.slotIndex, -1);
    EXPECT_EQ(setGain(playing, -6.0f), NoError);
    for (OutputStream* s : {&playing, &waiting, &created}) {
        std::erase(streams_, s);
        s->ops->destroy(*s);
        releaseDevice(device);  // the last one frees the record (LeakSanitizer checks)
    }
}

}  // namespace
}  // namespace quill
