/*
 * Computes the unscaled discrete Fourier transform of split real and imaginary float arrays. A
 * power-of-two length runs one single-precision Radix2 transform over the plan's copy of the
 * input. Any other length runs Bluestein's algorithm, which turns the transform into a circular
 * convolution carried out with a double-precision Radix2 of size m ≥ 2n − 1. The constructor
 * builds every table (bit reversal, twiddles, chirp and transformed kernel), so forward and
 * inverse only reuse them and the plan's scratch arrays. Because of that shared scratch, one
 * object serves one caller at a time.
 */
#include "Platform/DSP/ComplexFFT.hpp"
#include "Platform/DSP/VectorClones.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::dsp {

namespace {

// One stage of an in-place radix-2 transform: the butterflies of half-size h over all n values, with the
// stage's h twiddles. The loops are hot (every spectrogram runs them) and built for each vector width, so
// that a transform gives the same bits on every processor.

// The halves of a butterfly, and the real and imaginary arrays, never overlap: said so (restrict), the
// inner loop becomes vector code.
template <typename T>
[[gnu::always_inline]] inline void butterfliesOf(T* re, T* im, const T* __restrict wr, const T* __restrict wi, std::size_t n,
                                                 std::size_t h, T sign) {
    // Each block holds 2h values: its first h are the a halves and its next h the b halves. With h
    // = 2 and n = 8 the blocks start at 0 and 4, pairing 0–2, 1–3, 4–6 and 5–7.
    for (std::size_t start = 0; start < n; start += 2 * h) {
        T* __restrict ar = re + start;
        T* __restrict ai = im + start;
        T* __restrict br = re + start + h;
        T* __restrict bi = im + start + h;
        for (std::size_t j = 0; j < h; ++j) {
            // t = b·w with w = wr + i·sign·wi. A sign of −1 conjugates the twiddle, which turns
            // each forward stage into the inverse one.
            const T tr = br[j] * wr[j] - bi[j] * (sign * wi[j]);
            const T ti = br[j] * (sign * wi[j]) + bi[j] * wr[j];
            br[j] = ar[j] - tr;
            bi[j] = ai[j] - ti;
            ar[j] += tr;
            ai[j] += ti;
        }
    }
}

QUILLO_EXACT_VECTOR_LOOP void butterflies(float* re, float* im, const float* wr, const float* wi, std::size_t n, std::size_t h,
                                          float sign) {
    butterfliesOf(re, im, wr, wi, n, h, sign);
}

QUILLO_EXACT_VECTOR_LOOP void butterflies(double* re, double* im, const double* wr, const double* wi, std::size_t n,
                                          std::size_t h, double sign) {
    butterfliesOf(re, im, wr, wi, n, h, sign);
}

// An in-place iterative radix-2 transform over split real and imaginary arrays.
template <typename T>
class Radix2 {
public:
    explicit Radix2(std::size_t n) : n_(n), reverse_(n) {
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n) ++bits;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t r = 0;
            // bits is the smallest count with 2^bits ≥ n. reverse_[i] is i with those bits
            // mirrored: for n = 8, i = 1 (001) maps to 4 (100).
            for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
            reverse_[i] = static_cast<std::uint32_t>(r);
        }
        // Twiddles of the stage with half-size h sit contiguously at offset h − 1.
        twiddleReal_.resize(n > 1 ? n - 1 : 1);
        // Stages h = 1, 2, …, n/2 need 1 + 2 + … + n/2 = n − 1 twiddles. A length of 1 has no
        // stage but still gets one entry.
        twiddleImag_.resize(n > 1 ? n - 1 : 1);
        for (std::size_t h = 1; h < n; h <<= 1) {
            for (std::size_t j = 0; j < h; ++j) {
                // Twiddle j of a stage is e^(−2πij/(2h)), computed in double and rounded once to
                // T; for h = 2 these are 1 and −i.
                const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(h);
                twiddleReal_[h - 1 + j] = static_cast<T>(std::cos(angle));
                twiddleImag_[h - 1 + j] = static_cast<T>(std::sin(angle));
            }
        }
    }

    void run(T* re, T* im, bool inverse) const {
        for (std::size_t i = 0; i < n_; ++i) {
            const std::size_t j = reverse_[i];
            // Each pair is met twice in the scan (i→j and j→i). Swapping only when i < j exchanges
            // it once and leaves fixed points such as 0 alone.
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        const T sign = inverse ? T(-1) : T(1);
        // Stages run from h = 1 upward after the reordering, so each one combines the half-size
        // transforms the previous stage left in adjacent blocks.
        for (std::size_t h = 1; h < n_; h <<= 1)
            butterflies(re, im, twiddleReal_.data() + h - 1, twiddleImag_.data() + h - 1, n_, h, sign);
    }

private:
    std::size_t n_;
    std::vector<std::uint32_t> reverse_;
    std::vector<T> twiddleReal_;
    std::vector<T> twiddleImag_;
};

// The smallest power of two ≥ n: 5 gives 8, and 1 gives 1.
std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

}  // namespace

struct ComplexFFT::Plan {
    // Power-of-two lengths.
    std::unique_ptr<Radix2<float>> direct;
    std::vector<float> re, im;

    // Every other length: the chirp z-transform over a power-of-two transform of size m ≥ 2n − 1.
    std::unique_ptr<Radix2<double>> inner;
    std::size_t m = 0;
    std::vector<double> chirpReal, chirpImag;      // w[k] = e^(−iπk²/n), k < n
    std::vector<double> kernelReal, kernelImag;    // transform of the conjugate chirp, wrapped
    std::vector<double> workReal, workImag;

    void bluestein(const float* inRe, const float* inIm, float* outRe, float* outIm, std::size_t n, bool inverse) {
        const double s = inverse ? -1.0 : 1.0;  // the inverse transform is the forward one of the conjugate
        // All m work values are zeroed: the padding beyond n must be zero for the circular
        // convolution to equal the linear one.
        std::fill(workReal.begin(), workReal.end(), 0.0);
        std::fill(workImag.begin(), workImag.end(), 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const double xr = inRe[k];
            const double xi = s * inIm[k];
            workReal[k] = xr * chirpReal[k] - xi * chirpImag[k];
            workImag[k] = xr * chirpImag[k] + xi * chirpReal[k];
        }
        // Every input value has been read into the work arrays before any output is written, so
        // the outputs may be the inputs.
        inner->run(workReal.data(), workImag.data(), false);
        // A pointwise product with the precomputed kernel transform is the circular convolution
        // with the conjugate chirp.
        for (std::size_t k = 0; k < m; ++k) {
            const double ar = workReal[k];
            const double ai = workImag[k];
            workReal[k] = ar * kernelReal[k] - ai * kernelImag[k];
            workImag[k] = ar * kernelImag[k] + ai * kernelReal[k];
        }
        inner->run(workReal.data(), workImag.data(), true);
        // The inner inverse is unscaled, so dividing by m completes it.
        const double scale = 1.0 / static_cast<double>(m);
        // Multiplying by w[k] again gives X[k]; for the inverse, s conjugates the result back.
        for (std::size_t k = 0; k < n; ++k) {
            const double cr = workReal[k] * scale;
            const double ci = workImag[k] * scale;
            outRe[k] = static_cast<float>(cr * chirpReal[k] - ci * chirpImag[k]);
            outIm[k] = static_cast<float>(s * (cr * chirpImag[k] + ci * chirpReal[k]));
        }
    }
};

ComplexFFT::ComplexFFT(std::size_t length) : length_(length), plan_(std::make_unique<Plan>()) {
    // Lengths outside 1 … maximumLength throw InvalidArgument.
    if (length == 0 || length > maximumLength) {
        throw InvalidArgument("FFT length must be between 1 and " + std::to_string(maximumLength) +
                                    ", got " + std::to_string(length));
    }
    Plan& p = *plan_;
    // A length of 1 counts as a power of two: its Radix2 has no stages, so the output equals the
    // input.
    if (isPowerOfTwo()) {
        p.direct = std::make_unique<Radix2<float>>(length);
        p.re.resize(length);
        p.im.resize(length);
        return;
    }
    // With m ≥ 2n − 1, the two pieces of the wrapped kernel (indices 0 … n−1 and m−n+1 … m−1)
    // never overlap; n = 3 gives m = 8.
    p.m = nextPowerOfTwo(2 * length - 1);
    p.inner = std::make_unique<Radix2<double>>(p.m);
    p.chirpReal.resize(length);
    p.chirpImag.resize(length);
    // e^(−iπk²/n) repeats with period 2n in k². Reducing k² keeps the angle below 2π instead of
    // growing with k². The arithmetic is 64-bit because k² reaches about 2^48. Example: n = 3, k =
    // 2 gives 4 mod 6 = 4, an angle of −4π/3.
    const std::uint64_t twiceN = 2 * static_cast<std::uint64_t>(length);
    for (std::size_t k = 0; k < length; ++k) {
        // k² mod 2n keeps the angle exact for long transforms.
        const std::uint64_t k2 = (static_cast<std::uint64_t>(k) * k) % twiceN;
        const double angle = -std::numbers::pi * static_cast<double>(k2) / static_cast<double>(length);
        p.chirpReal[k] = std::cos(angle);
        p.chirpImag[k] = std::sin(angle);
    }
    p.kernelReal.assign(p.m, 0.0);
    p.kernelImag.assign(p.m, 0.0);
    // The kernel holds conj w[k] at k and, for the negative lags, at m − k. For n = 3 and m = 8
    // that fills entries 0, 1, 2, 7 and 6; the rest stay zero.
    for (std::size_t k = 0; k < length; ++k) {
        p.kernelReal[k] = p.chirpReal[k];
        p.kernelImag[k] = -p.chirpImag[k];
        if (k > 0) {
            p.kernelReal[p.m - k] = p.chirpReal[k];
            p.kernelImag[p.m - k] = -p.chirpImag[k];
        }
    }
    // The kernel is transformed once here, so each bluestein call needs only two inner transforms.
    p.inner->run(p.kernelReal.data(), p.kernelImag.data(), false);
    p.workReal.resize(p.m);
    p.workImag.resize(p.m);
}

ComplexFFT::~ComplexFFT() = default;
ComplexFFT::ComplexFFT(ComplexFFT&&) noexcept = default;
ComplexFFT& ComplexFFT::operator=(ComplexFFT&&) noexcept = default;

void ComplexFFT::forward(const float* inReal, const float* inImag, float* outReal, float* outImag) {
    Plan& p = *plan_;
    // direct is set only for power-of-two lengths. Copying into p.re and p.im first lets the
    // output be the input or any other array.
    if (p.direct) {
        std::copy_n(inReal, length_, p.re.data());
        std::copy_n(inImag, length_, p.im.data());
        p.direct->run(p.re.data(), p.im.data(), false);
        std::copy_n(p.re.data(), length_, outReal);
        std::copy_n(p.im.data(), length_, outImag);
        return;
    }
    p.bluestein(inReal, inImag, outReal, outImag, length_, false);
}

void ComplexFFT::inverse(const float* inReal, const float* inImag, float* outReal, float* outImag) {
    Plan& p = *plan_;
    if (p.direct) {
        std::copy_n(inReal, length_, p.re.data());
        std::copy_n(inImag, length_, p.im.data());
        p.direct->run(p.re.data(), p.im.data(), true);
        std::copy_n(p.re.data(), length_, outReal);
        std::copy_n(p.im.data(), length_, outImag);
        return;
    }
    p.bluestein(inReal, inImag, outReal, outImag, length_, true);
}

}  // namespace platform::dsp
