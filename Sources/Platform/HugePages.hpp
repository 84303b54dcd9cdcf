#pragma once
// Advice to the system about large blocks of memory.
#include <cstddef>

namespace platform {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with huge pages when they
// are first written; memory outside them, and a block shorter than one, is left as it is. For large
// blocks written once from start to end (a converted file's samples): faulting them in 4 KiB pages cost
// 20-30 us a page on the virtual machines we measure on, a quarter of a 10-minute file's conversion.
// Only advice: where the system gives no huge pages, nothing changes.
void adviseHugePages(void* data, std::size_t bytes);

}  // namespace platform
