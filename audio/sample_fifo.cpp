// The lock-free byte FIFO. One writer and one reader, each on its own thread; real-time safe:
// no allocation, lock, wait or output.
#include "audio/sample_fifo.h"

namespace quill {

void SampleFifo::init(int32_t capacity, void* storage) noexcept {
    size = capacity;
    wrapSize = 2 * capacity;
    data = static_cast<uint8_t*>(storage);
    reset();
}

void SampleFifo::reset() noexcept {
    readIndex.store(0, std::memory_order_release);
    readPosition.store(0, std::memory_order_relaxed);
    cachedWriteIndex.store(0, std::memory_order_relaxed);
    writeIndex.store(0, std::memory_order_release);
    cachedReadIndex.store(0, std::memory_order_relaxed);
}

}  // namespace quill
