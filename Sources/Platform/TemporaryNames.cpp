/*
 * Joins the process id with an atomic counter; relaxed order suffices since only uniqueness
 * matters.
 */
#include "Platform/TemporaryNames.hpp"

#include <atomic>
#include <cstdint>
#include <unistd.h>

namespace platform {

std::string uniqueFileSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace platform
