// Handle lookups for the exports: a handle back to its live record, held for the length of one
// call; the lifecycle lock; the handing out and taking back of handles. Java threads only.
//
// Every mutex of the library, who takes it and in which order, is listed in docs/LOCKING.md.
// When a stream's FIFO or record may be freed, and the order of a delete, is audio's rule
// (audio/stream_lifetime.h); this file only turns handles into records for it. A locked export
// looks its handle up after taking the lifecycle lock, so it never holds a record while waiting
// for the lock, and a delete can never have begun between its lookup and its work.
#pragma once

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_stream.h"
#include "audio/bounded_call.h"
#include "audio/pa_guard.h"
#include "audio/stream_lifetime.h"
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
//   DeviceNatives: state and the four counts      BadStreamPtr; peakLevel -1.0f
// A live stream whose FIFO close, flush or open is changing at that moment answers write, read,
// availableSamples, getSamplesRemaining and getBufferSizeInFrames as a closed stream does: 0. So
// does a write or read that overlaps another write or read of the same stream. A lifecycle export
// that cannot have the lifecycle lock within kLifecycleLockWaitMs answers DeviceUnavailable (the
// int stream methods) or 0 (the creates and the format queries), whatever its handle.
inline constexpr jint kDeadStreamCode = BadStreamPtr;
inline constexpr jint kDeadHandleNone = 0;
inline constexpr jfloat kDeadHandleFloat = 0.0f;

// A mutex whose waiters get it in the order they asked, each waiting at most until a deadline.
// With the plain timed mutex one of sixteen threads, each holding it for at most 0.26 s, waited
// more than 9 s while the others took it in turn; in order, a wait lasts at most the holds ahead.
// Java threads only.
class FairTimedMutex {
public:
    using Clock = std::chrono::steady_clock;

    // True once the caller holds it; false, and out of the queue, when `until` came first.
    bool try_lock_until(Clock::time_point until) noexcept {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = nextTicket_++;
        while (serving_ != ticket || held_) {
            if (turn_.wait_until(lock, until) == std::cv_status::timeout &&
                (serving_ != ticket || held_)) {
                abandoned_.push_back(ticket);
                return false;
            }
        }
        held_ = true;
        return true;
    }
    void lock() noexcept {
        std::unique_lock lock(mutex_);
        const uint64_t ticket = nextTicket_++;
        turn_.wait(lock, [&] { return serving_ == ticket && !held_; });
        held_ = true;
    }
    void unlock() noexcept {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            ++serving_;
            // Tickets whose waiters gave up are passed over.
            for (auto it = std::find(abandoned_.begin(), abandoned_.end(), serving_);
                 it != abandoned_.end();
                 it = std::find(abandoned_.begin(), abandoned_.end(), serving_)) {
                abandoned_.erase(it);
                ++serving_;
            }
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;  // the next waiter's place
    uint64_t serving_ = 0;     // the place that holds it, or may take it now
    bool held_ = false;
    std::vector<uint64_t> abandoned_;  // places whose waiters gave up, not yet passed over
};

// The process-wide lifecycle lock, taken by every export that changes device counters, engines or
// slots or calls a PortAudio lifecycle or device function: the creates, the deletes, the two
// format queries, open, openSized, start, stop, flush and close, and the device listing
// (docs/LOCKING.md). Never
// destroyed, like the table.
inline FairTimedMutex& lifecycleMutex() noexcept {
    alignas(FairTimedMutex) static unsigned char storage[sizeof(FairTimedMutex)];
    static FairTimedMutex* mutex = new (storage) FairTimedMutex();
    return *mutex;
}

// The lifecycle lock of one export, and the deadline of its answer: the wait for the lock counts
// in the export's bound, and every bounded PortAudio call made under it ends by the same deadline
// (CallDeadline), so that with many threads each call still answers within its bound. The lock is
// waited for at most kLifecycleLockWaitMs; the rest of boundMs is the work's. A lock not
// had by then is not had (false): the export answers DeviceUnavailable, or its failure value.
// The deletes wait until they have it: a handle once asked to go must go, and every holder lets
// go by its own deadline; their work is bounded by the deadline all the same.
class LifecycleLock {
public:
    enum Wait { Bounded, UntilTaken };
    explicit LifecycleLock(FairTimedMutex& mutex, int32_t boundMs = kLifecycleBoundMs,
                           Wait wait = Bounded) noexcept
        : mutex_(mutex),
          asked_(CallDeadline::Clock::now()),
          deadline_(asked_ + std::chrono::milliseconds(boundMs)),
          owns_(mutex.try_lock_until(asked_ + std::chrono::milliseconds(kLifecycleLockWaitMs))) {
        if (!owns_ && wait == UntilTaken)
            lock();
    }
    ~LifecycleLock() {
        if (owns_)
            mutex_.unlock();
    }
    LifecycleLock(const LifecycleLock&) = delete;
    LifecycleLock& operator=(const LifecycleLock&) = delete;

    explicit operator bool() const noexcept { return owns_; }
    // For a delete's wait for the calls holding its record (retireStream, retireDevice).
    void unlock() noexcept {
        mutex_.unlock();
        owns_ = false;
    }
    void lock() noexcept {
        mutex_.lock();
        owns_ = true;
    }

private:
    FairTimedMutex& mutex_;
    const CallDeadline::Clock::time_point asked_;
    const CallDeadline::Clock::time_point deadline_;
    const CallDeadline scope_{deadline_};
    bool owns_;
};

// A record held for one call: empty when the handle names no live record of the kind asked for.
template <typename Record>
class Held {
public:
    Held(HandleTable::Ref ref, Record* record) noexcept : ref_(std::move(ref)), record_(record) {}

    explicit operator bool() const noexcept { return record_ != nullptr; }
    Record* get() const noexcept { return record_; }
    Record& operator*() const noexcept { return *record_; }
    Record* operator->() const noexcept { return record_; }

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

// A create's answer of no handle, with why it failed noted for this thread (lastCreateFailure).
inline jint createFailed(FailureReason why) noexcept {
    noteCreateFailure(why);
    return kDeadHandleNone;
}

// Under the lifecycle lock. Hands out a handle for a stream just created by either kind's create
// (null allowed), and makes the stream hold its device until deleteStream. Returns 0, destroying
// the stream, when no handle can be had. Every create of a stream goes through here.
inline jint registerStream(HandleKind kind, AudioStream* stream) noexcept {
    if (stream == nullptr)
        return createFailed(OutOfMemory);
    retainDevice(*stream->device);
    const jint handle = handles().add(kind, stream);
    if (handle == 0) {
        destroyStream(*stream);
        return createFailed(OutOfHandles);
    }
    noteCreateFailure(ReasonUnknown);
    return handle;
}

// The wait for the calls still holding a handle's record, which audio's retireStream and
// retireDevice run with the lifecycle lock let go.
struct HandleHolders {
    jint handle;
    void operator()() const noexcept { handles().waitForUsers(handle); }
};

// Takes a handle back for good, with the lifecycle lock held on entry and on return. Unpublishes
// the handle, so that later calls get the dead-handle answer, and hands its record to retire
// (retireStream or retireDevice) with the wait for its holders; then frees the slot. Returns
// retire's result, or kDeadHandleNone when handle names no live record of one of kinds (only one
// of several deletes of a handle gets the record).
template <typename Record>
jint retireHandle(LifecycleLock& lock, jint handle, uint32_t kinds,
                  int32_t (*retire)(LifecycleLock&, Record&, HandleHolders) noexcept) noexcept {
    void* record = handles().unpublish(handle, kinds);
    if (record == nullptr)
        return kDeadHandleNone;
    const jint result = retire(lock, *static_cast<Record*>(record), HandleHolders{handle});
    handles().release(handle);
    return result;
}

}  // namespace quill
