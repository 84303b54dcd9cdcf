#include "Platform/DSP/ComplexFFT.hpp"
#include "Platform/DSP/RealFFT.hpp"
#include "Platform/DSP/VectorOps.hpp"
#include "Platform/Environment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

using platform::dsp::ComplexFFT;
using platform::dsp::RealFFT;

namespace {

std::vector<std::complex<double>> naiveDFT(const std::vector<float>& re, const std::vector<float>& im, double sign) {
    const std::size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (std::size_t t = 0; t < n; ++t) {
            const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
        }
        out[k] = sum;
    }
    return out;
}

std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(n);
    for (auto& v : values) v = uniform(generator);
    return values;
}

// Largest error relative to the spectrum's largest magnitude.
double relativeError(const std::vector<std::complex<double>>& expected, const float* re, const float* im,
                     std::size_t count) {
    double peak = 1e-30, worst = 0;
    for (std::size_t k = 0; k < count; ++k) {
        peak = std::max(peak, std::abs(expected[k]));
        worst = std::max(worst, std::abs(expected[k] - std::complex<double>(re[k], im[k])));
    }
    return worst / peak;
}

}  // namespace

TEST(ComplexFFTTest, MatchesTheDefinitionForPowerOfTwoAndOtherLengths) {
    for (std::size_t n : {1u, 2u, 3u, 5u, 8u, 12u, 97u, 400u, 512u, 1000u, 1024u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        const auto re = randomSignal(n, 1), im = randomSignal(n, 2);
        ComplexFFT fft(n);
        std::vector<float> outRe(n), outIm(n);
        fft.forward(re.data(), im.data(), outRe.data(), outIm.data());
        EXPECT_LT(relativeError(naiveDFT(re, im, -1), outRe.data(), outIm.data(), n), 2e-6);
        fft.inverse(re.data(), im.data(), outRe.data(), outIm.data());
        EXPECT_LT(relativeError(naiveDFT(re, im, +1), outRe.data(), outIm.data(), n), 2e-6);
    }
}

TEST(ComplexFFTTest, TransformsInPlaceAndRoundTrips) {
    const std::size_t n = 480;
    auto re = randomSignal(n, 3), im = randomSignal(n, 4);
    const auto originalRe = re, originalIm = im;
    ComplexFFT fft(n);
    fft.forward(re.data(), im.data(), re.data(), im.data());
    fft.inverse(re.data(), im.data(), re.data(), im.data());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(re[i] / n, originalRe[i], 1e-5);
        EXPECT_NEAR(im[i] / n, originalIm[i], 1e-5);
    }
}

// Long transforms keep their last stage's twiddles alone and compute the bit reversal as they go;
// Bluestein's transform of a long odd length runs over one of those. In memory of the caller's and over
// (real, imaginary) pairs they give the same bits as the transform that keeps its own split arrays, and
// sampled bins match the definition. A power-of-two transform of 2^24 works in 4 bytes a value.
TEST(ComplexFFTTest, LongTransformsGiveTheSameBitsInEveryLayoutAndMemory) {
    for (std::size_t n : {std::size_t{1000}, std::size_t{4096}, std::size_t{65537}, std::size_t{1} << 17}) {
        SCOPED_TRACE("length " + std::to_string(n));
        const auto re = randomSignal(n, 11), im = randomSignal(n, 12);
        for (bool inverse : {false, true}) {
            SCOPED_TRACE(inverse ? "inverse" : "forward");
            std::vector<float> ownRe(n), ownIm(n);
            ComplexFFT own(n);
            if (inverse) own.inverse(re.data(), im.data(), ownRe.data(), ownIm.data());
            else own.forward(re.data(), im.data(), ownRe.data(), ownIm.data());

            std::unique_ptr<void, decltype(&std::free)> memory(std::aligned_alloc(64, ComplexFFT::memoryBytes(n)), &std::free);
            ASSERT_NE(memory.get(), nullptr);
            ComplexFFT lent(n, memory.get());
            std::vector<float> lentRe = re, lentIm = im;
            if (inverse) lent.inverse(lentRe.data(), lentIm.data(), lentRe.data(), lentIm.data());
            else lent.forward(lentRe.data(), lentIm.data(), lentRe.data(), lentIm.data());
            EXPECT_EQ(std::memcmp(lentRe.data(), ownRe.data(), n * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(lentIm.data(), ownIm.data(), n * sizeof(float)), 0);

            std::vector<float> pairs(2 * n);
            for (std::size_t k = 0; k < n; ++k) {
                pairs[2 * k] = re[k];
                pairs[2 * k + 1] = im[k];
            }
            if (inverse) lent.inverseInterleaved(pairs.data());
            else lent.forwardInterleaved(pairs.data());
            std::size_t differing = 0;
            for (std::size_t k = 0; k < n; ++k) {
                differing += std::memcmp(&pairs[2 * k], &ownRe[k], sizeof(float)) != 0 || std::memcmp(&pairs[2 * k + 1], &ownIm[k], sizeof(float)) != 0;
            }
            EXPECT_EQ(differing, 0u);

            // Sampled bins against the definition, relative to the largest of them.
            const double sign = inverse ? 1.0 : -1.0;
            double peak = 1e-30, worst = 0;
            for (std::size_t k : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n - 1}) {
                std::complex<double> sum = 0;
                for (std::size_t t = 0; t < n; ++t) {
                    const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * t) % n) / static_cast<double>(n);
                    sum += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(angle), std::sin(angle));
                }
                peak = std::max(peak, std::abs(sum));
                worst = std::max(worst, std::abs(sum - std::complex<double>(ownRe[k], ownIm[k])));
            }
            EXPECT_LT(worst / peak, 1e-5);
        }
    }
    const std::size_t longest = ComplexFFT::maximumLength;
    EXPECT_LE(ComplexFFT::memoryBytes(longest), 4 * longest + (std::size_t{64} << 10));
}

TEST(RealFFTTest, MatchesTheDefinitionOnTheNonNegativeBins) {
    for (std::size_t n : {1u, 2u, 7u, 16u, 400u, 512u, 1023u, 2048u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        const auto signal = randomSignal(n, 5);
        RealFFT fft(n);
        ASSERT_EQ(fft.binCount(), n / 2 + 1);
        std::vector<float> outRe(fft.binCount()), outIm(fft.binCount());
        fft.forward(signal.data(), outRe.data(), outIm.data());
        EXPECT_LT(relativeError(naiveDFT(signal, std::vector<float>(n, 0.0f), -1), outRe.data(), outIm.data(),
                                fft.binCount()),
                  2e-6);
    }
}

TEST(FFTTest, LengthsThatCannotBeServedFailAtConstruction) {
    EXPECT_THROW(ComplexFFT(0), std::invalid_argument);
    EXPECT_THROW(ComplexFFT(ComplexFFT::maximumLength + 1), std::invalid_argument);
    EXPECT_THROW(RealFFT(0), std::invalid_argument);
    EXPECT_THROW(RealFFT(ComplexFFT::maximumLength + 1), std::invalid_argument);
}

TEST(VectorOpsTest, ComputeElementwiseAndMatrixProducts) {
    const std::vector<float> a = {1, 2, 3}, b = {4, -5, 6};
    std::vector<float> out(3);
    platform::dsp::multiply(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{4, -10, 18}));
    platform::dsp::sumOfSquares(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{17, 29, 45}));
    platform::dsp::multiplyScalarAdd(a.data(), -2.0f, b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{2, -9, 0}));
    EXPECT_EQ(platform::dsp::dot(a.data(), b.data(), 3), 12.0f);
    const std::vector<float> matrix = {1, 2, 3, 4, 5, 6};  // 2 × 3
    std::vector<float> product(2);
    platform::dsp::matrixVectorMultiply(matrix.data(), 2, 3, a.data(), product.data());
    EXPECT_EQ(product, (std::vector<float>{14, 32}));
}

// Lengths around the vector widths, so that both the vectorised body and its tail are checked; the
// values are small whole numbers, so their sum is exact and only the scaling by 1 ÷ n rounds.
TEST(VectorOpsTest, AveragesChannelsFrameByFrame) {
    for (const std::size_t channels : {1u, 2u, 3u, 4u}) {
        for (const std::size_t count : {1u, 7u, 16u, 37u, 1000u}) {
            std::vector<std::vector<float>> runs(channels, std::vector<float>(count));
            std::vector<const float*> pointers;
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::size_t i = 0; i < count; ++i) runs[c][i] = static_cast<float>((i * 7 + c * 13) % 64) - 32.0f;
                pointers.push_back(runs[c].data());
            }
            std::vector<float> out(count, 99.0f);
            platform::dsp::averageChannels(pointers.data(), channels, out.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                double sum = 0;
                for (std::size_t c = 0; c < channels; ++c) sum += runs[c][i];
                ASSERT_EQ(out[i], static_cast<float>(sum) * (1.0f / static_cast<float>(channels))) << channels << " channels, frame " << i;
            }
        }
    }
}

// Against the formula in double precision, at lengths around the vector widths and the sampler's 8194; in
// place, as the samplers call it.
TEST(VectorOpsTest, SumAndSoftmaxFollowTheFormula) {
    std::vector<float> none;
    EXPECT_EQ(platform::dsp::sum(none.data(), 0), 0.0f);
    platform::dsp::softmax(none.data(), none.data(), 0);  // nothing to read or write
    for (const std::size_t count : {1u, 15u, 33u, 8194u}) {
        SCOPED_TRACE("length " + std::to_string(count));
        std::vector<float> values = randomSignal(count, 7);
        for (float& v : values) v *= 20.0f;
        double exact = 0, largest = -INFINITY;
        for (const float v : values) {
            exact += v;
            largest = std::max(largest, static_cast<double>(v));
        }
        EXPECT_NEAR(platform::dsp::sum(values.data(), count), exact, 1e-5 * static_cast<double>(count));
        double total = 0;
        for (const float v : values) total += std::exp(static_cast<double>(v) - largest);
        std::vector<float> probabilities = values;
        platform::dsp::softmax(probabilities.data(), probabilities.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            // The difference from the largest value is rounded to single precision before its exponential:
            // half a unit in its last place, which scales the result by e^(2^-24 |difference|). The sum in
            // index order, one rounding an addition, is within (count - 1) 2^-24 of the exact one.
            const double difference = largest - static_cast<double>(values[i]);
            const double expected = std::exp(-difference) / total;
            const double summing = static_cast<double>(count - 1) * 6e-8;
            ASSERT_NEAR(probabilities[i], expected, (2e-7 + 6e-8 * difference + summing) * expected) << i;
        }
    }
    std::vector<float> broken = {1.0f, NAN, 2.0f};
    platform::dsp::softmax(broken.data(), broken.data(), broken.size());
    for (const float p : broken) EXPECT_TRUE(std::isnan(p));
}

namespace {

// The nearest float to e^x, from the library's double-precision exponential: its rounding to float is the
// correct one for every float argument.
float nearestExponential(float x) { return static_cast<float>(std::exp(static_cast<double>(x))); }

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// The exponential of every `stride`-th float bit pattern from `from` to `to`, against nearestExponential; the
// number that differ, the first of them reported.
std::size_t exponentialMismatches(std::uint64_t from, std::uint64_t to, std::uint64_t stride) {
    constexpr std::size_t block = 1 << 16;
    std::vector<float> in(block), out(block);
    std::size_t differing = 0;
    for (std::uint64_t start = from; start <= to;) {
        std::size_t n = 0;
        for (; n < block && start <= to; ++n, start += stride) {
            const auto bits = static_cast<std::uint32_t>(start);
            std::memcpy(&in[n], &bits, sizeof bits);
        }
        platform::dsp::exponential(in.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            if (sameBits(out[i], nearestExponential(in[i]))) continue;
            if (differing++ == 0) ADD_FAILURE() << "e^" << in[i] << " gave " << out[i] << ", the nearest float is " << nearestExponential(in[i]);
        }
    }
    return differing;
}

}  // namespace

// The exponential is the nearest float to the exact value (so the same on every processor) for arguments
// across the whole range: where results round to 0, are subnormal, normal, round to 1 and overflow; and the
// softmax is the formula computed value by value in single precision, its sum in index order, on rows of
// the samplers' widths and of every length around the vector width.
TEST(VectorOpsTest, ExponentialAndSoftmaxGiveTheFormulasValuesBitForBit) {
    EXPECT_EQ(exponentialMismatches(0x80000000u, 0xFF800000u, 4099), 0u);  // -0 down to -inf
    EXPECT_EQ(exponentialMismatches(0x00000000u, 0x7F800000u, 4099), 0u);  // +0 up to +inf
    std::vector<float> special = {0.0f, -0.0f, -INFINITY, INFINITY, NAN, -103.972084f, -103.27893f, -87.33655f, 88.72283f, 88.72284f,
                                  1e-8f, -1e-8f, -5.9604645e-08f, 2.9802322e-08f, std::numeric_limits<float>::denorm_min()};
    std::vector<float> out(special.size());
    platform::dsp::exponential(special.data(), out.data(), special.size());
    for (std::size_t i = 0; i < special.size(); ++i) EXPECT_TRUE(sameBits(out[i], nearestExponential(special[i]))) << special[i] << " gave " << out[i];
    platform::dsp::exponential(special.data(), special.data(), special.size());  // in place
    EXPECT_TRUE(std::equal(special.begin(), special.end(), out.begin(), sameBits));

    std::mt19937 generator(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const std::size_t count : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 6563u, 8194u, 70000u}) {
        for (const float spread : {0.01f, 3.0f, 40.0f}) {
            SCOPED_TRACE("length " + std::to_string(count) + ", spread " + std::to_string(spread));
            std::vector<float> row(count);
            for (float& v : row) v = normal(generator) * spread;
            float largest = -INFINITY;
            for (const float v : row) largest = std::max(largest, v);
            std::vector<float> expected(count);
            float total = 0.0f;
            for (std::size_t i = 0; i < count; ++i) total += expected[i] = nearestExponential(row[i] - largest);
            for (float& p : expected) p /= total;
            std::vector<float> probabilities = row;
            platform::dsp::softmax(probabilities.data(), probabilities.data(), count);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < count; ++i) differing += sameBits(probabilities[i], expected[i]) ? 0 : 1;
            EXPECT_EQ(differing, 0u);
        }
    }
    // NaN and -inf: the largest value ignores NaN, and a NaN anywhere, or -inf everywhere, gives NaN throughout.
    for (std::vector<float> row : {std::vector<float>{1.0f, NAN, 2.0f}, std::vector<float>(20, -INFINITY)}) {
        platform::dsp::softmax(row.data(), row.data(), row.size());
        for (const float p : row) EXPECT_TRUE(std::isnan(p));
    }
    std::vector<float> removed = {-INFINITY, 0.0f, -INFINITY, 0.0f};
    platform::dsp::softmax(removed.data(), removed.data(), removed.size());
    EXPECT_EQ(removed, (std::vector<float>{0.0f, 0.5f, 0.0f, 0.5f}));
}

// Opt-in (QUILLO_EXHAUSTIVE_EXPONENTIAL=1, about two minutes): every one of the 2^32 float arguments.
TEST(VectorOpsTest, ExponentialOfEveryFloat) {
    if (platform::Environment::get("QUILLO_EXHAUSTIVE_EXPONENTIAL") != std::optional<std::string>("1")) {
        GTEST_SKIP() << "set QUILLO_EXHAUSTIVE_EXPONENTIAL=1 to check every float";
    }
    EXPECT_EQ(exponentialMismatches(0x00000000u, 0xFFFFFFFFu, 1), 0u);
}
