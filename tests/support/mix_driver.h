// Drives the output mixer without an engine: owns an AudioDevice and output streams that look
// as a created, opened stream looks, places them in slots and calls outputMixCallback on blocks
// of its own. Test thread only; mix() itself allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"

namespace quill::test {

class MixDriver {
public:
    static constexpr int32_t kMaxFrames = 4096;

    MixDriver();
    ~MixDriver();
    MixDriver(const MixDriver&) = delete;
    MixDriver& operator=(const MixDriver&) = delete;

    AudioDevice& device() { return *device_; }

    // A new 16-bit stream as creation and open leave it: controls at 0 dB and centre, rate set
    // through setSampleRate, a zeroed FIFO of fifoFrames frames. Not in a slot.
    OutputStream& addStream(float rate, int32_t channels, int32_t fifoFrames = 8192);
    // Publishes stream in slot (as a start does) or empties the slot.
    void place(OutputStream& stream, int slot);
    void clear(int slot);

    // Writes samples (or raw bytes) into the stream's FIFO; returns what the FIFO took.
    int32_t write(OutputStream& stream, const std::vector<int16_t>& samples);
    int32_t writeBytes(OutputStream& stream, const void* bytes, int32_t count);

    // One callback on a block of frames (pre-filled with NaN so untouched frames show).
    // Returns the block: left of frame i at [2i], right at [2i + 1].
    const float* mix(int32_t frames = 512);
    // One callback with no output block.
    void mixWithoutBlock(int32_t frames = 512);

    float left(int32_t frame) const { return block_[2 * frame]; }
    float right(int32_t frame) const { return block_[2 * frame + 1]; }

private:
    std::unique_ptr<AudioDevice> device_;
    std::vector<std::unique_ptr<OutputStream>> streams_;
    std::vector<std::unique_ptr<uint8_t[]>> storage_;
    std::vector<float> block_;
};

}  // namespace quill::test
