#pragma once

#include <atomic>
#include <cstddef>

// Counts every call of the global allocation functions made by the current thread while a
// ScopedAllocationCounter is alive on it. The replacement operators live in
// AllocationCounter.cpp, which must be linked into the test executable.
namespace velmora::test
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

    std::size_t allocations() const;

private:
    std::size_t startCount;
    bool wasCounting;
};
} // namespace velmora::test
