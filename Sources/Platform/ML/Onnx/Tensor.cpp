#include "Platform/ML/Onnx/Tensor.hpp"

#include "Platform/HugePages.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Granules nobody holds are poisoned, so that a kernel writing past its buffer into a neighbour's
// granule shows as it would past a heap block.
#define TENSOR_SHARED_PAGES_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define TENSOR_SHARED_PAGES_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define TENSOR_SHARED_PAGES_POISON(address, bytes) ((void)(address), (void)(bytes))
#define TENSOR_SHARED_PAGES_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace platform::onnxengine {

namespace {

// `bytes` mapped in huge pages with their memory made now, a huge page a call (or its 4 KiB pages where
// no huge page was free); before Linux 5.14 that fails and the pages are written instead. A page at a
// time: a call holds the process's memory map while it makes its pages (up to 3.5 ms a huge page on
// the virtual machines we measure on), and memory made on another thread while a run maps or moves its
// buffers' memory kept that run waiting for all of it.
char* mapMadeHugePages(std::size_t bytes, std::size_t& length) {
    auto* base = static_cast<char*>(mapWholeHugePages(bytes, length));
    for (std::size_t offset = 0; offset < length; offset += hugePageSize) {
        if (madvise(base + offset, hugePageSize, MADV_POPULATE_WRITE) != 0) std::memset(base + offset, 0, hugePageSize);
    }
    return base;
}

// Moves up to `bytes` of the huge pages made ahead (ReadyLargePages) to `destination`, a huge-page
// boundary in a mapping of the caller's; returns how many bytes it moved.
std::size_t movePagesMadeAhead(char* destination, std::size_t bytes);

// The huge pages that medium buffers share: chunks of one huge page each, handed out in whole granules
// (first fit, a bit per granule). A chunk whose every granule is free again is kept for the next
// buffers, up to keptFreeChunks_ of them (two, or what keepReady asked); the others go back to the system. Used from any thread
// (kernels' scratch on the pool's threads, outputs let go by the caller), so under a lock; buffers
// take memory only when they grow, never per call.
class SharedHugePages {
public:
    static SharedHugePages& instance() {
        // Never destroyed: buffers held by statics and thread-locals give their granules back at exit.
        static SharedHugePages* pages = new SharedHugePages();
        return *pages;
    }

    // Whether the kernel backs madvised memory with huge pages at all (otherwise each granule would be
    // faulted in 4 KiB pages, slower than a populated mapping of its own).
    static bool usable() {
        static const bool available = [] {
            char text[128] = {};
            FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
            if (file == nullptr) return false;
            const std::size_t read = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            text[read] = 0;
            return std::strstr(text, "[always]") != nullptr || std::strstr(text, "[madvise]") != nullptr;
        }();
        return available;
    }

    // Idle chunks until at least `chunks` are, their memory made; from now on that many are kept.
    void keepReady(std::size_t chunks) {
        std::lock_guard lock(mutex_);
        keptFreeChunks_ = std::max(keptFreeChunks_, chunks);
        auto idle = static_cast<std::size_t>(std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.used == 0; }));
        for (; idle < chunks; ++idle) {
            std::size_t mapped = 0;
            char* base = mapMadeHugePages(hugePageSize, mapped);
            TENSOR_SHARED_PAGES_POISON(base, hugePageSize);
            chunks_.push_back(Chunk{base, 0});
        }
    }

    // At least `bytes` (at most a huge page) in whole granules; `length` receives their length.
    void* take(std::size_t bytes, std::size_t& length) {
        const std::size_t count = (bytes + sharedPageGranule - 1) / sharedPageGranule;
        if (count == 0 || count > granulesPerChunk) throw std::bad_alloc();
        const std::uint64_t mask = count == granulesPerChunk ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
        length = count * sharedPageGranule;
        std::lock_guard lock(mutex_);
        for (Chunk& chunk : chunks_) {
            for (std::size_t first = 0; first + count <= granulesPerChunk; ++first) {
                if ((chunk.used >> first & mask) != 0) continue;
                chunk.used |= mask << first;
                TENSOR_SHARED_PAGES_UNPOISON(chunk.base + first * sharedPageGranule, length);
                return chunk.base + first * sharedPageGranule;
            }
        }
        std::size_t mapped = 0;
        auto* base = static_cast<char*>(mapHugePages(hugePageSize, mapped));
        // Its page from those made ahead where there is one: medium buffers growing with a longer input
        // (or becoming medium) need new chunks as large buffers need new pages, and a huge page made as
        // it is first written cost up to several milliseconds on the virtual machines we measure on
        // (the kernel compacting memory for it), in the middle of a call.
        movePagesMadeAhead(base, hugePageSize);
        chunks_.push_back(Chunk{base, mask});
        TENSOR_SHARED_PAGES_POISON(base + length, hugePageSize - length);
        return base;
    }

    void give(void* memory, std::size_t length) {
        auto* address = static_cast<char*>(memory);
        const std::size_t count = length / sharedPageGranule;
        const std::uint64_t mask = count == granulesPerChunk ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1;
        std::lock_guard lock(mutex_);
        TENSOR_SHARED_PAGES_POISON(address, length);
        for (auto chunk = chunks_.begin(); chunk != chunks_.end(); ++chunk) {
            if (address < chunk->base || address >= chunk->base + hugePageSize) continue;
            chunk->used &= ~(mask << static_cast<std::size_t>(address - chunk->base) / sharedPageGranule);
            if (chunk->used == 0) {
                const auto idle = std::count_if(chunks_.begin(), chunks_.end(), [](const Chunk& c) { return c.used == 0; });
                if (idle > static_cast<std::ptrdiff_t>(keptFreeChunks_)) {
                    TENSOR_SHARED_PAGES_UNPOISON(chunk->base, hugePageSize);
                    munmap(chunk->base, hugePageSize);
                    chunks_.erase(chunk);
                }
            }
            return;
        }
    }

private:
    static constexpr std::size_t granulesPerChunk = hugePageSize / sharedPageGranule;
    static_assert(granulesPerChunk <= 64, "a chunk's granules are the bits of one word");

    struct Chunk {
        char* base;
        std::uint64_t used;  // bit g: granule g is some buffer's
    };
    std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::size_t keptFreeChunks_ = 2;
};

// Huge pages made ahead for the buffers of runs: regions of whole huge pages at huge-page boundaries,
// their memory made, whose pages a growing or new large buffer, or a new chunk of the pages medium
// buffers share, moves into its own mapping (the page tables move; nothing is made or copied). Made
// when a model loads, for its first call, and again after a run that drew on them, for the next longer
// input; kept while a model that holds them is loaded (see OnnxModel), given back when the last lets go.
class ReadyLargePages {
public:
    static ReadyLargePages& instance() {
        static ReadyLargePages* pages = new ReadyLargePages();
        return *pages;
    }

    // `made` (`length` bytes from makeLargePages) joins the pool, unless the pool holds `bytes`
    // already; a holder more either way.
    void keep(char* made, std::size_t length, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        ++holders_;
        addLocked(made, length, bytes);
    }

    // `made` joins the pool for the holders it has (none: it is given back), unless the pool holds
    // `bytes` already.
    void add(char* made, std::size_t length, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        addLocked(made, length, holders_ > 0 ? bytes : 0);
    }

    std::size_t available() {
        std::lock_guard lock(mutex_);
        return availableLocked();
    }

    // Moves whole huge pages of the pool, up to `bytes` rounded up to huge pages, to `destination` (a
    // huge-page boundary in a mapping of the caller's) on; returns how many bytes it moved.
    std::size_t moveInto(char* destination, std::size_t bytes) {
        const std::size_t wanted = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
        std::lock_guard lock(mutex_);
        std::size_t moved = 0;
        while (moved < wanted && !regions_.empty()) {
            Region& region = regions_.back();
            const std::size_t length = std::min(region.length, wanted - moved);
            // The region's last pages, so that what stays is where it was.
            char* source = region.base + region.length - length;
            if (mremap(source, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, destination + moved) == MAP_FAILED) break;
            moved += length;
            region.length -= length;
            if (region.length == 0) regions_.pop_back();
        }
        return moved;
    }

    void release() {
        std::lock_guard lock(mutex_);
        if (holders_ > 0 && --holders_ > 0) return;
        for (const Region& region : regions_) munmap(region.base, region.length);
        regions_.clear();
    }

private:
    struct Region {
        char* base;
        std::size_t length;
    };

    std::size_t availableLocked() const {
        std::size_t total = 0;
        for (const Region& region : regions_) total += region.length;
        return total;
    }

    void addLocked(char* made, std::size_t length, std::size_t bytes) {
        if (availableLocked() >= bytes) {
            munmap(made, length);
            return;
        }
        regions_.push_back(Region{made, length});
    }

    std::mutex mutex_;
    std::vector<Region> regions_;
    std::size_t holders_ = 0;  // models that hold the pool
};

std::size_t movePagesMadeAhead(char* destination, std::size_t bytes) {
    return ReadyLargePages::instance().moveInto(destination, bytes);
}

// The mapping length for `bytes`: whole pages, and a tail of more than half a huge page takes a whole
// one (fewer faults for at most half the waste).
std::size_t hugeMappingLength(std::size_t bytes) {
    constexpr std::size_t page = 4096;
    std::size_t length = (bytes + page - 1) / page * page;
    if (length % hugePageSize > hugePageSize / 2) length = (length + hugePageSize - 1) / hugePageSize * hugePageSize;
    return length;
}

// `length` bytes (whole pages) mapped at a huge-page boundary and asked for in huge pages. Throws
// std::bad_alloc.
void* mapAligned(std::size_t length) {
    void* aligned = mapAtHugePageBoundary(length);
    if (aligned == nullptr) throw std::bad_alloc();
    return aligned;
}

}  // namespace

void Buffer::Free::operator()(void* pointer) const {
    if (shared) SharedHugePages::instance().give(pointer, mapped);
    else if (mapped > 0) munmap(pointer, mapped);
    else std::free(pointer);
}

bool sharedPagesUsable() { return SharedHugePages::usable(); }

void keepSharedPagesReady(std::size_t bytes) {
    if (!SharedHugePages::usable()) return;
    SharedHugePages::instance().keepReady((bytes + hugePageSize - 1) / hugePageSize);
}

void* makeLargePages(std::size_t bytes, std::size_t& length) {
    if (bytes == 0 || !SharedHugePages::usable()) return nullptr;
    try {
        return mapMadeHugePages(bytes, length);
    } catch (const std::bad_alloc&) {
        return nullptr;  // it only saves time: the load goes on without it
    }
}

void keepLargePagesReady(void* made, std::size_t length, std::size_t bytes) {
    ReadyLargePages::instance().keep(static_cast<char*>(made), length, bytes);
}

void addLargePagesReady(void* made, std::size_t length, std::size_t bytes) {
    ReadyLargePages::instance().add(static_cast<char*>(made), length, bytes);
}

std::size_t largePagesReady() { return ReadyLargePages::instance().available(); }

bool keepLargePagesReady(std::size_t bytes) {
    std::size_t length = 0;
    void* made = makeLargePages(bytes, length);
    if (made == nullptr) return false;
    keepLargePagesReady(made, length, bytes);
    return true;
}

void releaseLargePagesReady() { ReadyLargePages::instance().release(); }

void* mapHugePages(std::size_t bytes, std::size_t& length) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    length = hugeMappingLength(bytes);
    return mapAligned(length);
}

void* mapWholeHugePages(std::size_t bytes, std::size_t& length) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    length = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
    return mapAligned(length);
}

std::shared_ptr<void> hugePageMemory(std::size_t bytes) {
    std::size_t length = 0;
    void* memory = mapHugePages(bytes, length);
    return std::shared_ptr<void>(memory, [length](void* address) { munmap(address, length); });
}

std::size_t Buffer::mappedFor(std::size_t bytes) {
    constexpr std::size_t alignment = 64;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return std::numeric_limits<std::size_t>::max();
    const std::size_t rounded = ((bytes + alignment - 1) / alignment + 1) * alignment;
    if (rounded >= hugePageThreshold) return (rounded + hugePageSize - 1) / hugePageSize * hugePageSize;
    if (rounded >= populatedThreshold) {
        const std::size_t unit = SharedHugePages::usable() && rounded <= hugePageSize ? sharedPageGranule : std::size_t(4096);
        return (rounded + unit - 1) / unit * unit;
    }
    return rounded;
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

namespace {
std::atomic<std::size_t> failingFrom{0};
}  // namespace

void failBufferRequestsFrom(std::size_t bytes) { failingFrom.store(bytes, std::memory_order_relaxed); }

void* Buffer::take(std::size_t asked, std::size_t room) {
    constexpr std::size_t alignment = 64;
    const std::size_t failing = failingFrom.load(std::memory_order_relaxed);
    if (failing != 0 && asked >= failing) throw std::bad_alloc();
    const std::size_t bytes = asked + room;
    // Room for one more vector beyond the end, so vector loops may read a little past their data. The
    // capacity leaves that room out: a later request of up to the capacity keeps it too (a mapping ends
    // at a page, and a read past it faults).
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * alignment) throw std::bad_alloc();
    const std::size_t rounded = ((bytes + alignment - 1) / alignment + 1) * alignment;
    // The kind of memory follows what is asked; the room only makes the mapping longer.
    const std::size_t roundedAsked = ((asked + alignment - 1) / alignment + 1) * alignment;
    if (roundedAsked >= hugePageThreshold) {
        std::size_t length = 0;
        auto* memory = static_cast<char*>(mapWholeHugePages(rounded, length));
        // A mapping of its own growing (the next, longer input): its whole huge pages move to the front
        // of the new mapping. Made anew, every page cost a trip to the host of the virtual machines we
        // measure on (a huge page up to 3.5 ms), and the first call at a longer input spent more time
        // having its buffers' memory made than computing. (Only whole huge pages: a part of one moved
        // in would leave the rest of that huge page to be made in 4 KiB pages.)
        std::size_t kept = 0;
        const Free& old = memory_.get_deleter();
        const std::size_t whole = old.mapped / hugePageSize * hugePageSize;
        if (memory_ && old.mapped > 0 && !old.shared && whole > 0 && old.mapped <= length &&
            mremap(memory_.get(), whole, whole, MREMAP_MAYMOVE | MREMAP_FIXED, memory) != MAP_FAILED) {
            // The moved pages' addresses are free now (and maybe another mapping's): only the rest goes.
            if (old.mapped > whole) munmap(static_cast<char*>(memory_.get()) + whole, old.mapped - whole);
            memory_.release();
            kept = whole;
        }
        // The old memory goes first, so that growing does not hold both.
        memory_.reset();
        // The asked part beyond those from the huge pages made ahead, as far as they go; room ahead is
        // made when something first writes there, if ever.
        if (roundedAsked > kept) ReadyLargePages::instance().moveInto(memory + kept, roundedAsked - kept);
        memory_ = std::unique_ptr<void, Free>(memory, Free{length, false});
        capacity_ = length - alignment;
        return memory;
    }
    // The old memory goes first, so that growing does not hold both.
    memory_.reset();
    capacity_ = 0;
    if (roundedAsked >= populatedThreshold && rounded <= hugePageSize && SharedHugePages::usable()) {
        std::size_t length = 0;
        void* memory = SharedHugePages::instance().take(rounded, length);
        memory_ = std::unique_ptr<void, Free>(memory, Free{length, true});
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
        memory_ = std::unique_ptr<void, Free>(mapped, Free{length, false});
        capacity_ = length - alignment;
        // Without it (kernels before 5.14) the pages are made as they are first written.
        if (used < length) madvise(mapped, used, MADV_POPULATE_WRITE);
        return mapped;
    }
    void* memory = std::aligned_alloc(alignment, rounded);
    if (memory == nullptr) throw std::bad_alloc();
    memory_ = std::unique_ptr<void, Free>(memory, Free{0, false});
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
