#include "Platform/HugePages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace platform {

void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || bytes < hugePage || start > UINTPTR_MAX - bytes) return;
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace platform
