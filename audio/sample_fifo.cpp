// The lock-free byte FIFO. One writer and one reader, each on its own thread; real-time safe:
// no allocation, lock, wait or output.
#include "audio/sample_fifo.h"

#include <cstring>

namespace quill {

namespace {

// The storage offset an index designates.
inline int32_t offsetOf(int32_t index, int32_t size) noexcept {
    return index >= size ? index - size : index;
}

// Bytes between two indices taken modulo wrapSize.
inline int32_t distance(int32_t write, int32_t read, int32_t wrapSize) noexcept {
    int32_t d = write - read;
    if (d < 0)
        d += wrapSize;
    return d;
}

// Splits granted bytes starting at pos into at most two regions of storage.
inline void split(uint8_t* data, int32_t size, int32_t pos, int32_t granted, Region& first,
                  Region& second) noexcept {
    if (pos + granted > size) {
        first = {data + pos, size - pos};
        second = {data, granted - (size - pos)};
    } else {
        first = {granted > 0 ? data + pos : nullptr, granted};
        second = {nullptr, 0};
    }
}

}  // namespace

void SampleFifo::init(int32_t capacity, void* storage) noexcept {
    size = capacity;
    wrapSize = 2 * capacity;
    data = static_cast<uint8_t*>(storage);
    reset();
}

void SampleFifo::reset() noexcept {
    readIndex.store(0, std::memory_order_release);
    writeIndex.store(0, std::memory_order_release);
}

int32_t SampleFifo::queuedBytes() const noexcept {
    return distance(writeIndex.load(std::memory_order_acquire),
                    readIndex.load(std::memory_order_acquire), wrapSize);
}

int32_t SampleFifo::freeBytes() const noexcept {
    return size - queuedBytes();
}

int32_t SampleFifo::writeRegions(int32_t wanted, Region& first, Region& second) noexcept {
    const int32_t write = writeIndex.load(std::memory_order_relaxed);
    const int32_t room = size - distance(write, readIndex.load(std::memory_order_acquire), wrapSize);
    const int32_t granted = wanted <= 0 ? 0 : (wanted > room ? room : wanted);
    split(data, size, offsetOf(write, size), granted, first, second);
    return granted;
}

void SampleFifo::advanceWrite(int32_t count) noexcept {
    int32_t i = writeIndex.load(std::memory_order_relaxed) + count;
    if (i >= wrapSize)
        i -= wrapSize;
    writeIndex.store(i, std::memory_order_release);
}

int32_t SampleFifo::readRegions(int32_t wanted, Region& first, Region& second) noexcept {
    const int32_t read = readIndex.load(std::memory_order_relaxed);
    const int32_t queued = distance(writeIndex.load(std::memory_order_acquire), read, wrapSize);
    const int32_t granted = wanted <= 0 ? 0 : (wanted > queued ? queued : wanted);
    split(data, size, offsetOf(read, size), granted, first, second);
    return granted;
}

void SampleFifo::advanceRead(int32_t count) noexcept {
    int32_t i = readIndex.load(std::memory_order_relaxed) + count;
    if (i >= wrapSize)
        i -= wrapSize;
    readIndex.store(i, std::memory_order_release);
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
