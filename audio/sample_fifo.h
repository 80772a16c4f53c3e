// A lock-free byte FIFO of any capacity between one writer thread and one reader thread.
// In every stream one side is a Java thread and the other an audio callback; nothing here
// allocates, locks or waits, so both sides may run on the real-time thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quill {

// One contiguous piece of FIFO storage; address is null when length is 0.
struct Region {
    void* address;
    int32_t length;
};

// Both indices run over 0 ... 2 * size - 1, so a full FIFO (difference size) and an empty one
// (equal indices) differ without keeping a byte free. Offsets wrap by comparison, never by a mask,
// so size may be any number of bytes. The FIFO does not own data.
struct SampleFifo {
    int32_t size;                     // capacity in bytes, 0 or more
    int32_t wrapSize;                 // 2 * size
    std::atomic<int32_t> writeIndex;  // writer only
    std::atomic<int32_t> readIndex;   // reader only
    uint8_t* data;                    // size bytes of storage, or null

    // Either side. Sets capacity and storage and empties the FIFO; only while no callback uses it.
    void init(int32_t capacity, void* storage) noexcept;
    // Empties the FIFO (readIndex first, then writeIndex); only while the callback side is stopped.
    void reset() noexcept;

    // Bytes that can be read now (reader), or at least that many (writer).
    [[nodiscard]] int32_t queuedBytes() const noexcept;
    // Bytes that can be written now (writer), or at least that many (reader).
    [[nodiscard]] int32_t freeBytes() const noexcept;

    // Writer. Grants up to wanted bytes (0 for wanted <= 0) and says where they go: first, then
    // second (length 0 unless the grant runs past the end of storage). Returns the grant.
    [[nodiscard]] int32_t writeRegions(int32_t wanted, Region& first, Region& second) noexcept;
    // Writer. Publishes count bytes already copied into the granted regions; count <= the grant.
    void advanceWrite(int32_t count) noexcept;
    // Reader. As writeRegions, over the queued bytes.
    [[nodiscard]] int32_t readRegions(int32_t wanted, Region& first, Region& second) noexcept;
    // Reader. Gives back count bytes already copied out of the granted regions.
    void advanceRead(int32_t count) noexcept;

    // Writer. Copies up to wanted bytes in; returns the count written.
    int32_t writeBytes(const void* source, int32_t wanted) noexcept;
    // Reader. Copies up to wanted bytes out; returns the count read.
    int32_t readBytes(void* destination, int32_t wanted) noexcept;
};

static_assert(std::atomic<int32_t>::is_always_lock_free);

// The index and region calls are inline: the mixer makes one per resampled input frame.
namespace fifo_detail {

// The storage offset an index designates.
inline int32_t offsetOf(int32_t index, int32_t size) noexcept {
    return index >= size ? index - size : index;
}

// Bytes from read up to write, taken modulo wrapSize.
inline int32_t distance(int32_t write, int32_t read, int32_t wrapSize) noexcept {
    const int32_t d = write - read;
    return d < 0 ? d + wrapSize : d;
}

// Splits granted bytes starting at offset pos into at most two regions of storage.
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

}  // namespace fifo_detail

inline int32_t SampleFifo::queuedBytes() const noexcept {
    return fifo_detail::distance(writeIndex.load(std::memory_order_acquire),
                                 readIndex.load(std::memory_order_acquire), wrapSize);
}

inline int32_t SampleFifo::freeBytes() const noexcept {
    return size - queuedBytes();
}

inline int32_t SampleFifo::writeRegions(int32_t wanted, Region& first, Region& second) noexcept {
    const int32_t write = writeIndex.load(std::memory_order_relaxed);
    const int32_t room =
        size - fifo_detail::distance(write, readIndex.load(std::memory_order_acquire), wrapSize);
    const int32_t granted = wanted <= 0 ? 0 : (wanted > room ? room : wanted);
    fifo_detail::split(data, size, fifo_detail::offsetOf(write, size), granted, first, second);
    return granted;
}

inline void SampleFifo::advanceWrite(int32_t count) noexcept {
    int32_t i = writeIndex.load(std::memory_order_relaxed) + count;
    if (i >= wrapSize)
        i -= wrapSize;
    writeIndex.store(i, std::memory_order_release);  // after the copies into the regions
}

inline int32_t SampleFifo::readRegions(int32_t wanted, Region& first, Region& second) noexcept {
    const int32_t read = readIndex.load(std::memory_order_relaxed);
    const int32_t queued =
        fifo_detail::distance(writeIndex.load(std::memory_order_acquire), read, wrapSize);
    const int32_t granted = wanted <= 0 ? 0 : (wanted > queued ? queued : wanted);
    fifo_detail::split(data, size, fifo_detail::offsetOf(read, size), granted, first, second);
    return granted;
}

inline void SampleFifo::advanceRead(int32_t count) noexcept {
    int32_t i = readIndex.load(std::memory_order_relaxed) + count;
    if (i >= wrapSize)
        i -= wrapSize;
    readIndex.store(i, std::memory_order_release);  // after the copies out of the regions
}

}  // namespace quill
