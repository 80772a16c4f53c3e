// The output mixer: one call per engine block on PortAudio's callback thread. Java threads
// meanwhile write the FIFOs, the gain targets and the rate; the mixer alone writes phase, the
// interpolation samples, leftGain/rightGain and framePosition of a slotted stream.
// Everything here is real-time: no allocation, lock, wait or output.
#include "audio/output_mixer.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kGlideStep = 1.0f / GLIDE_FRAMES;  // 0.001953125, exact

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

inline SteadyGain steady(const OutputStream& s) noexcept {
    return {s.leftGain, s.rightGain};
}
inline GlideGain glideFrom(const OutputStream& s, float targetLeft, float targetRight) noexcept {
    return {s.leftGain, s.rightGain, (targetLeft - s.leftGain) * kGlideStep,
            (targetRight - s.rightGain) * kGlideStep};
}

inline float sampleAt(const uint8_t* bytes) noexcept {
    int16_t s;
    std::memcpy(&s, bytes, sizeof s);
    return static_cast<float>(s);
}

// Reads up to maxFrames whole frames of FrameBytes into to and returns how many. A half frame at
// the end of what was written stays in the FIFO until its other half arrives: taken alone it
// would put every later sample of a stereo stream on the other channel. So the read index only
// ever moves by whole frames. The grant comes from the reader's own side of the FIFO, as for any
// read; only a grant that ends in half a frame is asked for again, whole frames only.
template <int32_t FrameBytes>
inline int32_t readWholeFrames(SampleFifo& fifo, uint8_t* to, int32_t maxFrames) noexcept {
    Region first, second;
    int32_t bytes = fifo.readRegions(maxFrames * FrameBytes, first, second);
    if (bytes % FrameBytes != 0)
        bytes = fifo.readRegions(bytes - bytes % FrameBytes, first, second);
    if (bytes <= 0)
        return 0;
    std::memcpy(to, first.address, static_cast<size_t>(first.length));
    if (second.length > 0)
        std::memcpy(to + first.length, second.address, static_cast<size_t>(second.length));
    fifo.advanceRead(bytes);
    return bytes / FrameBytes;
}

// Direct routines: the stream runs at the device rate. Its samples are read into mixScratch in
// one piece per scratch-full (one piece for any block of up to 512 frames) and mixed into the
// start of the block; a FIFO that runs short leaves the rest of the block untouched.
template <int Channels, typename Gain>
void mixDirect(AudioDevice& device, OutputStream& s, float* out, int32_t frames, Gain g) noexcept {
    constexpr int32_t frameBytes = 2 * Channels;
    constexpr int32_t scratchFrames = kMixScratchBytes / frameBytes;
    uint8_t* scratch = device.mixScratch;
    for (int32_t done = 0; done < frames;) {
        const int32_t wanted = frames - done < scratchFrames ? frames - done : scratchFrames;
        const int32_t n = readWholeFrames<frameBytes>(s.fifo, scratch, wanted);
        float* o = out + 2 * done;
        for (int32_t i = 0; i < n; ++i) {
            g.next();
            const uint8_t* frame = scratch + i * frameBytes;
            if constexpr (Channels == 1) {
                const float v = sampleAt(frame);
                o[2 * i] += v * g.left;
                o[2 * i + 1] += v * g.right;
            } else {
                o[2 * i] += sampleAt(frame) * g.left;
                o[2 * i + 1] += sampleAt(frame + 2) * g.right;
            }
        }
        if (n < wanted)
            return;
        done += n;
    }
}

// Reads one whole frame of Bytes into frame; false when the FIFO holds less (nothing, or half a
// frame, which waits for its other half as in readWholeFrames). The size is a constant, so the
// usual copy is a plain load and store.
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

// The resampler one output frame at a time, as the bulk routine below computes it, for the
// states that routine does not take (see twoCountSteps): ratios of 3 or more, ratios whose
// frames read three different counts (1.0 exactly: 0, 1 or 2; 1 - 2^-24, whose 1 + ratio
// rounds to 2), ratios below 0.5 whose ratio - 1 is no exact float, and phases outside [0, 1].
// Of the rates the setter gives, only some below 22050 Hz and those just below 44100 Hz whose
// ratio rounds to 1 - 2^-24 come here, so this is rare and need not be fast.
// Linear interpolation between the previous and the current input frame, one input frame read
// from the FIFO each time the phase passes a whole frame. When the FIFO runs dry (or holds only
// half a frame) the frame under way has been mixed and the rest of the block gets nothing; the
// phase keeps its full advance and both samples hold the last delivered frame.
template <int Channels, typename Gain>
void mixResampleByFrame(OutputStream& s, float ratio, float* out, int32_t frames,
                        Gain& g) noexcept {
    float phase = s.phase;
    float prevLeft = s.prevLeft, curLeft = s.curLeft;
    float prevRight = s.prevRight, curRight = s.curRight;
    bool moreData = true;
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
                if constexpr (Channels == 2)
                    curRight = sampleAt(frame + 2);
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

// Output frames per step of the bulk resampler: one engine block.
constexpr int32_t kStepFrames = kBlockFrames;

// The phase walk when each output frame reads one of only two frame counts. For a phase p in
// [0, 1], the sum s = p + ratio rounded to a float lies between ratio and 1 + ratio rounded, so
// for any ratio below 3 but 1.0 and a few just below a whole number, k (framesToAdvance) takes
// two neighbouring values there: kLow below a threshold, kLow + 1 from it on. And since s - k is
// the next phase exactly, the next sum is the same real number as s + (ratio - k) and rounds
// the same way. With ratio - kLow and ratio - kLow - 1 exact floats, the walk is therefore
// s' = s + (s < threshold ? stepLow : stepHigh), computed as both sums and a select by mask:
// a chain of one addition per frame, where the plain form chains an addition, the rounding of
// k and a subtraction.
struct PhaseSteps {
    float threshold;          // sums from here on read kLow + 1 frames; infinite if only kLow
    float stepLow, stepHigh;  // ratio - kLow and ratio - kHigh, both exact
    float kLowF, kHighF;      // kLow and kHigh as floats
    int32_t kLow;
};

// False for the ratios and phases that mixResampleByFrame handles.
inline bool twoCountSteps(float ratio, float phase, PhaseSteps& w) noexcept {
    if (!(ratio >= 0.0f && ratio < 3.0f && phase >= 0.0f && phase <= 1.0f))
        return false;
    const int32_t kLow = framesToAdvance(ratio);
    const int32_t kHigh = framesToAdvance(1.0f + ratio);
    if (kHigh - kLow > 1)
        return false;
    // Exact in double (kHigh > 0 means 1 + ratio rounds above 1, so ratio >= 2^-24); a float
    // holds a difference exactly when it survives the round trip.
    const double low = static_cast<double>(ratio) - kLow;
    const double high = static_cast<double>(ratio) - kHigh;
    if (static_cast<double>(static_cast<float>(low)) != low ||
        static_cast<double>(static_cast<float>(high)) != high)
        return false;
    const float whole = static_cast<float>(kHigh);
    // An odd whole sum reads one frame less (see framesToAdvance): its count starts above it.
    w.threshold = kHigh == kLow ? std::numeric_limits<float>::infinity()
                                : ((kHigh & 1) ? std::nextafter(whole, 4.0f) : whole);
    w.stepLow = static_cast<float>(low);
    w.stepHigh = static_cast<float>(high);
    w.kLowF = static_cast<float>(kLow);
    w.kHighF = whole;
    w.kLow = kLow;
    return true;
}

// Four lanes of one SSE register, as the compiler's vector types: the same code builds for any
// target, and where the callback's CPU has AVX (below) the selects become blends.
using Floats4 = float __attribute__((vector_size(16)));
using Masks4 = int32_t __attribute__((vector_size(16)));
using Floats2 = float __attribute__((vector_size(8)));

// Everything the bulk routine calls is inlined into it, so that it is compiled for the target
// of the routine it lands in.
#define QUILL_MIX_INLINE [[gnu::always_inline]] inline

QUILL_MIX_INLINE Floats4 splat(float v) noexcept {
    return Floats4{v, v, v, v};
}
// Left and right of frame p (or a mono frame and the one after it) in lanes 0 and 1, zeros in
// the others, so that no lane holds stray bits.
QUILL_MIX_INLINE Floats4 loadPair(const float* p) noexcept {
    Floats2 pair;
    std::memcpy(&pair, p, sizeof pair);
    return __builtin_shufflevector(pair, Floats2{}, 0, 1, 2, 3);
}

// The walk keeps all four lanes equal: its select is a mask, never a branch (at 48000 Hz the two
// counts alternate irregularly), and its phase multiplies a whole register.
class PhaseWalk {
public:
    QUILL_MIX_INLINE PhaseWalk(const PhaseSteps& w, float phase, float ratio) noexcept
        : sum_(splat(phase + ratio)),
          threshold_(splat(w.threshold)),
          stepLow_(splat(w.stepLow)),
          stepHigh_(splat(w.stepHigh)),
          kLow_(splat(w.kLowF)),
          kHigh_(splat(w.kHighF)),
          kLowInt_(w.kLow) {}
    // One output frame on: returns the input frames it reads; phase becomes the next one.
    QUILL_MIX_INLINE int32_t step(Floats4& phase) noexcept {
        const Masks4 high = sum_ >= threshold_;
        phase = sum_ - (high ? kHigh_ : kLow_);
        const Floats4 viaLow = sum_ + stepLow_, viaHigh = sum_ + stepHigh_;
        sum_ = high ? viaHigh : viaLow;
        return kLowInt_ - high[0];  // a true lane is -1
    }

private:
    Floats4 sum_, threshold_, stepLow_, stepHigh_, kLow_, kHigh_;
    int32_t kLowInt_;
};

// The factors of one frame as the pair (left, right), or of two as (left, right, left, right),
// stepped before every frame as Gain steps them.
template <typename Gain>
class Factors {
public:
    QUILL_MIX_INLINE explicit Factors(const Gain& g) noexcept
        : pair_{g.left, g.right, 0.0f, 0.0f},
          steps_{g.stepLeft, g.stepRight, 0.0f, 0.0f},
          twice_{g.left, g.right, g.left, g.right} {}
    QUILL_MIX_INLINE Floats4 nextOne() noexcept {
        if constexpr (Gain::kGlides)
            pair_ = pair_ + steps_;
        return pair_;
    }
    QUILL_MIX_INLINE Floats4 nextTwo() noexcept {
        if constexpr (!Gain::kGlides)
            return twice_;
        const Floats4 first = nextOne();
        return __builtin_shufflevector(first, nextOne(), 0, 1, 4, 5);
    }

private:
    Floats4 pair_, steps_, twice_;
};

// The operations of the scalar routine in its order, on one lane per channel and frame:
// v = prev + (cur - prev) * phase, then out = out + v * factor.

// Adds the interpolation at phase between the frames prev and prev + 1 of x, times the factors,
// into the output frame o.
template <int Channels>
QUILL_MIX_INLINE void mixOne(const float* prev, Floats4 phase, Floats4 factors, float* o) noexcept {
    Floats4 v;
    if constexpr (Channels == 1) {
        const Floats4 pair = loadPair(prev);  // prev, cur
        v = pair + (__builtin_shufflevector(pair, pair, 1, 1, 1, 1) - pair) * phase;
        v = __builtin_shufflevector(v, v, 0, 0, 2, 3);
    } else {
        Floats4 quad;  // prevLeft, prevRight, curLeft, curRight
        std::memcpy(&quad, prev, sizeof quad);
        v = quad + (__builtin_shufflevector(quad, quad, 2, 3, 2, 3) - quad) * phase;
    }
    const Floats4 sum = loadPair(o) + v * factors;
    o[0] = sum[0];
    o[1] = sum[1];
}

// The same for two consecutive output frames at o, in one register: a and b are where the two
// frames' interpolations start in x.
template <int Channels>
QUILL_MIX_INLINE void mixTwo(const float* a, Floats4 phaseA, const float* b, Floats4 phaseB,
                             Floats4 factors, float* o) noexcept {
    Floats4 v;
    if constexpr (Channels == 1) {
        const Floats4 both = __builtin_shufflevector(loadPair(a), loadPair(b), 0, 1, 4, 5);
        const Floats4 phases = __builtin_shufflevector(phaseA, phaseB, 0, 0, 4, 4);
        v = both + (__builtin_shufflevector(both, both, 1, 1, 3, 3) - both) * phases;
        v = __builtin_shufflevector(v, v, 0, 0, 2, 2);
    } else {
        Floats4 quadA, quadB;
        std::memcpy(&quadA, a, sizeof quadA);
        std::memcpy(&quadB, b, sizeof quadB);
        const Floats4 prev = __builtin_shufflevector(quadA, quadB, 0, 1, 4, 5);
        const Floats4 cur = __builtin_shufflevector(quadA, quadB, 2, 3, 6, 7);
        const Floats4 phases = __builtin_shufflevector(phaseA, phaseB, 0, 0, 4, 4);
        v = prev + (cur - prev) * phases;
    }
    Floats4 before;
    std::memcpy(&before, o, sizeof before);
    const Floats4 sum = before + v * factors;
    std::memcpy(o, &sum, sizeof sum);
}

// Converts count 16-bit samples to floats: they start in first and go on in second; a sample
// is split by the storage end only where the writer left an odd byte.
QUILL_MIX_INLINE void samplesToFloat(const Region& first, const Region& second, int32_t count,
                                     float* to) noexcept {
    const auto* a = static_cast<const uint8_t*>(first.address);
    const int32_t inFirst = count < first.length / 2 ? count : first.length / 2;
    int32_t i = 0;
#if defined(__SSE2__)
    // The compiler's own conversion of vector types goes lane by lane here.
    for (; i + 8 <= inFirst; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 2 * i));
        _mm_storeu_ps(to + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)));
        _mm_storeu_ps(to + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)));
    }
#endif
    for (; i < inFirst; ++i)
        to[i] = sampleAt(a + 2 * i);
    if (i == count)
        return;
    const auto* b = static_cast<const uint8_t*>(second.address);
    if (first.length & 1) {
        const uint8_t split[2] = {a[first.length - 1], b[0]};
        to[i++] = sampleAt(split);
        ++b;
    }
    for (int32_t m = 0; i < count; ++i, ++m)
        to[i] = sampleAt(b + 2 * m);
}

// The resampler in bulk, to the bit what mixResampleByFrame computes. Per step of up to one
// block: one FIFO look at the frames the step can read at most, converted to float behind the
// previous and current samples; the walk, interpolation and mix over the step's frames; then
// one advance of the read index by the frames the walk read. Within the loop only the phase
// sum depends on the frame before, so the interpolation and mix of one frame run while the
// walk's next additions are under way. A FIFO that holds fewer frames than the walk reads ends
// the stream's block at the output frame whose reads it cannot serve, as a failed single read
// would: that frame is mixed, the frames there are all taken, the phase keeps that frame's full
// advance and both samples hold the last frame.
template <int Channels, typename Gain>
QUILL_MIX_INLINE void mixResampleBulk(OutputStream& s, float ratio, const PhaseSteps& w, float* out,
                                      int32_t frames, Gain gain) noexcept {
    constexpr int32_t frameBytes = 2 * Channels;
    Factors<Gain> g(gain);
    // Frame e at x[Channels * e]: the previous samples, the current ones, then the FIFO's. A
    // step of n frames reads fewer than p + n * ratio + 1 frames (each rounding of the sum is
    // under 2^-23), so at most 3n.
    float x[Channels * (3 * kStepFrames + 2)];
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kStepFrames ? frames - done : kStepFrames;
        const double reach = s.phase + n * static_cast<double>(ratio);
        const int32_t most = reach < 3 * n ? static_cast<int32_t>(reach) + 1 : 3 * n;
        Region first, second;
        const int32_t available = s.fifo.readRegions(most * frameBytes, first, second) / frameBytes;
        x[0] = s.prevLeft;
        x[Channels] = s.curLeft;
        if constexpr (Channels == 2) {
            x[1] = s.prevRight;
            x[3] = s.curRight;
        }
        samplesToFloat(first, second, Channels * available, x + 2 * Channels);

        PhaseWalk walk(w, s.phase, ratio);
        Floats4 phase = splat(s.phase);
        int32_t read = 0;
        float* o = out + 2 * done;
        bool dry = false;
        int32_t i = 0;
        if (available == most) {
            // Every read the walk can make is there: no frame needs the dry test, and frames go
            // in twos.
            for (; i + 2 <= n; i += 2) {
                const float* a = x + Channels * read;
                const Floats4 phaseA = phase;
                read += walk.step(phase);
                const float* b = x + Channels * read;
                const Floats4 phaseB = phase;
                read += walk.step(phase);
                mixTwo<Channels>(a, phaseA, b, phaseB, g.nextTwo(), o + 2 * i);
            }
        }
        for (; i < n; ++i) {
            mixOne<Channels>(x + Channels * read, phase, g.nextOne(), o + 2 * i);
            read += walk.step(phase);
            if (read > available) {
                dry = true;
                break;
            }
        }
        const int32_t taken = dry ? available : read;
        s.fifo.advanceRead(taken * frameBytes);
        s.phase = phase[0];
        const float* last = x + Channels * (taken + 1);
        const float* before = dry ? last : last - Channels;
        s.prevLeft = before[0];
        s.curLeft = last[0];
        if constexpr (Channels == 2) {
            s.prevRight = before[1];
            s.curRight = last[1];
        }
        if (dry)
            return;
        done += n;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same routine for CPUs with AVX: blends for the selects and three-operand instructions,
// which make the loop a third shorter. Plain AVX, so still no fused multiply-add.
template <int Channels, typename Gain>
[[gnu::target("avx")]] void mixResampleBulkAvx(OutputStream& s, float ratio, const PhaseSteps& w,
                                               float* out, int32_t frames, Gain gain) noexcept {
    mixResampleBulk<Channels>(s, ratio, w, out, frames, gain);
}
#endif

template <int Channels, typename Gain>
void mixResampleBulkBase(OutputStream& s, float ratio, const PhaseSteps& w, float* out,
                         int32_t frames, Gain gain) noexcept {
    mixResampleBulk<Channels>(s, ratio, w, out, frames, gain);
}

// Resampling routines: the bulk routine where the phase walk has two frame counts, the frame
// by frame one for the rest.
template <int Channels, typename Gain>
void mixResample(OutputStream& s, float* out, int32_t frames, Gain gain) noexcept {
    const float ratio = s.rateRatio.load(kRelaxed);
    PhaseSteps w;
    if (!twoCountSteps(ratio, s.phase, w)) {
        mixResampleByFrame<Channels>(s, ratio, out, frames, gain);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx")) {  // one load of what libgcc found at start-up
        mixResampleBulkAvx<Channels>(s, ratio, w, out, frames, gain);
        return;
    }
#endif
    mixResampleBulkBase<Channels>(s, ratio, w, out, frames, gain);
}

// The eight routines: mono/stereo x steady/gliding x direct/resampled.
void mixMono(AudioDevice& d, OutputStream& s, float* out, int32_t frames) noexcept {
    mixDirect<1>(d, s, out, frames, steady(s));
}
void mixStereo(AudioDevice& d, OutputStream& s, float* out, int32_t frames) noexcept {
    mixDirect<2>(d, s, out, frames, steady(s));
}
void mixMonoGlide(AudioDevice& d, OutputStream& s, float* out, int32_t frames, float tL,
                  float tR) noexcept {
    mixDirect<1>(d, s, out, frames, glideFrom(s, tL, tR));
}
void mixStereoGlide(AudioDevice& d, OutputStream& s, float* out, int32_t frames, float tL,
                    float tR) noexcept {
    mixDirect<2>(d, s, out, frames, glideFrom(s, tL, tR));
}
void mixMonoResample(OutputStream& s, float* out, int32_t frames) noexcept {
    mixResample<1>(s, out, frames, steady(s));
}
void mixStereoResample(OutputStream& s, float* out, int32_t frames) noexcept {
    mixResample<2>(s, out, frames, steady(s));
}
void mixMonoGlideResample(OutputStream& s, float* out, int32_t frames, float tL,
                          float tR) noexcept {
    mixResample<1>(s, out, frames, glideFrom(s, tL, tR));
}
void mixStereoGlideResample(OutputStream& s, float* out, int32_t frames, float tL,
                            float tR) noexcept {
    mixResample<2>(s, out, frames, glideFrom(s, tL, tR));
}

// Only 16-bit mono (2-byte frames) and 16-bit stereo (4-byte frames) can be mixed. Opens refuse
// every other format; a stream that got here anyway is passed over rather than read wrongly or
// past the scratch area.
inline bool mixable(const OutputStream& s) noexcept {
    return s.bytesPerFrame == (s.channels == 1 ? 2 : 4);
}

void mixStream(AudioDevice& device, OutputStream& s, float* out, int32_t frames) noexcept {
    const float tL = s.targetLeftGain.load(kRelaxed);
    const float tR = s.targetRightGain.load(kRelaxed);
    const bool glides = s.leftGain != tL || s.rightGain != tR;
    const bool direct = s.sampleRate.load(kRelaxed) == device.sampleRate;
    const bool mono = s.channels == 1;
    if (direct) {
        if (mono)
            glides ? mixMonoGlide(device, s, out, frames, tL, tR) : mixMono(device, s, out, frames);
        else
            glides ? mixStereoGlide(device, s, out, frames, tL, tR)
                   : mixStereo(device, s, out, frames);
    } else {
        if (mono)
            glides ? mixMonoGlideResample(s, out, frames, tL, tR) : mixMonoResample(s, out, frames);
        else
            glides ? mixStereoGlideResample(s, out, frames, tL, tR)
                   : mixStereoResample(s, out, frames);
    }
    if (glides) {
        s.leftGain = tL;
        s.rightGain = tR;
    }
}

}  // namespace

int outputMixCallback(const void*, void* output, unsigned long frameCount,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags statusFlags,
                      void* userData) noexcept {
    auto& device = *static_cast<AudioDevice*>(userData);
    if (statusFlags & paOutputUnderflow) [[unlikely]]
        device.outputUnderflows.fetch_add(1, std::memory_order_relaxed);
    // Before the first slot load: a stop emptying a slot from now on waits for this block.
    device.mixer.enterBlock();
    if (output) {
        // The engine asks for 512 frames. A block too long for 32-bit frame arithmetic is
        // zeroed whole and mixed only up to that bound.
        constexpr unsigned long kMaxMixFrames = 1ul << 28;
        const int32_t frames =
            static_cast<int32_t>(frameCount < kMaxMixFrames ? frameCount : kMaxMixFrames);
        auto* out = static_cast<float*>(output);
        std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frameCount));
        for (auto& slot : device.activeOutputs) {
            OutputStream* s = slot.load(std::memory_order_seq_cst);  // see MixerHandshake
            if (!s)
                continue;
            if (mixable(*s))
                mixStream(device, *s, out, frames);
            // Counts device frames for every slotted stream, whether or not it gave samples.
            const uint32_t position = static_cast<uint32_t>(s->framePosition.load(kRelaxed));
            s->framePosition.store(
                static_cast<int32_t>(position + static_cast<uint32_t>(frameCount)), kRelaxed);
        }
    }
    device.mixer.leaveBlock();  // no stream is touched after this
    return paContinue;
}

}  // namespace quill
