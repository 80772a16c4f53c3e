// Maps the 32-bit handles Java holds onto native records, and keeps a record alive while calls
// use it; when a record may then be freed is audio's rule (audio/stream_lifetime.h). Java threads
// only; the audio callbacks are given their records directly. Lookups are lock-free; adds and slot
// releases take the table's own mutex (docs/LOCKING.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quill {

// What a handle names. A handle carries its kind, so a device handle never finds a stream.
enum class HandleKind : uint32_t { Device = 1, OutputStream = 2, InputStream = 3 };

// Bit sets of kinds, for lookups that accept more than one (any stream).
inline constexpr uint32_t kindBit(HandleKind k) noexcept {
    return 1u << static_cast<uint32_t>(k);
}
inline constexpr uint32_t kAnyStream =
    kindBit(HandleKind::OutputStream) | kindBit(HandleKind::InputStream);

// A handle is kind (2 bits) | generation (kGenerationBits) | slot (kSlotBits), always positive
// and nonzero because slot 0 is never used. The generation grows each time a slot is reused, so a
// stale handle stops matching as soon as its record is removed, and keeps failing until the same
// slot has been reused 2^kGenerationBits times. Freed slots wait in a queue and are reused in the
// order they were freed, once kReuseDelay others wait behind them, so a slot is reused at most once
// per kReuseDelay deletes: a stale handle stays dead for 256 * kReuseDelay creates at least.
//
// Storage grows by whole chunks that never move or go away while the table lives, so a lookup
// racing a growing add reads valid memory.
//
// A record's life: add publishes it; lookups (Ref) hold it; unpublish makes its handle dead, so
// later lookups fail; waitForUsers returns once every Ref taken before has gone; release gives
// the slot back. What each export answers for a dead handle is listed once, in jni/handle_lookup.h.
class HandleTable {
    struct Entry;

public:
    // java/CMakeLists.txt reads these two lines, as written, into the Java tests' HandleLayout.
    static constexpr uint32_t kSlotBits = 21;
    static constexpr uint32_t kGenerationBits = 8;
    static constexpr uint32_t kSlots = 1u << kSlotBits;  // slot 0 unused: 2097151 live records
    static constexpr uint32_t kChunkBits = 12;
    static constexpr uint32_t kChunkSlots = 1u << kChunkBits;
    static constexpr uint32_t kReuseDelay = 65536;

    // reuseDelay: how many freed slots must wait before the oldest is reused (fresh slots are
    // taken meanwhile). Tests pass small values to reach a slot's reuses quickly.
    explicit HandleTable(uint32_t reuseDelay = kReuseDelay) noexcept : reuseDelay_(reuseDelay) {}
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // A held record: while a Ref names it, the record is not destroyed (its deleter waits in
    // waitForUsers). Empty for 0, stale, forged or wrong-kind handles. Move-only.
    class Ref {
    public:
        Ref() noexcept = default;
        Ref(Ref&& other) noexcept : entry_(other.entry_), record_(other.record_) {
            other.entry_ = nullptr;
            other.record_ = nullptr;
        }
        Ref(const Ref&) = delete;
        Ref& operator=(const Ref&) = delete;
        Ref& operator=(Ref&&) = delete;
        ~Ref() {
            if (entry_ != nullptr)
                releaseUser(*entry_);
        }

        void* record() const noexcept { return record_; }
        explicit operator bool() const noexcept { return record_ != nullptr; }

    private:
        friend class HandleTable;
        Ref(Entry* entry, void* record) noexcept : entry_(entry), record_(record) {}
        Entry* entry_ = nullptr;
        void* record_ = nullptr;
    };

    // Enters record under a new handle. Returns the handle, or 0 when record is null, every slot
    // is taken or memory for more storage runs out.
    [[nodiscard]] int32_t add(HandleKind kind, void* record) noexcept;

    // The record that handle names when its kind is in kinds, held until the Ref goes. Never
    // dereferences anything the handle itself points at; lock-free.
    [[nodiscard]] Ref find(int32_t handle, uint32_t kinds) const noexcept;

    // True while handle names a published record of one of kinds.
    [[nodiscard]] bool isLive(int32_t handle, uint32_t kinds) const noexcept;

    // Makes handle dead and returns its record, or null when handle names no published record of
    // one of kinds. Exactly one of several racing unpublishes of the same handle gets the record.
    // The slot stays taken until release.
    [[nodiscard]] void* unpublish(int32_t handle, uint32_t kinds) noexcept;

    // After a successful unpublish: returns once no Ref of the handle's slot remains. Must not be
    // called while the caller holds what a Ref holder may be waiting for.
    void waitForUsers(int32_t handle) const noexcept;

    // After unpublish and waitForUsers: the slot may be taken again.
    void release(int32_t handle) noexcept;

    // Unpublishes, waits for the users and releases in one go; for records whose destroy needs
    // no lock. Returns the record, or null as unpublish does.
    [[nodiscard]] void* remove(int32_t handle, uint32_t kinds) noexcept;

    // The kind and slot a handle names; only meaningful after a successful find.
    static HandleKind kindOf(int32_t handle) noexcept {
        return static_cast<HandleKind>(static_cast<uint32_t>(handle) >>
                                       (kSlotBits + kGenerationBits));
    }
    static uint32_t slotOf(int32_t handle) noexcept {
        return static_cast<uint32_t>(handle) & (kSlots - 1);
    }

private:
    struct Entry {
        // The live handle; while the slot is free or unpublished, the last one with bit 31 set,
        // which no lookup matches, so the slot's generation survives.
        std::atomic<uint32_t> handle{0};
        std::atomic<uint32_t> users{0};      // Refs held, including lookups about to fail
        std::atomic<void*> record{nullptr};  // set while the slot is taken
        uint32_t nextFree = 0;               // the queue of freed slots; under mutex_
    };

    static void releaseUser(Entry& e) noexcept { e.users.fetch_sub(1, std::memory_order_release); }
    static bool decode(int32_t handle, uint32_t kinds, uint32_t& slot) noexcept;
    Entry* entryAt(uint32_t slot) const noexcept;
    uint32_t takeSlot() noexcept;  // under mutex_; 0 when none can be had

    static constexpr uint32_t kChunks = kSlots / kChunkSlots;
    std::atomic<Entry*> chunks_[kChunks] = {};  // release-stored once each, never changed after

    std::mutex mutex_;        // adds and releases; never held across a wait
    uint32_t nextFresh_ = 1;  // the lowest slot never taken; under mutex_
    uint32_t freeHead_ = 0;   // oldest freed slot, 0 when none; under mutex_
    uint32_t freeTail_ = 0;   // newest freed slot; under mutex_
    uint32_t freeCount_ = 0;  // under mutex_
    const uint32_t reuseDelay_;
};

// The library's one table. Never destroyed: Java threads may still call in while the process
// exits.
HandleTable& handles() noexcept;

}  // namespace quill
