// The allocation counter's glibc half: malloc, calloc and realloc are replaced and counted, except
// under a sanitizer, which owns them. aligned_alloc is not replaced, and free gives its blocks
// back.
#include <cstdlib>

#include "tests/support/alloc_counter.h"
#include "tests/support/alloc_counter_platform.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILL_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILL_COUNT_MALLOC 0
#endif
#endif
#ifndef QUILL_COUNT_MALLOC
#define QUILL_COUNT_MALLOC 1
#endif

namespace quill::test {

bool countsMalloc() noexcept {
    return QUILL_COUNT_MALLOC != 0;
}

void* alignedAllocate(std::size_t size, std::size_t align) noexcept {
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

void alignedRelease(void* p) noexcept {
    std::free(p);
}

}  // namespace quill::test

#if QUILL_COUNT_MALLOC
// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t size) {
    quill::test::noteAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    quill::test::noteAllocation();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    quill::test::noteAllocation();
    return __libc_realloc(p, size);
}
#endif
