// The device: one counted PortAudio initialisation per record, the two format queries, and the
// stream count that keeps a device alive while streams still refer to it. Java threads only.
#include "audio/audio_device.h"

#include <new>

#include "audio/audio_stream.h"
#include "audio/controls.h"
#include "audio/pa_guard.h"

namespace quill {
namespace {

constexpr float kMinOutputRate = 2000.0f;
// The formats the streams move: the same rule open applies (checkStreamFormat).
bool channelsAndBitsMixable(int32_t channels, int32_t bits) noexcept {
    return channels >= 1 && channels <= kMaxStreamChannels && bits == kStreamBitsPerSample;
}

// Ends an engine at once (no queued buffers played) and closes it; no callback runs afterwards,
// also when the engine is lost on the way.
void abortAndClose(PaStream*& engine) noexcept {
    if (engine == nullptr)
        return;
    boundedAbort(engine);
    boundedClose(engine);
    engine = nullptr;
}

// Devices alive, and so PortAudio initialisations held: the queries answer only while one is.
std::atomic<int32_t> gLiveDevices{0};

}  // namespace

AudioDevice* createDefaultDevice() noexcept {
    // Refused also while ALSA has no usable configuration, where PortAudio would abort.
    if (initializeAudio() != paNoError)
        return nullptr;
    auto* device = new (std::nothrow) AudioDevice();
    if (device == nullptr) {
        terminateAudio();
        return nullptr;
    }
    device->sampleRate = kDeviceSampleRate;
    gLiveDevices.fetch_add(1, std::memory_order_relaxed);
    return device;
}

int32_t deleteDevice(AudioDevice* device) noexcept {
    if (device == nullptr || device->detached.load(std::memory_order_acquire))
        return 0;
    if (device->streamCount.load(std::memory_order_acquire) > 0) {
        // Streams still refer to the record: end both engines so that no callback can run with
        // this device or those streams as user data, then keep the record for the streams.
        abortAndClose(device->outputEngine);
        abortAndClose(device->inputEngine);
        for (auto& slot : device->activeOutputs)
            slot.store(nullptr, std::memory_order_release);
        device->openOutputCount = 0;
        device->activeOutputCount = 0;
        device->detached.store(true, std::memory_order_release);
    } else {
        delete device;
    }
    gLiveDevices.fetch_sub(1, std::memory_order_relaxed);
    terminateAudio();  // kept where terminating could hang or abort
    return 0;
}

void retainDevice(AudioDevice& device) noexcept {
    device.streamCount.fetch_add(1, std::memory_order_acq_rel);
}

void releaseDevice(AudioDevice* device) noexcept {
    if (device == nullptr)
        return;
    if (device->streamCount.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        device->detached.load(std::memory_order_acquire))
        delete device;
}

int32_t isOutputSupported(AudioDevice*, float rate, int32_t channels, int32_t bits) noexcept {
    if (!channelsAndBitsMixable(channels, bits) ||
        gLiveDevices.load(std::memory_order_relaxed) <= 0)
        return 0;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = deviceInfo(index);
    if (info == nullptr || channels > info->maxOutputChannels)
        return 0;
    // Written so that NaN fails the first test.
    if (!(rate >= kMinOutputRate) || rate > kHighestRate)
        return 0;
    return 1;
}

int32_t isInputSupported(AudioDevice*, float rate, int32_t channels, int32_t bits) noexcept {
    if (!channelsAndBitsMixable(channels, bits) ||
        gLiveDevices.load(std::memory_order_relaxed) <= 0)
        return 0;
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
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
