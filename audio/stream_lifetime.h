// When a stream's FIFO and record may be freed, and a device's record: the gate between Java's
// transfers and a FIFO change, leaving the mixer's slot, detaching a device, and the order of a
// delete. Java threads only; the audio callbacks meet this only through MixerHandshake.
//
// The whole answer, one user of a FIFO at a time:
// - The mixer reads an output stream's FIFO only through its slot. stopAndWait empties the slot
//   and returns once no block can still reach the stream (MixerHandshake, audio/mixer_handshake.h,
//   states why that is enough); from then on open, flush, close and destroy may replace, reset or
//   free the FIFO. The capture callback writes an input stream's FIFO until the input engine is
//   stopped; its close closes the engine before it frees the FIFO (audio/input_stream.cpp).
// - Java's transfers and FIFO queries pass the stream's TransferGate without a lock; open, flush
//   and close run under a FifoChange, which shuts the gate and waits for those inside to leave.
// - Any Java call holds the record while it runs; whoever hands the record out (the native
//   interface's handle table) makes it unreachable for new calls and waits for those holders.
// - A delete runs retireStream: close under a FifoChange, the holders' wait with the lifecycle
//   lock let go, then destroy and the device's release under the lock. The lifecycle lock (the one
//   Java-side lock of every lifecycle call, docs/LOCKING.md) makes the FIFO changes and the
//   deletes take turns, so at most one change runs at a time.
// - Every stream holds its device from the moment it is handed out to its destroy. A device
//   deleted with streams remaining is detached: its engines end, so no callback can reach it or
//   its streams again, and its record goes with the release of its last stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio/audio_device.h"

namespace quill {

struct AudioStream;
struct OutputStream;

// Waits out a condition that others end quickly (a call returning, a copy finishing): spins a
// little, then yields, then sleeps so that a descheduled holder gets the processor. Java threads.
template <typename Done>
void waitUntilDone(Done done) noexcept {
    for (uint32_t round = 0; !done(); ++round) {
        if (round < 64)
            continue;
        if (round < 128)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Lets Java's calls on a stream's FIFO (the transfers and the FIFO queries) run beside each other
// without a lock, and lets close, flush and open replace or reset the FIFO only once none of them
// is inside. Entering never waits: a transfer that meets a change answers as for a closed stream.
//
// Both sides use seq_cst: a transfer counts itself in, then looks at changing_; a change sets
// changing_, then looks at the count. Whichever comes second in the single total order sees the
// other, so either the transfer backs out or the change waits for it to leave. Leaving is a
// release, and the change's seq_cst load of the count acquires it: what a transfer did with the
// FIFO happens before the change frees or resets it. endChange is a release, so a transfer that
// enters after it sees the new FIFO.
//
// A FIFO has one Java side (the writer of an output stream, the reader of an input stream): two
// transfers at once would both move the same index past what was copied, and the other side
// would then be granted more than the storage holds. So one transfer is let in at a time
// (claimTransfer, acquire; dropTransfer, release, so the next transfer sees the last one's index).
class TransferGate {
public:
    // Any Java thread. True when the caller may use the FIFO until leave(); false (and nothing to
    // undo) while a change is under way.
    [[nodiscard]] bool enter() noexcept {
        inside_.fetch_add(1, std::memory_order_seq_cst);
        if (!changing_.load(std::memory_order_seq_cst))
            return true;
        inside_.fetch_sub(1, std::memory_order_release);
        return false;
    }
    void leave() noexcept { inside_.fetch_sub(1, std::memory_order_release); }

    // The one Java thread changing the FIFO (the lifecycle lock makes it one). Returns once no
    // transfer is inside; transfers never wait, so this wait is short.
    void beginChange() noexcept {
        // An exchange rather than a store: the same order in the model, and one that emulators
        // (qemu's aarch64 on x86) keep too, where a seq_cst store may pass the load after it.
        (void)changing_.exchange(true, std::memory_order_seq_cst);
        waitUntilDone([this] { return inside_.load(std::memory_order_seq_cst) == 0; });
    }
    void endChange() noexcept { changing_.store(false, std::memory_order_release); }

    // Any Java thread. True when the caller holds the stream's one transfer claim until
    // dropTransfer; false when another transfer holds it. Never waits.
    [[nodiscard]] bool claimTransfer() noexcept {
        return !transferring_.exchange(true, std::memory_order_acquire);
    }
    void dropTransfer() noexcept { transferring_.store(false, std::memory_order_release); }

private:
    std::atomic<uint32_t> inside_{0};        // transfers and queries between enter and leave
    std::atomic<bool> changing_{false};      // set by beginChange until endChange
    std::atomic<bool> transferring_{false};  // set while one write or read runs
};

// A pass through a stream's gate for one FIFO query; false when the FIFO is being changed, and
// the caller then answers as for a closed stream.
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
// and is answered 0) or the FIFO is being changed; a claim taken before a shut gate is dropped.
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

// Holds a stream's gate shut while open, flush or close replaces, resets or frees its FIFO. Under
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

// Java thread, the lifecycle lock held. Takes a started output stream out of its slot and
// returns once no mixer block can still reach it; NoError for a stream in no slot, else what the
// engine's stop answered (the slot is emptied all the same). The output stream's stop.
int32_t stopAndWait(OutputStream& stream) noexcept;

// Java thread, the lifecycle lock held. Every stream record holds its device: the native
// interface retains it when it hands out the stream, and destroyStream releases it. Releasing the
// last stream of a detached device frees the record. Null does nothing.
void retainDevice(AudioDevice& device) noexcept;
void releaseDevice(AudioDevice* device) noexcept;
// Java thread, the lifecycle lock held. For deleteDevice while streams still hold the device:
// aborts and closes both engines (no callback runs with the device or its streams afterwards),
// empties the slots and marks the device detached, after which its streams refuse open and start.
void detachDevice(AudioDevice& device) noexcept;

// The steps of retireStream; Java thread, the lifecycle lock held. closeForDelete closes one open
// under a FifoChange: the stream leaves its slot (so a drain holding it ends), its FIFO is freed
// and no transfer is inside it. destroyStream closes every open left, frees the record and
// releases the device; it returns the destroy's result, 0.
void closeForDelete(AudioStream& stream) noexcept;
int32_t destroyStream(AudioStream& stream) noexcept;

// The order of a stream's delete. The caller has made the stream unreachable for new calls (its
// handle is dead) and holds the lifecycle lock, on entry and on return. Closed first, under the
// lock, so that the calls still holding the record finish: a drain ends once the stream holds no
// slot, and a transfer meets a closed FIFO. Then, with the lock let go, so that other lifecycle
// calls go on meanwhile, waitForHolders returns once no call holds the record. Only then, under
// the lock again, is the record destroyed and the device released.
template <typename Lock, typename WaitForHolders>
int32_t retireStream(Lock& lifecycle, AudioStream& stream, WaitForHolders waitForHolders) noexcept {
    closeForDelete(stream);
    lifecycle.unlock();
    waitForHolders();
    lifecycle.lock();
    return destroyStream(stream);
}

// The order of a device's delete, as retireStream's: the holders' wait with the lock let go, then
// deleteDevice (which detaches a device that streams still hold) under it. Returns 0.
template <typename Lock, typename WaitForHolders>
int32_t retireDevice(Lock& lifecycle, AudioDevice& device, WaitForHolders waitForHolders) noexcept {
    lifecycle.unlock();
    waitForHolders();
    lifecycle.lock();
    return deleteDevice(&device);
}

}  // namespace quill
