// Level, pan and rate controls: clamps, stored values and derived factors, to the bit.
#include "audio/controls.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>

#include "audio/audio_device.h"

namespace quill {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Comparing bit patterns catches a difference of one unit in the last place and tells -0.0 from
// 0.0, which a float comparison does not.
uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// A created output stream on a 44100 Hz device.
struct Stream {
    Stream() : device(new AudioDevice()), stream(new OutputStream()) {
        // The device rate and the stream's device pointer must be in place before initControls,
        // which derives the rate ratio from them: 22050 / 44100 = 0.5.
        device->sampleRate = 44100.0f;
        stream->device = device.get();
        stream->channels = 1;
        initControls(*stream, 22050.0f);
    }
    // Members are destroyed in reverse order, so the device, declared first, outlives the stream
    // that holds a raw pointer to it.
    std::unique_ptr<AudioDevice> device;
    std::unique_ptr<OutputStream> stream;
};

// EXPECT_FLOAT_EQ accepts values up to 4 units in the last place apart, so only the bit checks pin
// the constants; the decimal ones tie those bits to readable numbers.
TEST(Controls, ConstantsHaveTheirExactBits) {
    EXPECT_EQ(bits(MIX_SCALE), 0x378CCCCDu);
    EXPECT_EQ(bits(kHighestGainDb), 0x415FAB9Fu);
    EXPECT_FLOAT_EQ(MIX_SCALE, 1.678466833e-05f);
    EXPECT_FLOAT_EQ(kHighestGainDb, 13.9794f);
}

TEST(Controls, CreationStartsAtUnityCentreWithoutAGlide) {
    Stream s;
    const OutputStream& o = *s.stream;
    EXPECT_EQ(getGain(o), 0.0f);
    EXPECT_EQ(o.gainAmplitude.load(), 1.0f);
    EXPECT_EQ(getPan(o), 0.0f);
    EXPECT_EQ(bits(o.targetLeftGain.load()), 0x378CCCCDu);
    EXPECT_EQ(bits(o.targetRightGain.load()), 0x378CCCCDu);
    // The factors in use start equal to their targets, which leaves no distance to glide over when
    // the stream first plays.
    EXPECT_EQ(o.leftGain, o.targetLeftGain.load());
    EXPECT_EQ(o.rightGain, o.targetRightGain.load());
    EXPECT_EQ(getSampleRate(o), 22050.0f);
    EXPECT_EQ(o.rateRatio.load(), 0.5f);
}

TEST(Controls, SetGainClampsAndConvertsInDoublePrecision) {
    struct Case {
        const char* name;
        float in;
        uint32_t db;
        uint32_t amplitude;
    };
    // Amplitude is 10^(dB / 20): -80 dB gives 0.0001, -6 dB about 0.501 and the ceiling of 13.9794
    // dB gives 5. The stored decibels are the clamped value, not the input, and NaN lands on the
    // floor, so a bad value yields a nearly silent stream rather than a loud one.
    const Case cases[] = {
        {"below the floor", -100.0f, 0xC2A00000u, 0x38D1B717u},  // -80 dB, 9.9999997e-05
        {"the floor", -80.0f, 0xC2A00000u, 0x38D1B717u},
        {"NaN", kNaN, 0xC2A00000u, 0x38D1B717u},
        {"-inf", -kInf, 0xC2A00000u, 0x38D1B717u},
        {"0 dB", 0.0f, 0x00000000u, 0x3F800000u},
        {"-6 dB", -6.0f, 0xC0C00000u, 0x3F004DCEu},
        {"+6 dB", 6.0f, 0x40C00000u, 0x3FFF64C1u},
        {"the ceiling", kHighestGainDb, 0x415FAB9Fu, 0x40A00000u},  // exactly 5.0
        {"above the ceiling", 20.0f, 0x415FAB9Fu, 0x40A00000u},
        {"+inf", kInf, 0x415FAB9Fu, 0x40A00000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        // Pan is moved off its starting value first, so that a setGain that reset it would be
        // noticed.
        setPan(*s.stream, 0.25f);
        EXPECT_EQ(setGain(*s.stream, c.in), 0);
        EXPECT_EQ(bits(getGain(*s.stream)), c.db);
        EXPECT_EQ(bits(s.stream->gainAmplitude.load()), c.amplitude);
        EXPECT_EQ(getPan(*s.stream), 0.25f);  // gain leaves pan alone
    }
}

TEST(Controls, GainFactorsAreRoundedOnceFromDoublePrecision) {
    // The last three rows differ by one unit in the last place from a float-by-float product.
    struct Case {
        const char* name;
        float db;
        float pan;
        uint32_t left;
        uint32_t right;
    };
    // The left factor is MIX_SCALE x amplitude x (1 - pan) and the right one uses (1 + pan), with
    // pan clamped to -1..1. At -6 dB and pan 0.3 the left is 1.678e-5 x 0.5012 x 0.7, about
    // 5.889e-6. Hard left at the highest gain reaches 10 x MIX_SCALE, the largest factor in the
    // table.
    const Case cases[] = {
        {"centre", 0.0f, 0.0f, 0x378CCCCDu, 0x378CCCCDu},
        {"hard left", 0.0f, -1.0f, 0x380CCCCDu, 0x00000000u},  // 2 x MIX_SCALE, 0
        {"hard right", 0.0f, 1.0f, 0x00000000u, 0x380CCCCDu},
        {"pan 0.5", 0.0f, 0.5f, 0x370CCCCDu, 0x37D33334u},  // 0.5 and 1.5 x MIX_SCALE
        {"highest gain", kHighestGainDb, 0.0f, 0x38B00000u, 0x38B00000u},
        {"highest gain, hard left", kHighestGainDb, -1.0f, 0x39300000u, 0x00000000u},
        {"pan past the left end", 0.0f, -3.0f, 0x380CCCCDu, 0x00000000u},
        {"pan past the right end", 0.0f, kInf, 0x00000000u, 0x380CCCCDu},
        {"pan NaN is hard left", 0.0f, kNaN, 0x380CCCCDu, 0x00000000u},
        {"-6 dB, pan 0.3", -6.0f, 0.3f, 0x36C5968Au, 0x37377981u},
        {"-3 dB, pan -0.7", -3.0f, -0.7f, 0x37A97433u, 0x366F3AA3u},
        {"+6 dB, pan 0.1", 6.0f, 0.1f, 0x37FCD6F3u, 0x381A835Bu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        // Gain goes first, so setPan has to combine the new pan with the gain already stored; a
        // setPan that assumed unity would fail the rows away from 0 dB.
        setGain(*s.stream, c.db);
        const float amplitude = s.stream->gainAmplitude.load();
        EXPECT_EQ(setPan(*s.stream, c.pan), 0);
        EXPECT_EQ(bits(s.stream->targetLeftGain.load()), c.left);
        EXPECT_EQ(bits(s.stream->targetRightGain.load()), c.right);
        // Each gain in the table lies within the clamp range, so it must come back bit for bit.
        EXPECT_EQ(bits(getGain(*s.stream)), bits(c.db));  // pan leaves gain alone
        EXPECT_EQ(s.stream->gainAmplitude.load(), amplitude);
        // Both setters move only the targets. The factors in use keep their creation value,
        // MIX_SCALE, until mixing brings them across.
        EXPECT_EQ(bits(s.stream->leftGain), 0x378CCCCDu);  // the mixer's factors untouched
        EXPECT_EQ(bits(s.stream->rightGain), 0x378CCCCDu);
    }
}

TEST(Controls, SetSampleRateClampsAndKeepsTheRatio) {
    struct Case {
        const char* name;
        float in;
        float rate;
        uint32_t ratio;
    };
    // The ratio is the clamped rate divided by the device's 44100 Hz: 8000 gives 0.1814, and
    // 192000 is first cut to 96000 and gives 2.1769. Negative rates and NaN become 0, with a ratio
    // of exactly +0.0.
    const Case cases[] = {
        {"device rate", 44100.0f, 44100.0f, 0x3F800000u},  // 1.0
        {"half", 22050.0f, 22050.0f, 0x3F000000u},         // 0.5
        {"8000", 8000.0f, 8000.0f, 0x3E39C278u},           // 0.18140590
        {"48000", 48000.0f, 48000.0f, 0x3F8B51DAu},        // 1.0884354
        {"the ceiling", 96000.0f, 96000.0f, 0x400B51DAu},  // 2.1768708
        {"above the ceiling", 96000.01f, 96000.0f, 0x400B51DAu},
        {"192000 clamps", 192000.0f, 96000.0f, 0x400B51DAu},
        {"+inf", kInf, 96000.0f, 0x400B51DAu},
        {"0", 0.0f, 0.0f, 0x00000000u},
        {"-5 clamps", -5.0f, 0.0f, 0x00000000u},
        {"NaN", kNaN, 0.0f, 0x00000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each row keeps one row's rate from carrying over into the next.
        Stream s;
        EXPECT_EQ(setSampleRate(*s.stream, c.in), 0);
        EXPECT_EQ(getSampleRate(*s.stream), c.rate);
        EXPECT_EQ(bits(s.stream->rateRatio.load()), c.ratio);
    }
}

}  // namespace
}  // namespace quill
