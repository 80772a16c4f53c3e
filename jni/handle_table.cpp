#include "jni/handle_table.h"

namespace quill {
namespace {

constexpr uint32_t kSlotMask = HandleTable::kSlots - 1;
constexpr uint32_t kGenerationMask = (1u << HandleTable::kGenerationBits) - 1;
constexpr uint32_t kKindShift = HandleTable::kSlotBits + HandleTable::kGenerationBits;

}  // namespace

int32_t HandleTable::add(HandleKind kind, void* record) noexcept {
    if (record == nullptr)
        return 0;
    // Start where the last claim ended so that a freed slot is reused as late as possible.
    const uint32_t start = cursor_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t slot = (start + i) & kSlotMask;
        if (slot == 0)
            continue;
        Entry& e = entries_[slot];
        void* expected = nullptr;
        if (!e.record.compare_exchange_strong(expected, record, std::memory_order_acq_rel))
            continue;
        // The slot is ours until remove() gives it back; nobody else writes its generation.
        const uint32_t generation =
            (e.generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
        e.generation.store(generation, std::memory_order_relaxed);
        const uint32_t handle =
            (static_cast<uint32_t>(kind) << kKindShift) | (generation << kSlotBits) | slot;
        e.handle.store(handle, std::memory_order_release);
        cursor_.store(slot + 1, std::memory_order_relaxed);
        return static_cast<int32_t>(handle);
    }
    return 0;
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

void* HandleTable::find(int32_t handle, uint32_t kinds) const noexcept {
    uint32_t slot;
    if (!decode(handle, kinds, slot))
        return nullptr;
    const Entry& e = entries_[slot];
    const auto wanted = static_cast<uint32_t>(handle);
    if (e.handle.load(std::memory_order_acquire) != wanted)
        return nullptr;
    void* record = e.record.load(std::memory_order_acquire);
    // A remove and a new add may have run between the two loads; then the record is another
    // handle's, perhaps of another kind. Its handle store is ordered before the record we read,
    // so a second look at the handle tells.
    if (e.handle.load(std::memory_order_relaxed) != wanted)
        return nullptr;
    return record;
}

void* HandleTable::remove(int32_t handle, uint32_t kinds) noexcept {
    uint32_t slot;
    if (!decode(handle, kinds, slot))
        return nullptr;
    Entry& e = entries_[slot];
    uint32_t expected = static_cast<uint32_t>(handle);
    if (!e.handle.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
        return nullptr;
    void* record = e.record.load(std::memory_order_relaxed);
    e.record.store(nullptr, std::memory_order_release);  // the slot may be claimed again from here
    return record;
}

HandleTable& handles() noexcept {
    static HandleTable table;
    return table;
}

}  // namespace quill
