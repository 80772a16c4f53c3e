// The stream records: the common head AudioStream with its operation table, and the two kinds,
// OutputStream (played by the mixer) and InputStream (filled by the capture callback).
// Plain records made with new (std::nothrow), so every field starts at zero.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/sample_fifo.h"
#include "audio/stream_lifetime.h"
#include "base/error_codes.h"
#include "base/os_version.h"

namespace quill {

struct AudioDevice;
struct AudioStream;

// One table per stream kind; a stream's kind is known only by which table it points at.
// Java threads only. Every entry returns 0 or a count, or a negative code.
struct StreamOps {
    int32_t (*open)(AudioStream&, int32_t frames) noexcept;  // frames -1: default size
    int32_t (*start)(AudioStream&) noexcept;
    int32_t (*stop)(AudioStream&) noexcept;
    int32_t (*drain)(AudioStream&) noexcept;
    int32_t (*flush)(AudioStream&) noexcept;
    int32_t (*close)(AudioStream&) noexcept;
    int32_t (*destroy)(AudioStream&) noexcept;    // closes, then frees the record
    int32_t (*available)(AudioStream&) noexcept;  // samples, never a code
};

struct AudioStream {
    const StreamOps* ops;  // set at creation, never changed
    AudioDevice* device;   // not owned
    SampleFifo fifo;       // capacity 0 until opened
    // Java threads: the transfers and FIFO queries pass it, open, flush and close shut it while
    // they change fifo (audio/stream_lifetime.h).
    TransferGate gate;
    std::atomic<int32_t> framePosition;  // frames at the device rate; mixer only, modulo 2^32
    int32_t openCount;                   // Java threads only
    std::atomic<float> sampleRate;       // Hz; Java writer, read by the mixer
    int32_t bytesPerFrame;               // bytesPerSample * channels
    int32_t bytesPerSample;              // (bitsPerSample + 7) / 8; may be 0 for odd formats
    int32_t channels;
    int32_t bitsPerSample;
    int32_t bufferFrames;  // FIFO capacity in frames; 0 before open and after close
    // Why the stream's last DeviceUnavailable came (a FailureReason): stored relaxed by the Java
    // call that answered it, loaded by any thread; the callbacks never touch it.
    std::atomic<int32_t> unavailableReason;
};

// Fields after the head: Java threads write the controls (relaxed), the mixer keeps the rest.
struct OutputStream : AudioStream {
    // Slot in activeOutputs while started, else -1. Stored by start and stop (release) under the
    // lifecycle lock; drain, on another thread, loads it (acquire) to see the stream leave.
    std::atomic<int32_t> slotIndex;
    std::atomic<float> gainDb;         // as last set
    std::atomic<float> gainAmplitude;  // 10^(gainDb / 20)
    std::atomic<float> pan;            // -1 (left) ... +1 (right)
    std::atomic<float> rateRatio;      // sampleRate / device sampleRate
    float phase;                       // mixer only after creation
    float prevLeft;                    // mixer only after creation
    float curLeft;
    float prevRight;
    float curRight;
    float leftGain;  // factor the mixer applied at the end of the last block
    float rightGain;
    std::atomic<float> targetLeftGain;  // Java writer; the mixer glides towards it
    std::atomic<float> targetRightGain;
    float blockPeak;  // mixer only: the largest sample magnitude taken in the block under way
    // Stream frames the mixer took from the FIFO over the record's life, and the largest sample
    // magnitude it took in the last block it mixed, 0 ... 1 of full scale, before gain and pan.
    // Mixer writer, once per block (relaxed); read by any thread.
    std::atomic<uint64_t> framesPlayed;
    std::atomic<float> lastPeak;
};

// Any thread. The mixer's counts of a stream, as above.
inline uint64_t framesPlayedOf(const OutputStream& stream) noexcept {
    return stream.framesPlayed.load(std::memory_order_relaxed);
}
inline float lastPeakOf(const OutputStream& stream) noexcept {
    return stream.lastPeak.load(std::memory_order_relaxed);
}

struct InputStream : AudioStream {
    int32_t running;  // 1 while this stream has started the input engine; Java threads only
    // Capture blocks that PortAudio flagged paInputOverflow: the device had to discard input
    // before the callback took it. Counted by the capture callback (relaxed), over the record's
    // whole life.
    std::atomic<uint64_t> inputOverflows;
};

// Any thread. Input overflows since the stream was created; for tests and benchmarks.
inline uint64_t inputOverflowCount(const InputStream& stream) noexcept {
    return stream.inputOverflows.load(std::memory_order_relaxed);
}

// Both transfers move 16-bit samples, and the mixer's scratch area holds 512 frames of two.
inline constexpr int32_t kStreamBitsPerSample = 16;
inline constexpr int32_t kMaxStreamChannels = 2;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);

extern const StreamOps kOutputStreamOps;
extern const StreamOps kInputStreamOps;

inline OutputStream* asOutput(AudioStream* s) noexcept {
    return s && s->ops == &kOutputStreamOps ? static_cast<OutputStream*>(s) : nullptr;
}
inline InputStream* asInput(AudioStream* s) noexcept {
    return s && s->ops == &kInputStreamOps ? static_cast<InputStream*>(s) : nullptr;
}

// Java thread, at creation. Stores the format as given and derives bytesPerSample and
// bytesPerFrame; sizes that do not fit 32 bits become 0, which open refuses and every query guards.
void setStreamFormat(AudioStream& stream, int32_t channels, int32_t bitsPerSample) noexcept;
// Java thread, at open. NoError for the formats the mixer and the capture callback move (16-bit
// samples, 1 or 2 channels); InvalidChannelCount or SampleFormatNotSupported otherwise.
int32_t checkStreamFormat(const AudioStream& stream) noexcept;

// Java thread. Allocates frames * bytesPerFrame zeroed bytes and inits fifo with them; NoError,
// or InsufficientMemory leaving fifo as it was.
int32_t allocateFifo(SampleFifo& fifo, int32_t frames, int32_t bytesPerFrame) noexcept;
// Java thread. Frees the storage and leaves fifo empty with capacity 0. Returns 0.
int32_t releaseFifo(SampleFifo& fifo) noexcept;
// Java thread. The FIFO size in frames for an open with the default size at rate Hz, on the
// system this process runs on, or on os.
int32_t defaultFifoFrames(double rate) noexcept;
int32_t defaultFifoFrames(double rate, const OsVersion& os) noexcept;

// Java thread. Records why the stream answers DeviceUnavailable, and answers it.
inline int32_t unavailable(AudioStream& stream, FailureReason why) noexcept {
    stream.unavailableReason.store(why, std::memory_order_relaxed);
    return DeviceUnavailable;
}
// Java thread, just after an engine call of this thread: its answer as a code; a DeviceUnavailable
// records the engine layer's reason for it (lastRefusal, audio/pa_guard.h).
int32_t engineAnswer(AudioStream& stream, int32_t paError) noexcept;
// Any thread. The reason of the stream's last DeviceUnavailable, ReasonUnknown before any.
inline int32_t unavailableReasonOf(const AudioStream& stream) noexcept {
    return stream.unavailableReason.load(std::memory_order_relaxed);
}

// Any thread; counts, never codes. Byte counts become samples by bytesPerSample, and a stream
// whose format gives 0 (or fewer) bytes per sample reports 0 rather than dividing by it.
int32_t getSamplesRemaining(const AudioStream& stream) noexcept;  // queued samples
int32_t freeSamples(const AudioStream& stream) noexcept;          // samples that fit now
int32_t getFramePosition(const AudioStream& stream) noexcept;
int32_t getBufferSizeInFrames(const AudioStream& stream) noexcept;

}  // namespace quill
