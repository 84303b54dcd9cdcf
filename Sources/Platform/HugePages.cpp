#include "Platform/HugePages.hpp"

#include <cstdint>

#include <sys/mman.h>

namespace platform {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

}  // namespace

void adviseHugePages(void* data, std::size_t bytes) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || bytes < hugePage || start > UINTPTR_MAX - bytes) return;
    const std::uintptr_t first = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(hugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::size_t hugePageBlockSize(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * hugePage) return 0;
    return (bytes + hugePage - 1) & ~(hugePage - 1);
}

void* mapAtHugePageBoundary(std::size_t length) {
    if (length == 0 || length > SIZE_MAX - hugePage) return nullptr;
    // One huge page more than asked for, so that a 2 MiB boundary lies within the first; what lies before
    // that boundary and after the block is given back at once. A new mapping reads as zeros.
    void* mapped = mmap(nullptr, length + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePage - 1) & ~(hugePage - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    const std::uintptr_t end = start + length + hugePage;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void* makeHugePageBlock(std::size_t bytes) {
    const std::size_t length = hugePageBlockSize(bytes);
    return length == 0 ? nullptr : mapAtHugePageBoundary(length);
}

void releaseHugePageBlock(void* block, std::size_t bytes) noexcept {
    if (block != nullptr) munmap(block, hugePageBlockSize(bytes));
}

}  // namespace platform
