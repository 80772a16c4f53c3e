// Replaces the global allocation functions with counting ones that forward to the C library.
// Every form of operator new comes here, or its delete would not match; the platform's file
// counts the C library's own calls where it can replace them.
#include "tests/support/alloc_counter.h"

#include <cstdlib>
#include <new>

#include "tests/support/alloc_counter_platform.h"

namespace {
// Per thread: the checks measure code run on their own thread, and a test program may have other
// threads that allocate meanwhile (a VM's, the audio library's, left by earlier cases when one
// process runs every case, as under an emulator). Trivial, so no access to it can allocate.
thread_local uint64_t tAllocations = 0;

// operator new counts itself only when malloc, which it calls, does not count.
inline void countNew() noexcept {
    if (!quill::test::countsMalloc())
        ++tAllocations;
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
    ++tAllocations;  // the aligned C calls are not replaced
    return quill::test::alignedAllocate(size ? size : 1, static_cast<std::size_t>(align));
}

void* countedNewAligned(std::size_t size, std::align_val_t align) {
    if (void* p = countedNewAlignedNothrow(size, align))
        return p;
    throw std::bad_alloc();
}
}  // namespace

namespace quill::test {
uint64_t allocationCount() noexcept {
    return tAllocations;
}
void noteAllocation() noexcept {
    ++tAllocations;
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
    quill::test::alignedRelease(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    quill::test::alignedRelease(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    quill::test::alignedRelease(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    quill::test::alignedRelease(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    quill::test::alignedRelease(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    quill::test::alignedRelease(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
