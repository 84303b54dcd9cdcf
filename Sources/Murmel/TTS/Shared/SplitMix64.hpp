#pragma once
// The published SplitMix64 generator: a 64-bit counter advanced by the golden-ratio increment and mixed
// into each output. The seed is the state as it is (0 is an ordinary seed).
#include <algorithm>
#include <cmath>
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

    // The top 53 bits of one next() as a fraction in [0, 1): 1 is never returned.
    constexpr double nextUnit() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// One normally distributed value from two nextUnit() draws (u1, then u2), Box-Muller's cosine branch in
// double precision stored as a float: sqrt(-2 ln max(u1, 1e-12)) cos(2 pi u2). Always finite.
inline float splitMix64Gaussian(SplitMix64& generator) noexcept {
    const double u1 = generator.nextUnit();
    const double u2 = generator.nextUnit();
    return static_cast<float>(std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(2.0 * 3.14159265358979323846 * u2));
}

}  // namespace murmel
