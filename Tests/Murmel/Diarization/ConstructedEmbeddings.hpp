#pragma once
// Speaker embeddings made to order for tests of the speaker logic: fixed random unit directions, and
// embeddings at an exact angle from a direction, so a test can place an embedding at a chosen cosine
// distance from a speaker.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace constructed {

// A unit vector of `size` values, fixed by `seed`.
inline std::vector<float> direction(std::uint32_t seed, std::size_t size = 256) {
    std::mt19937 generator(seed * 7919u + 17u);
    std::normal_distribution<double> normal;
    std::vector<double> values(size);
    double squares = 0;
    for (auto& value : values) {
        value = normal(generator);
        squares += value * value;
    }
    std::vector<float> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<float>(values[i] / std::sqrt(squares));
    return out;
}

// A unit vector at cosine distance `distance` (0 ... 2) from the unit vector `base`, turned towards the
// direction of `towardsSeed` (made orthogonal to `base`).
inline std::vector<float> atDistance(const std::vector<float>& base, double distance, std::uint32_t towardsSeed,
                                     double scale = 1.0) {
    auto other = direction(towardsSeed, base.size());
    double along = 0;
    for (std::size_t i = 0; i < base.size(); ++i) along += double(other[i]) * base[i];
    std::vector<double> orthogonal(base.size());
    double squares = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        orthogonal[i] = other[i] - along * base[i];
        squares += orthogonal[i] * orthogonal[i];
    }
    const double cosine = 1 - distance;
    const double sine = std::sqrt(std::max(0.0, 1 - cosine * cosine));
    std::vector<float> out(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        out[i] = static_cast<float>(scale * (cosine * base[i] + sine * orthogonal[i] / std::sqrt(squares)));
    }
    return out;
}

// `base` scaled (speaker logic normalises, so the scale must not matter).
inline std::vector<float> scaled(std::vector<float> values, float factor) {
    for (float& value : values) value *= factor;
    return values;
}

inline double cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, sa = 0, sb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += double(a[i]) * b[i];
        sa += double(a[i]) * a[i];
        sb += double(b[i]) * b[i];
    }
    return 1 - dot / std::sqrt(sa * sb);
}

inline std::vector<double> normalised(const std::vector<double>& values) {
    double squares = 0;
    for (const double value : values) squares += value * value;
    std::vector<double> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] / std::sqrt(squares);
    return out;
}

}  // namespace constructed
