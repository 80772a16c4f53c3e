// Handle lookups for the exports: a handle back to its live record, held for the length of one
// call; the lifecycle lock; the handing out and taking back of handles. Java threads only.
//
// Locking, in one place:
// - lifecycleMutex() is taken by every export that changes device counters, engines or slots or
//   calls a PortAudio lifecycle or device function: the creates, the deletes, the two format
//   queries, open, openSized, start, stop, flush and close. The audio callbacks never take it;
//   write, read, drain, the queries and the controls never wait on it.
// - A lookup holds its record (HandleTable::Ref) until the call returns. A delete unpublishes the
//   handle under the lock, lets the lock go while it waits for the calls still holding the record,
//   and destroys it under the lock again. A locked export looks its handle up after taking the
//   lock, so it never holds a record while waiting for the lock, and a delete can never have
//   begun between its lookup and its work.
// - The transfers and the FIFO queries pass the record's TransferGate; close, flush and open
//   (which free, reset or replace the FIFO) change it only once none of them is inside. One
//   write or read of a stream runs at a time (SoleTransfer).
#pragma once

#include <jni.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "base/error_codes.h"
#include "jni/handle_table.h"

namespace quill {

// What a method answers for a handle that names no live record of the kind it serves (0, stale,
// forged, deleted meanwhile, or a handle of another kind). Written here once; every export uses
// these.
//   write, read                                   kMissingStream (-1), as for handle 0
//   the other int stream methods                  BadStreamPtr
//   createOutputStream, createInputStream         0 (no stream)
//   deleteDevice, deleteStream                    0 (nothing to delete)
//   isOutputSupported, isInputSupported           0 (not supported)
//   getGain, getPan, getSampleRate                0.0f
// A live stream whose FIFO close, flush or open is changing at that moment answers write, read,
// availableSamples, getSamplesRemaining and getBufferSizeInFrames as a closed stream does: 0. So
// does a write or read that overlaps another write or read of the same stream.
inline constexpr jint kDeadStreamCode = BadStreamPtr;
inline constexpr jint kDeadHandleNone = 0;
inline constexpr jfloat kDeadHandleFloat = 0.0f;

// The process-wide lifecycle lock (see the top of this file). Never destroyed, like the table.
inline std::mutex& lifecycleMutex() noexcept {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* mutex = new (storage) std::mutex();
    return *mutex;
}
using LifecycleLock = std::unique_lock<std::mutex>;

// A record held for one call: empty when the handle names no live record of the kind asked for.
template <typename Record>
class Held {
public:
    Held(HandleTable::Ref ref, Record* record) noexcept : ref_(std::move(ref)), record_(record) {}

    explicit operator bool() const noexcept { return record_ != nullptr; }
    Record* get() const noexcept { return record_; }
    Record& operator*() const noexcept { return *record_; }
    Record* operator->() const noexcept { return record_; }
    // The gate of a held stream's FIFO.
    TransferGate& gate() const noexcept { return ref_.gate(); }

private:
    HandleTable::Ref ref_;
    Record* record_;
};

inline Held<AudioDevice> findDevice(jint handle) noexcept {
    HandleTable::Ref ref = handles().find(handle, kindBit(HandleKind::Device));
    auto* device = static_cast<AudioDevice*>(ref.record());
    return {std::move(ref), device};
}
inline Held<AudioStream> findStream(jint handle) noexcept {
    HandleTable::Ref ref = handles().find(handle, kAnyStream);
    auto* stream = static_cast<AudioStream*>(ref.record());
    return {std::move(ref), stream};
}
inline Held<OutputStream> findOutput(jint handle) noexcept {
    HandleTable::Ref ref = handles().find(handle, kindBit(HandleKind::OutputStream));
    OutputStream* stream = asOutput(static_cast<AudioStream*>(ref.record()));
    return {std::move(ref), stream};
}
inline Held<InputStream> findInput(jint handle) noexcept {
    HandleTable::Ref ref = handles().find(handle, kindBit(HandleKind::InputStream));
    InputStream* stream = asInput(static_cast<AudioStream*>(ref.record()));
    return {std::move(ref), stream};
}

// A pass through a stream's gate for one transfer or FIFO query; false when the FIFO is being
// changed, and the caller then answers as for a closed stream.
class TransferPass {
public:
    explicit TransferPass(TransferGate& gate) noexcept : gate_(gate), inside_(gate.enter()) {}
    ~TransferPass() {
        if (inside_)
            gate_.leave();
    }
    TransferPass(const TransferPass&) = delete;
    TransferPass& operator=(const TransferPass&) = delete;
    explicit operator bool() const noexcept { return inside_; }

private:
    TransferGate& gate_;
    const bool inside_;
};

// The pass of one write or read: the stream's one transfer claim, then its gate. False when
// another write or read of the stream runs at this moment (the caller broke the one-writer rule
// and is answered 0) or the FIFO is being changed.
class SoleTransfer {
public:
    explicit SoleTransfer(TransferGate& gate) noexcept
        : gate_(gate), claimed_(gate.claimTransfer()), inside_(claimed_ && gate.enter()) {}
    ~SoleTransfer() {
        if (inside_)
            gate_.leave();
        if (claimed_)
            gate_.dropTransfer();
    }
    SoleTransfer(const SoleTransfer&) = delete;
    SoleTransfer& operator=(const SoleTransfer&) = delete;
    explicit operator bool() const noexcept { return inside_; }

private:
    TransferGate& gate_;
    const bool claimed_;
    const bool inside_;
};

// Holds a stream's gate shut while close, flush or open frees, resets or replaces its FIFO. Under
// the lifecycle lock only, so there is one change at a time.
class FifoChange {
public:
    explicit FifoChange(TransferGate& gate) noexcept : gate_(gate) { gate_.beginChange(); }
    ~FifoChange() { gate_.endChange(); }
    FifoChange(const FifoChange&) = delete;
    FifoChange& operator=(const FifoChange&) = delete;

private:
    TransferGate& gate_;
};

// Under the lifecycle lock. Hands out a handle for a stream just created by either kind's create
// (null allowed), and makes the stream hold its device until deleteStream. Returns 0, destroying
// the stream, when no handle can be had. Every create of a stream goes through here.
inline jint registerStream(HandleKind kind, AudioStream* stream) noexcept {
    if (stream == nullptr)
        return kDeadHandleNone;
    AudioDevice* device = stream->device;
    retainDevice(*device);
    const jint handle = handles().add(kind, stream);
    if (handle == 0) {
        stream->ops->destroy(*stream);
        releaseDevice(device);
    }
    return handle;
}

// Takes a handle back for good. With lock held on entry (and on return), unpublishes the handle
// so that later calls get the dead-handle answer; then, with the lock let go, waits for the calls
// that still hold the record (a call holding it may itself be waiting for the lock); then, with
// the lock again, destroys the record and frees the slot. Returns the record's destroy result, or
// kDeadHandleNone when handle names no live record of one of kinds.
template <typename Destroy>
jint retireHandle(LifecycleLock& lock, jint handle, uint32_t kinds, Destroy destroy) noexcept {
    void* record = handles().unpublish(handle, kinds);
    if (record == nullptr)
        return kDeadHandleNone;
    lock.unlock();
    handles().waitForUsers(handle);
    lock.lock();
    const jint result = destroy(record);
    handles().release(handle);
    return result;
}

}  // namespace quill
