#pragma once
// Room for a long text's output made once, in huge pages where the system gives them.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>

namespace tp::fst {

constexpr size_t kHugePage = size_t{1} << 21;

// Asks that the whole 2 MiB pages within [data, data + bytes) be backed by huge pages. A megabyte of text
// makes several megabytes of tags, words and kept searches, each buffer new for the call (or grown) and
// written once from start to end: in 4 KiB pages every one of them is a fault when first written, which
// on the virtual machines we run on costs the kernel more than the writing. Only advice: nothing changes
// where the system has no huge pages to give.
inline void adviseHugePages(const void* data, size_t bytes) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (begin + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    const uintptr_t to = (begin + bytes) & ~uintptr_t{kHugePage - 1};
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Reserves room for `bytes` in `s`; for a megabyte or more, one huge page more, so that the huge pages
// advised cover all of it (the pages never written are never given memory).
inline void reserveLarge(std::string& s, size_t bytes) {
    if (bytes < kHugePage / 2) {
        s.reserve(bytes);
        return;
    }
    s.reserve(bytes + kHugePage);
    adviseHugePages(s.data(), s.capacity());
}

}  // namespace tp::fst
