#pragma once
// A seeded source of standard-normal 32-bit floats for diffusion and flow sampling: SplitMix64 uniforms
// turned into Gaussian values by the cosine branch of the Box-Muller transform, two uniforms per value.
// The same seed gives the same values on every machine, so a seed fixes a synthesis's noise. A plain
// value: copies continue independently from the same point.
#include <cstdint>
#include <vector>

namespace murmel {

struct StyleTTS2NoiseSource {
    // Seed 0 would start SplitMix64 from its weakest state, so it stands for this one.
    static constexpr std::uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

    std::uint64_t state;

    explicit StyleTTS2NoiseSource(std::uint64_t seed) noexcept : state(seed == 0 ? zeroSeedReplacement : seed) {}

    // One value; advances the state by two SplitMix64 steps.
    float nextGaussian() noexcept;
    // `count` successive values of nextGaussian(); 0 gives none. Throws std::invalid_argument for a
    // negative count.
    std::vector<float> nextGaussianArray(std::int64_t count);
};

}  // namespace murmel
