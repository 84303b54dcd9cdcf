#include "Platform/ML/Onnx/Tensor.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace platform::onnxengine {

void Buffer::Free::operator()(void* pointer) const {
    if (mapped > 0) munmap(pointer, mapped);
    else std::free(pointer);
}

namespace {

// The mapping length for `bytes`: whole pages, and a tail of more than half a huge page takes a whole
// one (fewer faults for at most half the waste).
std::size_t hugeMappingLength(std::size_t bytes) {
    constexpr std::size_t page = 4096;
    std::size_t length = (bytes + page - 1) / page * page;
    if (length % hugePageSize > hugePageSize / 2) length = (length + hugePageSize - 1) / hugePageSize * hugePageSize;
    return length;
}

}  // namespace

void* mapHugePages(std::size_t bytes, std::size_t& length) { return mapHugePages(bytes, bytes, length); }

void* mapHugePages(std::size_t bytes, std::size_t advised, std::size_t& length) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const std::size_t advisedLength = hugeMappingLength(std::min(advised, bytes));
    length = std::max(advisedLength, (bytes + 4095) / 4096 * 4096);
    if (advised >= bytes) length = advisedLength;
    void* mapped = mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // Trimmed to a huge-page boundary at both ends.
    auto* base = static_cast<char*>(mapped);
    auto* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(base) + hugePageSize - 1) / hugePageSize * hugePageSize);
    if (aligned > base) munmap(base, static_cast<std::size_t>(aligned - base));
    const std::size_t tail = static_cast<std::size_t>(base + length + hugePageSize - (aligned + length));
    if (tail > 0) munmap(aligned + length, tail);
    madvise(aligned, advisedLength, MADV_HUGEPAGE);
    return aligned;
}

std::shared_ptr<void> hugePageMemory(std::size_t bytes) {
    std::size_t length = 0;
    void* memory = mapHugePages(bytes, length);
    return std::shared_ptr<void>(memory, [length](void* address) { munmap(address, length); });
}

void* Buffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_ && memory_) return memory_.get();
    // Growing: room ahead, so that a request a little larger next time keeps the memory.
    return take(bytes, memory_ && bytes <= std::numeric_limits<std::size_t>::max() / 2 ? bytes / 8 : 0);
}

void* Buffer::reserveWithRoom(std::size_t bytes) {
    if (bytes <= capacity_ && memory_) return memory_.get();
    // First memory takes room only where it is mapped lazily (huge-page buffers): room in the heap or in
    // populated pages would be made at once, and a decoder's first call measured slower for it.
    const bool lazy = memory_ || bytes >= hugePageThreshold;
    return take(bytes, lazy && bytes <= std::numeric_limits<std::size_t>::max() / 2 ? bytes / 8 : 0);
}

void* Buffer::take(std::size_t asked, std::size_t room) {
    constexpr std::size_t alignment = 64;
    const std::size_t bytes = asked + room;
    // Room for one more vector beyond the end, so vector loops may read a little past their data. The
    // capacity leaves that room out: a later request of up to the capacity keeps it too (a mapping ends
    // at a page, and a read past it faults).
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * alignment) throw std::bad_alloc();
    const std::size_t rounded = ((bytes + alignment - 1) / alignment + 1) * alignment;
    // The old memory goes first, so that growing does not hold both.
    memory_.reset();
    capacity_ = 0;
    // The kind of memory follows what is asked; the room only makes the mapping longer.
    const std::size_t roundedAsked = ((asked + alignment - 1) / alignment + 1) * alignment;
    if (roundedAsked >= hugePageThreshold) {
        std::size_t length = 0;
        void* memory = mapHugePages(rounded, roundedAsked, length);
        memory_ = std::unique_ptr<void, Free>(memory, Free{length});
        capacity_ = length - alignment;
        return memory;
    }
    if (roundedAsked >= populatedThreshold) {
        // The asked part mapped with its pages made at once: one call to the kernel rather than a fault
        // per page. The room ahead is made when something first writes there, if ever.
        constexpr std::size_t page = 4096;
        const std::size_t length = (rounded + page - 1) / page * page;
        const std::size_t used = std::min(length, (asked + alignment + page - 1) / page * page);
        void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (used == length ? MAP_POPULATE : 0), -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        memory_ = std::unique_ptr<void, Free>(mapped, Free{length});
        capacity_ = length - alignment;
        // Without it (kernels before 5.14) the pages are made as they are first written.
        if (used < length) madvise(mapped, used, MADV_POPULATE_WRITE);
        return mapped;
    }
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    memory_ = std::unique_ptr<void, Free>(memory, Free{0});
    capacity_ = rounded - alignment;
    return memory;
}

OwnedTensor OwnedTensor::uninitialized(ElementType type, const Dims& shape) {
    OwnedTensor owned;
    auto buffer = std::make_shared<Buffer>();
    owned.tensor.type = type;
    owned.tensor.shape = shape;
    owned.tensor.data = buffer->reserve(owned.tensor.byteSize());
    owned.storage = std::move(buffer);
    return owned;
}

OwnedTensor OwnedTensor::make(ElementType type, const Dims& shape) {
    OwnedTensor owned = uninitialized(type, shape);
    if (owned.tensor.byteSize() > 0) std::memset(owned.tensor.data, 0, owned.tensor.byteSize());
    return owned;
}

}  // namespace platform::onnxengine
