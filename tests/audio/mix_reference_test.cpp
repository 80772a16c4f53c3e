// The benchmark's frozen frame-by-frame resampler (bench/audio_mix/frame_reference.h) against
// the library, bit for bit: against the mixer's callback and against the library's own
// frame-by-frame routine, so that the benchmark's anchor cannot drift from what the mixer
// computes. Test thread only.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/controls.h"
#include "audio/mix_by_frame.h"
#include "bench/audio_mix/frame_reference.h"
#include "tests/support/mix_driver.h"

namespace quill {
namespace {

using test::MixDriver;

int16_t seq(int32_t j) {
    return static_cast<int16_t>((j * 7919) % 65536 - 32768);
}

// A stream at steady factors: the glide that a level or pan change starts is taken as done.
OutputStream& steadyStream(MixDriver& d, float rate, float ratio, int32_t channels, float gainDb,
                           float pan) {
    OutputStream& s = d.addStream(rate, channels, 4096);
    if (ratio != 0)
        s.rateRatio.store(ratio);
    setGain(s, gainDb);
    setPan(s, pan);
    s.leftGain = s.targetLeftGain.load();
    s.rightGain = s.targetRightGain.load();
    return s;
}

void expectSameBits(const float* expected, const float* actual, int32_t count, const char* what) {
    for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(expected[i]), std::bit_cast<uint32_t>(actual[i]))
            << what << ", float " << i << ": " << expected[i] << " against " << actual[i];
}

void expectSameState(const OutputStream& expected, const OutputStream& actual, const char* what) {
    EXPECT_EQ(std::bit_cast<uint32_t>(expected.phase), std::bit_cast<uint32_t>(actual.phase))
        << what;
    EXPECT_EQ(expected.prevLeft, actual.prevLeft) << what;
    EXPECT_EQ(expected.curLeft, actual.curLeft) << what;
    EXPECT_EQ(expected.prevRight, actual.prevRight) << what;
    EXPECT_EQ(expected.curRight, actual.curRight) << what;
    EXPECT_EQ(expected.fifo.queuedBytes(), actual.fifo.queuedBytes()) << what;
}

// Rates through the setter (the bulk routine's ratios of each count range, and the ones it
// leaves to the frame-by-frame routine) and a few ratios stored over it; levels and pans from
// the lowest to the highest gain; blocks of the engine's length and others. Between blocks the
// FIFOs get writes of several sizes, some of which leave the stream short, and for stereo some
// end in half a frame.
TEST(MixReference, FrozenFrameByFrameMatchesTheMixerToTheBit) {
    struct Rate {
        const char* name;
        float rate;
        float ratio;  // if not 0, stored over the setter's
    };
    const Rate rates[] = {
        {"1 Hz", 1.0f, 0},
        {"8000", 8000.0f, 0},
        {"11025", 11025.0f, 0},
        {"22050", 22050.0f, 0},
        {"32000", 32000.0f, 0},
        {"just below 44100", std::nextafter(44100.0f, 0.0f), 0},
        {"44100.5", 44100.5f, 0},
        {"48000", 48000.0f, 0},
        {"88200", 88200.0f, 0},
        {"96000", 96000.0f, 0},
        {"ratio 1, three counts", 44100.5f, 1.0f},
        {"ratio 1 - 2^-24", 44100.5f, 1.0f - 0x1p-24f},
        {"0 Hz: the phase stands still", 0.0f, 0},
        {"the smallest ratio, a subnormal", 44100.5f, 0x1p-149f},
    };
    struct Level {
        float gainDb, pan;
    };
    const Level levels[] = {{0, 0}, {-6.5f, 0.3f}, {kHighestGainDb, -1}, {-80, 1}};
    const int32_t blocks[] = {512, 512, 7, 300, 513, 1024, 1, 512};
    const int32_t writes[] = {1500, 0, 101, 0, 4001, 667, 3, 2500};  // samples before each block

    for (const Rate& r : rates)
        for (int32_t channels : {1, 2})
            for (const Level& level : levels) {
                SCOPED_TRACE(std::string(r.name) + (channels == 1 ? ", mono" : ", stereo") + ", " +
                             std::to_string(level.gainDb) + " dB, pan " +
                             std::to_string(level.pan));
                MixDriver mixer, frozen, byFrame;
                OutputStream& m =
                    steadyStream(mixer, r.rate, r.ratio, channels, level.gainDb, level.pan);
                OutputStream& f =
                    steadyStream(frozen, r.rate, r.ratio, channels, level.gainDb, level.pan);
                OutputStream& b =
                    steadyStream(byFrame, r.rate, r.ratio, channels, level.gainDb, level.pan);
                mixer.place(m, 0);
                int32_t written = 0;
                for (size_t k = 0; k < std::size(blocks); ++k) {
                    std::vector<int16_t> samples(writes[k]);
                    for (int32_t j = 0; j < writes[k]; ++j)
                        samples[j] = seq(written + j + 1);
                    const int32_t taken = mixer.write(m, samples);
                    ASSERT_EQ(frozen.write(f, samples), taken);
                    ASSERT_EQ(byFrame.write(b, samples), taken);
                    written += taken;

                    const int32_t n = blocks[k];
                    const float* mixed = mixer.mix(n);
                    std::vector<float> expected(2 * n, 0.0f), library(2 * n, 0.0f);
                    if (channels == 1)
                        bench::mixResampledFrameByFrame<1>(f, expected.data(), n);
                    else
                        bench::mixResampledFrameByFrame<2>(f, expected.data(), n);
                    auto gain = mix::gainFor<mix::SteadyGain>(b, b.leftGain, b.rightGain);
                    const float ratio = b.rateRatio.load();
                    if (channels == 1)
                        mix::mixResampleByFrame<1>(b, ratio, library.data(), n, gain);
                    else
                        mix::mixResampleByFrame<2>(b, ratio, library.data(), n, gain);

                    SCOPED_TRACE("block " + std::to_string(k));
                    expectSameBits(expected.data(), mixed, 2 * n, "mixer");
                    expectSameBits(expected.data(), library.data(), 2 * n, "by frame");
                    expectSameState(f, m, "mixer");
                    expectSameState(f, b, "by frame");
                }
                EXPECT_GT(written, 0);
            }
}

}  // namespace
}  // namespace quill
