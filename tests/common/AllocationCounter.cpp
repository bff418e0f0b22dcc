/*
 * Counts heap allocations per thread by replacing the program's allocation functions. A request is
 * noted only at the lowest level it reaches, so that it counts once, and it adds to a thread-local
 * total only while counting is switched on. ScopedAllocationCounter switches it on, remembers the
 * total at its start and reports the difference, so the total never needs resetting.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_ASAN 1
#endif
#endif

#if VELMORA_ASAN
// AddressSanitizer's allocator hooks (public interface of its runtime).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

// Every allocation reaches malloc (or its family): operator new is replaced below to call it.
// Without a sanitizer the C allocation functions are replaced too and count; under
// AddressSanitizer its allocator hook counts instead.
namespace
{
thread_local bool counting = false;
thread_local std::size_t count = 0;

void noteAllocation()
{
    if (counting)
        ++count;
}

#if VELMORA_ASAN
void mallocHook(const volatile void*, std::size_t)
{
    noteAllocation();
}
void freeHook(const volatile void*)
{
}

// Installs the hooks during static initialisation. The runtime takes them as a pair, hence the
// empty freeHook: frees are not counted.
struct HookInstaller
{
    HookInstaller() { __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook); }
} hookInstaller;
#endif

void* allocate(std::size_t size)
{
    // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
    // byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    auto align = static_cast<std::size_t>(alignment);
    // posix_memalign takes only powers of two that are multiples of the pointer size: with 8-byte
    // pointers, an alignment of 4 becomes 8.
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
// Counters may nest: an inner one's allocations also count in the outer one, and the destructor
// restores the earlier setting instead of simply switching counting off.
ScopedAllocationCounter::ScopedAllocationCounter()
    : startCount(count)
    , wasCounting(counting)
{
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = wasCounting;
}

std::size_t ScopedAllocationCounter::allocations() const
{
    return count - startCount;
}
} // namespace velmora::test

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
// Memory from posix_memalign is released by plain free, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

#if !VELMORA_ASAN
extern "C"
{
    // glibc's own entry points. The replacements below forward to these, since calling malloc from
    // within malloc would recurse without end.
    void* __libc_malloc(std::size_t);
    void* __libc_calloc(std::size_t, std::size_t);
    void* __libc_realloc(void*, std::size_t);
    void* __libc_memalign(std::size_t, std::size_t);
    void __libc_free(void*);

    void* malloc(std::size_t size)
    {
        noteAllocation();
        return __libc_malloc(size);
    }

    void* calloc(std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc(n, size);
    }

    void* realloc(void* p, std::size_t size)
    {
        noteAllocation();
        // Noted as one allocation even if the block shrinks or stays in place.
        return __libc_realloc(p, size);
    }

    void* memalign(std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        // memalign does the counting; noting the call here too would count it twice.
        return memalign(alignment, size);
    }

    // Reports failure by its return value, and then leaves *out untouched.
    int posix_memalign(void** out, std::size_t alignment, std::size_t size)
    {
        void* p = memalign(alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    void free(void* p)
    {
        __libc_free(p);
    }
}
#endif
