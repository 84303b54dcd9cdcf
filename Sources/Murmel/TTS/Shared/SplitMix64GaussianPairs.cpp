/*
 * Implements the uniform step and the Box-Muller pairing the header describes. Each loop pass in
 * fill draws two uniforms, so count 5 runs three passes and consumes six states, and count 0
 * touches nothing.
 */
#include "Murmel/TTS/Shared/SplitMix64GaussianPairs.hpp"

#include "Murmel/TTS/Shared/SplitMix64.hpp"

#include <bit>
#include <cmath>

namespace murmel {

float SplitMix64GaussianPairs::nextUniform() noexcept {
    SplitMix64 generator(state);
    const std::uint64_t bits = generator.next();
    state = generator.state;
    // The shift keeps the top 24 bits, 0 to 16777215, and the +1 moves that to 1 to 16777216, so
    // u1 is never 0 and the log stays finite.
    return static_cast<float>((bits >> 40) + 1) / 16777216.0f;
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
        if (i < count) values[i++] = r * std::sin(theta);
    }
}

}  // namespace murmel
