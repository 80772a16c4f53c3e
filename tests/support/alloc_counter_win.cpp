// The allocation counter on Windows: operator new in all its forms is replaced and counted; the
// C runtime's malloc cannot be replaced from a program linked against msvcrt, so countsMalloc
// answers false, as under a sanitizer. Over-aligned forms take _aligned_malloc, whose blocks only
// _aligned_free gives back: the aligned deletes are the ones the compiler pairs with them.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/support/alloc_counter.h"

namespace {
std::atomic<uint64_t> gAllocations{0};

void* countedNewNothrow(std::size_t size) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

void* countedNew(std::size_t size) {
    if (void* p = countedNewNothrow(size))
        return p;
    throw std::bad_alloc();
}

void* countedNewAlignedNothrow(std::size_t size, std::align_val_t align) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return _aligned_malloc(size ? size : 1, static_cast<std::size_t>(align));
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
    return false;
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
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    _aligned_free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(p);
}
