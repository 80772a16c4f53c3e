// A continuous tone played through the library's output stream for 20 s comes back whole on the
// library's input stream, through the headless sound server's loopback (the test command starts
// it): every 512-frame window at its level, undistorted, in phase with the one before, and the
// tone exactly as long as what was written. Run on an idle machine and with every core busy.
#include <portaudio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/controls.h"
#include "audio/input_stream.h"
#include "audio/output_stream.h"
#include "base/error_codes.h"
#include "tests/support/cpu_load.h"
#include "tests/support/java_transfer.h"
#include "tests/support/tone_continuity.h"

namespace quill {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRate = 44100.0;
constexpr size_t kPeriod = 512;
// Not a whole number of cycles per period: k periods dropped or repeated shift the phase by k
// times 0.382 cycles (the golden section), at least 0.034 cycles (12 degrees) for every k up to
// 20. A tone with whole cycles per period would hide exactly the damage looked for.
constexpr double kToneHz = 5.381966 * kRate / kPeriod;  // 463.6 Hz
constexpr int kToneLevel = 16000;
constexpr size_t kToneFrames = 20 * 44100;
constexpr size_t kRecordFrames = kToneFrames + 2 * 44100;  // the loopback's latency and more

struct Condition {
    const char* name;
    bool loaded;
};
void PrintTo(const Condition& c, std::ostream* os) {
    *os << c.name;
}

class ToneContinuityLoopback : public testing::TestWithParam<Condition> {
protected:
    void TearDown() override {
        for (AudioStream* s : {static_cast<AudioStream*>(out_), static_cast<AudioStream*>(in_)})
            if (s)
                s->ops->destroy(*s);
        if (device_)
            deleteDevice(device_);
    }

    AudioDevice* device_ = nullptr;
    OutputStream* out_ = nullptr;
    InputStream* in_ = nullptr;
};

// Index of the first (or last) sample whose magnitude exceeds threshold, or -1.
template <typename T>
long firstAbove(const T* x, size_t n, double threshold) {
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(static_cast<double>(x[i])) > threshold)
            return static_cast<long>(i);
    return -1;
}
template <typename T>
long lastAbove(const T* x, size_t n, double threshold) {
    for (size_t i = n; i-- > 0;)
        if (std::fabs(static_cast<double>(x[i])) > threshold)
            return static_cast<long>(i);
    return -1;
}

TEST_P(ToneContinuityLoopback, EveryPeriodOfA20SecondToneComesBackWhole) {
    device_ = createDefaultDevice();
    ASSERT_NE(device_, nullptr);
    ASSERT_NE(Pa_GetDefaultOutputDevice(), paNoDevice)
        << "no default output device: run under scripts/test (it starts the sound server)";
    out_ = createOutputStream(*device_, static_cast<float>(kRate), 1, 16);
    in_ = createInputStream(*device_, static_cast<float>(kRate), 1, 16);
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(in_, nullptr);
    // A second of output and two of input: the test's own threads may be kept from running for a
    // while on a busy machine, the engines may not.
    ASSERT_EQ(out_->ops->open(*out_, 44100), NoError);
    ASSERT_EQ(in_->ops->open(*in_, 2 * 44100), NoError);

    std::vector<int16_t> tone(kToneFrames);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(
            std::lround(kToneLevel * std::sin(2 * std::numbers::pi * kToneHz * i / kRate)));
    std::vector<int16_t> recorded(kRecordFrames);

    std::optional<test::CpuLoad> load;
    if (GetParam().loaded) {
        load.emplace();
        ASSERT_EQ(load->started(), test::CpuLoad::cores());
    }
    ASSERT_EQ(in_->ops->start(*in_), NoError);
    size_t written = test::writeThroughJava(*out_, tone.data(), static_cast<int32_t>(tone.size()));
    ASSERT_EQ(out_->ops->start(*out_), NoError);
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (got < recorded.size() && Clock::now() < deadline) {
        written += test::writeThroughJava(*out_, tone.data() + written,
                                          static_cast<int32_t>(tone.size() - written));
        got += test::readThroughJava(*in_, recorded.data() + got,
                                     static_cast<int32_t>(recorded.size() - got));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(out_->ops->stop(*out_), NoError);
    EXPECT_EQ(in_->ops->stop(*in_), NoError);
    if (load) {
        EXPECT_EQ(load->running(), load->started()) << "the load did not last the whole run";
        load.reset();
    }
    ASSERT_EQ(written, tone.size());
    ASSERT_EQ(got, recorded.size()) << "the input delivered too little in 40 s";

    // The mixer plays a centred mono 16-bit sample s at s * MIX_SCALE on each channel; the
    // loopback returns that unchanged, and the input converts it back to 16 bits.
    const double scale = static_cast<double>(MIX_SCALE) * 32768.0;
    const double level = kToneLevel * scale;
    // The loopback's latency: from where the tone rises past half its level, on both sides.
    const long onset = firstAbove(recorded.data(), recorded.size(), level / 2);
    const long toneOnset = firstAbove(tone.data(), tone.size(), kToneLevel / 2.0);
    ASSERT_GE(onset, toneOnset) << "the tone never came back";
    const long latency = onset - toneOnset;
    ASSERT_LE(latency + static_cast<long>(kToneFrames), static_cast<long>(recorded.size()))
        << "recorded too little past the tone's end";

    // A dropped or repeated stretch of any length moves the tone's end.
    const long end = lastAbove(recorded.data(), recorded.size(), level / 2);
    const long toneEnd = lastAbove(tone.data(), tone.size(), kToneLevel / 2.0);
    EXPECT_NEAR(static_cast<double>(end - latency), static_cast<double>(toneEnd), 1.0)
        << "the tone came back longer or shorter than it was written";

    // Every window from the second period of the tone to its second last: the first and the last
    // hold the tone's edges.
    std::vector<float> x(recorded.begin() + latency + kPeriod,
                         recorded.begin() + latency + kToneFrames - kPeriod);
    const test::ContinuityReport report =
        test::checkContinuity(x.data(), x.size(), {.hz = kToneHz, .rate = kRate, .level = level});
    RecordProperty("windows", std::to_string(report.windows));
    RecordProperty("damaged", std::to_string(report.damaged.size()));
    // PortAudio's own flags tell a block it saw late from a period lost beyond it.
    std::printf(
        "tone continuity, %s: %zu windows of %zu frames, %zu damaged, latency %ld frames, "
        "output underflows %llu, input overflows %llu\n",
        GetParam().name, report.windows, kPeriod, report.damaged.size(), latency,
        static_cast<unsigned long long>(outputUnderflowCount(*device_)),
        static_cast<unsigned long long>(deviceInputOverflowCount(*device_)));
    EXPECT_EQ(report.windows, (kToneFrames - 2 * kPeriod) / kPeriod);
    EXPECT_TRUE(report.damaged.empty())
        << report.damaged.size() << " of " << report.windows << " windows damaged; the first:\n"
        << report.firstDamage;
}

INSTANTIATE_TEST_SUITE_P(Machine, ToneContinuityLoopback,
                         testing::Values(Condition{"idle", false},
                                         Condition{"every core busy", true}),
                         [](const testing::TestParamInfo<Condition>& info) {
                             return std::string(info.param.loaded ? "EveryCoreBusy" : "Idle");
                         });

}  // namespace
}  // namespace quill
