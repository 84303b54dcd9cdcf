/*
 * Draws standard-normal floats from a SplitMix64 state that each call advances, pairing two
 * uniforms in the cosine form of Box-Muller.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2NoiseSource.hpp"

#include "Murmel/TTS/Shared/SplitMix64.hpp"
#include "Platform/PrintableError.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {
namespace {

// One SplitMix64 step as a 64-bit float in [0, 1): the top 53 bits of the mixed output.
double styleNoiseUniform(std::uint64_t& state) noexcept {
    // The generator starts from a copy of the state, and the advanced state is written back, so
    // the `state` field alone carries the sequence from call to call.
    SplitMix64 generator(state);
    const double unit = generator.nextUnit();
    state = generator.state;
    return unit;
}

}  // namespace

float StyleTTS2NoiseSource::nextGaussian() noexcept {
    constexpr double smallestNormal = 2.2250738585072014e-308;  // keeps ln(u1) finite
    constexpr double twoPi = 6.283185307179586;
    double u1 = styleNoiseUniform(state);
    double u2 = styleNoiseUniform(state);
    // A uniform of exactly 0 would make log(u1) infinite. Raising it to the smallest normal double
    // keeps r finite, at about 37.6.
    if (u1 <= 0) u1 = smallestNormal;
    if (u2 <= 0) u2 = smallestNormal;
    const double r = std::sqrt(-2.0 * std::log(u1));
    return static_cast<float>(r * std::cos(twoPi * u2));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(std::int64_t count) {
    if (count < 0) throw platform::InvalidArgument("StyleTTS2NoiseSource: negative count " + std::to_string(count));
    // A count of 0 gives an empty vector and leaves the state unchanged.
    std::vector<float> values(static_cast<std::size_t>(count));
    for (auto& value : values) value = nextGaussian();
    return values;
}

}  // namespace murmel
