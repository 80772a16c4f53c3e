// The device: one PortAudio initialisation per record, and the two format queries, asked of the
// default devices of the headless sound server (the test command starts it).
#include "audio/audio_device.h"

#include <portaudio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quill {
namespace {

// Pa_GetDeviceCount answers paNotInitialized once every initialisation has been given back.
bool portAudioInitialised() {
    return Pa_GetDeviceCount() != paNotInitialized;
}

// PortAudio counts initialisations and shuts down only when each one has been given back. Two
// devices are therefore alive at once: deleting the first must leave the library up for the
// second, and deleting the second must take it down.
TEST(AudioDevice, EachDeviceHoldsOneInitialisationOfPortAudio) {
    // The checks after each delete mean something only if the count starts at zero, so a leftover
    // initialisation stops the test here.
    ASSERT_FALSE(portAudioInitialised()) << "another test left a device behind";
    AudioDevice* a = createDefaultDevice();
    AudioDevice* b = createDefaultDevice();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (AudioDevice* d : {a, b}) {
        EXPECT_EQ(d->sampleRate, 44100.0f);
        EXPECT_EQ(d->outputEngine, nullptr);
        EXPECT_EQ(d->inputEngine, nullptr);
        EXPECT_EQ(d->openOutputCount, 0);
        EXPECT_EQ(d->activeOutputCount, 0);
        for (const auto& slot : d->activeOutputs)
            EXPECT_EQ(slot.load(), nullptr);
        // The loop asserts so that a dirty buffer ends the test at its first bad byte instead of
        // reporting every one.
        for (uint8_t byte : d->mixScratch)
            ASSERT_EQ(byte, 0);
    }
    EXPECT_EQ(deleteDevice(a), 0);
    EXPECT_TRUE(portAudioInitialised()) << "the second device still holds one";
    // Deleting null must succeed without giving back an initialisation; if it did, the next check
    // would find PortAudio already down while b is alive.
    EXPECT_EQ(deleteDevice(nullptr), 0);
    EXPECT_TRUE(portAudioInitialised());
    EXPECT_EQ(deleteDevice(b), 0);
    EXPECT_FALSE(portAudioInitialised()) << "the last delete shuts PortAudio down";
}

TEST(AudioDevice, QueriesCheckTheFormatAndAskTheDefaultDevices) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float rate;
        int32_t channels;
        int32_t bits;
        int32_t output;
        int32_t input;
    };
    // The last two columns are the expected answers for output and input. 1999.999 would round to
    // 2000.00 in hundredths and is refused all the same, so the output bounds apply to the rate as
    // given. In hundredths, 0.004 is 0.4 and rounds to 0, while 3.0e7 becomes 3,000,000,000, past
    // the int32_t maximum of 2,147,483,647.
    const Case cases[] = {
        {"lowest output rate", 2000.0f, 1, 16, 1, 0},  // below what the input takes
        {"highest output rate", 96000.0f, 2, 16, 1, 1},
        {"just below 2000", 1999.999f, 1, 16, 0, 0},
        {"just above 96000", 96000.01f, 1, 16, 0, 1},  // the input has no bound of its own
        {"44100 hundredths rounded", 44100.004f, 2, 16, 1, 1},
        {"no channels", 44100.0f, 0, 16, 0, 0},
        {"three channels", 44100.0f, 3, 16, 0, 0},
        {"negative channels", 44100.0f, -1, 16, 0, 0},
        {"8 bits", 44100.0f, 1, 8, 0, 0},
        {"24 bits", 44100.0f, 1, 24, 0, 0},
        {"rate not a number", nan, 1, 16, 0, 0},
        {"infinite rate", inf, 1, 16, 0, 0},
        {"negative rate", -44100.0f, 1, 16, 0, 0},
        {"rate rounds to 0", 0.004f, 1, 16, 0, 0},
        {"key beyond 32 bits", 3.0e7f, 1, 16, 0, 0},
    };
    AudioDevice* device = createDefaultDevice();
    ASSERT_NE(device, nullptr);
    // Without a default input, the rows that expect 1 for input would fail one by one with no hint
    // of the cause.
    ASSERT_NE(Pa_GetDefaultInputDevice(), paNoDevice)
        << "no default input: is the sound server running?";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isOutputSupported(device, c.rate, c.channels, c.bits), c.output);
        EXPECT_EQ(isInputSupported(device, c.rate, c.channels, c.bits), c.input);
    }
    deleteDevice(device);
    // With a null device the answer must be 0 even for the formats accepted above, so the whole
    // table runs again.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / no device");
        EXPECT_EQ(isOutputSupported(nullptr, c.rate, c.channels, c.bits), 0);
        EXPECT_EQ(isInputSupported(nullptr, c.rate, c.channels, c.bits), 0);
    }
}

}  // namespace
}  // namespace quill
