// The handshake between the mixer and a Java thread that takes a stream out of its slot: after
// it, no mixer block can still reach the stream, so its FIFO and record may be released. The
// mixer enters and leaves every block (real-time: two atomic increments, nothing else); the Java
// thread empties the slot, then waits until no block can still see what the slot held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quill {

// Why this is enough, with one counter, epoch, which the mixer alone changes: odd while a
// block is under way, even between blocks.
//
// A block does enter (a seq_cst increment to odd), then its seq_cst slot loads, then leave (a
// seq_cst increment to even) after the last access to any stream. A stop does its seq_cst store
// of null into the slot, then a seq_cst load of epoch, e. All of these are in one total order.
// Take a block that loaded the old stream from the slot: its load precedes the slot store in
// that order (a later load sees null, or a stream started since), so its enter precedes the
// load of epoch as well, which therefore reads that enter or a later increment.
// - e even: it reads that block's leave or a later increment. Every increment is a release
//   read-modify-write, so they form one release sequence, and the acquire part of the seq_cst
//   load synchronises with that leave: everything the block did happens before what the Java
//   thread does next.
// - e odd: a block is under way, that one or a later one. Once epoch differs from e, the load
//   that sees it has read that block's leave or a later increment, with the same effect.
// A block whose slot load follows the store in the order never reaches the old stream.
//
// The slot store and this load must both be seq_cst: with a release store and an acquire load
// the load of epoch could be satisfied before the store is visible, and a block entered
// meanwhile would be missed (on x86 the store is an xchg, the load a plain mov).
class MixerHandshake {
public:
    // Mixer thread, before the block's first slot load. Real-time.
    void enterBlock() noexcept { epoch_.fetch_add(1, std::memory_order_seq_cst); }
    // Mixer thread, after the block's last access to any stream. Real-time.
    void leaveBlock() noexcept { epoch_.fetch_add(1, std::memory_order_seq_cst); }

    // Java thread, after a seq_cst store that emptied a slot. Returns once no mixer block can
    // still reach the stream the slot held: at once when no block is under way, otherwise when
    // that block has left. The mixer never waits, so that happens however long its thread is
    // kept from running; between looks (every millisecond) engineMayRun() is asked, and a false
    // answer (the engine has stopped, so no block runs any more) ends the wait early.
    // Returns true when a block was under way.
    template <typename EngineMayRun>
    bool waitUntilUnseen(EngineMayRun engineMayRun) const noexcept {
        const uint32_t seen = epoch_.load(std::memory_order_seq_cst);
        if ((seen & 1) == 0)
            return false;
        while (epoch_.load(std::memory_order_acquire) == seen && engineMayRun())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    // Any thread. Blocks the mixer has finished (every callback counts, with or without an
    // output block), modulo 2^31.
    uint32_t blocks() const noexcept { return epoch_.load(std::memory_order_acquire) >> 1; }

private:
    std::atomic<uint32_t> epoch_{0};
};

static_assert(std::atomic<uint32_t>::is_always_lock_free);

}  // namespace quill
