// The engine-less mixer driver of the mixer's unit tests and benchmarks.
#include "tests/support/mix_driver.h"

#include <cstring>
#include <limits>

#include "audio/controls.h"
#include "audio/output_mixer.h"

namespace quill::test {

// Two floats per frame: 4096 stereo frames need 8192 elements, the most one mix can fill.
MixDriver::MixDriver() : device_(new AudioDevice()), block_(2 * kMaxFrames) {
    device_->sampleRate = kDeviceSampleRate;
}

// Members are destroyed in reverse order, streams before the device, so the slots are emptied
// first and never point at a freed stream.
MixDriver::~MixDriver() {
    for (auto& slot : device_->activeOutputs)
        slot.store(nullptr, std::memory_order_relaxed);
}

OutputStream& MixDriver::addStream(float rate, int32_t channels, int32_t fifoFrames) {
    auto* s = new OutputStream();
    // Held by pointer, so the returned reference stays valid when the vector grows.
    streams_.emplace_back(s);
    s->device = device_.get();
    s->channels = channels;
    s->bitsPerSample = 16;
    s->bytesPerSample = 2;
    s->bytesPerFrame = 2 * channels;
    s->slotIndex = -1;
    initControls(*s, rate);
    // For stereo, 8192 frames of 4 bytes make a 32768-byte FIFO.
    const int32_t bytes = fifoFrames * s->bytesPerFrame;
    storage_.emplace_back(new uint8_t[bytes]());
    s->fifo.init(bytes, storage_.back().get());
    s->bufferFrames = fifoFrames;
    s->openCount = 1;
    return *s;
}

void MixDriver::place(OutputStream& stream, int slot) {
    stream.slotIndex = slot;
    // The release store comes after slotIndex is set, so whoever loads the pointer with acquire
    // sees the index too.
    device_->activeOutputs[slot].store(&stream, std::memory_order_release);
}

void MixDriver::clear(int slot) {
    OutputStream* s = device_->activeOutputs[slot].exchange(nullptr, std::memory_order_acq_rel);
    if (s)
        s->slotIndex = -1;
}

// The FIFO counts bytes, so the sample count is doubled going in and the result halved coming out.
int32_t MixDriver::write(OutputStream& stream, const std::vector<int16_t>& samples) {
    return writeBytes(stream, samples.data(), static_cast<int32_t>(samples.size() * 2)) / 2;
}

int32_t MixDriver::writeBytes(OutputStream& stream, const void* bytes, int32_t count) {
    return stream.fifo.writeBytes(bytes, count);
}

const float* MixDriver::mix(int32_t frames) {
    // Fills the whole block, not just the requested frames, so a write past them shows as well;
    // frames must not exceed kMaxFrames.
    std::fill(block_.begin(), block_.end(), std::numeric_limits<float>::quiet_NaN());
    outputMixCallback(nullptr, block_.data(), static_cast<unsigned long>(frames), nullptr, 0,
                      device_.get());
    return block_.data();
}

void MixDriver::mixWithoutBlock(int32_t frames) {
    outputMixCallback(nullptr, nullptr, static_cast<unsigned long>(frames), nullptr, 0,
                      device_.get());
}

}  // namespace quill::test
