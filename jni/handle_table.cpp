#include "jni/handle_table.h"

#include <new>

#include "audio/stream_lifetime.h"

namespace quill {
namespace {

constexpr uint32_t kSlotMask = HandleTable::kSlots - 1;
constexpr uint32_t kGenerationMask = (1u << HandleTable::kGenerationBits) - 1;
constexpr uint32_t kKindShift = HandleTable::kSlotBits + HandleTable::kGenerationBits;
constexpr uint32_t kDeadBit = 1u << 31;  // never set in a handle: handles are positive

}  // namespace

HandleTable::~HandleTable() {
    for (auto& chunk : chunks_)
        delete[] chunk.load(std::memory_order_relaxed);
}

HandleTable::Entry* HandleTable::entryAt(uint32_t slot) const noexcept {
    Entry* chunk = chunks_[slot >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[slot & (kChunkSlots - 1)] : nullptr;
}

uint32_t HandleTable::takeSlot() noexcept {
    // Freed slots only once enough wait behind the oldest, or when no fresh slot remains: a slot
    // then sees at most one reuse per reuseDelay_ deletes.
    if (freeCount_ > 0 && (freeCount_ > reuseDelay_ || nextFresh_ == kSlots)) {
        const uint32_t slot = freeHead_;
        const Entry* e = entryAt(slot);  // freed slots have storage
        freeHead_ = e != nullptr ? e->nextFree : 0;
        if (--freeCount_ == 0)
            freeTail_ = 0;
        return slot;
    }
    if (nextFresh_ == kSlots)
        return 0;
    const uint32_t slot = nextFresh_;
    auto& chunk = chunks_[slot >> kChunkBits];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
        Entry* fresh = new (std::nothrow) Entry[kChunkSlots];
        if (fresh == nullptr)
            return 0;
        chunk.store(fresh, std::memory_order_release);  // after the entries are constructed
    }
    ++nextFresh_;
    return slot;
}

int32_t HandleTable::add(HandleKind kind, void* record) noexcept {
    if (record == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t slot = takeSlot();
    Entry* entry = slot != 0 ? entryAt(slot) : nullptr;
    if (entry == nullptr)
        return 0;
    Entry& e = *entry;
    // Free slots hold their last handle with the dead bit, or 0 when never used.
    const uint32_t last = e.handle.load(std::memory_order_relaxed);
    const uint32_t generation =
        last == 0 ? 0 : (((last & ~kDeadBit) >> kSlotBits) + 1) & kGenerationMask;
    const uint32_t handle =
        (static_cast<uint32_t>(kind) << kKindShift) | (generation << kSlotBits) | slot;
    e.record.store(record, std::memory_order_relaxed);
    // Publishes the record: a lookup that reads this handle reads the record stored before it.
    e.handle.store(handle, std::memory_order_seq_cst);
    return static_cast<int32_t>(handle);
}

bool HandleTable::decode(int32_t handle, uint32_t kinds, uint32_t& slot) noexcept {
    if (handle <= 0)
        return false;
    const uint32_t kind = static_cast<uint32_t>(handle) >> kKindShift;
    if (kind == 0 || (kinds & (1u << kind)) == 0)
        return false;
    slot = static_cast<uint32_t>(handle) & kSlotMask;
    return slot != 0;
}

HandleTable::Ref HandleTable::find(int32_t handle, uint32_t kinds) const noexcept {
    uint32_t slot;
    if (!decode(handle, kinds, slot))
        return {};
    Entry* e = entryAt(slot);
    if (e == nullptr)
        return {};
    // Counted in first, then the handle checked (both seq_cst): an unpublish that comes later in
    // the total order sees this user in waitForUsers, and one that came earlier has made the
    // handle dead, which this check sees.
    e->users.fetch_add(1, std::memory_order_seq_cst);
    if (e->handle.load(std::memory_order_seq_cst) != static_cast<uint32_t>(handle)) {
        releaseUser(*e);
        return {};
    }
    return Ref(e, e->record.load(std::memory_order_relaxed));
}

bool HandleTable::isLive(int32_t handle, uint32_t kinds) const noexcept {
    uint32_t slot;
    if (!decode(handle, kinds, slot))
        return false;
    const Entry* e = entryAt(slot);
    return e != nullptr &&
           e->handle.load(std::memory_order_acquire) == static_cast<uint32_t>(handle);
}

void* HandleTable::unpublish(int32_t handle, uint32_t kinds) noexcept {
    uint32_t slot;
    if (!decode(handle, kinds, slot))
        return nullptr;
    Entry* e = entryAt(slot);
    if (e == nullptr)
        return nullptr;
    uint32_t expected = static_cast<uint32_t>(handle);
    if (!e->handle.compare_exchange_strong(expected, expected | kDeadBit,
                                           std::memory_order_seq_cst))
        return nullptr;
    return e->record.load(std::memory_order_relaxed);
}

void HandleTable::waitForUsers(int32_t handle) const noexcept {
    const Entry* e = entryAt(slotOf(handle));
    if (e == nullptr)
        return;
    // The load acquires each user's releasing decrement: what the users did to the record happens
    // before the caller destroys it.
    waitUntilDone([e] { return e->users.load(std::memory_order_seq_cst) == 0; });
}

void HandleTable::release(int32_t handle) noexcept {
    const uint32_t slot = slotOf(handle);
    Entry* e = entryAt(slot);
    if (e == nullptr)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    e->record.store(nullptr, std::memory_order_relaxed);
    e->nextFree = 0;
    if (Entry* tail = entryAt(freeTail_); tail != nullptr && freeTail_ != 0)
        tail->nextFree = slot;
    else
        freeHead_ = slot;
    freeTail_ = slot;
    ++freeCount_;
}

void* HandleTable::remove(int32_t handle, uint32_t kinds) noexcept {
    void* record = unpublish(handle, kinds);
    if (record != nullptr) {
        waitForUsers(handle);
        release(handle);
    }
    return record;
}

HandleTable& handles() noexcept {
    alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
    static HandleTable* table = new (storage) HandleTable();
    return *table;
}

}  // namespace quill
