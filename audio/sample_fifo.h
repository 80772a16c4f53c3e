// A lock-free byte FIFO of any capacity between one writer thread and one reader thread.
// In every stream one side is a Java thread and the other an audio callback; nothing here
// allocates, locks or waits, so both sides may run on the real-time thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace quill {

// One contiguous piece of FIFO storage; address is null when length is 0.
struct Region {
    void* address;
    int32_t length;
};

// The span of a cache line; the two sides' fields sit on lines of their own.
inline constexpr int kFifoLineBytes = 64;

// Both indices run over 0 ... 2 * size - 1, so a full FIFO (difference size) and an empty one
// (equal indices) differ without keeping a byte free. Offsets wrap by comparison, never by a mask,
// so size may be any number of bytes. The FIFO does not own data.
//
// size, wrapSize and data change only in init, so their line stays shared by both sides. The
// writer's line holds writeIndex and the last readIndex it saw; the reader's holds its own copy of
// readIndex and the last writeIndex it saw. A side loads the other's index only when its copy
// grants less than it wants, so a stream of small transfers rarely moves a line between the cores.
// readIndex has a line to itself: a writer waiting for room keeps loading it, and a reader taking
// a frame at a time that loaded its index there would stall behind each of those loads.
struct alignas(kFifoLineBytes) SampleFifo {
    int32_t size;      // capacity in bytes, 0 or more
    int32_t wrapSize;  // 2 * size
    uint8_t* data;     // size bytes of storage, or null

    alignas(kFifoLineBytes) std::atomic<int32_t> writeIndex;  // writer only
    std::atomic<int32_t> cachedReadIndex;  // writer only: a readIndex it saw, never ahead of it

    alignas(kFifoLineBytes) std::atomic<int32_t> readIndex;  // reader only; only stored by it

    alignas(kFifoLineBytes) std::atomic<int32_t> readPosition;  // reader only: equals readIndex
    std::atomic<int32_t> cachedWriteIndex;  // reader only: a writeIndex it saw, never ahead of it

    // Either side. Sets capacity and storage and empties the FIFO; only while no callback uses it.
    void init(int32_t capacity, void* storage) noexcept;
    // Empties the FIFO (readIndex first, then writeIndex) and every copy the sides keep; only
    // while the callback side is stopped.
    void reset() noexcept;

    // Any thread. The bytes queued at one moment during the call, 0 ... size. Only the writer adds
    // to them and only the reader takes, so the reader can read at least that many.
    [[nodiscard]] int32_t queuedBytes() const noexcept;
    // Any thread. size - queuedBytes: the writer can write at least that many.
    [[nodiscard]] int32_t freeBytes() const noexcept;

    // Any thread, also while init or reset runs on another: these read the indices only, never
    // size or wrapSize, which init rewrites. For a reader that takes whole units of unit bytes
    // over storage of whole units: true when fewer than unit bytes were queued at the moment the
    // reader's index was read; an empty FIFO answers true for any unit.
    [[nodiscard]] bool holdsLessThan(int32_t unit) const noexcept;
    // Any thread, as holdsLessThan. The reader's index, to tell whether the reader moves.
    [[nodiscard]] int32_t readMark() const noexcept {
        return readIndex.load(std::memory_order_acquire);
    }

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

// Every transfer call is inline: the mixer makes one per resampled input frame, and a short
// transfer is mostly this bookkeeping.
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

// Copies n bytes between storage and a caller's buffer. Short copies, a frame or a few samples,
// are a few moves instead of a call.
inline void copy(void* to, const void* from, int32_t n) noexcept {
    auto* d = static_cast<uint8_t*>(to);
    const auto* s = static_cast<const uint8_t*>(from);
    if (n > 16) {
        std::memcpy(d, s, static_cast<size_t>(n));
    } else if (n >= 8) {  // two moves of 8 that overlap when n < 16
        uint64_t a, b;
        std::memcpy(&a, s, 8);
        std::memcpy(&b, s + n - 8, 8);
        std::memcpy(d, &a, 8);
        std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, s, 4);
        std::memcpy(&b, s + n - 4, 4);
        std::memcpy(d, &a, 4);
        std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
}

}  // namespace fifo_detail

// A caller that is neither side sees both indices move between its two loads, and a pair from
// two different moments can lie outside 0 ... size. The writer's index is loaded on both sides of
// the reader's: when it did not move, the pair is the state at the moment readIndex was loaded.
// The acquire loads keep that pair in range: what the reader had seen of writeIndex before
// storing readIndex, and what the writer had seen of readIndex before storing writeIndex, are
// both visible here. A caller that owns one index passes at once unless the other side moves.
inline int32_t SampleFifo::queuedBytes() const noexcept {
    constexpr int kTries = 8;  // bounded, so a real-time caller never spins on a busy FIFO
    int32_t write = writeIndex.load(std::memory_order_acquire);
    int32_t d = 0;
    for (int i = 0; i < kTries; ++i) {
        const int32_t read = readIndex.load(std::memory_order_acquire);
        const int32_t again = writeIndex.load(std::memory_order_acquire);
        d = fifo_detail::distance(again, read, wrapSize);
        if (again == write && d <= size)
            return d;
        write = again;
    }
    return d <= size ? d : size;  // both sides kept moving: a bound, still in range
}

inline int32_t SampleFifo::freeBytes() const noexcept {
    return size - queuedBytes();
}

// The reader's index first, then the writer's: the writer only adds, so the difference is at
// least what was queued when the reader's index was read, and the answer errs towards "not yet".
// Without wrapSize the difference is the queued count only while the writer has not wrapped
// below the reader. The reader's index starts at 0 and moves by whole units over storage of whole
// units, so it is a multiple of unit below wrapSize, and a wrapped pair holds at least
// wrapSize - read >= unit bytes: a negative difference is never "fewer than unit".
inline bool SampleFifo::holdsLessThan(int32_t unit) const noexcept {
    const int32_t read = readIndex.load(std::memory_order_acquire);
    const int32_t write = writeIndex.load(std::memory_order_acquire);
    const int32_t queued = write - read;
    return queued == 0 || (queued > 0 && queued < unit);  // empty whatever the unit
}

// Each side trusts its copy of the other's index while that grants all it wants: the other side
// only ever moves its index on, so the copy understates what is there and the grant is the same
// as a fresh load would give. Only a shortfall costs a load of the other side's line.
inline int32_t SampleFifo::writeRegions(int32_t wanted, Region& first, Region& second) noexcept {
    const int32_t write = writeIndex.load(std::memory_order_relaxed);
    int32_t room = size - fifo_detail::distance(
                              write, cachedReadIndex.load(std::memory_order_relaxed), wrapSize);
    if (room < wanted) {
        const int32_t read = readIndex.load(std::memory_order_acquire);
        cachedReadIndex.store(read, std::memory_order_relaxed);
        room = size - fifo_detail::distance(write, read, wrapSize);
    }
    int32_t granted = wanted > room ? room : wanted;
    if (granted < 0)
        granted = 0;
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
    const int32_t read = readPosition.load(std::memory_order_relaxed);
    int32_t queued =
        fifo_detail::distance(cachedWriteIndex.load(std::memory_order_relaxed), read, wrapSize);
    if (queued < wanted) {
        const int32_t write = writeIndex.load(std::memory_order_acquire);
        cachedWriteIndex.store(write, std::memory_order_relaxed);
        queued = fifo_detail::distance(write, read, wrapSize);
    }
    int32_t granted = wanted > queued ? queued : wanted;
    if (granted < 0)
        granted = 0;
    fifo_detail::split(data, size, fifo_detail::offsetOf(read, size), granted, first, second);
    return granted;
}

inline void SampleFifo::advanceRead(int32_t count) noexcept {
    int32_t i = readPosition.load(std::memory_order_relaxed) + count;
    if (i >= wrapSize)
        i -= wrapSize;
    readPosition.store(i, std::memory_order_relaxed);
    readIndex.store(i, std::memory_order_release);  // after the copies out of the regions
}

inline int32_t SampleFifo::writeBytes(const void* source, int32_t wanted) noexcept {
    Region first, second;
    const int32_t granted = writeRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    const auto* from = static_cast<const uint8_t*>(source);
    fifo_detail::copy(first.address, from, first.length);
    if (second.length > 0)
        fifo_detail::copy(second.address, from + first.length, second.length);
    advanceWrite(granted);
    return granted;
}

inline int32_t SampleFifo::readBytes(void* destination, int32_t wanted) noexcept {
    Region first, second;
    const int32_t granted = readRegions(wanted, first, second);
    if (granted <= 0)
        return 0;
    auto* to = static_cast<uint8_t*>(destination);
    fifo_detail::copy(to, first.address, first.length);
    if (second.length > 0)
        fifo_detail::copy(to + first.length, second.address, second.length);
    advanceRead(granted);
    return granted;
}

}  // namespace quill
