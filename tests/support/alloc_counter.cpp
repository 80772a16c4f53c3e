// Replaces the global allocation functions with counting ones that forward to the C library.
#include "tests/support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace {
std::atomic<uint64_t> gAllocations{0};

// operator new counts itself only when malloc, which it calls, does not count.
inline void countNew() noexcept {
    if (!QUILL_COUNT_MALLOC)
        gAllocations.fetch_add(1, std::memory_order_relaxed);
}

void* countedNew(std::size_t size) {
    countNew();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* countedNewNothrow(std::size_t size) noexcept {
    countNew();
    return std::malloc(size ? size : 1);
}

void* countedNewAlignedNothrow(std::size_t size, std::align_val_t align) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);  // aligned_alloc is not replaced
    const std::size_t a = static_cast<std::size_t>(align);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

void* countedNewAligned(std::size_t size, std::align_val_t align) {
    if (void* p = countedNewAlignedNothrow(size, align))
        return p;
    throw std::bad_alloc();
}
}  // namespace

namespace quill::test {
uint64_t allocationCount() noexcept {
    return gAllocations.load(std::memory_order_relaxed);
}
bool countsMalloc() noexcept {
    return QUILL_COUNT_MALLOC != 0;
}
}  // namespace quill::test

void* operator new(std::size_t size) {
    return countedNew(size);
}
void* operator new[](std::size_t size) {
    return countedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedNewNothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedNewNothrow(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return countedNewAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return countedNewAligned(size, a);
}
// The stream records are over-aligned (their FIFO indices sit on cache lines of their own) and
// made with new (std::nothrow); every form must come here, or its delete would not match.
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedNewAlignedNothrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return countedNewAlignedNothrow(size, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

#if QUILL_COUNT_MALLOC
// glibc's own entry points, which the replacements below forward to.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

extern "C" void* malloc(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
#endif
