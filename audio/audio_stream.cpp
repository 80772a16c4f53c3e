// What both kinds of stream share: FIFO storage from open to close, the default FIFO size, and the
// queries that do not depend on the kind. Allocation runs on Java threads; the queries on any.
#include "audio/audio_stream.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "audio/audio_device.h"
#include "audio/pa_errors.h"
#include "audio/pa_guard.h"
#include "base/error_codes.h"

namespace quill {
namespace {

// The FIFO's indices run up to 2 * size and an advance adds up to size before wrapping, so
// 3 * size must stay within int32_t: larger FIFOs are refused rather than left to overflow.
constexpr int64_t kMaxFifoBytes = INT32_MAX / 3;

constexpr int32_t kFramesPerCount = 1024;
constexpr int32_t kMinBufferCount = 2;
// Keeps count * 1024 frames within int32_t whatever latency the environment asks for.
constexpr int32_t kMaxBufferCount = INT32_MAX / kFramesPerCount;
constexpr int64_t kDefaultLatencyMs = 200;
// On Windows NT 4 the sound drivers need the longer queue.
constexpr int64_t kNt4LatencyMs = 400;
// Values longer than this count as not set.
constexpr size_t kMaxLatencyText = 31;
// Digits beyond this cannot change the (clamped) result, and stop the value overflowing.
constexpr int64_t kLatencyCeilingMs = int64_t{1} << 40;

// The leading decimal integer of text: white space, an optional sign, then digits up to the first
// other character; no digits gives 0. Saturates instead of overflowing.
int64_t leadingInteger(const char* text) noexcept {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < kLatencyCeilingMs)
            value = value * 10 + (*text - '0');
    return negative ? -value : value;
}

int64_t minimumLatencyMs(const OsVersion& os) noexcept {
    const int64_t fallback =
        os.platform == OsPlatform::WindowsNt && os.major == 4 ? kNt4LatencyMs : kDefaultLatencyMs;
    const char* text = std::getenv("PA_MIN_LATENCY_MSEC");
    if (text == nullptr)
        return fallback;
    const size_t length = std::strlen(text);
    if (length == 0 || length > kMaxLatencyText)
        return fallback;
    return leadingInteger(text);
}

int32_t samplesOf(int32_t bytes, int32_t bytesPerSample) noexcept {
    return bytesPerSample > 0 ? bytes / bytesPerSample : 0;
}

}  // namespace

void setStreamFormat(AudioStream& stream, int32_t channels, int32_t bitsPerSample) noexcept {
    stream.channels = channels;
    stream.bitsPerSample = bitsPerSample;
    const int64_t bytesPerSample = (int64_t{bitsPerSample} + 7) / 8;
    const int64_t bytesPerFrame = bytesPerSample * channels;
    const auto fits = [](int64_t v) {
        return v >= INT32_MIN && v <= INT32_MAX;
    };
    stream.bytesPerSample = fits(bytesPerSample) ? static_cast<int32_t>(bytesPerSample) : 0;
    stream.bytesPerFrame = fits(bytesPerFrame) ? static_cast<int32_t>(bytesPerFrame) : 0;
}

int32_t engineAnswer(AudioStream& stream, int32_t paError) noexcept {
    const int32_t code = fromPaError(paError);
    if (code == DeviceUnavailable)
        stream.unavailableReason.store(lastRefusal(), std::memory_order_relaxed);
    return code;
}

int32_t checkStreamFormat(const AudioStream& stream) noexcept {
    if (stream.channels < 1 || stream.channels > kMaxStreamChannels)
        return InvalidChannelCount;
    if (stream.bitsPerSample != kStreamBitsPerSample)
        return SampleFormatNotSupported;
    return NoError;
}

int32_t allocateFifo(SampleFifo& fifo, int32_t frames, int32_t bytesPerFrame) noexcept {
    const int64_t bytes = int64_t{frames} * int64_t{bytesPerFrame};
    if (bytes < 0 || bytes > kMaxFifoBytes)
        return InsufficientMemory;
    uint8_t* storage = nullptr;
    if (bytes > 0) {
        storage = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
        if (storage == nullptr)
            return InsufficientMemory;
        std::memset(storage, 0, static_cast<size_t>(bytes));
    }
    fifo.init(static_cast<int32_t>(bytes), storage);
    return NoError;
}

int32_t releaseFifo(SampleFifo& fifo) noexcept {
    uint8_t* storage = fifo.data;
    fifo.init(0, nullptr);
    delete[] storage;
    return 0;
}

int32_t defaultFifoFrames(double rate) noexcept {
    return defaultFifoFrames(rate, currentOsVersion());
}

int32_t defaultFifoFrames(double rate, const OsVersion& os) noexcept {
    const double msPerBuffer = kBlockFrames * 1000.0 / rate;
    const double count = static_cast<double>(minimumLatencyMs(os)) / msPerBuffer + 1.0;
    // Written so that NaN (rate 0 with latency 0, or a rate that is not a number) takes the
    // minimum.
    int32_t buffers = kMinBufferCount;
    if (count >= kMaxBufferCount)
        buffers = kMaxBufferCount;
    else if (count >= kMinBufferCount)
        buffers = static_cast<int32_t>(count);
    return buffers * kFramesPerCount;
}

int32_t getSamplesRemaining(const AudioStream& stream) noexcept {
    return samplesOf(stream.fifo.queuedBytes(), stream.bytesPerSample);
}

int32_t freeSamples(const AudioStream& stream) noexcept {
    return samplesOf(stream.fifo.freeBytes(), stream.bytesPerSample);
}

int32_t getFramePosition(const AudioStream& stream) noexcept {
    return stream.framePosition.load(std::memory_order_relaxed);
}

int32_t getBufferSizeInFrames(const AudioStream& stream) noexcept {
    return stream.bufferFrames;
}

}  // namespace quill
