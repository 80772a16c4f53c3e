// The machine's default audio devices as PortAudio sees them. The test command runs these on the
// headless sound server, whose output loops back to its input; without a device they fail.
#include <portaudio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kToneHz = 440.0;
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

struct Capture {
    std::vector<float> samples;
    std::atomic<size_t> filled{0};
};

int captureMono(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
    auto* capture = static_cast<Capture*>(user);
    const auto* in = static_cast<const float*>(input);
    size_t at = capture->filled.load(std::memory_order_relaxed);
    for (unsigned long i = 0; i < frames && at < capture->samples.size(); ++i)
        capture->samples[at++] = in ? in[i] : 0.0f;
    capture->filled.store(at, std::memory_order_release);
    return at < capture->samples.size() ? paContinue : paComplete;
}

// Power of one frequency in a block (Goertzel).
double powerAt(const float* x, size_t n, double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n / 4.0);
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
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    ASSERT_NE(server, nullptr) << "run under scripts/sound-server";
    const std::string saved = server;
    setenv("JACK_DEFAULT_SERVER", "quill-no-such-server", 1);
    {
        PortAudioSession pa;
        ASSERT_EQ(pa.error(), paNoError);
        EXPECT_EQ(Pa_GetDefaultOutputDevice(), paNoDevice);
        EXPECT_EQ(Pa_GetDefaultInputDevice(), paNoDevice);
        PaStream* stream = nullptr;
        EXPECT_EQ(Pa_OpenDefaultStream(&stream, 0, 2, paFloat32, kRate, 512, playTone, nullptr),
                  paDeviceUnavailable);
    }
    setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
}

TEST(SoundServerLoopback, ToneOnTheOutputComesBackOnTheInput) {
    PortAudioSession pa;
    ASSERT_EQ(pa.error(), paNoError);
    Tone tone;
    Capture capture;
    capture.samples.resize(static_cast<size_t>(kRate));  // one second

    PaStream* player = nullptr;
    PaStream* recorder = nullptr;
    ASSERT_EQ(Pa_OpenDefaultStream(&player, 0, 2, paFloat32, kRate, 512, playTone, &tone), paNoError);
    ASSERT_EQ(Pa_OpenDefaultStream(&recorder, 1, 0, paFloat32, kRate, 512, captureMono, &capture),
              paNoError);
    ASSERT_EQ(Pa_StartStream(player), paNoError);
    ASSERT_EQ(Pa_StartStream(recorder), paNoError);
    for (int waited = 0; waited < 5000 && capture.filled.load(std::memory_order_acquire) <
                                              capture.samples.size(); waited += 20)
        Pa_Sleep(20);
    Pa_StopStream(recorder);
    Pa_StopStream(player);
    Pa_CloseStream(recorder);
    Pa_CloseStream(player);
    ASSERT_EQ(capture.filled.load(), capture.samples.size()) << "the input delivered too little";

    // The second half, well past the loopback's latency of a few periods.
    const float* tail = capture.samples.data() + capture.samples.size() / 2;
    const size_t n = capture.samples.size() / 2;
    const double tonePower = powerAt(tail, n, kToneHz);
    const double amplitude = std::sqrt(tonePower);
    // The loopback returns the tone at close to its level (0.94 of it measured here).
    EXPECT_GT(amplitude, 0.7 * kToneLevel) << "the tone did not come back whole";
    EXPECT_LT(amplitude, 1.1 * kToneLevel);
    for (double other : {220.0, 330.0, 550.0, 880.0, 1000.0})
        EXPECT_LT(powerAt(tail, n, other), tonePower / 1000) << other << " Hz";
}

}  // namespace
