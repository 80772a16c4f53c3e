// The mixer's resampler one output frame at a time, and what every mixing routine shares: the
// factors of a block, the 16-bit sample, the read of one whole frame and the phase rounding.
// Callback thread in the library; a header so that the benchmark times this very routine.
// Real-time: no allocation, lock, wait or output.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/audio_stream.h"
#include "audio/output_mixer.h"

namespace quill::mix {

inline constexpr float kGlideStep = 1.0f / GLIDE_FRAMES;  // 0.001953125, exact

// Factors for one block: steady ones stay put, gliding ones take one step before every frame,
// so frame 0 already uses one step and the last frame of a full block reaches the target.
struct SteadyGain {
    static constexpr bool kGlides = false;
    float left, right;
    float stepLeft = 0, stepRight = 0;
    void next() noexcept {}
};
struct GlideGain {
    static constexpr bool kGlides = true;
    float left, right, stepLeft, stepRight;
    void next() noexcept {
        left = left + stepLeft;
        right = right + stepRight;
    }
};

// The block's factors from the stream's current ones towards the targets read for this block.
template <typename Gain>
inline Gain gainFor(const OutputStream& s, float targetLeft, float targetRight) noexcept {
    if constexpr (Gain::kGlides)
        return {s.leftGain, s.rightGain, (targetLeft - s.leftGain) * kGlideStep,
                (targetRight - s.rightGain) * kGlideStep};
    else
        return {s.leftGain, s.rightGain};
}

inline float sampleAt(const uint8_t* bytes) noexcept {
    int16_t s;
    std::memcpy(&s, bytes, sizeof s);
    return static_cast<float>(s);
}

// The larger of peak and the largest magnitude among count 16-bit samples at bytes.
inline float peakOf(const uint8_t* bytes, int32_t count, float peak) noexcept {
    int32_t most = 0;
    for (int32_t i = 0; i < count; ++i) {
        int16_t v;
        std::memcpy(&v, bytes + 2 * i, sizeof v);
        const int32_t magnitude = v < 0 ? -int32_t{v} : int32_t{v};
        most = magnitude > most ? magnitude : most;
    }
    return static_cast<float>(most) > peak ? static_cast<float>(most) : peak;
}
inline float peakOf(float sample, float peak) noexcept {
    const float magnitude = sample < 0.0f ? -sample : sample;
    return magnitude > peak ? magnitude : peak;
}

// Reads one whole frame of Bytes into frame; false when the FIFO holds less (nothing, or half a
// frame, which stays until its other half arrives: taken alone it would put every later sample
// of a stereo stream on the other channel). The size is a constant, so the usual copy is a
// plain load and store.
template <int32_t Bytes>
inline bool readFrame(SampleFifo& fifo, uint8_t (&frame)[Bytes]) noexcept {
    Region first, second;
    if (fifo.readRegions(Bytes, first, second) < Bytes)
        return false;
    if (first.length == Bytes) {
        std::memcpy(frame, first.address, Bytes);
    } else {
        // A frame split by the storage end, byte by byte: variable-size copies here, rare as the
        // path is, made every resampled frame a third slower (mixer_bench).
        const auto* a = static_cast<const uint8_t*>(first.address);
        const auto* b = static_cast<const uint8_t*>(second.address);
        for (int32_t i = 0; i < Bytes; ++i)
            frame[i] = i < first.length ? a[i] : b[i - first.length];
    }
    fifo.advanceRead(Bytes);
    return true;
}

// The input frames to read after an output frame: phase - 0.5 rounded to the nearest integer,
// ties to even. For a phase of 0 or more that is its integer part, except that an odd whole
// phase gives one less (1.0 - 0.5 and 3.0 - 0.5 round down to the even 0 and 2).
//
// Bounds: the rounding leaves phase in [0, 1] (an odd whole phase stays 1.0; otherwise phase - k
// is the fraction, exact in float for these magnitudes), and the rate setter holds rateRatio to
// 96000 / 44100, 2.1768708 as a float. So phase + rateRatio, rounded to a float, is at most
// 3.1768708, under 3.18, and k is 0, 1, 2 or 3: 3 only above 3.0, while exactly 3.0 gives 2 and
// stays 1.0, as exactly 1.0 gives 0. At rates up to 48000 (ratio 1.0884354) the phase stays below
// 2.09 and k below 3. The resampler reads into a frame or a stack buffer of its own, never into
// mixScratch, so no rate needs more scratch than the direct routines' one block.
inline int32_t framesToAdvance(float phase) noexcept {
    int32_t k = static_cast<int32_t>(phase);
    if (static_cast<float>(k) == phase && (k & 1))
        --k;
    return k;
}

// The resampler one output frame at a time. The mixer's bulk routine computes the same to the
// bit and is used wherever it can be; this one takes the states that routine does not (see
// twoCountSteps in output_mixer.cpp): ratios of 3 or more, ratios whose frames read three
// different counts (1.0 exactly: 0, 1 or 2; 1 - 2^-24, whose 1 + ratio rounds to 2), ratios
// below 0.5 whose ratio - 1 is no exact float, and phases outside [0, 1]. Of the rates the
// setter gives, only some below 22050 Hz and those just below 44100 Hz whose ratio rounds to
// 1 - 2^-24 come here, so this is rare and need not be fast.
// Linear interpolation between the previous and the current input frame, one input frame read
// from the FIFO each time the phase passes a whole frame. When the FIFO runs dry (or holds only
// half a frame) the frame under way has been mixed and the rest of the block gets nothing; the
// phase keeps its full advance and both samples hold the last delivered frame. Adds into out
// (frames stereo frames) and stores the phase and the samples back into s; the factors are not
// stored, the callback sets the targets as the current ones.
template <int Channels, typename Gain>
void mixResampleByFrame(OutputStream& s, float ratio, float* out, int32_t frames,
                        Gain& g) noexcept {
    float phase = s.phase;
    float prevLeft = s.prevLeft, curLeft = s.curLeft;
    float prevRight = s.prevRight, curRight = s.curRight;
    bool moreData = true;
    float peak = s.blockPeak;
    for (int32_t i = 0; i < frames; ++i) {
        g.next();
        const float vLeft = prevLeft + (curLeft - prevLeft) * phase;
        const float vRight = Channels == 1 ? vLeft : prevRight + (curRight - prevRight) * phase;
        out[2 * i] += vLeft * g.left;
        out[2 * i + 1] += vRight * g.right;
        phase = phase + ratio;
        const int32_t k = framesToAdvance(phase);
        phase = phase - static_cast<float>(k);
        for (int32_t j = 0; j < k && moreData; ++j) {
            prevLeft = curLeft;
            if constexpr (Channels == 2)
                prevRight = curRight;
            uint8_t frame[2 * Channels];
            moreData = readFrame(s.fifo, frame);
            if (moreData) {
                curLeft = sampleAt(frame);
                peak = peakOf(curLeft, peak);
                if constexpr (Channels == 2) {
                    curRight = sampleAt(frame + 2);
                    peak = peakOf(curRight, peak);
                }
            }
        }
        if (!moreData)
            break;
    }
    s.phase = phase;
    s.blockPeak = peak;
    s.prevLeft = prevLeft;
    s.curLeft = curLeft;
    if constexpr (Channels == 2) {
        s.prevRight = prevRight;
        s.curRight = curRight;
    }
}

}  // namespace quill::mix
