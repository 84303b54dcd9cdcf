#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <cstring>


namespace platform::onnxengine::vectormath {

#define QUILLO_ARRAY_FUNCTION(name, f)                                                      \
    QUILLO_VECTOR_CLONES void name(const float* source, float* target, std::int64_t count) { \
        for (std::int64_t i = 0; i < count; ++i) target[i] = f(source[i]);                  \
    }

QUILLO_ARRAY_FUNCTION(expArray, exp)
QUILLO_ARRAY_FUNCTION(sigmoidArray, sigmoid)
QUILLO_ARRAY_FUNCTION(tanhArray, tanh)
QUILLO_ARRAY_FUNCTION(erfArray, erf)
QUILLO_ARRAY_FUNCTION(siluArray, silu)
QUILLO_ARRAY_FUNCTION(geluArray, gelu)
QUILLO_ARRAY_FUNCTION(geluTanhArray, geluTanh)

#undef QUILLO_ARRAY_FUNCTION

QUILLO_VECTOR_CLONES void reluArray(const float* source, float* target, std::int64_t count) {
    // max(x, 0) keeps NaN as the reference's comparison does (NaN > 0 is false: 0).
    for (std::int64_t i = 0; i < count; ++i) target[i] = source[i] > 0.0f ? source[i] : 0.0f;
}

QUILLO_VECTOR_CLONES float expShiftedSum(float* row, std::int64_t count, float max) {
    // Eight partial sums in a fixed pattern: vectorisable, and the same result on every processor.
    float sums[8] = {};
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int lane = 0; lane < 8; ++lane) {
            const float value = exp(row[i + lane] - max);
            row[i + lane] = value;
            sums[lane] += value;
        }
    }
    for (int lane = 0; i < count; ++i, ++lane) {
        const float value = exp(row[i] - max);
        row[i] = value;
        sums[lane] += value;
    }
    return ((sums[0] + sums[4]) + (sums[1] + sums[5])) + ((sums[2] + sums[6]) + (sums[3] + sums[7]));
}

QUILLO_VECTOR_CLONES float maxOf(const float* row, std::int64_t count) {
    // Sixteen lanes held in one vector (a per-lane loop over an array of sixteen compiled to scalar
    // code and took ten times as long on rows of a hundred): each step a vector maximum and a NaN test.
    // The largest value does not depend on the order.
    constexpr int lanes = 16;
    typedef float Lanes __attribute__((vector_size(lanes * 4), aligned(4)));
    typedef std::int32_t Flags __attribute__((vector_size(lanes * 4), aligned(4)));
    Lanes largest = Lanes{} + row[0];
    Flags nan = Flags{};
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Lanes value = *reinterpret_cast<const Lanes*>(row + i);
        largest = value > largest ? value : largest;
        nan |= value != value;
    }
    float result = largest[0];
    int anyNan = 0;
    for (int lane = 0; lane < lanes; ++lane) {
        result = largest[lane] > result ? largest[lane] : result;
        anyNan |= nan[lane];
    }
    for (; i < count; ++i) {
        result = row[i] > result ? row[i] : result;
        anyNan |= row[i] != row[i];
    }
    return anyNan != 0 ? __builtin_nanf("") : result;
}

namespace {

template <bool Squared>
inline float vectorSum(const float* row, std::int64_t count) {
    // Sixteen lanes in a vector type rather than an array: loops over a lane array compiled to scalar
    // code. Two of them, so that two additions are under way at once.
    constexpr int lanes = 16;
    typedef float Lanes __attribute__((vector_size(lanes * 4), aligned(4)));
    Lanes first = Lanes{};
    Lanes second = Lanes{};
    std::int64_t i = 0;
    for (; i + 2 * lanes <= count; i += 2 * lanes) {
        Lanes a = *reinterpret_cast<const Lanes*>(row + i);
        Lanes b = *reinterpret_cast<const Lanes*>(row + i + lanes);
        if constexpr (Squared) {
            a = a * a;
            b = b * b;
        }
        first += a;
        second += b;
    }
    // The rest, fewer than 32 values, in the lanes they would have had.
    float tail[2 * lanes] = {};
    for (int lane = 0; i < count; ++i, ++lane) tail[lane] = Squared ? row[i] * row[i] : row[i];
    first += *reinterpret_cast<const Lanes*>(tail);
    second += *reinterpret_cast<const Lanes*>(tail + lanes);
    first += second;
    float sums[lanes];
    std::memcpy(sums, &first, sizeof(sums));
    for (int width = lanes / 2; width > 0; width /= 2) {
        for (int lane = 0; lane < width; ++lane) sums[lane] += sums[lane + width];
    }
    return sums[0];
}

}  // namespace

QUILLO_VECTOR_CLONES float sumOf(const float* row, std::int64_t count, bool squared) {
    return squared ? vectorSum<true>(row, count) : vectorSum<false>(row, count);
}

int vectorLevel() {
    static const int level = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512cd")) {
            return 2;
        }
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? 1 : 0;
    }();
    return level;
}

QUILLO_VECTOR_CLONES void scaleArray(float* row, std::int64_t count, float factor) {
    for (std::int64_t i = 0; i < count; ++i) row[i] *= factor;
}

namespace {

// Sixteen partial sums of f(row[i]), lane i % 16, then added pairwise in a fixed pattern.
template <class F>
inline float laneSum(const float* row, std::int64_t count, F f) {
    constexpr int lanes = 16;
    float sums[lanes] = {};
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        for (int lane = 0; lane < lanes; ++lane) sums[lane] += f(row[i + lane]);
    }
    for (int lane = 0; i < count; ++i, ++lane) sums[lane] += f(row[i]);
    for (int width = lanes / 2; width > 0; width /= 2) {
        for (int lane = 0; lane < width; ++lane) sums[lane] += sums[lane + width];
    }
    return sums[0];
}

}  // namespace

QUILLO_VECTOR_CLONES void meanAndVariance(const float* row, std::int64_t count, float& mean, float& variance) {
    const float m = laneSum(row, count, [](float value) { return value; }) / static_cast<float>(count);
    mean = m;
    variance = laneSum(row, count, [m](float value) { return (value - m) * (value - m); }) / static_cast<float>(count);
}

}  // namespace platform::onnxengine::vectormath
