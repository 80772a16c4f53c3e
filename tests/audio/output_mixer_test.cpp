// The output mixer, driven block by block without an engine: levels, slot order, resampling,
// glides, FIFOs that run short, odd states, framePosition and the no-allocation rule, checked
// to the bit against sequences with obvious answers.
#include "audio/output_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "audio/controls.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/input_recorder.h"
#include "tests/support/mix_driver.h"

namespace quill {
namespace {

using test::MixDriver;

std::vector<int16_t> constant(int32_t count, int16_t value) {
    return std::vector<int16_t>(count, value);
}

// s_1, s_2, ...: distinct values that sweep the whole 16-bit range.
int16_t seq(int32_t j) {
    return j <= 0 ? 0 : static_cast<int16_t>((j * 7919) % 65536 - 32768);
}

std::vector<int16_t> sequence(int32_t count) {
    std::vector<int16_t> v(count);
    for (int32_t j = 0; j < count; ++j)
        v[j] = seq(j + 1);
    return v;
}

TEST(OutputMixer, ZeroesTheBlockWithNoStreamAndCountsEveryCall) {
    MixDriver d;
    const float* block = d.mix(512);
    for (int32_t i = 0; i < 1024; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(block[i]), 0u) << "float " << i;
    d.mixWithoutBlock();
    EXPECT_EQ(d.device().mixer.blocks(), 2u);
}

TEST(OutputMixer, MixesSteadyStreamsAtTheirLevels) {
    struct Case {
        const char* name;
        int32_t channels;
        float gainDb, pan;
        int16_t left, right;      // the frame's samples (right unused for mono)
        float outLeft, outRight;  // expected output, exact
    };
    const float top = static_cast<float>(5.0 * static_cast<double>(MIX_SCALE));  // highest gain
    const Case cases[] = {
        {"mono 32767 centre", 1, 0, 0, 32767, 0, 32767.0f * MIX_SCALE, 32767.0f * MIX_SCALE},
        {"mono 32767 hard left", 1, 0, -1, 32767, 0, 32767.0f * (2 * MIX_SCALE), 0.0f},
        {"mono -32768 centre", 1, 0, 0, -32768, 0, -0.55f, -0.55f},
        {"mono at highest gain", 1, kHighestGainDb, 0, 32767, 0, 32767.0f * top, 32767.0f * top},
        {"stereo keeps its sides apart", 2, 0, 0, 1000, -2000, 1000.0f * MIX_SCALE,
         -2000.0f * MIX_SCALE},
        {"stereo hard right", 2, 0, 1, 1000, -2000, 0.0f, -2000.0f * (2 * MIX_SCALE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(44100.0f, c.channels);
        setGain(s, c.gainDb);
        setPan(s, c.pan);
        s.leftGain = s.targetLeftGain.load();  // steady: no glide in this block
        s.rightGain = s.targetRightGain.load();
        std::vector<int16_t> frames;
        for (int32_t i = 0; i < 512; ++i) {
            frames.push_back(c.left);
            if (c.channels == 2)
                frames.push_back(c.right);
        }
        d.write(s, frames);
        d.place(s, 3);
        d.mix(512);
        for (int32_t i = 0; i < 512; ++i) {
            ASSERT_EQ(d.left(i), c.outLeft) << "frame " << i;
            ASSERT_EQ(d.right(i), c.outRight) << "frame " << i;
        }
        EXPECT_EQ(s.fifo.queuedBytes(), 0);
    }
    EXPECT_NEAR(32767.0f * MIX_SCALE, 0.54998f, 1e-5f);
    EXPECT_NEAR(32767.0f * top, 2.7499f, 1e-4f);
}

TEST(OutputMixer, AddsStreamsInSlotOrder) {
    // a + (-a) + c is exactly c only when added in slot order 0, 7, 31.
    MixDriver d;
    const int16_t values[] = {32767, -32767, 3};
    const int slots[] = {31, 0, 7};  // placed out of order on purpose
    const int16_t inSlot[] = {3, 32767, -32767};
    for (int k = 0; k < 3; ++k) {
        OutputStream& s = d.addStream(44100.0f, 1);
        setGain(s, 6.0f);
        s.leftGain = s.targetLeftGain.load();
        s.rightGain = s.targetRightGain.load();
        d.write(s, constant(512, inSlot[k]));
        d.place(s, slots[k]);
    }
    const float g = d.device().activeOutputs[0].load()->leftGain;
    const float expected = ((0.0f + values[0] * g) + values[1] * g) + values[2] * g;
    ASSERT_NE(expected, ((0.0f + values[2] * g) + values[0] * g) + values[1] * g);  // order shows
    d.mix(512);
    EXPECT_EQ(d.left(0), expected);
    EXPECT_EQ(d.right(511), expected);
}

// A fresh mono stream at half the device rate: before scaling, output frame 2m is s_(m-1) and
// frame 2m+1 is (s_(m-1) + s_m) / 2, with s_0 = s_-1 = 0; input frame m is read during output
// frame 2m. With N frames queued, the read in frame 2N+2 fails: that frame is mixed, the rest of
// the block is not, and later blocks hold the last value until the phase next wants a frame.
TEST(OutputMixer, ResamplesHalfRateMonoAndRunsDryCleanly) {
    struct Case {
        const char* name;
        int32_t queued;
        int32_t blocks;
        int32_t left;
    };
    const Case cases[] = {{"plenty over two blocks", 600, 2, 600 - 511},  // reads in 2, 4 ... 1022
                          {"dry in frame 300", 149, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(22050.0f, 1);
        d.write(s, sequence(c.queued));
        d.place(s, 0);
        for (int32_t b = 0; b < c.blocks; ++b) {
            d.mix(512);
            for (int32_t f = 0; f < 512; ++f) {
                const int32_t i = b * 512 + f, m = i / 2;
                const float v = i % 2 == 0 ? seq(m - 1) : (seq(m - 1) + seq(m)) / 2.0f;
                const bool mixed = i <= 2 * c.queued + 2;
                const float expected = mixed ? v * MIX_SCALE : 0.0f;
                ASSERT_EQ(d.left(f), expected) << "output frame " << i;
                ASSERT_EQ(d.right(f), expected) << "output frame " << i;
            }
        }
        EXPECT_EQ(s.fifo.queuedBytes(), 2 * c.left);
    }

    // After running dry at 149: phase keeps its advance, both samples hold s_149.
    MixDriver d;
    OutputStream& s = d.addStream(22050.0f, 1);
    d.write(s, sequence(149));
    d.place(s, 0);
    d.mix(512);
    EXPECT_EQ(s.phase, 0.5f);
    EXPECT_EQ(s.prevLeft, seq(149));
    EXPECT_EQ(s.curLeft, seq(149));
    d.mix(512);  // still empty: frames 0 and 1 hold s_149, the read in frame 1 fails
    EXPECT_EQ(d.left(0), seq(149) * MIX_SCALE);
    EXPECT_EQ(d.left(1), seq(149) * MIX_SCALE);
    EXPECT_EQ(d.left(2), 0.0f);
    const std::vector<int16_t> more = {1000, -1000};
    d.write(s, more);
    d.mix(512);  // no frame skipped: 1000 is the next frame interpolated to
    EXPECT_EQ(d.left(1), seq(149) * MIX_SCALE);
    EXPECT_EQ(d.left(2), (seq(149) + (1000.0f - seq(149)) * 0.5f) * MIX_SCALE);
    EXPECT_EQ(d.left(3), 1000.0f * MIX_SCALE);
}

// The phase after one output frame and the input frames read during it: the whole part of
// phase + ratio, except that a phase of exactly 1.0 reads nothing and stays 1.0.
TEST(OutputMixer, AdvancesThePhaseByRoundingHalvesToEven) {
    struct Case {
        const char* name;
        float phase, ratio;
        float phaseAfter;
        int32_t framesRead;
    };
    const float top = 1.0884354f;             // 48000 Hz
    const float top96 = 96000.0f / 44100.0f;  // 2.1768708, the highest ratio
    const Case cases[] = {
        {"0 + 0.5", 0.0f, 0.5f, 0.5f, 0},
        {"0.5 + 0.5 is exactly 1.0", 0.5f, 0.5f, 1.0f, 0},
        {"0 + 1.0 is exactly 1.0", 0.0f, 1.0f, 1.0f, 0},
        {"1.0 + 0.5", 1.0f, 0.5f, 0.5f, 1},
        {"1.0 + 1.0 is exactly 2.0", 1.0f, 1.0f, 0.0f, 2},
        {"0.25 + top ratio", 0.25f, top, (0.25f + top) - 1.0f, 1},
        {"1.0 + top ratio", 1.0f, top, (1.0f + top) - 2.0f, 2},
        {"1.0 + 2.0 is exactly 3.0", 1.0f, 2.0f, 1.0f, 2},
        {"0.5 + 2.5 is exactly 3.0", 0.5f, 2.5f, 1.0f, 2},
        {"0 + 96000 Hz ratio", 0.0f, top96, top96 - 2.0f, 2},
        {"0.9 + 96000 Hz ratio", 0.9f, top96, (0.9f + top96) - 3.0f, 3},
        {"1.0 + 96000 Hz ratio, the largest phase", 1.0f, top96, (1.0f + top96) - 3.0f, 3},
        {"0.999 + 0", 0.999f, 0.0f, 0.999f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(44100.5f, 1);  // any rate but the device's resamples
        s.rateRatio.store(c.ratio);
        s.phase = c.phase;
        d.write(s, sequence(8));
        d.place(s, 0);
        d.mix(1);
        EXPECT_EQ(s.phase, c.phaseAfter);
        EXPECT_EQ(s.fifo.queuedBytes(), 2 * (8 - c.framesRead));
        EXPECT_EQ(s.curLeft, seq(c.framesRead));
        EXPECT_EQ(s.prevLeft, seq(c.framesRead - 1));
    }
}

// The resampler's steps written out plainly, with k rounded by the FPU's own round-half-to-even:
// for each output frame the interpolated left and right values, NaN once the FIFO ran dry (the
// frame whose read failed is still mixed). frames holds whole input frames of channels samples.
struct Resampled {
    std::vector<float> left, right;
    int32_t framesRead = 0;
    float phase = 0;  // after the last output frame
};

Resampled referenceResample(const std::vector<int16_t>& frames, int32_t channels, float ratio,
                            int32_t outputFrames) {
    Resampled r;
    const int32_t available = static_cast<int32_t>(frames.size()) / channels;
    float phase = 0, prevL = 0, curL = 0, prevR = 0, curR = 0;
    bool more = true;
    for (int32_t i = 0; i < outputFrames; ++i) {
        if (!more) {
            r.left.push_back(NAN);
            r.right.push_back(NAN);
            continue;
        }
        r.left.push_back(prevL + (curL - prevL) * phase);
        r.right.push_back(channels == 1 ? r.left.back() : prevR + (curR - prevR) * phase);
        phase = phase + ratio;
        const float k = std::nearbyint(phase - 0.5f);
        phase = phase - k;
        for (int32_t j = 0; j < static_cast<int32_t>(k) && more; ++j) {
            prevL = curL;
            prevR = curR;
            more = r.framesRead < available;
            if (more) {
                curL = frames[r.framesRead * channels];
                curR = frames[r.framesRead * channels + channels - 1];
                ++r.framesRead;
            }
        }
    }
    r.phase = phase;
    return r;
}

// At 96000 Hz, the highest rate, the mixer takes up to three input frames per output frame. A
// ramp s_j = 10 j shows where it is: output frame i (from 1) interpolates input position
// i * ratio - 1, at twice the pace of the 48000 Hz the rate was once held to.
TEST(OutputMixer, Resamples96000HzRampsFrameByFrame) {
    for (int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
        MixDriver d;
        OutputStream& s = d.addStream(96000.0f, channels);
        const float ratio = 96000.0f / 44100.0f;
        EXPECT_EQ(s.sampleRate.load(), 96000.0f) << "not clamped";
        EXPECT_EQ(s.rateRatio.load(), ratio);
        std::vector<int16_t> ramp;
        for (int32_t j = 1; j <= 1200; ++j)  // runs dry early in the second block
            for (int32_t c = 0; c < channels; ++c)
                ramp.push_back(static_cast<int16_t>(c == 0 ? 10 * j : -10 * j));
        d.write(s, ramp);
        d.place(s, 0);
        const Resampled expected = referenceResample(ramp, channels, ratio, 1024);
        for (int32_t b = 0; b < 2; ++b) {
            d.mix(512);
            for (int32_t f = 0; f < 512; ++f) {
                const int32_t i = b * 512 + f;
                const float eL = expected.left[i], eR = expected.right[i];
                ASSERT_EQ(d.left(f), std::isnan(eL) ? 0.0f : eL * s.leftGain) << "frame " << i;
                ASSERT_EQ(d.right(f), std::isnan(eR) ? 0.0f : eR * s.rightGain) << "frame " << i;
                if (b == 0 && i > 0) {
                    ASSERT_NEAR(eL / 10.0f, i * static_cast<double>(ratio) - 1.0, 1e-3) << i;
                }
            }
            if (b == 0) {
                EXPECT_GT(s.fifo.queuedBytes(), 0) << "the first block does not run dry";
            }
        }
        EXPECT_EQ(expected.framesRead, 1200);
        EXPECT_EQ(s.fifo.queuedBytes(), 0);
        EXPECT_TRUE(std::isnan(expected.left[1023])) << "the case runs dry within the block";
    }
}

// Every kind of ratio, to the bit, over blocks of several lengths (one of two engine blocks, an
// odd one, one past a block): ratios whose frames read one of two counts, each count range
// (0 or 1, 1 or 2, 2 or 3), one count only, three counts (1.0), a ratio just below 1 whose
// 1 + ratio rounds to 2, tiny ratios, and ratios the rate setter never gives.
TEST(OutputMixer, ResamplesToTheBitAtEveryKindOfRatio) {
    struct Case {
        const char* name;
        float rate;   // set through setSampleRate
        float ratio;  // if not 0, stored over the setter's
    };
    const Case cases[] = {
        {"8000", 8000.0f, 0},
        {"11025", 11025.0f, 0},
        {"16000", 16000.0f, 0},
        {"24000", 24000.0f, 0},
        {"32000", 32000.0f, 0},
        {"just below 44100", std::nextafter(44100.0f, 0.0f), 0},
        {"just above 44100", 44100.5f, 0},
        {"48000", 48000.0f, 0},
        {"50000", 50000.0f, 0},
        {"88200, ratio 2", 88200.0f, 0},
        {"96000", 96000.0f, 0},
        {"1 Hz", 1.0f, 0},
        {"ratio 1 - 2^-24, 1 + ratio rounds to 2", 44100.5f, 1.0f - 0x1p-24f},
        {"ratio 1, three counts", 44100.5f, 1.0f},
        {"ratio 0.3 + 2^-26, an inexact ratio - 1", 44100.5f, 0.3f + 0x1p-26f},
        {"ratio 2.5", 44100.5f, 2.5f},
        {"ratio 3.0625", 44100.5f, 3.0625f},
    };
    const int32_t blocks[] = {512, 512, 1024, 7, 300, 513};
    int32_t total = 0;
    for (int32_t n : blocks)
        total += n;
    for (const Case& c : cases)
        for (int32_t channels : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (channels == 1 ? ", mono" : ", stereo"));
            MixDriver d;
            OutputStream& s = d.addStream(c.rate, channels, 10000);
            if (c.ratio != 0)
                s.rateRatio.store(c.ratio);
            const float ratio = s.rateRatio.load();
            std::vector<int16_t> samples;
            for (int32_t j = 0; j < 10000 * channels; ++j)
                samples.push_back(seq(j + 1));
            ASSERT_EQ(d.write(s, samples), 10000 * channels);
            d.place(s, 0);
            const Resampled expected = referenceResample(samples, channels, ratio, total);
            ASSERT_LT(expected.framesRead, 10000) << "the case must not run dry";
            int32_t i = 0;
            for (int32_t n : blocks) {
                d.mix(n);
                for (int32_t f = 0; f < n; ++f, ++i) {
                    ASSERT_EQ(d.left(f), expected.left[i] * s.leftGain) << "frame " << i;
                    ASSERT_EQ(d.right(f), expected.right[i] * s.rightGain) << "frame " << i;
                }
            }
            EXPECT_EQ(s.phase, expected.phase);
            EXPECT_EQ(s.fifo.queuedBytes(), 2 * channels * (10000 - expected.framesRead));
        }
}

TEST(OutputMixer, UsesTheDirectRoutinesOnlyAtExactlyTheDeviceRate) {
    // Direct: frame 0 already carries s_1. Resampled from a fresh state: frame 0 is silent.
    struct Case {
        const char* name;
        float rate;
        bool direct;
    };
    const Case cases[] = {
        {"44100", 44100.0f, true},
        {"just below", std::nextafter(44100.0f, 0.0f), false},
        {"just above", std::nextafter(44100.0f, 1e9f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(c.rate, 1);
        d.write(s, constant(1024, 5000));
        d.place(s, 0);
        d.mix(512);
        EXPECT_EQ(d.left(0), c.direct ? 5000.0f * MIX_SCALE : 0.0f);
        EXPECT_EQ(d.left(511), 5000.0f * MIX_SCALE);
    }
}

// A change of factors from a to b glides: frame j of the next block (from 1) uses a + j steps of
// (b - a) / 512, accumulated in float; the block after uses b exactly. Same for all four routine
// families; a direct FIFO holding 200 frames glides over those only.
TEST(OutputMixer, GlidesToNewFactorsOverOneBlock) {
    struct Case {
        const char* name;
        float rate;
        int32_t channels;
        int32_t queued;
        bool onlyRight;
    };
    const Case cases[] = {
        {"mono direct", 44100.0f, 1, 2048, false},
        {"stereo direct", 44100.0f, 2, 2048, false},
        {"mono resampled", 32000.0f, 1, 2048, false},
        {"stereo resampled", 32000.0f, 2, 2048, false},
        {"mono direct, 200 frames", 44100.0f, 1, 200, false},
        {"only the right factor differs", 44100.0f, 2, 2048, true},
    };
    const int16_t cL = 12000, cR = -7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(c.rate, c.channels);
        // Constant input, with the interpolation state already at it, so every frame is c * g.
        s.prevLeft = s.curLeft = cL;
        s.prevRight = s.curRight = cR;
        std::vector<int16_t> frames;
        for (int32_t i = 0; i < c.queued; ++i) {
            frames.push_back(cL);
            if (c.channels == 2)
                frames.push_back(cR);
        }
        d.write(s, frames);
        d.place(s, 0);
        if (c.onlyRight) {
            s.rightGain = 0.0f;  // the left factor already sits at its target
        } else {
            setGain(s, -6.0f);
            setPan(s, -0.7f);
        }
        const float aL = c.onlyRight ? s.targetLeftGain.load() : s.leftGain, aR = s.rightGain;
        const float bL = s.targetLeftGain.load(), bR = s.targetRightGain.load();
        const float stepL = (bL - aL) * (1.0f / 512), stepR = (bR - aR) * (1.0f / 512);
        const float inR = c.channels == 2 ? cR : cL;

        d.mix(512);
        float gL = aL, gR = aR;
        const int32_t mixed = c.queued < 512 ? c.queued : 512;
        for (int32_t i = 0; i < 512; ++i) {
            gL = gL + stepL;
            gR = gR + stepR;
            ASSERT_EQ(d.left(i), i < mixed ? cL * gL : 0.0f) << "frame " << i;
            ASSERT_EQ(d.right(i), i < mixed ? inR * gR : 0.0f) << "frame " << i;
        }
        if (mixed == 512) {
            // The last frame reaches the target up to 512 roundings of the running factor.
            EXPECT_NEAR(gL, bL, 512 * 1.2e-7f * std::max(aL, bL));
            EXPECT_NEAR(gR, bR, 512 * 1.2e-7f * std::max(aR, bR));
        }
        EXPECT_EQ(s.leftGain, bL);
        EXPECT_EQ(s.rightGain, bR);

        d.write(s, frames);
        d.mix(512);
        EXPECT_EQ(d.left(0), cL * bL);
        EXPECT_EQ(d.right(0), inR * bR);
        EXPECT_EQ(d.left(mixed - 1), cL * bL);
    }
}

TEST(OutputMixer, DirectRoutinesMixWhatIsThereIntoTheStartOfTheBlock) {
    struct Case {
        const char* name;
        int32_t channels;
        int32_t bytes;
        int32_t framesMixed;
    };
    const Case cases[] = {
        {"mono, 100 frames", 1, 200, 100},
        {"stereo, 100 frames", 2, 400, 100},
        {"stereo, 10 frames and half a frame", 2, 42, 10},
        {"stereo, half a frame", 2, 2, 0},
        {"mono, half a frame", 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(44100.0f, c.channels);
        const std::vector<int16_t> samples = constant(c.bytes / 2 + 1, 4000);
        d.writeBytes(s, samples.data(), c.bytes);
        d.place(s, 0);
        d.mix(512);
        for (int32_t i = 0; i < 512; ++i)
            ASSERT_EQ(d.left(i), i < c.framesMixed ? 4000.0f * MIX_SCALE : 0.0f) << "frame " << i;
        EXPECT_EQ(s.fifo.queuedBytes(), c.bytes % (2 * c.channels)) << "a partial frame stays";
    }
}

TEST(OutputMixer, ResamplerLeavesHalfAStereoFrameUntilItsOtherHalfArrives) {
    MixDriver d;
    OutputStream& s = d.addStream(22050.0f, 2);
    const float g = s.leftGain;
    const int16_t frame[] = {1000, -3000, 2000};  // (L1, R1), then only L2
    d.writeBytes(s, frame, 6);
    d.place(s, 0);
    d.mix(512);
    // Reads in frames 2 (L1, R1) and 4, which finds half a frame: frame 4 is still mixed, the
    // rest of the block is not, and the half frame stays.
    EXPECT_EQ(d.left(3), 500.0f * g);
    EXPECT_EQ(d.right(3), -1500.0f * g);
    EXPECT_EQ(d.left(4), 1000.0f * g);
    EXPECT_EQ(d.right(4), -3000.0f * g);
    EXPECT_EQ(d.left(5), 0.0f);
    EXPECT_EQ(s.fifo.queuedBytes(), 2);
    EXPECT_EQ(s.prevLeft, 1000.0f);
    EXPECT_EQ(s.curLeft, 1000.0f);
    EXPECT_EQ(s.curRight, -3000.0f);

    const std::vector<int16_t> rest = {4000};  // R2
    d.write(s, rest);
    d.mix(512);  // holds (L1, R1) for two frames, reads (L2, R2) in frame 1, runs dry in frame 3
    EXPECT_EQ(d.left(1), 1000.0f * g);
    EXPECT_EQ(d.right(1), -3000.0f * g);
    EXPECT_EQ(d.left(2), 1500.0f * g);
    EXPECT_EQ(d.right(2), 500.0f * g);
    EXPECT_EQ(d.left(3), 2000.0f * g);
    EXPECT_EQ(d.right(3), 4000.0f * g);
    EXPECT_EQ(d.left(4), 0.0f);
    EXPECT_EQ(s.fifo.queuedBytes(), 0);
}

// A stereo stream fed an odd number of samples runs dry on half a frame. The mixer leaves that
// half in the FIFO, so that once the rest arrives every frame still has left on left: here the
// left samples are positive, the right ones their negatives, at centre pan.
TEST(OutputMixer, StereoStreamsKeepTheirChannelsAcrossAHalfFrame) {
    struct Case {
        const char* name;
        float rate;
    };
    const Case cases[] = {{"direct", 44100.0f}, {"resampled", 22050.0f}, {"96000 Hz", 96000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(c.rate, 2);
        std::vector<int16_t> samples;
        for (int16_t j = 1; j <= 1000; ++j) {
            samples.push_back(static_cast<int16_t>(j + 100));
            samples.push_back(static_cast<int16_t>(-j - 100));
        }
        const std::vector<int16_t> first(samples.begin(), samples.begin() + 201);  // 100.5 frames
        const std::vector<int16_t> rest(samples.begin() + 201, samples.end());
        d.write(s, first);
        d.place(s, 0);
        d.mix(512);
        EXPECT_EQ(s.fifo.queuedBytes(), 2) << "the lone left sample waits";
        d.write(s, rest);
        int32_t mixed = 0;
        for (int b = 0; b < 6; ++b) {  // enough for 900 frames at every rate here
            d.mix(512);
            for (int32_t i = 0; i < 512; ++i) {
                ASSERT_EQ(d.left(i), -d.right(i)) << "block " << b << " frame " << i;
                ASSERT_GE(d.left(i), 0.0f) << "block " << b << " frame " << i;
                mixed += d.left(i) > 0.0f;
            }
        }
        EXPECT_GT(mixed, 400);
        EXPECT_EQ(s.fifo.queuedBytes(), 0) << "every frame was played";
    }
}

TEST(OutputMixer, ResamplerReadsAFrameSplitByTheStorageEnd) {
    MixDriver d;
    OutputStream& s = d.addStream(22050.0f, 2, 8);
    s.fifo.init(30, s.fifo.data);             // 30 of the 32 bytes: 7.5 frames of storage
    ASSERT_EQ(d.write(s, sequence(14)), 14);  // 7 frames
    d.place(s, 0);
    d.mix(512);
    ASSERT_EQ(s.fifo.readIndex.load(), 28);
    const std::vector<int16_t> next = {111, 222};  // lands at offsets 28, 29 and 0, 1
    ASSERT_EQ(d.write(s, next), 2);
    d.mix(512);
    EXPECT_EQ(s.curLeft, 111.0f);
    EXPECT_EQ(s.curRight, 222.0f);
    EXPECT_EQ(s.fifo.queuedBytes(), 0);
}

TEST(OutputMixer, RateZeroHoldsTheInterpolatedValueAndTakesNothing) {
    MixDriver d;
    OutputStream& s = d.addStream(0.0f, 1);
    s.prevLeft = 100.0f;
    s.curLeft = 300.0f;
    s.phase = 0.25f;
    d.write(s, constant(64, 7));
    d.place(s, 0);
    for (int b = 0; b < 2; ++b) {
        d.mix(512);
        for (int32_t i = 0; i < 512; ++i)
            ASSERT_EQ(d.left(i), 150.0f * MIX_SCALE) << "frame " << i;
    }
    EXPECT_EQ(s.fifo.queuedBytes(), 128);
    EXPECT_EQ(s.phase, 0.25f);
}

// framePosition grows by each block's frames for every slotted stream, with or without samples,
// and wraps modulo 2^32; a call without a block, and a stream without a slot, count nothing.
TEST(OutputMixer, AdvancesFramePositionOfEverySlottedStream) {
    struct Case {
        const char* name;
        int32_t start;
        int32_t frames;
        int32_t calls;
        bool slotted;
        bool withBlock;
        int32_t end;
    };
    const Case cases[] = {
        {"empty FIFO, 3 blocks", 0, 512, 3, true, true, 1536},
        {"short block", 10, 100, 1, true, true, 110},
        {"past INT32_MAX", 0x7FFFFF00, 512, 1, true, true, static_cast<int32_t>(0x80000100u)},
        {"past 2^32", -256, 512, 1, true, true, 256},
        {"not slotted", 40, 512, 2, false, true, 40},
        {"no output block", 40, 512, 2, true, false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(44100.0f, 2);
        s.framePosition.store(c.start);
        if (c.slotted)
            d.place(s, 9);
        for (int32_t k = 0; k < c.calls; ++k)
            c.withBlock ? (void)d.mix(c.frames) : d.mixWithoutBlock(c.frames);
        EXPECT_EQ(s.framePosition.load(), c.end);
        EXPECT_EQ(d.device().mixer.blocks(), static_cast<uint32_t>(c.calls));
    }
}

TEST(OutputMixer, CountsTheFramesTakenAndThePeakOfTheLastBlock) {
    // One routine of each kind: direct, the bulk resampler (22050, 8000) and the frame by frame
    // one (just below 44100, a ratio of 1 - 2^-24); the peak is taken before gain.
    struct Case {
        const char* name;
        float rate;
        int32_t channels;
        float gainDb;
        int16_t loud;  // one sample in the first block; the rest are 100
    };
    const Case cases[] = {
        {"direct mono", 44100.0f, 1, 0.0f, 16384},
        {"direct stereo, most negative", 44100.0f, 2, 0.0f, -32768},
        {"direct mono at -20 dB", 44100.0f, 1, -20.0f, 8192},
        {"bulk resampled stereo", 22050.0f, 2, 0.0f, -12000},
        {"bulk resampled mono", 8000.0f, 1, 0.0f, 30000},
        {"frame by frame stereo", std::nextafter(44100.0f, 0.0f), 2, 0.0f, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver d;
        OutputStream& s = d.addStream(c.rate, c.channels);
        setGain(s, c.gainDb);
        d.place(s, 0);
        const int32_t frames = 1000;
        std::vector<int16_t> samples = constant(frames * c.channels, 100);
        samples[3 * c.channels + c.channels - 1] = c.loud;  // frame 3, last channel
        ASSERT_EQ(d.write(s, samples), frames * c.channels);
        d.mix();
        const float loud = std::abs(static_cast<float>(c.loud)) / 32768.0f;
        EXPECT_EQ(lastPeakOf(s), loud);
        for (int32_t k = 0; k < 16 && s.fifo.queuedBytes() > 0; ++k)
            d.mix();
        ASSERT_EQ(s.fifo.queuedBytes(), 0);
        EXPECT_EQ(framesPlayedOf(s), static_cast<uint64_t>(frames));
        d.mix();  // the FIFO is empty: nothing taken, nothing heard
        EXPECT_EQ(lastPeakOf(s), 0.0f);
        EXPECT_EQ(framesPlayedOf(s), static_cast<uint64_t>(frames));
    }
}

TEST(OutputMixer, CountsTheFramesTakenAcrossTheFifoIndexWrap) {
    // A FIFO shorter than a block, refilled between blocks: its read index wraps every block.
    for (float rate : {44100.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        MixDriver d;
        OutputStream& s = d.addStream(rate, 2, 300);
        d.place(s, 0);
        uint64_t written = 0;
        for (int32_t k = 0; k < 40; ++k) {
            written += static_cast<uint64_t>(d.write(s, sequence(2 * 300 - k % 7 * 2)) / 2);
            d.mix();
        }
        const uint64_t queued = static_cast<uint64_t>(s.fifo.queuedBytes()) / 4;
        EXPECT_EQ(framesPlayedOf(s) + queued, written);
    }
}

TEST(OutputMixer, NeverReadsPastTheScratchAreaOrMixesUnmixableFormats) {
    MixDriver d;
    // A 1024-frame block of stereo needs two scratch-fulls; the field after mixScratch survives.
    OutputStream& wide = d.addStream(44100.0f, 2);
    d.write(wide, constant(2048, 3000));
    d.place(wide, 0);
    // A 3-channel stream (6-byte frames) must not reach the routines at all.
    OutputStream& odd = d.addStream(44100.0f, 3);
    d.write(odd, constant(3 * 512, 9000));
    d.place(odd, 1);
    auto* sentinel = reinterpret_cast<PaStream*>(0x5EA1);
    d.device().inputEngine = sentinel;
    d.mix(1024);
    EXPECT_EQ(d.device().inputEngine, sentinel);
    for (int32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(d.left(i), 3000.0f * MIX_SCALE) << "frame " << i;
        ASSERT_EQ(d.right(i), 3000.0f * MIX_SCALE) << "frame " << i;
    }
    EXPECT_EQ(wide.fifo.queuedBytes(), 0);
    EXPECT_EQ(odd.fifo.queuedBytes(), 6 * 512);
    EXPECT_EQ(odd.framePosition.load(), 1024);
}

TEST(OutputMixer, AllocatesNothingAcrossBlocks) {
    // The counter itself must see an allocation, or the check below proves nothing.
    // (Direct calls: a new-expression may be elided.)
    uint64_t before = test::allocationCount();
    ::operator delete(::operator new(16));
    EXPECT_EQ(test::allocationCount(), before + 1);
    if (test::countsMalloc()) {
        before = test::allocationCount();
        void* volatile p = std::malloc(16);
        std::free(p);
        EXPECT_EQ(test::allocationCount(), before + 1);
    }

    // 32 streams covering all eight routines, gliding every other block, some running dry.
    MixDriver d;
    std::vector<OutputStream*> streams;
    for (int k = 0; k < 32; ++k) {
        const float rate = k % 4 < 2 ? 44100.0f : 22050.0f + 1000.0f * k;
        OutputStream& s = d.addStream(rate, 1 + k % 2, 4096);
        d.write(s, sequence(k % 3 == 0 ? 300 : 8000));
        d.place(s, k);
        streams.push_back(&s);
    }
    const uint64_t start = test::allocationCount();
    for (int b = 0; b < 40; ++b) {
        if (b % 2 == 0)
            for (OutputStream* s : streams)
                setPan(*s, (b % 4 == 0) ? -0.5f : 0.5f);
        d.mix(512);
    }
    EXPECT_EQ(test::allocationCount(), start);
    EXPECT_EQ(streams[31]->framePosition.load(), 40 * 512);
}

// The mixer as the real engine's callback on the headless sound server, whose output loops back
// to its input: a resampled mono tone and a direct stereo tone, mixed together, are heard at
// their levels, the FIFOs drain at the device's pace, and every block counts 512 frames.
// The loopback may drop or repeat whole 512-frame periods, so every tone has a whole number of
// cycles per period (44100 k / 512 Hz) and such a skip leaves its phase unchanged.
constexpr double kPeriodHz = 44100.0 / 512;
double amplitudeAt(const float* x, size_t n, double hz) {
    return test::toneAmplitude(x, n, hz, 44100.0);
}

std::vector<int16_t> tone(double hz, double rate, int32_t frames, int32_t channels, double level) {
    std::vector<int16_t> v;
    for (int32_t j = 0; j < frames; ++j)
        for (int32_t c = 0; c < channels; ++c)
            v.push_back(static_cast<int16_t>(
                std::lround(level * std::sin(2 * std::numbers::pi * hz * j / rate))));
    return v;
}

TEST(OutputMixerLoopback, MixedTonesAreHeardThroughPortAudio) {
    ASSERT_EQ(Pa_Initialize(), paNoError);
    struct Terminate {
        ~Terminate() { Pa_Terminate(); }
    } terminate;
    ASSERT_NE(Pa_GetDefaultOutputDevice(), paNoDevice) << "is the sound server running?";
    ASSERT_NE(Pa_GetDefaultInputDevice(), paNoDevice) << "is the sound server running?";

    MixDriver d;
    const double low = 5 * kPeriodHz, high = 12 * kPeriodHz;  // 431 Hz, 1034 Hz
    OutputStream& mono = d.addStream(22050.0f, 1, 33075);     // low at 16384: 0.275 out
    OutputStream& stereo = d.addStream(44100.0f, 2, 66150);   // high at 8192: 0.1375 out
    ASSERT_EQ(d.write(mono, tone(low, 22050, 33075, 1, 16384)), 33075);
    ASSERT_EQ(d.write(stereo, tone(high, 44100, 66150, 2, 8192)), 2 * 66150);
    d.place(mono, 0);
    d.place(stereo, 5);

    test::InputRecorder recorder(44100);  // one second of the left input
    PaStream* engine = nullptr;
    ASSERT_EQ(
        Pa_OpenDefaultStream(&engine, 0, 2, paFloat32, 44100, 512, outputMixCallback, &d.device()),
        paNoError);
    ASSERT_EQ(recorder.start(), paNoError);
    ASSERT_EQ(Pa_StartStream(engine), paNoError);
    for (int waited = 0; waited < 6000 && (mono.fifo.queuedBytes() > 0 || !recorder.full());
         waited += 10)
        Pa_Sleep(10);
    EXPECT_EQ(Pa_StopStream(engine), paNoError);
    recorder.stop();
    Pa_CloseStream(engine);

    // 1.5 s of samples: both FIFOs drained at the device's pace, in 512-frame blocks.
    EXPECT_EQ(mono.fifo.queuedBytes(), 0);
    EXPECT_EQ(stereo.fifo.queuedBytes(), 0);
    const uint32_t blocks = d.device().mixer.blocks();
    EXPECT_GE(blocks, 129u);  // 66150 / 512
    EXPECT_EQ(static_cast<uint32_t>(mono.framePosition.load()), 512 * blocks);
    EXPECT_EQ(static_cast<uint32_t>(stereo.framePosition.load()), 512 * blocks);

    // The second half of the recorded second, past the loopback's latency. The loopback returns
    // a tone at close to its level (0.94 of it measured).
    ASSERT_TRUE(recorder.full());
    const float* tail = recorder.data() + 22050;
    const double atLow = amplitudeAt(tail, 22050, low), atHigh = amplitudeAt(tail, 22050, high);
    EXPECT_GT(atLow, 0.7 * 0.275);
    EXPECT_LT(atLow, 1.1 * 0.275);
    EXPECT_GT(atHigh, 0.7 * 0.1375);
    EXPECT_LT(atHigh, 1.1 * 0.1375);
    for (int k : {3, 8, 17})
        EXPECT_LT(amplitudeAt(tail, 22050, k * kPeriodHz), 0.01) << k * kPeriodHz << " Hz";
}

}  // namespace
}  // namespace quill
