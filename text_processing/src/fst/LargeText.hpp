#pragma once
// Room for a long text's output made once, in huge pages where the system gives them.
#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/mman.h>

namespace tp::fst {

// Reserves room for `bytes` in `s` and asks that the whole 2 MiB pages of that room be backed by huge
// pages. A megabyte of text makes several megabytes of tags and words, each buffer new for the call and
// written once from start to end: in 4 KiB pages every one of them is a fault when first written, which
// on the virtual machines we run on costs the kernel more than the writing. Only advice: nothing changes
// where the system has no huge pages to give, and a short text is left alone.
inline void reserveLarge(std::string& s, size_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{1} << 21;
    s.reserve(bytes);
    if (s.capacity() < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(s.data());
    const uintptr_t from = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (begin + s.capacity()) & ~(kHugePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace tp::fst
