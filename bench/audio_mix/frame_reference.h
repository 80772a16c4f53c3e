// The benchmark's fixed anchor for the resampled mix: the frame-by-frame resampler that the
// mixer ran before it took its input in bulk, frozen here as it was measured then. It does not
// follow the library's code; tests/audio/mix_reference_test.cpp holds it to the mixer's results
// bit for bit, so the anchor keeps measuring the same work. Benchmark and test threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "audio/audio_stream.h"

namespace quill::bench {

namespace reference_detail {

inline float sampleAt(const uint8_t* bytes) {
    int16_t s;
    std::memcpy(&s, bytes, sizeof s);
    return static_cast<float>(s);
}

// One whole frame of Bytes, or false when the FIFO holds less (nothing, or half a frame).
template <int32_t Bytes>
inline bool readFrame(SampleFifo& fifo, uint8_t (&frame)[Bytes]) {
    Region first, second;
    if (fifo.readRegions(Bytes, first, second) < Bytes)
        return false;
    if (first.length == Bytes) {
        std::memcpy(frame, first.address, Bytes);
    } else {
        const auto* a = static_cast<const uint8_t*>(first.address);
        const auto* b = static_cast<const uint8_t*>(second.address);
        for (int32_t i = 0; i < Bytes; ++i)
            frame[i] = i < first.length ? a[i] : b[i - first.length];
    }
    fifo.advanceRead(Bytes);
    return true;
}

inline int32_t framesToAdvance(float phase) {
    int32_t k = static_cast<int32_t>(phase);
    if (static_cast<float>(k) == phase && (k & 1))
        --k;
    return k;
}

}  // namespace reference_detail

// Adds one block of a stream at steady factors (leftGain, rightGain), resampled by rateRatio,
// into out (frames stereo frames), as the mixer does for a slotted stream whose rate is not the
// device's: per output frame, interpolate between the previous and the current input frame,
// multiply, add, step the phase, and read one whole frame per whole step with one region request
// each. A FIFO that holds less than a frame ends the stream's block after the frame under way.
// Stores the phase and the samples back into the stream.
template <int Channels>
void mixResampledFrameByFrame(OutputStream& s, float* out, int32_t frames) {
    float phase = s.phase;
    float prevLeft = s.prevLeft, curLeft = s.curLeft;
    float prevRight = s.prevRight, curRight = s.curRight;
    const float ratio = s.rateRatio.load(std::memory_order_relaxed);
    const float gL = s.leftGain, gR = s.rightGain;
    bool moreData = true;
    for (int32_t i = 0; i < frames; ++i) {
        const float vLeft = prevLeft + (curLeft - prevLeft) * phase;
        const float vRight = Channels == 1 ? vLeft : prevRight + (curRight - prevRight) * phase;
        out[2 * i] += vLeft * gL;
        out[2 * i + 1] += vRight * gR;
        phase = phase + ratio;
        const int32_t k = reference_detail::framesToAdvance(phase);
        phase = phase - static_cast<float>(k);
        for (int32_t j = 0; j < k && moreData; ++j) {
            prevLeft = curLeft;
            if constexpr (Channels == 2)
                prevRight = curRight;
            uint8_t frame[2 * Channels];
            moreData = reference_detail::readFrame(s.fifo, frame);
            if (moreData) {
                curLeft = reference_detail::sampleAt(frame);
                if constexpr (Channels == 2)
                    curRight = reference_detail::sampleAt(frame + 2);
            }
        }
        if (!moreData)
            break;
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
