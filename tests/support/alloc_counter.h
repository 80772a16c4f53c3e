// Counts heap allocations made through operator new and (outside sanitizer builds) malloc,
// calloc and realloc, each thread its own. Linking any use of allocationCount() into a test program
// replaces the global allocation functions for that program.
#pragma once

#include <cstdint>

namespace quill::test {

// Allocations so far on the calling thread; compare two readings around code that must not
// allocate.
[[nodiscard]] uint64_t allocationCount() noexcept;

// True when malloc and friends are counted too (they are not under a sanitizer, which owns them).
[[nodiscard]] bool countsMalloc() noexcept;

}  // namespace quill::test
