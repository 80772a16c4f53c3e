// The allocation counter's Windows half: the C runtime's malloc cannot be replaced from a program
// linked against msvcrt, so countsMalloc answers false, as under a sanitizer, and operator new
// counts itself. Over-aligned blocks come from _aligned_malloc, which only _aligned_free takes.
#include <malloc.h>

#include "tests/support/alloc_counter.h"
#include "tests/support/alloc_counter_platform.h"

namespace quill::test {

bool countsMalloc() noexcept {
    return false;
}

void* alignedAllocate(std::size_t size, std::size_t align) noexcept {
    return _aligned_malloc(size, align);
}

void alignedRelease(void* p) noexcept {
    _aligned_free(p);
}

}  // namespace quill::test
