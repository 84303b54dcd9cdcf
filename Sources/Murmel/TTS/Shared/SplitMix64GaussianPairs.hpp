#pragma once
// A seeded stream of standard-normal 32-bit floats made in pairs: SplitMix64 states whose mixed value's
// top 24 bits, plus 1, over 2^24 give a uniform u in (0, 1] (so ln u is always finite), and the Box-Muller
// transform in 32-bit float arithmetic turns two successive uniforms u1, u2 into r cos θ and r sin θ with
// r = sqrt(-2 ln u1) and θ = u2 × 6.2831850 (the float 0x40C90FDA). The same seed gives the same values on
// every machine. Seed 0 stands for 0x9E3779B97F4A7C15, the generator's increment, so that 0 and that
// seed give the same stream.
#include <cstddef>
#include <cstdint>

namespace murmel {

struct SplitMix64GaussianPairs {
    static constexpr std::uint64_t increment = 0x9E3779B97F4A7C15ULL;

    std::uint64_t state;

    explicit constexpr SplitMix64GaussianPairs(std::uint64_t seed) noexcept : state(seed == 0 ? increment : seed) {}

    // The next uniform in (0, 1]; advances the state by one step.
    float nextUniform() noexcept;

    // `count` values in order, pair by pair (cosine first); for an odd count the last sine is dropped.
    void fill(float* values, std::size_t count) noexcept;
};

}  // namespace murmel
