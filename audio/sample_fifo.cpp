// The lock-free byte FIFO. One writer and one reader, each on its own thread; real-time safe:
// no allocation, lock, wait or output.
#include "audio/sample_fifo.h"

#include <cstring>

namespace quill {

void SampleFifo::init(int32_t capacity, void* storage) noexcept {
    size = capacity;
    wrapSize = 2 * capacity;
    data = static_cast<uint8_t*>(storage);
    reset();
}

void SampleFifo::reset() noexcept {
    readIndex.store(0, std::memory_order_release);
    cachedWriteIndex.store(0, std::memory_order_relaxed);
    writeIndex.store(0, std::memory_order_release);
    cachedReadIndex.store(0, std::memory_order_relaxed);
}

int32_t SampleFifo::writeBytes(const void* source, int32_t wanted) noexcept {
    Region first, second;
    const int32_t granted = writeRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    const auto* from = static_cast<const uint8_t*>(source);
    std::memcpy(first.address, from, first.length);
    if (second.length > 0)
        std::memcpy(second.address, from + first.length, second.length);
    advanceWrite(granted);
    return granted;
}

int32_t SampleFifo::readBytes(void* destination, int32_t wanted) noexcept {
    Region first, second;
    const int32_t granted = readRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    auto* to = static_cast<uint8_t*>(destination);
    std::memcpy(to, first.address, first.length);
    if (second.length > 0)
        std::memcpy(to + first.length, second.address, second.length);
    advanceRead(granted);
    return granted;
}

}  // namespace quill
