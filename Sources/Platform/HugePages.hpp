#pragma once
// Large blocks of memory in huge pages.
#include <cstddef>

namespace platform {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with huge pages when they
// are first written; memory outside them, and a block shorter than one, is left as it is. For large
// blocks written once from start to end (a converted file's samples): faulting them in 4 KiB pages cost
// 20-30 us a page on the virtual machines we measure on, a quarter of a 10-minute file's conversion.
// Only advice: where the system gives no huge pages, nothing changes.
void adviseHugePages(void* data, std::size_t bytes);

// `length` bytes (a whole number of 4 KiB pages) of new zero-filled memory mapped at a 2 MiB boundary and
// advised to be backed by huge pages; nullptr when the system gives no mapping. Released with munmap of
// `length` bytes. The engine's buffers and the blocks below are made by it.
void* mapAtHugePageBoundary(std::size_t length);

// A new zero-filled block of at least `bytes` (more than 0), mapped in whole 2 MiB pages, aligned to
// 2 MiB and advised to be backed by huge pages: a block made anew for every call and written at once
// costs one fault a huge page rather than 512. nullptr when the system gives no memory, or for 0 bytes
// or a size no mapping can have. Released only by releaseHugePageBlock with the same `bytes`.
void* makeHugePageBlock(std::size_t bytes);
void releaseHugePageBlock(void* block, std::size_t bytes) noexcept;

// The size of a huge page block of `bytes`: `bytes` rounded up to whole 2 MiB pages.
std::size_t hugePageBlockSize(std::size_t bytes);

}  // namespace platform
