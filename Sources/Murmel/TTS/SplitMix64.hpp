#pragma once
// The published SplitMix64 generator: a 64-bit counter advanced by the golden-ratio increment and mixed
// into each output. The seed is the state as it is (0 is an ordinary seed).
#include <cstdint>

namespace murmel {

struct SplitMix64 {
    std::uint64_t state = 0;

    explicit constexpr SplitMix64(std::uint64_t seed) noexcept : state(seed) {}

    constexpr std::uint64_t next() noexcept {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
};

}  // namespace murmel
