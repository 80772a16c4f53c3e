// The steps of a stream's and a device's lifetime that decide when what the callbacks use may be
// freed: stop-and-wait, detach, the device hold, and the delete's two halves. Java threads only,
// under the lifecycle lock (see stream_lifetime.h).
#include "audio/stream_lifetime.h"

#include <portaudio.h>

#include "audio/audio_stream.h"
#include "audio/pa_errors.h"
#include "audio/pa_guard.h"
#include "base/error_codes.h"

namespace quill {
namespace {

// After a slot was emptied while the engine runs, returns once no mixer block can still be
// reading the stream taken out of it. An engine that is not running has no block under way.
void waitForMixerToLeave(AudioDevice& device) noexcept {
    device.mixer.waitUntilUnseen([&device] {
        return device.outputEngine != nullptr && engineIsActive(device.outputEngine) == 1;
    });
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

}  // namespace

int32_t stopAndWait(OutputStream& s) noexcept {
    AudioDevice& device = *s.device;
    const int32_t slot = s.slotIndex.load(std::memory_order_acquire);
    if (slot < 0)
        return NoError;
    if (device.detached.load(std::memory_order_acquire)) {
        // the device's slots and engine are gone already
        s.slotIndex.store(-1, std::memory_order_release);
        return NoError;
    }
    // The stream is leaving its slot from here on: a drain on another thread ends now, rather
    // than counting the engine's stop, when no block runs and the FIFO stands still, as a stall.
    // Only drain reads slotIndex beside a stop; the slot itself empties below.
    s.slotIndex.store(-1, std::memory_order_release);
    int32_t result = NoError;
    bool engineStopped = false;
    if (device.activeOutputCount == 1) {
        // Stopped before the slot empties: once Pa_StopStream returns, no block is running.
        const PaError err = boundedStop(device.outputEngine);
        noteEngineLoss(device, device.outputEngine, err);
        engineStopped = err == paNoError;
        if (!engineStopped)
            result = engineAnswer(s, err);
    }
    // See MixerHandshake; an exchange for the reason TransferGate::beginChange gives.
    (void)device.activeOutputs[slot].exchange(nullptr, std::memory_order_seq_cst);
    --device.activeOutputCount;
    if (!engineStopped)
        waitForMixerToLeave(device);
    return result;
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

void detachDevice(AudioDevice& device) noexcept {
    abortAndClose(device.outputEngine);
    abortAndClose(device.inputEngine);
    for (auto& slot : device.activeOutputs)
        slot.store(nullptr, std::memory_order_release);
    device.openOutputCount = 0;
    device.activeOutputCount = 0;
    device.detached.store(true, std::memory_order_release);
}

void closeForDelete(AudioStream& s) noexcept {
    const FifoChange change(s.gate);
    s.ops->close(s);
}

int32_t destroyStream(AudioStream& s) noexcept {
    AudioDevice* device = s.device;
    const int32_t result = s.ops->destroy(s);
    releaseDevice(device);
    return result;
}

}  // namespace quill
