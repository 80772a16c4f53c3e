// The platform's half of the allocation counter (alloc_counter_posix.cpp, alloc_counter_win.cpp):
// which C library calls it counts itself, and over-aligned blocks, which each C library makes
// and gives back its own way.
#pragma once

#include <cstddef>

namespace quill::test {

// Counts one allocation; the platform's replaced C library calls count through it.
void noteAllocation() noexcept;

// A block of size bytes aligned to align (a power of two), or null.
void* alignedAllocate(std::size_t size, std::size_t align) noexcept;
// Gives back a block of alignedAllocate.
void alignedRelease(void* p) noexcept;

}  // namespace quill::test
