/*
 * Fills a buffer with normally distributed floats by the Box–Muller method. Each pair of outputs
 * takes two uniforms from a SplitMix64-style counter.
 */
#include "Murmel/TTS/SplitMix64GaussianPairs.hpp"

#include <bit>
#include <cmath>

namespace murmel {

float SplitMix64GaussianPairs::nextUniform() noexcept {
    state += increment;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    // Adding 1 to the top 24 bits and dividing by 2^24 gives a value in (0, 1]. It is never 0, so
    // the logarithm in fill() stays finite.
    return static_cast<float>((z >> 40) + 1) / 16777216.0f;
}

void SplitMix64GaussianPairs::fill(float* values, std::size_t count) noexcept {
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);
    std::size_t i = 0;
    while (i < count) {
        const float u1 = nextUniform();
        const float u2 = nextUniform();
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = u2 * twoPi;
        values[i++] = r * std::cos(theta);
        // An odd count drops the sine half of the last pair.
        if (i < count) values[i++] = r * std::sin(theta);
    }
}

}  // namespace murmel
