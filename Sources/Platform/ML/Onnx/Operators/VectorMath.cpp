#include "Platform/ML/Onnx/Operators/VectorMath.hpp"

#include <cstring>


namespace platform::onnxengine::vectormath {

#define QUILLO_ARRAY_FUNCTION(name, f)                                                      \
    QUILLO_VECTOR_CLONES void name(const float* source, float* target, std::int64_t count) { \
        for (std::int64_t i = 0; i < count; ++i) target[i] = f(source[i]);                  \
    }

QUILLO_ARRAY_FUNCTION(expArray, exp)
QUILLO_ARRAY_FUNCTION(tanhArray, tanh)
QUILLO_ARRAY_FUNCTION(erfArray, erf)
QUILLO_ARRAY_FUNCTION(geluArray, gelu)
QUILLO_ARRAY_FUNCTION(geluTanhArray, geluTanh)

#undef QUILLO_ARRAY_FUNCTION

QUILLO_VECTOR_CLONES void reluArray(const float* source, float* target, std::int64_t count) {
    // max(x, 0) keeps NaN as the reference's comparison does (NaN > 0 is false: 0).
    for (std::int64_t i = 0; i < count; ++i) target[i] = source[i] > 0.0f ? source[i] : 0.0f;
}

QUILLO_VECTOR_CLONES void tanhGeluSteps(const float* source, float* target, std::int64_t count, const float* constants) {
    // A stretch at a time, kept in the first level of cache. Each step is a loop of its own through
    // memory, so that no multiplication and the addition after it are contracted into one rounding
    // (a fused multiply-add), which the separate nodes never do.
    constexpr std::int64_t stretch = 256;
    float steps[stretch];
    const float cube = constants[0];
    const float scale = constants[1];
    const float one = constants[2];
    const float half = constants[3];
    for (std::int64_t start = 0; start < count; start += stretch) {
        const std::int64_t n = count - start < stretch ? count - start : stretch;
        const float* u = source + start;
        for (std::int64_t i = 0; i < n; ++i) steps[i] = u[i] * u[i];
        for (std::int64_t i = 0; i < n; ++i) steps[i] = u[i] * steps[i];
        for (std::int64_t i = 0; i < n; ++i) steps[i] = cube * steps[i];
        for (std::int64_t i = 0; i < n; ++i) steps[i] = u[i] + steps[i];
        for (std::int64_t i = 0; i < n; ++i) steps[i] = scale * steps[i];
        tanhArray(steps, steps, n);
        for (std::int64_t i = 0; i < n; ++i) steps[i] = one + steps[i];
        for (std::int64_t i = 0; i < n; ++i) steps[i] = u[i] * steps[i];
        float* out = target + start;
        for (std::int64_t i = 0; i < n; ++i) out[i] = half * steps[i];
    }
}

namespace {

template <bool Squared>
[[gnu::always_inline]] inline float vectorSum(const float* row, std::int64_t count) {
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

namespace {

typedef float SoftmaxLanes __attribute__((vector_size(64), aligned(4)));
typedef std::int32_t SoftmaxInts __attribute__((vector_size(64), aligned(4)));

// e^y on sixteen lanes for softmax, where y = x - max is at most 0, -inf or NaN (a NaN goes through the
// clamp and the arithmetic as NaN): exp() above without its overflow side, written in vector operations
// (the per-lane loop around the scalar form compiled to scalar code with branches and an integer
// division). Below -87 the result is 0 rather than a value under 2e-38, so that 2^n is one normal number
// built from the bits of the rounding sum itself (for |n| < 2^22 its low bits hold n, and the shift
// drops the rest).
[[gnu::always_inline]] inline SoftmaxLanes expLanes(SoftmaxLanes y) {
    const float low = -87.0f;
    const SoftmaxLanes clamped = y < low ? SoftmaxLanes{} + low : y;
    // The polynomial writes through references to a whole, 64-byte-aligned vector; locals of the
    // 4-byte-aligned lane type need not be that aligned (an unoptimised build could store to them with an
    // aligned store), so they are whole vectors.
    using Whole = float __attribute__((vector_size(64)));
    Whole rounding, n;
    const SoftmaxLanes p = expPolynomial(static_cast<Whole>(clamped), rounding, n);
    const SoftmaxLanes scale = reinterpret_cast<SoftmaxLanes>((reinterpret_cast<SoftmaxInts>(rounding) + 127) << 23);
    SoftmaxLanes result = p * scale;
    return y < low ? SoftmaxLanes{} : result;
}

// 1 / (1 + e^-x) on sixteen lanes: e = e^-|x| (expLanes: an argument at most 0, so nothing overflows),
// then 1 / (1 + e) for x >= 0 and e / (1 + e) for x < 0, one division for both: no clamp against
// overflow, one scale for 2^n and no selects for NaN, which the full-range exp() needs. NaN stays NaN,
// +-inf give 1 and 0; below -87 the result is 0 rather than a value under 2e-38.
[[gnu::always_inline]] inline SoftmaxLanes sigmoidLanes(SoftmaxLanes x) {
    const SoftmaxLanes e = expLanes(x < 0.0f ? x : -x);
    const SoftmaxLanes r = 1.0f / (1.0f + e);
    return x < 0.0f ? e * r : r;
}

// target[i] = f(source[i]) in sixteen-lane vectors; the last values, fewer than sixteen, through one
// more vector (padded with zeros), so every value gets the same arithmetic wherever it lies.
template <class F>
[[gnu::always_inline]] inline void mapLanes(const float* source, float* target, std::int64_t count, F f) {
    constexpr int lanes = 16;
    std::int64_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        *reinterpret_cast<SoftmaxLanes*>(target + i) = f(*reinterpret_cast<const SoftmaxLanes*>(source + i));
    }
    if (i == count) return;
    float tail[lanes] = {};
    std::memcpy(tail, source + i, static_cast<std::size_t>(count - i) * sizeof(float));
    SoftmaxLanes values;
    std::memcpy(&values, tail, sizeof values);
    values = f(values);
    std::memcpy(tail, &values, sizeof values);
    std::memcpy(target + i, tail, static_cast<std::size_t>(count - i) * sizeof(float));
}

// The sum of sixteen lanes, the upper half added to the lower one until one is left: a fixed pattern,
// in registers (through an array, each step waited for stores to reach the loads).
[[gnu::always_inline]] inline float halvingSum(SoftmaxLanes v) {
    typedef float Eight __attribute__((vector_size(32)));
    typedef float Four __attribute__((vector_size(16)));
    typedef float Two __attribute__((vector_size(8)));
    const Eight e = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) + __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    const Four f = __builtin_shufflevector(e, e, 0, 1, 2, 3) + __builtin_shufflevector(e, e, 4, 5, 6, 7);
    const Two t = __builtin_shufflevector(f, f, 0, 1) + __builtin_shufflevector(f, f, 2, 3);
    return t[0] + t[1];
}

[[gnu::always_inline]] inline void softmaxOneRow(const float* source, float* target, std::int64_t count) {
    // Every pass in whole vectors: on rows of a hundred or a few hundred the separate passes' calls and
    // their scalar remainders took as long as the vector part. The sums in a vector type: kept in an
    // array, they went through memory on every step.
    constexpr int lanes = 16;
    typedef SoftmaxLanes Lanes;
    typedef SoftmaxInts Ints;
    const std::int64_t whole = count / lanes * lanes;
    const int remainder = static_cast<int>(count - whole);
    // The last part of the row, fewer than sixteen values, as a whole vector with -inf in the lanes
    // without a value (e^-inf adds zero). On rows of at least sixteen, the last sixteen values loaded at
    // once with the lanes before the remainder masked (a padded copy built value by value stalled on
    // its load); read before the row is written, as target may equal source.
    const Ints index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Lanes tail = Lanes{} - __builtin_inff();
    if (remainder != 0 && count >= lanes) {
        const Lanes last = *reinterpret_cast<const Lanes*>(source + count - lanes);
        tail = index >= lanes - remainder ? last : tail;
    } else if (remainder != 0) {
        for (int lane = 0; lane < remainder; ++lane) tail[lanes - remainder + lane] = source[lane];
    }
    float max;
    {
        // The largest value, NaN when the row holds one; the order does not matter.
        Lanes largest = Lanes{} + (remainder != 0 ? source[count - 1] : source[0]);
        Ints nan = Ints{};
        for (std::int64_t i = 0; i < whole; i += lanes) {
            const Lanes value = *reinterpret_cast<const Lanes*>(source + i);
            largest = value > largest ? value : largest;
            nan |= value != value;
        }
        largest = tail > largest ? tail : largest;
        nan |= tail != tail;
        max = largest[0];
        int anyNan = 0;
        for (int lane = 0; lane < lanes; ++lane) {
            max = largest[lane] > max ? largest[lane] : max;
            anyNan |= nan[lane];
        }
        if (anyNan != 0) max = __builtin_nanf("");
    }
    Lanes sum = Lanes{};
    for (std::int64_t i = 0; i < whole; i += lanes) {
        const Lanes e = expLanes(*reinterpret_cast<const Lanes*>(source + i) - max);
        std::memcpy(target + i, &e, sizeof(e));
        sum += e;
    }
    const Lanes rest = expLanes(tail - max);
    sum += rest;
    const float factor = 1.0f / halvingSum(sum);
    for (std::int64_t i = 0; i < whole; i += lanes) {
        const Lanes scaled = *reinterpret_cast<const Lanes*>(target + i) * factor;
        std::memcpy(target + i, &scaled, sizeof(scaled));
    }
    const Lanes scaled = rest * factor;
    if (remainder != 0 && count >= lanes) {
        // The last sixteen places: the remainder's lanes from `scaled`, the others as just written.
        Lanes last;
        std::memcpy(&last, target + count - lanes, sizeof(last));
        last = index >= lanes - remainder ? scaled : last;
        std::memcpy(target + count - lanes, &last, sizeof(last));
    } else {
        for (int lane = 0; lane < remainder; ++lane) target[lane] = scaled[lanes - remainder + lane];
    }
}

}  // namespace

QUILLO_VECTOR_CLONES void sigmoidArray(const float* source, float* target, std::int64_t count) {
    mapLanes(source, target, count, [](SoftmaxLanes x) { return sigmoidLanes(x); });
}

QUILLO_VECTOR_CLONES void siluArray(const float* source, float* target, std::int64_t count) {
    mapLanes(source, target, count, [](SoftmaxLanes x) { return x * sigmoidLanes(x); });
}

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
