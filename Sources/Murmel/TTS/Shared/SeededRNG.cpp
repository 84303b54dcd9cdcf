/*
 * Seeded generator: SplitMix64 fills the four state words, next() steps xoshiro256**, nextBelow
 * maps one output to a range without bias, and fillGaussian makes normal values from pairs of
 * bounded draws.
 */
#include "Murmel/TTS/Shared/SeededRNG.hpp"

#include "Murmel/TTS/Shared/SplitMix64.hpp"

#include <bit>
#include <cmath>

namespace murmel {

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
    SplitMix64 seeder(seed);
    for (auto& word : state) word = seeder.next();
}

std::uint64_t SeededRNG::next() noexcept {
    // The output comes from state[1] before the update.
    const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
    const std::uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 45);
    return result;
}

std::uint32_t SeededRNG::nextBelow(std::uint32_t bound) noexcept {
    std::uint64_t m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
    // A low part below bound is the only case that can be rejected, so the modulo runs only then;
    // for bound 3, 2^32 mod 3 = 1, so only a low part of 0 is redrawn.
    if (static_cast<std::uint32_t>(m) < bound) {
        const std::uint32_t threshold = static_cast<std::uint32_t>(0u - bound) % bound;
        while (static_cast<std::uint32_t>(m) < threshold) {
            m = static_cast<std::uint64_t>(static_cast<std::uint32_t>(next())) * bound;
        }
    }
    return static_cast<std::uint32_t>(m >> 32);
}

void SeededRNG::fillGaussian(float* values, std::size_t count, float temperature) noexcept {
    // k runs from 0 to 2^24, so u2 can reach exactly 1.0; the smallest u1, 2^-149, gives r ≈
    // 14.37.
    constexpr std::uint32_t steps = (1u << 24) + 1;
    constexpr float unit = 1.0f / 16777216.0f;               // 2^-24
    const float tiny = std::bit_cast<float>(0x00000001u);    // 2^-149, so that u1 is never 0
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);   // one unit below the float nearest 2π
    const float sd = std::sqrt(temperature);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t k1 = nextBelow(steps);
        const std::uint32_t k2 = nextBelow(steps);
        const float u1 = static_cast<float>(k1) * unit + tiny;
        const float u2 = static_cast<float>(k2) * unit;
        const float r = std::sqrt(-2.0f * std::log(u1));
        values[i] = sd * (r * std::cos(u2 * twoPi));
    }
}

}  // namespace murmel
