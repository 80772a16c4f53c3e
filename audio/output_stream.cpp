// The output stream's lifecycle on the device's shared PortAudio output engine: opened by the
// first open stream and closed with the last, started by the first started and stopped with the
// last. Java threads only; the mixer sees a stream only through its slot in activeOutputs.
//
// Where the lifecycle could leave the mixer with a stream being released or replaced:
// - stop is stopAndWait (audio/stream_lifetime.h): after it returns no block reads the stream, so
//   close, destroy, flush and a reopen may then release or reset its FIFO;
// - open of a started stream answers DeviceUnavailable; a reopen of a stopped one swaps in a new
//   FIFO only once it is allocated, so a failure leaves the old one;
// - start of a stream that is not open answers BadStreamPtr: it never takes a slot without a
//   FIFO, and never keeps the engine's running count up after the engine was closed;
// - start with all 32 slots taken answers DeviceUnavailable and changes nothing, rather than
//   reporting success for a stream that would never be mixed;
// - open refuses formats the mixer cannot mix (InvalidChannelCount, SampleFormatNotSupported);
// - drain gives up with TimedOut when the FIFO of a started stream stops emptying
//   (drainStallLimitMs), returns at once for a stream holding no slot, and counts half a frame,
//   which the mixer leaves for its other half, as drained;
// - streams of a deleted (detached) device are inert: open and start answer DeviceUnavailable.
#include "audio/output_stream.h"

#include <portaudio.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "audio/controls.h"
#include "audio/output_mixer.h"
#include "audio/pa_errors.h"
#include "audio/pa_guard.h"
#include "audio/realtime.h"
#include "audio/stream_lifetime.h"
#include "base/error_codes.h"

namespace quill {
namespace {

constexpr int32_t kDrainPollMs = 10;
constexpr int32_t kDrainStallBaseMs = 200;

OutputStream& out(AudioStream& s) noexcept {
    return static_cast<OutputStream&>(s);
}

// slotIndex is stored by start and stop and loaded by drain, which may run on another thread.
int32_t slotOf(const OutputStream& s) noexcept {
    return s.slotIndex.load(std::memory_order_acquire);
}

int32_t openEngine(OutputStream& s, AudioDevice& device) noexcept {
    PaStreamParameters output{};
    output.device = outputDeviceOf(&device);
    const PaDeviceInfo* info = deviceInfo(output.device);
    if (info == nullptr)
        return InvalidDeviceId;
    output.channelCount = kOutputEngineChannels;
    output.sampleFormat = paFloat32;
    // As low as measured safe: an idle stream is heard within a period or two of its write.
    output.suggestedLatency = engineOutputLatency(*info);
    PaStream* engine = nullptr;
    const PaError err = boundedOpen(&engine, nullptr, &output, device.sampleRate, kBlockFrames,
                                    paNoFlag, outputMixCallback, &device);
    if (err != paNoError)
        return engineAnswer(s, err);
    requestRealtimeCallbacks(engine, *info);
    device.outputEngine = engine;
    return NoError;
}

int32_t openOutput(AudioStream& base, int32_t frames) noexcept {
    OutputStream& s = out(base);
    AudioDevice& device = *s.device;
    if (device.detached.load(std::memory_order_acquire))
        return unavailable(s, DeviceDeleted);
    if (const int32_t format = checkStreamFormat(s); format != NoError)
        return format;
    // The mixer reads a started stream's FIFO; replacing it under the mixer is never safe.
    if (slotOf(s) >= 0)
        return unavailable(s, StreamStarted);
    if (frames == -1)
        frames = defaultFifoFrames(device.sampleRate);

    // The new storage first, so that any failure leaves the stream and the device as they were.
    SampleFifo fresh{};
    int32_t result = allocateFifo(fresh, frames, s.bytesPerFrame);
    if (result != NoError)
        return result;
    if (device.outputEngine == nullptr && (result = openEngine(s, device)) != NoError) {
        releaseFifo(fresh);
        return result;
    }
    // Not in a slot, and stop waited for the mixer to leave it: nothing else reads this FIFO.
    uint8_t* old = s.fifo.data;
    s.fifo.init(fresh.size, fresh.data);
    delete[] old;
    s.bufferFrames = frames;
    if (++s.openCount == 1)
        ++device.openOutputCount;
    return NoError;
}

int32_t startOutput(AudioStream& base) noexcept {
    OutputStream& s = out(base);
    AudioDevice& device = *s.device;
    if (device.detached.load(std::memory_order_acquire))
        return unavailable(s, DeviceDeleted);
    if (slotOf(s) >= 0)
        return NoError;
    // A stream that is not open has no FIFO for the mixer and holds no open engine.
    if (s.openCount <= 0 || device.outputEngine == nullptr)
        return BadStreamPtr;
    int32_t slot = 0;
    while (slot < kMaxActiveOutputs && device.activeOutputs[slot].load(std::memory_order_relaxed))
        ++slot;
    // All slots taken: the stream could not be heard, so the start fails and takes nothing.
    if (slot == kMaxActiveOutputs)
        return unavailable(s, AllSlotsStarted);
    // An engine whose last stop reported an error may still be running (0 here); an engine that
    // cannot even say so is started, and its error returned.
    if (device.activeOutputCount == 0 && engineIsStopped(device.outputEngine) != 0) {
        const PaError err = boundedStart(device.outputEngine);
        noteEngineLoss(device, device.outputEngine, err);
        if (err != paNoError)
            return engineAnswer(s, err);
    }
    s.slotIndex.store(slot, std::memory_order_release);
    device.activeOutputs[slot].store(&s, std::memory_order_release);  // publishes the open stream
    ++device.activeOutputCount;
    return NoError;
}

int32_t stopOutput(AudioStream& base) noexcept {
    return stopAndWait(out(base));
}

// Waits while the started stream's FIFO still empties; see drainStallLimitMs.
int32_t drainOutput(AudioStream& base) noexcept {
    OutputStream& s = out(base);
    if (s.device->detached.load(std::memory_order_acquire))
        return NoError;
    // Only the FIFO's index queries, never its capacity: a close racing this drain resets the
    // indices and the capacity, and empties the slot, which ends the loop.
    int32_t read = s.fifo.readMark();
    int64_t stalledMs = 0;  // limits reach INT32_MAX, and the count steps past them
    while (slotOf(s) >= 0) {
        const int32_t nowRead = s.fifo.readMark();
        // Drained once less than a frame is left: the mixer leaves half a stereo frame for its
        // other half. The mixer moves the read index by whole frames from 0 over storage of
        // whole frames, which is what holdsLessThan needs to tell without the capacity.
        if (s.fifo.holdsLessThan(s.bytesPerFrame))
            return NoError;
        if (nowRead != read) {
            read = nowRead;
            stalledMs = 0;
        } else if (stalledMs >= drainStallLimitMs(s.sampleRate.load(std::memory_order_relaxed))) {
            return TimedOut;
        }
        Pa_Sleep(kDrainPollMs);
        stalledMs += kDrainPollMs;
    }
    return NoError;
}

int32_t flushOutput(AudioStream& base) noexcept {
    OutputStream& s = out(base);
    if (slotOf(s) < 0)
        s.fifo.reset();
    return NoError;
}

int32_t closeOutput(AudioStream& base) noexcept {
    OutputStream& s = out(base);
    AudioDevice& device = *s.device;
    stopOutput(s);
    if (s.openCount <= 0)
        return NoError;
    releaseFifo(s.fifo);  // stop left the stream out of every block
    s.bufferFrames = 0;
    if (--s.openCount > 0 || device.detached.load(std::memory_order_acquire))
        return NoError;
    if (device.openOutputCount == 1 && device.outputEngine != nullptr) {
        boundedClose(device.outputEngine);
        device.outputEngine = nullptr;
    }
    --device.openOutputCount;
    return NoError;
}

int32_t destroyOutput(AudioStream& base) noexcept {
    // Every open of a reopened stream counts, and only the close that ends the last gives the
    // device's engine back: closed once, a stream opened three times would keep the engine (and
    // its sound server client) open for the rest of the process.
    do
        closeOutput(base);
    while (base.openCount > 0);
    delete &out(base);
    return NoError;
}

int32_t availableOutput(AudioStream& base) noexcept {
    return freeSamples(base);
}

}  // namespace

const StreamOps kOutputStreamOps = {
    .open = openOutput,
    .start = startOutput,
    .stop = stopOutput,
    .drain = drainOutput,
    .flush = flushOutput,
    .close = closeOutput,
    .destroy = destroyOutput,
    .available = availableOutput,
};

OutputStream* createOutputStream(AudioDevice& device, float rate, int32_t channels,
                                 int32_t bitsPerSample) noexcept {
    auto* s = new (std::nothrow) OutputStream();
    if (s == nullptr)
        return nullptr;
    s->ops = &kOutputStreamOps;
    s->device = &device;
    s->slotIndex.store(-1, std::memory_order_relaxed);  // before the handle publishes the record
    setStreamFormat(*s, channels, bitsPerSample);       // any values; open refuses what cannot mix
    initControls(*s, rate);
    return s;
}

int32_t drainStallLimitMs(float streamRate) noexcept {
    // At 0 nothing is ever taken, so only the base applies.
    if (!(streamRate > 0.0f))
        return kDrainStallBaseMs;
    // In double, so that no rate however small overflows; capped to what the result holds.
    const double limitMs = std::ceil(kDrainStallBaseMs + 2 * (1000.0 / streamRate));
    return limitMs < double{INT32_MAX} ? static_cast<int32_t>(limitMs) : INT32_MAX;
}

}  // namespace quill
