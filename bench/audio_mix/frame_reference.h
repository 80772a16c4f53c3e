// The benchmark's fixed anchor for the resampled mix: a plain resampler that works one output
// frame at a time, as the mixer did before it took its input in bulk. It is frozen on purpose and
// does not follow the library's code; tests/audio/mix_reference_test.cpp holds it to the mixer's
// results bit for bit, so the anchor keeps measuring the same work. Benchmark and test threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "audio/audio_stream.h"

namespace quill::bench {

// Adds one block of a stream at steady factors (leftGain, rightGain), resampled by rateRatio,
// into out (frames stereo frames), as the mixer does for a slotted stream whose rate is not the
// device's. Per output frame: interpolate between the previous and the current input frame,
// multiply, add; step the phase; read one whole frame from the FIFO per whole step, with one
// region request each. A FIFO that holds less than a frame ends the stream's block after the
// frame under way. Stores the phase and the samples back into the stream.
template <int Channels>
void mixResampledFrameByFrame(OutputStream& s, float* out, int32_t frames) {
    constexpr int32_t kFrameBytes = 2 * Channels;
    const float ratio = s.rateRatio.load(std::memory_order_relaxed);
    const float gainLeft = s.leftGain, gainRight = s.rightGain;
    float phase = s.phase;
    float prevLeft = s.prevLeft, curLeft = s.curLeft;
    float prevRight = s.prevRight, curRight = s.curRight;
    bool more = true;
    for (int32_t i = 0; i < frames && more; ++i) {
        const float left = prevLeft + (curLeft - prevLeft) * phase;
        const float right = Channels == 1 ? left : prevRight + (curRight - prevRight) * phase;
        out[2 * i] += left * gainLeft;
        out[2 * i + 1] += right * gainRight;
        phase = phase + ratio;
        // phase - 0.5 rounded half to even, for a phase of 0 or more: the whole part, but one
        // less for an odd whole phase.
        int32_t k = static_cast<int32_t>(phase);
        if (static_cast<float>(k) == phase && k % 2 == 1)
            k -= 1;
        phase = phase - static_cast<float>(k);
        for (int32_t j = 0; j < k && more; ++j) {
            prevLeft = curLeft;
            prevRight = curRight;
            Region first, second;
            more = s.fifo.readRegions(kFrameBytes, first, second) == kFrameBytes;
            if (!more)
                break;
            uint8_t bytes[kFrameBytes];
            if (first.length == kFrameBytes) {
                std::memcpy(bytes, first.address, kFrameBytes);
            } else {  // split by the storage end
                const auto* a = static_cast<const uint8_t*>(first.address);
                const auto* b = static_cast<const uint8_t*>(second.address);
                for (int32_t n = 0; n < kFrameBytes; ++n)
                    bytes[n] = n < first.length ? a[n] : b[n - first.length];
            }
            s.fifo.advanceRead(kFrameBytes);
            int16_t samples[Channels];
            std::memcpy(samples, bytes, sizeof samples);
            curLeft = samples[0];
            if constexpr (Channels == 2)
                curRight = samples[1];
        }
    }
    s.phase = phase;
    s.prevLeft = prevLeft;
    s.curLeft = curLeft;
    if constexpr (Channels == 2) {
        s.prevRight = prevRight;
        s.curRight = curRight;
    }
}

}  // namespace quill::bench
