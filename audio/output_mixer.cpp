// The output mixer: one call per engine block on PortAudio's callback thread. Java threads
// meanwhile write the FIFOs, the gain targets and the rate; the mixer alone writes phase, the
// interpolation samples, leftGain/rightGain and framePosition of a slotted stream.
// Everything here is real-time: no allocation, lock, wait or output.
#include "audio/output_mixer.h"

#include <cstring>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr float kGlideStep = 1.0f / GLIDE_FRAMES;  // 0.001953125, exact

// Factors for one block: steady ones stay put, gliding ones take one step before every frame,
// so frame 0 already uses one step and the last frame of a full block reaches the target.
struct SteadyGain {
    float left, right;
    void next() noexcept {}
};
struct GlideGain {
    float left, right, stepLeft, stepRight;
    void next() noexcept {
        left = left + stepLeft;
        right = right + stepRight;
    }
};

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
// ever moves by whole frames. The writer only adds to what is queued, so readBytes delivers all
// that was counted; through it the copy is the library's memcpy, which measured faster here than
// the same copies inlined.
template <int32_t FrameBytes>
inline int32_t readWholeFrames(SampleFifo& fifo, uint8_t* to, int32_t maxFrames) noexcept {
    const int32_t queued = fifo.queuedBytes() / FrameBytes;
    const int32_t frames = queued < maxFrames ? queued : maxFrames;
    return fifo.readBytes(to, frames * FrameBytes) / FrameBytes;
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
// 2.09 and k below 3. The resampler reads into a 4-byte frame of its own, never into mixScratch,
// so no rate needs more scratch than the direct routines' one block.
inline int32_t framesToAdvance(float phase) noexcept {
    int32_t k = static_cast<int32_t>(phase);
    if (static_cast<float>(k) == phase && (k & 1))
        --k;
    return k;
}

// Resampling routines: linear interpolation between the previous and the current input frame,
// one input frame read from the FIFO each time the phase passes a whole frame, so up to three
// per output frame at the highest rate. When the FIFO runs dry (or holds only half a frame) the
// frame under way has been mixed and the rest of the block gets nothing; the phase keeps its
// full advance and both samples hold the last delivered frame.
template <int Channels, typename Gain>
void mixResample(OutputStream& s, float* out, int32_t frames, Gain g) noexcept {
    float phase = s.phase;
    float prevLeft = s.prevLeft, curLeft = s.curLeft;
    float prevRight = s.prevRight, curRight = s.curRight;
    const float ratio = s.rateRatio.load(kRelaxed);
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

// The eight routines: mono/stereo x steady/gliding x direct/resampled.
void mixMono(AudioDevice& d, OutputStream& s, float* out, int32_t frames) noexcept {
    mixDirect<1>(d, s, out, frames, SteadyGain{s.leftGain, s.rightGain});
}
void mixStereo(AudioDevice& d, OutputStream& s, float* out, int32_t frames) noexcept {
    mixDirect<2>(d, s, out, frames, SteadyGain{s.leftGain, s.rightGain});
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
    mixResample<1>(s, out, frames, SteadyGain{s.leftGain, s.rightGain});
}
void mixStereoResample(OutputStream& s, float* out, int32_t frames) noexcept {
    mixResample<2>(s, out, frames, SteadyGain{s.leftGain, s.rightGain});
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
