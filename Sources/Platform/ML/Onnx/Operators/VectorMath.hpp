#pragma once
// Elementwise math for the kernels: exp, tanh, erf and sigmoid written without branches or library
// calls, so that a loop over them compiles to vector code, and array forms of the activations that
// speech models use, built for several vector widths and picked at run time for the processor.
//
// Accuracy: exp within 2 ulp over its range, tanh and sigmoid within 3e-7 relative, erf within 3e-7
// absolute. NaN propagates; exp overflows to infinity and underflows to zero as the library's does.
#include <bit>
#include <cstdint>

#include "Platform/DSP/VectorClones.hpp"

namespace platform::onnxengine::vectormath {

// The common part of e^x for an argument already clamped to the range the caller handles: n, the nearest
// whole number to x / ln2 (kept as the float sum `rounding` = n + 1.5 * 2^23, whose low bits hold n), and
// the degree-6 polynomial for e^r, r = x - n ln2. A float or a vector of floats (every operation lane by
// lane, in the same order), so the scalar and the vector exponentials of one build give the same bits. A
// build for wider vectors may fuse a product and a sum of the polynomial into one rounding, so its last bit
// can differ from the plain build's.
template <class T>
[[gnu::always_inline]] inline T expPolynomial(T clamped, T& rounding, T& n) {
    rounding = clamped * 1.44269504088896341f + 12582912.0f;
    n = rounding - 12582912.0f;
    T r = clamped - n * 0.693359375f;  // ln 2 in two parts (Cody and Waite)
    r = r - n * -2.12194440e-4f;
    T p = T{} + 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    return p * r * r + r + 1.0f;
}

// e^x: x = n ln2 + r with |r| <= ln2 / 2, a degree-6 polynomial for e^r, then 2^n built in the
// exponent bits (n split in two so that 2^n stays finite down to the smallest normal result).
inline float exp(float x) {
    const float high = 88.7228394f;   // above: +inf
    const float low = -103.972084f;   // below: 0
    float clamped = !(x >= low) ? low : x;  // NaN too: its result is chosen at the end
    clamped = clamped > high ? high : clamped;
    // Round to nearest by adding and taking away 1.5 * 2^23 (exact for the clamped range).
    float rounding, n;
    const float p = expPolynomial(clamped, rounding, n);
    const std::int32_t exponent = static_cast<std::int32_t>(n);
    const std::int32_t half = exponent / 2;
    const float scaleA = std::bit_cast<float>((half + 127) << 23);
    const float scaleB = std::bit_cast<float>((exponent - half + 127) << 23);
    float result = p * scaleA * scaleB;
    result = x > high ? __builtin_inff() : result;
    result = x < low ? 0.0f : result;
    return x != x ? x : result;
}

// 1 / (1 + e^-x), never dividing infinity by infinity.
inline float sigmoid(float x) {
    return 1.0f / (1.0f + exp(-x));
}

// tanh: an odd polynomial near 0 (where 1 - 2 / (e^2x + 1) would lose digits), the exponential form
// beyond, and exactly +-1 once the result rounds to it.
inline float tanh(float x) {
    const float a = x < 0.0f ? -x : x;
    const float z = x * x;
    float p = -5.70498872745e-3f;
    p = p * z + 2.06390887954e-2f;
    p = p * z - 5.37397155531e-2f;
    p = p * z + 1.33314422036e-1f;
    p = p * z - 3.33332819422e-1f;
    const float small = x + x * z * p;
    const float e = exp(2.0f * (a > 9.0f ? 9.0f : a));
    float large = 1.0f - 2.0f / (e + 1.0f);
    large = x < 0.0f ? -large : large;
    const float result = a < 0.625f ? small : large;
    return x != x ? x : result;
}

// erf: its Maclaurin series up to x^21 for |x| <= 1 (truncation below 2e-9); beyond,
// 1 - t P(t) e^(-x^2) with t = 1 / (1 + 0.3275911 |x|) (Abramowitz and Stegun 7.1.26, 1.5e-7).
inline float erf(float x) {
    const float a = x < 0.0f ? -x : x;
    const float z = x * x;
    // 2/sqrt(pi) (-1)^k / (k! (2k + 1)) for k = 10 down to 0.
    float s = 1.4807192815879218e-08f;
    s = s * z - 1.6365844691234924e-07f;
    s = s * z + 1.6462114365889246e-06f;
    s = s * z - 1.4925650358406250e-05f;
    s = s * z + 1.2055332981789664e-04f;
    s = s * z - 8.5483270234508520e-04f;
    s = s * z + 5.2239776254421880e-03f;
    s = s * z - 2.6866170645131252e-02f;
    s = s * z + 1.1283791670955126e-01f;
    s = s * z - 3.7612638903183754e-01f;
    s = s * z + 1.1283791670955126e+00f;
    const float series = x * s;
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    float q = 1.061405429f;
    q = q * t - 1.453152027f;
    q = q * t + 1.421413741f;
    q = q * t - 0.284496736f;
    q = q * t + 0.254829592f;
    float tail = 1.0f - q * t * exp(-z);
    tail = x < 0.0f ? -tail : tail;
    const float result = a <= 1.0f ? series : tail;
    return x != x ? x : result;
}

// x * sigmoid(x), as SiLU and Swish compute it.
inline float silu(float x) {
    return x * sigmoid(x);
}

// x * (1 + erf(x / sqrt 2)) / 2, the exact GELU.
inline float gelu(float x) {
    return 0.5f * x * (1.0f + erf(x * 0.70710678118654752f));
}

// x * (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))) / 2, GELU's tanh approximation.
inline float geluTanh(float x) {
    return 0.5f * x * (1.0f + tanh(0.79788456080286536f * (x + 0.044715f * x * x * x)));
}

// Array forms, each built for AVX-512, AVX2 + FMA and plain x86-64 and chosen when the program
// starts. `target` may equal `source`. sigmoidArray and siluArray compute in sixteen-lane vectors
// from e^-|x| (for x below -87 the sigmoid is 0 rather than under 2e-38), so they may differ from
// sigmoid() and silu() in the last bits; x * sigmoidArray(x) is siluArray(x) exactly.
void expArray(const float* source, float* target, std::int64_t count);
void sigmoidArray(const float* source, float* target, std::int64_t count);
void tanhArray(const float* source, float* target, std::int64_t count);
void erfArray(const float* source, float* target, std::int64_t count);
void siluArray(const float* source, float* target, std::int64_t count);
void geluArray(const float* source, float* target, std::int64_t count);
void geluTanhArray(const float* source, float* target, std::int64_t count);
void reluArray(const float* source, float* target, std::int64_t count);
// GELU's tanh approximation as a graph spells it out in nine nodes, u the input and c the four
// constants the graph gives (0.044715, sqrt(2 / pi), 1 and 0.5 as exported):
//     c3 * (u * (c2 + tanh(c1 * (u + c0 * (u * (u * u))))))
// each step rounded on its own, as the nodes round it, and tanh that of tanhArray: the same bits as the
// nine nodes give, in one pass over the values rather than nine. `target` may equal `source`.
void tanhGeluSteps(const float* source, float* target, std::int64_t count, const float* constants);

// The widest vectors the processor runs, for kernels built per width by hand (target attributes)
// rather than as clones: 2 for AVX-512 (the x86-64-v4 set), 1 for AVX2 with FMA, 0 for plain x86-64.
int vectorLevel();

// Softmax of one row: target[i] = e^(source[i] - max) / their sum, with max the row's largest value
// (NaN when the row holds one); count >= 1, and target may equal source. The sum is taken in sixteen
// lanes added pairwise in a fixed pattern, but the builds for AVX2 and AVX-512 fuse products into sums in
// the exponential: their results differ from the plain x86-64 build's in the last bits (1 to 2 % of the
// values of a row, by up to 4 units in the last place). Where every processor must give the same bits,
// platform::dsp::softmax does.
void softmaxRow(const float* source, float* target, std::int64_t count);
// The sum of a row (of its squares when `squared`), in 32 partial sums (lane i % 32, two vectors of
// sixteen) added pairwise in a fixed pattern at the end: vector code. The plain sum is the same on every
// processor; a sum of squares is not, as the AVX2 and AVX-512 builds fuse each square into its sum.
float sumOf(const float* row, std::int64_t count, bool squared = false);
// The mean of a row and the mean of its squared deviations from it (for LayerNormalization), each
// summed in sixteen interleaved partial sums: vector code. The mean is the same on every processor; the
// variance is not, as the AVX2 and AVX-512 builds fuse each squared deviation into its sum.
void meanAndVariance(const float* row, std::int64_t count, float& mean, float& variance);

}  // namespace platform::onnxengine::vectormath
