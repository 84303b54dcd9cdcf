#pragma once
// Follows the heap bytes of the benchmark program that includes this header (from its one source file):
// the replaced global operator new and delete add and take away each block's size as the allocator gives
// it back (malloc_usable_size), so a benchmark can report the most heap it held at once during a call.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heappeak {
inline std::atomic<long long> liveBytes{0};
inline std::atomic<long long> peakBytes{0};

// The heap held now; the peak starts again from it.
inline long long restart() {
    const long long now = liveBytes.load();
    peakBytes.store(now);
    return now;
}
// The most heap held at once since restart() returned `before`, beyond `before`.
inline long long peakSince(long long before) { return peakBytes.load() - before; }
}  // namespace heappeak

void* operator new(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    const auto block = static_cast<long long>(malloc_usable_size(memory));
    const long long live = heappeak::liveBytes.fetch_add(block) + block;
    long long peak = heappeak::peakBytes.load();
    while (live > peak && !heappeak::peakBytes.compare_exchange_weak(peak, live)) {
    }
    return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
// Pairs with the operator new above, which takes its memory from malloc (the compiler cannot see that).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    if (memory == nullptr) return;
    heappeak::liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(memory)));
    std::free(memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }
#pragma GCC diagnostic pop
