// The device: one counted PortAudio initialisation per record and the two format queries; a
// device that streams still hold is detached rather than freed (audio/stream_lifetime.h). Java
// threads only.
#include "audio/audio_device.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "audio/audio_stream.h"
#include "audio/bounded_call.h"
#include "audio/controls.h"
#include "audio/pa_guard.h"
#include "audio/sound_system_watch.h"
#include "audio/stream_lifetime.h"

namespace quill {
namespace {

constexpr float kMinOutputRate = 2000.0f;
// The formats the streams move: the same rule open applies (checkStreamFormat).
bool channelsAndBitsMixable(int32_t channels, int32_t bits) noexcept {
    return channels >= 1 && channels <= kMaxStreamChannels && bits == kStreamBitsPerSample;
}

// Devices alive, and so PortAudio initialisations held: the queries answer only while one is.
std::atomic<int32_t> gLiveDevices{0};

thread_local CreateFailure tCreateFailure{};

}  // namespace

void noteCreateFailure(FailureReason reason, int32_t audioError) noexcept {
    CreateFailure& f = tCreateFailure;
    f.reason = reason;
    f.audioError = reason == AudioLibraryFailed ? audioError : 0;
    f.text[0] = '\0';
    if (reason != AudioLibraryFailed)
        return;
    // The host's words go with its error while they still describe it: the next PortAudio call
    // on any thread may replace them.
    const PaHostErrorInfo* host =
        audioError == paUnanticipatedHostError ? Pa_GetLastHostErrorInfo() : nullptr;
    if (host != nullptr && host->errorText != nullptr && host->errorText[0] != '\0')
        std::snprintf(f.text, sizeof f.text, "%s: %s", Pa_GetErrorText(audioError),
                      host->errorText);
    else
        std::snprintf(f.text, sizeof f.text, "%s", Pa_GetErrorText(audioError));
}

const CreateFailure& lastCreateFailure() noexcept {
    return tCreateFailure;
}

namespace {

// One initialisation, or false with why noted. Refused also while ALSA has no usable
// configuration, where PortAudio would abort.
bool startAudio() noexcept {
    const PaError err = initializeAudio();
    if (err == paNoError)
        return true;
    const FailureReason why = lastRefusal();
    noteCreateFailure(why != ReasonUnknown ? why : AudioLibraryFailed, err);
    return false;
}

}  // namespace

AudioStartUp::AudioStartUp(int32_t wholeMs) noexcept
    : whole_(CallDeadline::Clock::now() + std::chrono::milliseconds(wholeMs)),
      started_(startAudio()) {}

AudioStartUp::~AudioStartUp() {
    if (started_)
        terminateAudio();
}

AudioDevice* createDefaultDevice() noexcept {
    if (!startAudio())
        return nullptr;
    auto* device = new (std::nothrow) AudioDevice();
    if (device == nullptr) {
        terminateAudio();
        noteCreateFailure(OutOfMemory);
        return nullptr;
    }
    noteCreateFailure(ReasonUnknown);
    device->sampleRate = kDeviceSampleRate;
    device->serverGeneration = liveSoundServerGeneration();
    gLiveDevices.fetch_add(1, std::memory_order_relaxed);
    return device;
}

int32_t deleteDevice(AudioDevice* device) noexcept {
    if (device == nullptr || device->detached.load(std::memory_order_acquire))
        return 0;
    // Ending both engines and giving back the initialisation answer within one engine call's
    // bound; what a stalled server keeps from closing in time the engine layer closes later.
    const CallDeadline deadline(CallDeadline::Clock::now() +
                                std::chrono::milliseconds(kEngineCallBoundMs));
    // Streams still refer to the record: it stays for them, with no engine left to call back.
    if (device->streamCount.load(std::memory_order_acquire) > 0)
        detachDevice(*device);
    else
        delete device;
    gLiveDevices.fetch_sub(1, std::memory_order_relaxed);
    terminateAudio();  // kept where terminating could hang or abort
    return 0;
}

bool deviceLost(const AudioDevice& device) noexcept {
    return device.engineGivenUp.load(std::memory_order_relaxed) ||
           soundServerGone(device.serverGeneration);
}

void noteEngineLoss(AudioDevice& device, PaStream* engine, PaError err) noexcept {
    if (err != paNoError && engine != nullptr && engineLost(engine))
        device.engineGivenUp.store(true, std::memory_order_relaxed);
}

int32_t isOutputSupported(AudioDevice* device, float rate, int32_t channels,
                          int32_t bits) noexcept {
    if (!channelsAndBitsMixable(channels, bits) ||
        gLiveDevices.load(std::memory_order_relaxed) <= 0)
        return 0;
    const PaDeviceIndex index = outputDeviceOf(device);
    const PaDeviceInfo* info = deviceInfo(index);
    if (info == nullptr || channels > info->maxOutputChannels)
        return 0;
    // Written so that NaN fails the first test.
    if (!(rate >= kMinOutputRate) || rate > kHighestRate)
        return 0;
    return 1;
}

int32_t isInputSupported(AudioDevice* device, float rate, int32_t channels, int32_t bits) noexcept {
    if (!channelsAndBitsMixable(channels, bits) ||
        gLiveDevices.load(std::memory_order_relaxed) <= 0)
        return 0;
    const PaDeviceIndex index = inputDeviceOf(device);
    const PaDeviceInfo* info = deviceInfo(index);
    if (info == nullptr || channels > info->maxInputChannels)
        return 0;
    // Rates are compared in whole hundredths of a hertz, halves upwards. A key outside int32_t
    // (or from NaN) names no rate a device could record at.
    const double key = static_cast<double>(rate) * 100.0 + 0.5;
    if (!(key >= 1.0) || key >= 2147483648.0)
        return 0;
    const double rounded = static_cast<int32_t>(key) / 100.0;
    PaStreamParameters input{};
    input.device = index;
    input.channelCount = channels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info->defaultHighInputLatency;  // as the input engine opens it
    return boundedIsFormatSupported(&input, nullptr, rounded) == paFormatIsSupported ? 1 : 0;
}

}  // namespace quill
