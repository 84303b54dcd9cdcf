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

// The largest of a row of count >= 1 values, NaN when it holds one: sixteen lanes in one vector (a
// per-lane loop over an array of sixteen compiled to scalar code and took ten times as long on rows of
// a hundred), each step a vector maximum and a NaN test; the last part of the row, fewer than sixteen
// values, padded to a whole vector with its first value. The largest value does not depend on the order.
inline float rowMaximum(const float* row, std::int64_t count) {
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
    if (i < count) {
        float rest[lanes];
        for (int lane = 0; lane < lanes; ++lane) rest[lane] = i + lane < count ? row[i + lane] : row[i];
        const Lanes value = *reinterpret_cast<const Lanes*>(rest);
        largest = value > largest ? value : largest;
        nan |= value != value;
    }
    float result = largest[0];
    int anyNan = 0;
    for (int lane = 0; lane < lanes; ++lane) {
        result = largest[lane] > result ? largest[lane] : result;
        anyNan |= nan[lane];
    }
    return anyNan != 0 ? __builtin_nanf("") : result;
}

}  // namespace

QUILLO_VECTOR_CLONES float sumOf(const float* row, std::int64_t count, bool squared) {
    return squared ? vectorSum<true>(row, count) : vectorSum<false>(row, count);
}

namespace {

typedef float SoftmaxLanes __attribute__((vector_size(64), aligned(4)));
typedef std::int32_t SoftmaxInts __attribute__((vector_size(64), aligned(4)));

// exp() above on sixteen lanes at once, written in vector operations step for step: the per-lane
// loop around the scalar form compiled to scalar code with branches and an integer division.
[[gnu::always_inline]] inline SoftmaxLanes expLanes(SoftmaxLanes x) {
    const float high = 88.7228394f;
    const float low = -103.972084f;
    SoftmaxLanes clamped = !(x >= low) ? SoftmaxLanes{} + low : x;
    clamped = clamped > high ? SoftmaxLanes{} + high : clamped;
    const SoftmaxLanes n = (clamped * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
    SoftmaxLanes r = clamped - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    SoftmaxLanes p = SoftmaxLanes{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    const SoftmaxInts exponent = __builtin_convertvector(n, SoftmaxInts);
    const SoftmaxInts half = (exponent - (exponent < 0 ? 1 : 0)) >> 1;  // exponent / 2, rounded to zero
    const SoftmaxLanes scaleA = reinterpret_cast<SoftmaxLanes>((half + 127) << 23);
    const SoftmaxLanes scaleB = reinterpret_cast<SoftmaxLanes>((exponent - half + 127) << 23);
    SoftmaxLanes result = p * scaleA * scaleB;
    result = x > high ? SoftmaxLanes{} + __builtin_inff() : result;
    result = x < low ? SoftmaxLanes{} : result;
    return x != x ? x : result;
}

[[gnu::always_inline]] inline void softmaxOneRow(const float* source, float* target, std::int64_t count) {
    // Every pass in whole vectors: on rows of a hundred or a few hundred the separate passes' calls and
    // their scalar remainders took as long as the vector part. The last part of the row goes through a
    // padded copy (e^-inf adds zero to its lane). The sums in a vector type: kept in an array, they went
    // through memory on every step.
    constexpr int lanes = 16;
    typedef SoftmaxLanes Lanes;
    const float max = rowMaximum(source, count);
    Lanes sum = Lanes{};
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        const Lanes e = expLanes(*reinterpret_cast<const Lanes*>(source + i) - max);
        std::memcpy(target + i, &e, sizeof(e));
        sum += e;
    }
    const std::int64_t whole = i;
    Lanes rest = Lanes{};
    if (i < count) {
        float padded[lanes];
        for (int lane = 0; lane < lanes; ++lane) padded[lane] = i + lane < count ? source[i + lane] : -__builtin_inff();
        Lanes value;
        std::memcpy(&value, padded, sizeof(value));
        rest = expLanes(value - max);
        sum += rest;
    }
    float sums[lanes];
    std::memcpy(sums, &sum, sizeof(sums));
    for (int width = lanes / 2; width > 0; width /= 2) {
        for (int lane = 0; lane < width; ++lane) sums[lane] += sums[lane + width];
    }
    const float factor = 1.0f / sums[0];
    for (i = 0; i < whole; i += lanes) {
        const Lanes scaled = *reinterpret_cast<const Lanes*>(target + i) * factor;
        std::memcpy(target + i, &scaled, sizeof(scaled));
    }
    const Lanes scaled = rest * factor;
    for (; i < count; ++i) target[i] = scaled[i - whole];
}

}  // namespace

QUILLO_VECTOR_CLONES void softmaxRow(const float* source, float* target, std::int64_t count) {
    softmaxOneRow(source, target, count);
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
