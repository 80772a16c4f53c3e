// The output mixer: one call per engine block on PortAudio's callback thread. Java threads
// meanwhile write the FIFOs, the gain targets and the rate; the mixer alone writes phase, the
// interpolation samples, leftGain/rightGain and framePosition of a slotted stream.
// Everything here is real-time: no allocation, lock, wait or output.
#include "audio/output_mixer.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/mix_by_frame.h"
#include "audio/mix_vector.h"

namespace quill {

namespace {

using namespace mix;

constexpr auto kRelaxed = std::memory_order_relaxed;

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
        s.blockPeak = peakOf(scratch, n * Channels, s.blockPeak);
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

// Four lanes of one 128-bit register, as the compiler's vector types: the same code builds for
// any target, and where runBulk (audio/mix_vector.h) builds it for AVX the selects become blends.
using Floats4 = float __attribute__((vector_size(16)));
using Masks4 = int32_t __attribute__((vector_size(16)));
using Floats2 = float __attribute__((vector_size(8)));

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
    convertSamples(a, inFirst, to);
    int32_t i = inFirst;
    if (i == count)
        return;
    const auto* b = static_cast<const uint8_t*>(second.address);
    if (first.length & 1) {
        const uint8_t split[2] = {a[first.length - 1], b[0]};
        to[i++] = sampleAt(split);
        ++b;
    }
    convertSamples(b, count - i, to + i);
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
        float peak = s.blockPeak;
        for (int32_t e = 0; e < Channels * taken; ++e)
            peak = peakOf(x[2 * Channels + e], peak);
        s.blockPeak = peak;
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

// The bulk routine as a type, so that runBulk can build it for each instruction set it offers.
template <int Channels, typename Gain>
struct BulkResampler {
    QUILL_MIX_INLINE static void run(OutputStream& s, float ratio, const PhaseSteps& w, float* out,
                                     int32_t frames, Gain gain) noexcept {
        mixResampleBulk<Channels>(s, ratio, w, out, frames, gain);
    }
};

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
    runBulk<BulkResampler<Channels, Gain>>(s, ratio, w, out, frames, gain);
}

// One routine per kind of stream: mono or stereo, steady or gliding, direct or resampled. tL
// and tR are the targets read for this block; steady routines ignore them.
template <int Channels, bool Glides, bool Direct>
void mixRoutine(AudioDevice& device, OutputStream& s, float* out, int32_t frames, float tL,
                float tR) noexcept {
    using Gain = std::conditional_t<Glides, GlideGain, SteadyGain>;
    const Gain gain = gainFor<Gain>(s, tL, tR);
    if constexpr (Direct)
        mixDirect<Channels>(device, s, out, frames, gain);
    else
        mixResample<Channels>(s, out, frames, gain);
}

using MixRoutine = void (*)(AudioDevice&, OutputStream&, float*, int32_t, float, float) noexcept;

// Indexed [stereo][glides][resampled].
constexpr MixRoutine kMixRoutines[2][2][2] = {
    {{mixRoutine<1, false, true>,    // mixMono
      mixRoutine<1, false, false>},  // mixMonoResample
     {mixRoutine<1, true, true>,     // mixMonoGlide
      mixRoutine<1, true, false>}},  // mixMonoGlideResample
    {{mixRoutine<2, false, true>,    // mixStereo
      mixRoutine<2, false, false>},  // mixStereoResample
     {mixRoutine<2, true, true>,     // mixStereoGlide
      mixRoutine<2, true, false>}},  // mixStereoGlideResample
};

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
    // The reader's own index: what it moves by in the block is what the block took, whole frames.
    // A block takes less than the index's range of twice the FIFO (at most 3 frames per output
    // frame, as the resampler bounds it), except from a FIFO under 768 frames refilled during the
    // block, which then counts short by a multiple of that range.
    const int32_t before = s.fifo.readIndex.load(kRelaxed);
    s.blockPeak = 0.0f;
    kMixRoutines[!mono][glides][!direct](device, s, out, frames, tL, tR);
    if (glides) {
        s.leftGain = tL;
        s.rightGain = tR;
    }
    int32_t taken = s.fifo.readIndex.load(kRelaxed) - before;
    if (taken < 0)
        taken += s.fifo.wrapSize;
    s.framesPlayed.store(s.framesPlayed.load(kRelaxed) +
                             static_cast<uint64_t>(taken) / static_cast<uint64_t>(s.bytesPerFrame),
                         kRelaxed);
    s.lastPeak.store(s.blockPeak * (1.0f / 32768.0f), kRelaxed);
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
