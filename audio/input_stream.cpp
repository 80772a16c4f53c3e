// The input stream's lifecycle on the device's one PortAudio input engine, which the open stream
// holds from open to close, and the capture callback that fills the stream's FIFO. Java threads
// run everything except captureCallback, which runs on the engine's thread.
//
// Where the lifecycle guards what the plain steps would leave open:
// - open allocates the FIFO before it opens the engine, so a failed allocation keeps no engine
//   (which would refuse every other input stream of the device with DeviceUnavailable);
// - open refuses formats the capture path cannot move (InvalidChannelCount,
//   SampleFormatNotSupported) and rates outside (0, infinity) with InvalidSampleRate, since
//   PortAudio aborts the process on a rate that is not a number; then, before anything is
//   allocated, a rate the default input device does not record at (InvalidSampleRate);
// - start of a stream that does not hold the engine answers BadStreamPtr: started for it, the
//   engine would capture into the open stream's FIFO;
// - close closes the engine before it frees the FIFO, so no callback can write into freed storage
//   even when the stop failed;
// - the callback stores whole frames only: half a frame stored into a nearly full FIFO would put
//   every later sample of a stereo stream on the other channel;
// - streams of a deleted (detached) device are inert: open and start answer DeviceUnavailable.
#include "audio/input_stream.h"

#include <cmath>
#include <new>

#include "audio/pa_errors.h"
#include "audio/pa_guard.h"
#include "audio/realtime.h"
#include "base/error_codes.h"

namespace quill {
namespace {

InputStream& in(AudioStream& s) noexcept {
    return static_cast<InputStream&>(s);
}

// The input engine serves exactly one stream: the one whose open opened it, which stays open
// (openCount 1) until its close gives the engine back.
bool holdsEngine(const InputStream& s) noexcept {
    return s.openCount > 0 && s.device->inputEngine != nullptr;
}

// The engine's parameters for this stream on the default input device: the stream's channels of
// 16-bit samples, at the library's safe latency (a loaded machine must not overrun the device).
// InvalidDeviceId without a default input device.
int32_t inputParameters(const InputStream& s, PaStreamParameters& input,
                        const PaDeviceInfo*& info) noexcept {
    input = PaStreamParameters{};
    input.device = inputDeviceOf(s.device);
    info = deviceInfo(input.device);
    if (info == nullptr)
        return InvalidDeviceId;
    input.channelCount = s.channels;
    input.sampleFormat = paInt16;
    input.suggestedLatency = engineInputLatency(*info);
    return NoError;
}

// NoError when the default input device records this stream's format at rate, asked with the
// parameters the engine is opened with; otherwise the code that open would meet
// (InvalidSampleRate for a rate the device refuses, InvalidDeviceId without a device).
int32_t checkInputRate(InputStream& s, float rate) noexcept {
    PaStreamParameters input;
    const PaDeviceInfo* info;
    if (const int32_t found = inputParameters(s, input, info); found != NoError)
        return found;
    const PaError err = boundedIsFormatSupported(&input, nullptr, rate);
    return err == paFormatIsSupported ? NoError : engineAnswer(s, err);
}

int32_t openEngine(InputStream& s) noexcept {
    PaStreamParameters input;
    const PaDeviceInfo* info;
    if (const int32_t found = inputParameters(s, input, info); found != NoError)
        return found;
    PaStream* engine = nullptr;
    const PaError err =
        boundedOpen(&engine, &input, nullptr, s.sampleRate.load(std::memory_order_relaxed),
                    kBlockFrames, paNoFlag, captureCallback, &s);
    if (err != paNoError)
        return engineAnswer(s, err);
    requestRealtimeCallbacks(engine, *info);
    s.device->inputEngine = engine;
    return NoError;
}

int32_t openInput(AudioStream& base, int32_t frames) noexcept {
    InputStream& s = in(base);
    AudioDevice& device = *s.device;
    if (device.detached.load(std::memory_order_acquire))
        return unavailable(s, DeviceDeleted);
    // This stream or another input stream of the device holds the one input engine.
    if (device.inputEngine != nullptr)
        return unavailable(s, InputEngineHeld);
    if (const int32_t format = checkStreamFormat(s); format != NoError)
        return format;
    // PortAudio asserts (and so aborts the process) on a rate that is not a number; no rate
    // outside (0, infinity) can be recorded at anyway.
    const float rate = s.sampleRate.load(std::memory_order_relaxed);
    if (!(rate > 0.0f) || std::isinf(rate))
        return InvalidSampleRate;
    // Then whether the device takes it, before the FIFO is sized from it: a default FIFO for an
    // absurd rate (1e9 Hz) cannot be allocated, and would answer InsufficientMemory instead.
    if (const int32_t accepted = checkInputRate(s, rate); accepted != NoError)
        return accepted;
    if (frames == -1)
        frames = defaultFifoFrames(rate);

    // The storage first, so that a failure of either step leaves the stream and the device as
    // they were: no engine is kept for a stream that cannot capture.
    int32_t result = allocateFifo(s.fifo, frames, s.bytesPerFrame);
    if (result != NoError)
        return result;
    if ((result = openEngine(s)) != NoError) {
        releaseFifo(s.fifo);
        return result;
    }
    s.bufferFrames = frames;
    s.openCount = 1;
    return NoError;
}

int32_t startInput(AudioStream& base) noexcept {
    InputStream& s = in(base);
    if (s.device->detached.load(std::memory_order_acquire))
        return unavailable(s, DeviceDeleted);
    if (s.running != 0)
        return NoError;
    // Only the stream that opened the engine may start it: started for any other stream, the
    // engine would capture into the open stream's FIFO behind that stream's back.
    if (!holdsEngine(s))
        return BadStreamPtr;
    const PaError err = boundedStart(s.device->inputEngine);
    noteEngineLoss(*s.device, s.device->inputEngine, err);
    if (err != paNoError)
        return engineAnswer(s, err);
    s.running = 1;
    return NoError;
}

int32_t stopInput(AudioStream& base) noexcept {
    InputStream& s = in(base);
    if (s.running == 0)
        return NoError;
    s.running = 0;
    // A deleted device has ended its engine already.
    if (s.device->detached.load(std::memory_order_acquire) || s.device->inputEngine == nullptr)
        return NoError;
    // Once Pa_StopStream returns, no callback runs any more.
    const PaError err = boundedStop(s.device->inputEngine);
    noteEngineLoss(*s.device, s.device->inputEngine, err);
    return err == paNoError ? NoError : engineAnswer(s, err);
}

int32_t drainInput(AudioStream&) noexcept {
    return NoError;  // nothing waits on the capture side
}

int32_t flushInput(AudioStream& base) noexcept {
    InputStream& s = in(base);
    // While running, the callback writes the FIFO; reset would race it.
    if (s.running == 0)
        s.fifo.reset();
    return NoError;
}

int32_t closeInput(AudioStream& base) noexcept {
    InputStream& s = in(base);
    AudioDevice& device = *s.device;
    stopInput(s);
    if (s.openCount <= 0)
        return NoError;
    // The engine is closed before the storage goes: closing also ends an engine whose stop
    // reported an error, so no callback can still be writing into the FIFO.
    if (!device.detached.load(std::memory_order_acquire) && device.inputEngine != nullptr) {
        boundedClose(device.inputEngine);
        device.inputEngine = nullptr;
    }
    releaseFifo(s.fifo);  // samples not yet read are dropped
    s.bufferFrames = 0;
    s.openCount = 0;
    return NoError;
}

int32_t destroyInput(AudioStream& base) noexcept {
    closeInput(base);
    delete &in(base);
    return NoError;
}

int32_t availableInput(AudioStream& base) noexcept {
    return getSamplesRemaining(base);
}

}  // namespace

const StreamOps kInputStreamOps = {
    .open = openInput,
    .start = startInput,
    .stop = stopInput,
    .drain = drainInput,
    .flush = flushInput,
    .close = closeInput,
    .destroy = destroyInput,
    .available = availableInput,
};

InputStream* createInputStream(AudioDevice& device, float rate, int32_t channels,
                               int32_t bitsPerSample) noexcept {
    auto* s = new (std::nothrow) InputStream();
    if (s == nullptr)
        return nullptr;
    s->ops = &kInputStreamOps;
    s->device = &device;
    s->sampleRate.store(rate, std::memory_order_relaxed);
    setStreamFormat(*s, channels,
                    bitsPerSample);  // any values; open refuses what cannot be captured
    return s;
}

// Real-time: one FIFO write, and two counts when PortAudio reports lost input; nothing else.
int captureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags statusFlags, void* user) noexcept {
    auto& s = *static_cast<InputStream*>(user);
    if (statusFlags & paInputOverflow) [[unlikely]] {
        s.inputOverflows.fetch_add(1, std::memory_order_relaxed);
        // The device outlives its streams (audio/stream_lifetime.h).
        s.device->inputOverflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (input == nullptr || s.bytesPerFrame <= 0)
        return paContinue;
    // Whole frames only, so that a block cut short by a full FIFO never leaves half a frame that
    // would shift every later sample onto the other channel.
    const int64_t block = static_cast<int64_t>(frames) * s.bytesPerFrame;
    const int32_t room = s.fifo.freeBytes();
    const int32_t fit = room - room % s.bytesPerFrame;
    s.fifo.writeBytes(input, block < fit ? static_cast<int32_t>(block) : fit);
    return paContinue;
}

}  // namespace quill
