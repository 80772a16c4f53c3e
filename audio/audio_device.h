// The device record: the shared output engine, the input engine, the 32 mixer slots and the
// mixer's scratch area. Java threads change it through the stream lifecycle (under the lifecycle
// lock); the mixer callback reads the slots and sampleRate and uses mixScratch. When its record
// may be freed is written in audio/stream_lifetime.h.
#pragma once

#include <portaudio.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "audio/bounded_call.h"
#include "audio/mixer_handshake.h"
#include "base/error_codes.h"

namespace quill {

struct OutputStream;

inline constexpr int kMaxActiveOutputs = 32;
// One callback's worth of either engine, in frames: the output engine's mixer block and the input
// engine's capture buffer. Everything sized by a block derives from this one value.
inline constexpr int32_t kBlockFrames = 512;
// A block of stereo 16-bit samples, the most one stream's direct read takes at once.
inline constexpr int kMixScratchBytes = kBlockFrames * 2 * 2;
inline constexpr float kDeviceSampleRate = 44100.0f;

struct AudioDevice {
    PaStream* outputEngine;     // null while no output stream of the device is open
    float sampleRate;           // 44100.0, set at creation, never changed
    int32_t openOutputCount;    // Java threads only
    int32_t activeOutputCount;  // Java threads only; occupied slots
    // Started output streams. A release store publishes a fully opened stream, a seq_cst store of
    // null withdraws it; the mixer makes one seq_cst load (a plain load on x86) per slot per
    // block. An empty slot is null. The seq_cst pair is what MixerHandshake relies on.
    std::array<std::atomic<OutputStream*>, kMaxActiveOutputs> activeOutputs;
    alignas(16) uint8_t mixScratch[kMixScratchBytes];  // mixer only
    PaStream* inputEngine;  // null while no input stream of the device is open
    // Entered and left by the mixer around every callback; stop waits on it after emptying a
    // slot, so that close and destroy release nothing a block may still be reading.
    MixerHandshake mixer;
    // Stream records that refer to this device (retainDevice when a stream's handle is handed
    // out, releaseDevice after its destroy). Java threads only. A device deleted while streams
    // remain is only detached (detachDevice): its engines are closed and its PortAudio
    // initialisation given back, and the record is freed with the last of its streams.
    std::atomic<int32_t> streamCount;
    std::atomic<bool> detached;  // set by deleteDevice; streams then refuse open and start
    // Mixer blocks that PortAudio flagged paOutputUnderflow: the device ran dry before the block
    // came and played a gap. Counted by the mixer (relaxed), over the device's whole life.
    std::atomic<uint64_t> outputUnderflows;
    // Capture blocks that PortAudio flagged paInputOverflow, over all the device's input streams:
    // counted by the capture callback (relaxed) beside the stream's own count.
    std::atomic<uint64_t> inputOverflows;
    // The chosen devices as PortAudio index + 1, set at creation; 0 for the default device, which
    // each engine's open looks up anew.
    int32_t outputChoice;
    int32_t inputChoice;
    // The watched sound server the device was created on (0: none watched); its going away makes
    // the device lost. Set at creation, read by any thread.
    uint32_t serverGeneration;
    // Set by a Java thread, under the lifecycle lock, once an engine of the device is given up
    // (audio/pa_guard.h); read by any thread. Only ever turns true.
    std::atomic<bool> engineGivenUp;
};

static_assert(std::atomic<OutputStream*>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

// Any thread. Output underflows since the device was created; for tests and benchmarks.
inline uint64_t outputUnderflowCount(const AudioDevice& device) noexcept {
    return device.outputUnderflows.load(std::memory_order_relaxed);
}

// Any thread. Input overflows of the device's input streams since the device was created.
inline uint64_t deviceInputOverflowCount(const AudioDevice& device) noexcept {
    return device.inputOverflows.load(std::memory_order_relaxed);
}

// Java thread. The PortAudio device an engine of this device opens on: the chosen one, or the
// current default (also for a null device, as the format queries are asked with).
inline PaDeviceIndex outputDeviceOf(const AudioDevice* device) noexcept {
    return device != nullptr && device->outputChoice > 0 ? device->outputChoice - 1
                                                         : Pa_GetDefaultOutputDevice();
}
inline PaDeviceIndex inputDeviceOf(const AudioDevice* device) noexcept {
    return device != nullptr && device->inputChoice > 0 ? device->inputChoice - 1
                                                        : Pa_GetDefaultInputDevice();
}
// Java thread, at creation. Fixes the devices the engines open on; paNoDevice keeps the default.
inline void chooseDevices(AudioDevice& device, PaDeviceIndex output, PaDeviceIndex input) noexcept {
    device.outputChoice = output == paNoDevice ? 0 : output + 1;
    device.inputChoice = input == paNoDevice ? 0 : input + 1;
}

// Any thread, lock-free. True once the device can play or record no more: the sound server it
// was created on went away, or one of its engines was given up. A lost device stays lost; its
// streams answer DeviceUnavailable, and a new device is made on the server that runs now.
[[nodiscard]] bool deviceLost(const AudioDevice& device) noexcept;
// Java thread, lifecycle lock held, after a call on engine failed: marks the device lost when the
// engine layer has given the engine up.
void noteEngineLoss(AudioDevice& device, PaStream* engine, PaError err) noexcept;

// Java thread. PortAudio's information on a device, or null for paNoDevice or a device it does
// not describe.
inline const PaDeviceInfo* deviceInfo(PaDeviceIndex index) noexcept {
    return index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
}

// Java thread. The latency the output engine asks PortAudio for: the device's low latency. On
// the headless server (one 512-frame period) it played a loaded minute without an underflow,
// with the callbacks at real-time priority and without, and an idle stream is heard as soon as
// at PortAudio's own low latency (bench/README.md, latency).
inline PaTime engineOutputLatency(const PaDeviceInfo& info) noexcept {
    return info.defaultLowOutputLatency;
}
// The input engine keeps the device's high latency: the low one makes nothing heard sooner
// (the figures are the same), and a capture callback held up for longer than about 35 ms at the
// low latency ends the input stream for good, against about 55 ms at the high one.
inline PaTime engineInputLatency(const PaDeviceInfo& info) noexcept {
    return info.defaultHighInputLatency;
}

// Java thread. Initialises PortAudio and returns a zero-filled device at 44100 Hz, or null, and
// notes why (noteCreateFailure).
AudioDevice* createDefaultDevice() noexcept;

// Java thread, before the lifecycle lock, in the exports that make a device or read the catalog:
// one PortAudio initialisation held for the scope. A start-up that takes long (a slow server, a
// terminate still under way) is waited for here, with no lock held, so that the calls queued for
// the lock do not wait behind it; what runs under the lock then finds PortAudio up. False when
// PortAudio could not be had, with why noted as a create's (noteCreateFailure). wholeMs bounds
// the export from here on, the start-up and the lock's wait and work after it (CallDeadline).
class AudioStartUp {
public:
    explicit AudioStartUp(int32_t wholeMs) noexcept;
    ~AudioStartUp();
    AudioStartUp(const AudioStartUp&) = delete;
    AudioStartUp& operator=(const AudioStartUp&) = delete;

    explicit operator bool() const noexcept { return started_; }

private:
    const CallDeadline whole_;
    const bool started_;
};

// Why the last create of a device or stream on this thread answered no record: a FailureReason,
// ReasonUnknown once one succeeded; for AudioLibraryFailed the audio library's error and its
// text (with the host's own words for a host error), taken when it failed. Per thread, so that
// two threads failing at once each read their own, and a plain read costs nothing.
struct CreateFailure {
    int32_t reason;
    int32_t audioError;  // a PaError; 0 unless reason is AudioLibraryFailed
    char text[192];      // NUL-terminated; empty unless reason is AudioLibraryFailed
};
// Java thread; the failing create's, under the lifecycle lock.
void noteCreateFailure(FailureReason reason, int32_t audioError = 0) noexcept;
// Java thread. This thread's last record.
[[nodiscard]] const CreateFailure& lastCreateFailure() noexcept;
// Java thread. Releases the record and its PortAudio initialisation; null does nothing. Returns 0.
// With streams remaining it detaches the device instead (detachDevice, audio/stream_lifetime.h).
int32_t deleteDevice(AudioDevice* device) noexcept;
// Java thread. 1 when an output stream of this format can be played, else 0.
int32_t isOutputSupported(AudioDevice* device, float rate, int32_t channels, int32_t bits) noexcept;
// Java thread. 1 when the device's input device (chosen, or the default) records this format, else
// 0.
int32_t isInputSupported(AudioDevice* device, float rate, int32_t channels, int32_t bits) noexcept;

}  // namespace quill
