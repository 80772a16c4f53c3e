// The mixes the resampled 32-stream block is measured against, each reading the same kind of
// FIFO-backed stream as the mixer and adding into the same stereo float block: a frozen
// frame-by-frame resampler and mixes built on libsamplerate's linear converter and on speexdsp's
// resampler; beside them, for the record, the library's own frame-by-frame routine. Benchmark
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_stream.h"

namespace quill::bench {

// Zeroes the block, then adds every stream with the frozen frame-by-frame reference
// (frame_reference.h): one FIFO region read per input frame and one dependency chain through the
// phase per output frame. Same results to the bit as the mixer; steady factors only.
void mixFrameByFrame(const std::vector<OutputStream*>& streams, float* block, int32_t frames);

// The same with the library's own frame-by-frame routine (audio/mix_by_frame.h), which the mixer
// keeps for the ratios its bulk routine does not take; steady factors only.
void mixLibraryFrameByFrame(const std::vector<OutputStream*>& streams, float* block,
                            int32_t frames);

// One library resampler per stream, converting the stream's rate to 44100 Hz: per block, the
// input frames the block can need are taken from the FIFO's regions, converted to float and
// handed over; the FIFO gives up what the resampler consumed, and its output times the
// stream's factors is added into the block.
class LibraryMix {
public:
    enum class Library { SamplerateLinear, SpeexQuality0 };

    LibraryMix(Library library, const std::vector<OutputStream*>& streams);
    ~LibraryMix();
    LibraryMix(const LibraryMix&) = delete;
    LibraryMix& operator=(const LibraryMix&) = delete;

    // Zeroes the block and adds every stream (frames <= 512).
    void mix(float* block, int32_t frames);

private:
    struct Converter;
    Library library_;
    std::vector<OutputStream*> streams_;
    std::vector<std::unique_ptr<Converter>> converters_;
    std::vector<float> in_, out_;
};

}  // namespace quill::bench
