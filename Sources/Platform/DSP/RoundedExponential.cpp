#include "Platform/DSP/VectorOps.hpp"

#include "Platform/DSP/VectorClones.hpp"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>

namespace platform::dsp {

namespace {

// Eight lanes; loads and stores go through memcpy, so the arrays need no alignment.
typedef float RoundedExpFloats __attribute__((vector_size(32)));
typedef double RoundedExpDoubles __attribute__((vector_size(64)));
typedef std::int64_t RoundedExpWords __attribute__((vector_size(64)));
typedef std::int32_t RoundedExpInts __attribute__((vector_size(32)));

// e^x for the eight values x = values[i] - shift (each difference rounded to single precision first, as the
// value whose exponential is wanted, and written back to `values`): the nearest float to each, to `target`,
// as far as this computation can tell, and the lanes where it cannot (set in `unsure`). Through pointers: a
// vector passed by value would be passed differently by the builds for different vector units.
//
// e^x is computed in double precision: x = k ln2 + r with k the nearest whole number to x / ln2 and
// |r| <= ln2 / 2 (slightly more when the rounding of x / ln2 tips), e^r as its Taylor series to r^12
// (truncation below 2^-52 of the result; evaluated in Estrin's scheme, four products deep rather than
// twelve), then 2^k laid into the exponent bits. Its error stays far below 2^-44 of the result, so when
// y (1 - 2^-44) and y (1 + 2^-44) round to the same float, so does the exact value, whose nearest float
// that is. Otherwise (about one value in two million, and every NaN) the lane is unsure, and its value is
// taken again from the library's double-precision exponential, whose rounding to float is the correct one
// for every float argument (checked for all of them). Neither the order of the operations nor whether a
// product is fused into a sum can change such a result: every processor gives the same bits.
[[gnu::always_inline]] inline void roundedExpEight(float* values, float shift, float* target, RoundedExpInts& unsure) {
    using Floats = RoundedExpFloats;
    using Doubles = RoundedExpDoubles;
    using Words = RoundedExpWords;
    Floats in;
    std::memcpy(&in, values, sizeof in);
    in = in - shift;
    std::memcpy(values, &in, sizeof in);
    // Below -160 every result rounds to 0 and above 100 to infinity (-inf gives 0 so, not NaN); NaN passes.
    Floats clamped = in < -160.0f ? Floats{} - 160.0f : in;
    clamped = clamped > 100.0f ? Floats{} + 100.0f : clamped;
    const Doubles x = __builtin_convertvector(clamped, Doubles);
    // k by adding and taking away 1.5 * 2^52, whose low bits then hold k.
    const Doubles rounding = x * 1.4426950408889634 + 6755399441055744.0;
    const Doubles k = rounding - 6755399441055744.0;
    // ln 2 in two parts: k times the first (32 bits) is exact, and so is x less it.
    Doubles r = x - k * 6.93147180369123816490e-01;
    r = r - k * 1.90821492927058770002e-10;
    const Doubles r2 = r * r;
    const Doubles r4 = r2 * r2;
    const Doubles r8 = r4 * r4;
    const Doubles p01 = r + 1.0;
    const Doubles p23 = r * 0.16666666666666666 + 0.5;
    const Doubles p45 = r * 0.008333333333333333 + 0.041666666666666664;
    const Doubles p67 = r * 0.0001984126984126984 + 0.001388888888888889;
    const Doubles p89 = r * 2.7557319223985893e-06 + 2.48015873015873e-05;
    const Doubles p1011 = r * 2.505210838544172e-08 + 2.755731922398589e-07;
    const Doubles q0 = p23 * r2 + p01;
    const Doubles q1 = p67 * r2 + p45;
    const Doubles q2 = p1011 * r2 + p89;
    const Doubles s0 = q1 * r4 + q0;
    const Doubles s1 = r4 * 2.08767569878681e-09 + q2;
    const Doubles p = s1 * r8 + s0;
    // 2^k for k from -232 to 145: k + 1023 in the exponent field.
    const Words scale = (reinterpret_cast<Words>(rounding) + 1023) << 52;
    const Doubles y = p * reinterpret_cast<Doubles>(scale);
    const Floats below = __builtin_convertvector(y * (1.0 - 0x1p-44), Floats);
    const Floats above = __builtin_convertvector(y * (1.0 + 0x1p-44), Floats);
    unsure |= below != above;
    std::memcpy(target, &below, sizeof below);
}

// Builds for each vector width: the results do not depend on it (see above), only the speed does. A stretch
// of 256 values at a time, whose shifted inputs are kept: the rare stretch with an unsure lane is computed
// again value by value (looking at every block for its unsure lanes cost a sixth of the time).
QUILLO_VECTOR_CLONES void roundedExpArray(const float* source, float shift, float* target, std::size_t count) {
    using Ints = RoundedExpInts;
    constexpr std::size_t stretch = 256;
    float x[stretch];
    for (std::size_t start = 0; start < count; start += stretch) {
        const std::size_t n = std::min(stretch, count - start);
        std::memcpy(x, source + start, n * sizeof(float));  // target may be source
        std::fill(x + n, x + (n + 7) / 8 * 8, 0.0f);
        Ints unsure = Ints{};
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) roundedExpEight(x + i, shift, target + start + i, unsure);
        if (i < n) {
            float rest[8];
            roundedExpEight(x + i, shift, rest, unsure);
            std::memcpy(target + start + i, rest, (n - i) * sizeof(float));
        }
        typedef std::uint64_t Quad __attribute__((vector_size(32)));
        const Quad any = reinterpret_cast<Quad>(unsure);
        if (((any[0] | any[1]) | (any[2] | any[3])) == 0) continue;
        for (std::size_t j = 0; j < n; ++j) target[start + j] = static_cast<float>(std::exp(static_cast<double>(x[j])));
    }
}

}  // namespace

// Eight running maxima: the same value as one, since taking a maximum rounds nothing.
QUILLO_EXACT_VECTOR_LOOP float largest(const float* values, std::size_t count) {
    float lanes[8];
    for (float& lane : lanes) lane = -INFINITY;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int k = 0; k < 8; ++k) lanes[k] = lanes[k] < values[i + static_cast<std::size_t>(k)] ? values[i + static_cast<std::size_t>(k)] : lanes[k];
    }
    for (; i < count; ++i) lanes[0] = lanes[0] < values[i] ? values[i] : lanes[0];
    float m = -INFINITY;
    for (const float lane : lanes) m = m < lane ? lane : m;
    return m;
}

QUILLO_EXACT_VECTOR_LOOP void divide(float* values, std::size_t count, float divisor) {
    for (std::size_t i = 0; i < count; ++i) values[i] /= divisor;
}

void exponential(const float* source, float* target, std::size_t count) { roundedExpArray(source, 0.0f, target, count); }

void softmax(const float* source, float* target, std::size_t count) {
    if (count == 0) return;
    roundedExpArray(source, largest(source, count), target, count);
    // In index order: a sum of 8194 values in another order differs in its last bits, and with it the draws
    // that a sampler makes from these probabilities.
    float total = 0.0f;
    for (std::size_t i = 0; i < count; ++i) total += target[i];
    divide(target, count, total);
}

}  // namespace platform::dsp
