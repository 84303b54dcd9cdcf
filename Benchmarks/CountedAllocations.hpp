#pragma once
// Counts every heap allocation of the benchmark program that includes this header (from its one source file),
// so a benchmark can report what a frame, step or call allocates beside its time.
#include <atomic>
#include <cstdlib>
#include <new>

namespace benchalloc {
inline std::atomic<long> allocations{0};
// The allocations of the calling thread alone, for measurements that other threads' work would blur.
inline thread_local long threadAllocations = 0;
}  // namespace benchalloc

void* operator new(std::size_t size) {
    benchalloc::allocations.fetch_add(1, std::memory_order_relaxed);
    ++benchalloc::threadAllocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// Pairs with the operator new above, which takes its memory from malloc (the compiler cannot see that).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
