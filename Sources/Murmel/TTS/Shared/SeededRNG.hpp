#pragma once
// A reproducible random source for synthesis noise: xoshiro256** whose four state words are the first
// four SplitMix64 outputs of the seed. The same seed gives the same draws on every machine, so a
// synthesis with a given seed gives the same audio.
#include <cstddef>
#include <cstdint>

namespace murmel {

struct SeededRNG {
    std::uint64_t state[4] = {0, 0, 0, 0};

    explicit SeededRNG(std::uint64_t seed) noexcept;

    // The next 64-bit output (xoshiro256**).
    std::uint64_t next() noexcept;

    static constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

    // A value below `bound` (1 or more) from the low 32 bits of next(), by multiply and shift with
    // rejection of the biased low products: x * bound is kept when its low 32 bits are at least
    // (2^32 - bound) mod bound. Uses one next() except after a rare rejection.
    std::uint32_t nextBelow(std::uint32_t bound) noexcept;

    // `count` Gaussian values scaled by sqrt(temperature), drawn in order, two bounded draws each, all
    // in 32-bit floats: u1 = k1 * 2^-24 + 2^-149, u2 = k2 * 2^-24 with k below 2^24 + 1, and
    // value = sqrt(temperature) * (sqrt(-2 ln u1) * cos(u2 * 6.283185)). A temperature of 0 gives zeros
    // and still advances the generator.
    void fillGaussian(float* values, std::size_t count, float temperature) noexcept;
};

}  // namespace murmel
