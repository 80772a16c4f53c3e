// The machine's default audio devices as PortAudio sees them. The test command runs these on the
// headless sound server, whose output loops back to its input; without a device they fail.
#include <portaudio.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "tests/support/input_recorder.h"
#include "tests/support/scoped_env.h"

namespace {

using quill::test::InputRecorder;
using quill::test::toneAmplitude;

constexpr double kRate = 44100.0;
// The loopback may hand over a 512-frame period out of place; a tone with a whole number of
// cycles per period (44100 k / 512 Hz) keeps its phase across such a skip.
constexpr double kToneHz = 5 * kRate / 512;  // 430.7 Hz
constexpr float kToneLevel = 0.5f;

class PortAudioSession {
public:
    PortAudioSession() : err_(Pa_Initialize()) {}
    ~PortAudioSession() {
        if (err_ == paNoError)
            Pa_Terminate();
    }
    PaError error() const { return err_; }

private:
    PaError err_;
};

struct Tone {
    double phase = 0;
};

int playTone(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags, void* user) {
    auto* tone = static_cast<Tone*>(user);
    auto* out = static_cast<float*>(output);
    for (unsigned long i = 0; i < frames; ++i) {
        const float s = kToneLevel * static_cast<float>(std::sin(tone->phase));
        out[2 * i] = s;
        out[2 * i + 1] = s;
        tone->phase += 2 * std::numbers::pi * kToneHz / kRate;
    }
    return paContinue;
}

TEST(SoundServer, PortAudioSeesDefaultOutputAndInput) {
    PortAudioSession pa;
    ASSERT_EQ(pa.error(), paNoError) << Pa_GetErrorText(pa.error());
    const PaDeviceIndex out = Pa_GetDefaultOutputDevice();
    const PaDeviceIndex in = Pa_GetDefaultInputDevice();
    ASSERT_NE(out, paNoDevice) << "no default output device: is the sound server running?";
    ASSERT_NE(in, paNoDevice) << "no default input device: is the sound server running?";
    EXPECT_GE(Pa_GetDeviceInfo(out)->maxOutputChannels, 2);
    EXPECT_GE(Pa_GetDeviceInfo(in)->maxInputChannels, 2);
}

// The same configuration with no server behind it: PortAudio starts, but names no default device
// and refuses to open a stream. This is what the library meets on a machine with no sound at all.
TEST(SoundServer, WithoutTheServerThereIsNoDefaultDevice) {
    ASSERT_NE(std::getenv("JACK_DEFAULT_SERVER"), nullptr) << "run under scripts/sound-server";
    quill::test::ScopedEnv noServer("JACK_DEFAULT_SERVER", "quill-no-such-server");
    PortAudioSession pa;
    ASSERT_EQ(pa.error(), paNoError);
    EXPECT_EQ(Pa_GetDefaultOutputDevice(), paNoDevice);
    EXPECT_EQ(Pa_GetDefaultInputDevice(), paNoDevice);
    PaStream* stream = nullptr;
    EXPECT_EQ(Pa_OpenDefaultStream(&stream, 0, 2, paFloat32, kRate, 512, playTone, nullptr),
              paDeviceUnavailable);
}

TEST(SoundServerLoopback, ToneOnTheOutputComesBackOnTheInput) {
    PortAudioSession pa;
    ASSERT_EQ(pa.error(), paNoError);
    Tone tone;
    InputRecorder recorder(static_cast<size_t>(kRate));  // one second
    PaStream* player = nullptr;
    ASSERT_EQ(Pa_OpenDefaultStream(&player, 0, 2, paFloat32, kRate, 512, playTone, &tone),
              paNoError);
    ASSERT_EQ(Pa_StartStream(player), paNoError);
    ASSERT_EQ(recorder.start(), paNoError);
    EXPECT_TRUE(recorder.waitUntilFull(5000)) << "the input delivered too little";
    recorder.stop();
    Pa_StopStream(player);
    Pa_CloseStream(player);
    ASSERT_TRUE(recorder.full());

    // The second half, well past the loopback's latency of a few periods.
    const float* tail = recorder.data() + recorder.size() / 2;
    const size_t n = recorder.size() / 2;
    const double amplitude = toneAmplitude(tail, n, kToneHz, kRate);
    // The loopback returns the tone at close to its level (0.94 of it measured here).
    EXPECT_GT(amplitude, 0.7 * kToneLevel) << "the tone did not come back whole";
    EXPECT_LT(amplitude, 1.1 * kToneLevel);
    for (int k : {3, 4, 6, 8, 12})
        EXPECT_LT(toneAmplitude(tail, n, k * kRate / 512, kRate), 0.03 * kToneLevel)
            << k * kRate / 512 << " Hz";
}

}  // namespace
