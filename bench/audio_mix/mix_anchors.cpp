// The anchors of the resampled mix. The frame-by-frame mix runs the frozen reference of
// frame_reference.h, and the library's own frame-by-frame routine beside it; the library mixes
// use the libraries as their documentation shows, with the conversion from 16 bits shared by both.
#include "bench/audio_mix/mix_anchors.h"

#include <samplerate.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/mix_by_frame.h"
#include "bench/audio_mix/frame_reference.h"

namespace quill::bench {

namespace {

// Sizes the scratch buffers of LibraryMix; a longer block passed to mix would run past out_.
constexpr int32_t kMaxBlock = 512;
constexpr double kDeviceRate = 44100.0;

}  // namespace

void mixFrameByFrame(const std::vector<OutputStream*>& streams, float* block, int32_t frames) {
    std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    // Streams are mixed one after another into the same block, which is why it is zeroed once,
    // before the loop. The channel count picks the template instance here, outside the per-frame
    // loop.
    for (OutputStream* s : streams)
        s->channels == 1 ? mixResampledFrameByFrame<1>(*s, block, frames)
                         : mixResampledFrameByFrame<2>(*s, block, frames);
}

void mixLibraryFrameByFrame(const std::vector<OutputStream*>& streams, float* block,
                            int32_t frames) {
    std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    for (OutputStream* s : streams) {
        auto gain = mix::gainFor<mix::SteadyGain>(*s, s->leftGain, s->rightGain);
        // Read once per block, so one ratio holds for all of the stream's frames in it.
        const float ratio = s->rateRatio.load(std::memory_order_relaxed);
        s->channels == 1 ? mix::mixResampleByFrame<1>(*s, ratio, block, frames, gain)
                         : mix::mixResampleByFrame<2>(*s, ratio, block, frames, gain);
    }
}

// Exactly one of the two handles is set once the constructor is done; mix and the destructor tell
// the library in use by which one is non-null.
struct LibraryMix::Converter {
    SRC_STATE* src = nullptr;
    SpeexResamplerState* speex = nullptr;
    double ratio = 1.0;  // input frames per output frame
};

LibraryMix::LibraryMix(Library library, const std::vector<OutputStream*>& streams)
    : library_(library), streams_(streams) {
    int32_t widest = 1;
    double fastest = 1.0;
    for (OutputStream* s : streams_) {
        auto c = std::make_unique<Converter>();
        // The rate is taken only here: a later change of the stream's sampleRate reaches neither
        // the converter nor the ratio.
        const double rate = s->sampleRate.load();
        c->ratio = rate / kDeviceRate;
        int error = 0;
        if (library_ == Library::SamplerateLinear) {
            c->src = src_new(SRC_LINEAR, s->channels, &error);
        } else {
            c->speex = speex_resampler_init(static_cast<spx_uint32_t>(s->channels),
                                            static_cast<spx_uint32_t>(rate),
                                            static_cast<spx_uint32_t>(kDeviceRate), 0, &error);
        }
        if (error != 0 || (!c->src && !c->speex))
            std::abort();
        widest = std::max(widest, s->channels);
        fastest = std::max(fastest, c->ratio);
        // Pushed in stream order, since mix pairs streams_[k] with converters_[k]. Each converter
        // carries its stream's history from block to block, so the pairing must not change.
        converters_.push_back(std::move(c));
    }
    // All streams share these buffers, hence the widest channel count and the highest ratio. The +
    // 4 covers the rounding up and the 2 spare frames in mix: at 48000 Hz, 512 * 1.0884 = 557.3
    // gives room for 561 frames, and mix asks for 558 + 2 = 560.
    in_.resize(static_cast<size_t>(widest) * (static_cast<size_t>(kMaxBlock * fastest) + 4));
    out_.resize(static_cast<size_t>(widest) * kMaxBlock);
}

// Converter has no destructor of its own, so the library handles are released here.
LibraryMix::~LibraryMix() {
    for (auto& c : converters_) {
        if (c->src)
            src_delete(c->src);
        if (c->speex)
            speex_resampler_destroy(c->speex);
    }
}

void LibraryMix::mix(float* block, int32_t frames) {
    std::memset(block, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    for (size_t k = 0; k < streams_.size(); ++k) {
        OutputStream& s = *streams_[k];
        Converter& c = *converters_[k];
        const int32_t channels = s.channels;
        const int32_t frameBytes = 2 * channels;
        // What the block can need, as the mixer reads at most.
        const int32_t wanted = static_cast<int32_t>(std::ceil(frames * c.ratio)) + 2;
        Region first, second;
        // Whole frames only: the division drops a trailing partial frame, and a FIFO that is
        // running low gives fewer than wanted.
        const int32_t available =
            s.fifo.readRegions(wanted * frameBytes, first, second) / frameBytes;
        const int32_t samples = available * channels;
        const auto* a = static_cast<const uint8_t*>(first.address);
        const auto* b = static_cast<const uint8_t*>(second.address);
        // Joins the two regions into one float run. With first.length 6, samples 0 to 2 come from
        // a, and sample 3 from b + 6 - 6, the start of b. Each sample is read from one region, so
        // the split must fall on an even byte.
        for (int32_t i = 0; i < samples; ++i)
            in_[i] = 2 * i < first.length ? mix::sampleAt(a + 2 * i)
                                          : mix::sampleAt(b + 2 * i - first.length);
        int32_t used = 0, produced = 0;
        if (c.src) {
            SRC_DATA data{};
            data.data_in = in_.data();
            data.data_out = out_.data();
            data.input_frames = available;
            data.output_frames = frames;
            // libsamplerate wants output over input, the inverse of the stored ratio. end_of_input
            // stays 0 from the initializer, so the converter expects more input in the next block.
            data.src_ratio = 1.0 / c.ratio;
            if (src_process(c.src, &data) != 0)
                std::abort();
            used = static_cast<int32_t>(data.input_frames_used);
            produced = static_cast<int32_t>(data.output_frames_gen);
        } else {
            // Both lengths count frames per channel and work two ways: the limits going in, the
            // amounts consumed and produced coming out.
            spx_uint32_t inLength = static_cast<spx_uint32_t>(available);
            spx_uint32_t outLength = static_cast<spx_uint32_t>(frames);
            speex_resampler_process_interleaved_float(c.speex, in_.data(), &inLength, out_.data(),
                                                      &outLength);
            used = static_cast<int32_t>(inLength);
            produced = static_cast<int32_t>(outLength);
        }
        // Frames that were copied but not consumed stay in the FIFO and are read again for the
        // next block.
        s.fifo.advanceRead(used * frameBytes);
        const float gL = s.leftGain, gR = s.rightGain;
        // May be fewer than frames when input is short; the rest of the block then gets nothing
        // from this stream.
        for (int32_t i = 0; i < produced; ++i) {
            const float left = out_[static_cast<size_t>(channels) * i];
            // For mono, channels - 1 is 0, so the right side takes the same sample as the left.
            const float right = out_[static_cast<size_t>(channels) * i + channels - 1];
            block[2 * i] += left * gL;
            block[2 * i + 1] += right * gR;
        }
    }
}

}  // namespace quill::bench
