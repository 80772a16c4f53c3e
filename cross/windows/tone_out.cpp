// Plays a tone through the static PortAudio on the default output of one host API, for a listener
// on the other side of the sound server's loop (cross/linux/loop_listen.cpp).
//
//   tone_out [mme|ds|wasapi] [hz] [seconds]     default: mme 1000 1
//
// Prints the host API, the device and the rate it opened, and exits 0 once every frame was played.
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

constexpr double kRate = 44100;
constexpr float kLevel = 0.5f;

struct Tone {
    double step = 0;  // radians per frame
    long frames = 0;
    std::atomic<long> played{0};
};

// Real-time: no allocation, lock or output.
int toneCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                 PaStreamCallbackFlags, void* user) {
    auto& tone = *static_cast<Tone*>(user);
    auto* out = static_cast<float*>(output);
    long at = tone.played.load(std::memory_order_relaxed);
    for (unsigned long i = 0; i < frames; ++i, ++at) {
        const float s =
            at < tone.frames ? kLevel * static_cast<float>(std::sin(tone.step * at)) : 0;
        out[2 * i] = out[2 * i + 1] = s;
    }
    tone.played.store(at, std::memory_order_relaxed);
    return paContinue;
}

int fail(const char* what, PaError error) {
    std::printf("tone_out: %s: %s\n", what, Pa_GetErrorText(error));
    Pa_Terminate();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* api = argc > 1 ? argv[1] : "mme";
    const double hz = argc > 2 ? std::atof(argv[2]) : 1000;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 1;
    PaHostApiTypeId type = paMME;
    if (std::strcmp(api, "ds") == 0)
        type = paDirectSound;
    else if (std::strcmp(api, "wasapi") == 0)
        type = paWASAPI;
    else if (std::strcmp(api, "mme") != 0) {
        std::printf("tone_out: host API %s is not mme, ds or wasapi\n", api);
        return 2;
    }

    if (PaError error = Pa_Initialize(); error != paNoError)
        return fail("Pa_Initialize", error);
    const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(type);
    if (index < 0)
        return fail("no such host API in this build", index);
    const PaHostApiInfo* info = Pa_GetHostApiInfo(index);
    if (info->defaultOutputDevice == paNoDevice) {
        std::printf("tone_out: %s has no default output\n", info->name);
        Pa_Terminate();
        return 1;
    }
    PaStreamParameters out{};
    out.device = info->defaultOutputDevice;
    out.channelCount = 2;
    out.sampleFormat = paFloat32;
    out.suggestedLatency = Pa_GetDeviceInfo(out.device)->defaultHighOutputLatency;

    Tone tone;
    tone.step = 2 * std::numbers::pi * hz / kRate;
    tone.frames = std::lround(seconds * kRate);
    PaStream* stream = nullptr;
    if (PaError error =
            Pa_OpenStream(&stream, nullptr, &out, kRate, 512, paNoFlag, toneCallback, &tone);
        error != paNoError)
        return fail("Pa_OpenStream", error);
    std::printf("tone_out: %s, %s, %.0f Hz, %.0f Hz tone for %.1f s\n", info->name,
                Pa_GetDeviceInfo(out.device)->name, Pa_GetStreamInfo(stream)->sampleRate, hz,
                seconds);
    if (PaError error = Pa_StartStream(stream); error != paNoError)
        return fail("Pa_StartStream", error);
    // Silence follows the tone for half a second before the stream stops: a stream that ends
    // itself (paComplete) leaves buffers behind that wine's MME plays once more, stale. The wait
    // is bounded in case the device stops calling back.
    const long silence = std::lround(kRate / 2);
    for (int i = 0; i < 100 * (seconds + 5) && tone.played.load() < tone.frames + silence; ++i)
        Pa_Sleep(10);
    const long played = std::min(tone.played.load(), tone.frames);
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    std::printf("tone_out: %ld of %ld frames played\n", played, tone.frames);
    std::fflush(stdout);
    return played >= tone.frames ? 0 : 1;
}
