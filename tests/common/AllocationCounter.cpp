#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
 #define VELMORA_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VELMORA_COUNT_MALLOC 0
 #endif
#endif
#ifndef VELMORA_COUNT_MALLOC
 #define VELMORA_COUNT_MALLOC 1
#endif

namespace
{
thread_local bool counting = false;
thread_local std::size_t count = 0;

void* allocate(std::size_t size)
{
    if (counting && !VELMORA_COUNT_MALLOC)
        ++count;

    if (size == 0)
        size = 1;

    if (void* p = std::malloc(size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting && !VELMORA_COUNT_MALLOC)
        ++count;

    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*))
        align = sizeof(void*);

    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) == 0)
        return p;

    throw std::bad_alloc();
}
} // namespace

namespace velmora::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount(count)
    , wasCounting(counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter() { counting = wasCounting; }

std::size_t ScopedAllocationCounter::allocations() const { return count - startCount; }
} // namespace velmora::test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if VELMORA_COUNT_MALLOC
// Without a sanitizer the C allocation functions are replaced too, so that allocations made
// through malloc (JUCE's HeapBlock, for instance) are counted as well.
extern "C"
{
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size)
{
    if (counting)
        ++count;
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size)
{
    if (counting)
        ++count;
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size)
{
    if (counting)
        ++count;
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    if (counting)
        ++count;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* p = memalign(alignment, size);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}

void free(void* p) { __libc_free(p); }
}
#endif
