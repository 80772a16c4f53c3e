// Maps the 32-bit handles Java holds onto native records. Java threads only; the audio
// callbacks are given their records directly. Lock-free: a fixed pool of atomic entries.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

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
// stale handle stops matching as soon as its record is removed, and keeps failing after the slot
// is taken again (until the same slot has been reused 2^kGenerationBits times).
//
// What each export answers for a dead handle is listed once, in jni/handle_lookup.h.
class HandleTable {
public:
    static constexpr uint32_t kSlotBits = 12;
    static constexpr uint32_t kGenerationBits = 17;
    static constexpr uint32_t kSlots = 1u << kSlotBits;  // slot 0 unused: 4095 live records

    HandleTable() noexcept = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Enters record under a new handle. Returns the handle, or 0 when every slot is taken or
    // record is null.
    [[nodiscard]] int32_t add(HandleKind kind, void* record) noexcept;

    // The record that handle names when its kind is in kinds; null for 0, stale, forged or
    // wrong-kind handles. Never dereferences anything the handle itself points at.
    [[nodiscard]] void* find(int32_t handle, uint32_t kinds) const noexcept;

    // Removes handle and returns its record, or null when handle names no live record of one of
    // kinds. Exactly one of several racing removes of the same handle gets the record.
    [[nodiscard]] void* remove(int32_t handle, uint32_t kinds) noexcept;

    // The kind a live handle names; only meaningful after a successful find.
    static HandleKind kindOf(int32_t handle) noexcept {
        return static_cast<HandleKind>(static_cast<uint32_t>(handle) >>
                                       (kSlotBits + kGenerationBits));
    }

private:
    struct Entry {
        std::atomic<uint32_t> handle{0};      // the live handle, 0 while free or being filled
        std::atomic<void*> record{nullptr};   // non-null while the slot is claimed
        std::atomic<uint32_t> generation{0};  // written by the claimer only
    };

    static bool decode(int32_t handle, uint32_t kinds, uint32_t& slot) noexcept;

    std::array<Entry, kSlots> entries_{};
    std::atomic<uint32_t> cursor_{1};  // where the next search for a free slot begins
};

// The library's one table.
HandleTable& handles() noexcept;

}  // namespace quill
