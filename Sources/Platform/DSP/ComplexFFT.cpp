#include "Platform/DSP/ComplexFFT.hpp"
#include "Platform/DSP/VectorClones.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

namespace platform::dsp {

namespace {

constexpr std::size_t memoryAlignment = 64;

std::size_t aligned(std::size_t bytes) { return (bytes + memoryAlignment - 1) / memoryAlignment * memoryAlignment; }

// Hands out consecutive arrays of a block of memory, each at a 64-byte boundary.
class Carver {
public:
    explicit Carver(void* memory) : next_(static_cast<unsigned char*>(memory)) {}
    template <typename T>
    T* take(std::size_t count) {
        T* taken = reinterpret_cast<T*>(next_);
        next_ += aligned(count * sizeof(T));
        return taken;
    }

private:
    unsigned char* next_;
};

// One stage of an in-place radix-2 transform: the butterflies of half-size h over all n values, for the
// twiddles j = first ... first + count − 1 of the stage (wr, wi holding those), value j's parts at
// re[j·Stride] and im[j·Stride] (split arrays, or pairs with im = re + 1). The loops are hot (every
// spectrogram runs them) and built for each vector width, so that a transform gives the same bits on
// every processor, and the same bits in either layout.

// The halves of a butterfly, and the real and imaginary parts, never overlap: said so (restrict), the
// inner loop becomes vector code.
template <std::size_t Stride, typename T>
[[gnu::always_inline]] inline void butterfliesOf(T* re, T* im, const T* __restrict wr, const T* __restrict wi, std::size_t n,
                                                 std::size_t h, std::size_t first, std::size_t count, T sign) {
    for (std::size_t start = first; start < n; start += 2 * h) {
        T* __restrict ar = re + start * Stride;
        T* __restrict ai = im + start * Stride;
        T* __restrict br = re + (start + h) * Stride;
        T* __restrict bi = im + (start + h) * Stride;
        for (std::size_t j = 0; j < count; ++j) {
            const T tr = br[j * Stride] * wr[j] - bi[j * Stride] * (sign * wi[j]);
            const T ti = br[j * Stride] * (sign * wi[j]) + bi[j * Stride] * wr[j];
            br[j * Stride] = ar[j * Stride] - tr;
            bi[j * Stride] = ai[j * Stride] - ti;
            ar[j * Stride] += tr;
            ai[j * Stride] += ti;
        }
    }
}

QUILLO_EXACT_VECTOR_LOOP void butterflies(float* re, float* im, const float* wr, const float* wi, std::size_t n, std::size_t h,
                                          std::size_t first, std::size_t count, float sign) {
    butterfliesOf<1>(re, im, wr, wi, n, h, first, count, sign);
}

QUILLO_EXACT_VECTOR_LOOP void butterflies(double* re, double* im, const double* wr, const double* wi, std::size_t n,
                                          std::size_t h, std::size_t first, std::size_t count, double sign) {
    butterfliesOf<1>(re, im, wr, wi, n, h, first, count, sign);
}

QUILLO_EXACT_VECTOR_LOOP void pairedButterflies(float* re, float* im, const float* wr, const float* wi, std::size_t n,
                                                std::size_t h, std::size_t first, std::size_t count, float sign) {
    butterfliesOf<2>(re, im, wr, wi, n, h, first, count, sign);
}

template <std::size_t Stride, typename T>
void butterfliesIn(T* re, T* im, const T* wr, const T* wi, std::size_t n, std::size_t h, std::size_t first, std::size_t count, T sign) {
    if constexpr (Stride == 1) butterflies(re, im, wr, wi, n, h, first, count, sign);
    else pairedButterflies(re, im, wr, wi, n, h, first, count, sign);
}

// An in-place iterative radix-2 transform over split real and imaginary arrays. Up to tabledLength it
// keeps every stage's twiddles (those of the stage with half-size h contiguously at offset h − 1) and
// the bit-reversal permutation as tables. A longer one keeps the last stage's twiddles alone: stage h's
// twiddle j, e^(−iπj/h), is the last stage's twiddle j·n/2h, computed from the same angle (scaled by a
// power of two, which changes no rounding), so it has the same bits; they are gathered into a chunk
// at a time for the stage's butterflies, and the permutation is computed as it goes. That keeps 4 bytes
// a value of float twiddles rather than 12.
template <typename T>
class Radix2 {
public:
    static constexpr std::size_t tabledLength = std::size_t{1} << 16;
    static constexpr std::size_t chunk = 4096;

    static std::size_t bytes(std::size_t n) {
        if (n <= tabledLength) return aligned(n * sizeof(std::uint32_t)) + 2 * aligned(std::max<std::size_t>(n - 1, 1) * sizeof(T));
        return 2 * aligned(n / 2 * sizeof(T)) + 2 * aligned(chunk * sizeof(T));
    }

    Radix2() = default;
    Radix2(std::size_t n, Carver& memory) : n_(n) {
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n) ++bits;
        if (n <= tabledLength) {
            reverse_ = memory.take<std::uint32_t>(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t r = 0;
                for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
                reverse_[i] = static_cast<std::uint32_t>(r);
            }
            twiddleReal_ = memory.take<T>(std::max<std::size_t>(n - 1, 1));
            twiddleImag_ = memory.take<T>(std::max<std::size_t>(n - 1, 1));
            for (std::size_t h = 1; h < n; h <<= 1) fillTwiddles(twiddleReal_ + h - 1, twiddleImag_ + h - 1, h);
            return;
        }
        twiddleReal_ = memory.take<T>(n / 2);
        twiddleImag_ = memory.take<T>(n / 2);
        fillTwiddles(twiddleReal_, twiddleImag_, n / 2);
        chunkReal_ = memory.take<T>(chunk);
        chunkImag_ = memory.take<T>(chunk);
    }

    // Value j's parts at re[j·Stride] and im[j·Stride].
    template <std::size_t Stride = 1>
    void run(T* re, T* im, bool inverse) {
        permute<Stride>(re, im);
        const T sign = inverse ? T(-1) : T(1);
        for (std::size_t h = 1; h < n_; h <<= 1) {
            if (reverse_ != nullptr) {
                butterfliesIn<Stride>(re, im, twiddleReal_ + h - 1, twiddleImag_ + h - 1, n_, h, 0, h, sign);
                continue;
            }
            const std::size_t stride = n_ / 2 / h;
            for (std::size_t first = 0; first < h; first += chunk) {
                const std::size_t count = std::min(chunk, h - first);
                const T* wr = twiddleReal_ + first;
                const T* wi = twiddleImag_ + first;
                if (stride > 1) {
                    for (std::size_t j = 0; j < count; ++j) {
                        chunkReal_[j] = twiddleReal_[(first + j) * stride];
                        chunkImag_[j] = twiddleImag_[(first + j) * stride];
                    }
                    wr = chunkReal_;
                    wi = chunkImag_;
                }
                butterfliesIn<Stride>(re, im, wr, wi, n_, h, first, count, sign);
            }
        }
    }

private:
    // The twiddles e^(−iπj/h) of the stage with half-size h, j < h.
    static void fillTwiddles(T* real, T* imag, std::size_t h) {
        for (std::size_t j = 0; j < h; ++j) {
            const double angle = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(h);
            real[j] = static_cast<T>(std::cos(angle));
            imag[j] = static_cast<T>(std::sin(angle));
        }
    }

    template <std::size_t Stride>
    void permute(T* re, T* im) const {
        if (reverse_ != nullptr) {
            for (std::size_t i = 0; i < n_; ++i) {
                const std::size_t j = reverse_[i];
                if (i < j) {
                    std::swap(re[i * Stride], re[j * Stride]);
                    std::swap(im[i * Stride], im[j * Stride]);
                }
            }
            return;
        }
        // j runs through the bit-reversed indices: adding one at the top bit and carrying downwards.
        for (std::size_t i = 0, j = 0; i < n_; ++i) {
            if (i < j) {
                std::swap(re[i * Stride], re[j * Stride]);
                std::swap(im[i * Stride], im[j * Stride]);
            }
            std::size_t bit = n_ >> 1;
            while ((j & bit) != 0) {
                j ^= bit;
                bit >>= 1;
            }
            j |= bit;
        }
    }

    std::size_t n_ = 0;
    std::uint32_t* reverse_ = nullptr;  // null above tabledLength
    T* twiddleReal_ = nullptr;
    T* twiddleImag_ = nullptr;
    T* chunkReal_ = nullptr;  // a stage's twiddles gathered, above tabledLength
    T* chunkImag_ = nullptr;
};

std::size_t nextPowerOfTwo(std::size_t n) {
    std::size_t m = 1;
    while (m < n) m <<= 1;
    return m;
}

bool powerOfTwo(std::size_t n) { return (n & (n - 1)) == 0; }

std::size_t checkedLength(std::size_t length) {
    if (length == 0 || length > ComplexFFT::maximumLength) {
        throw InvalidArgument("FFT length must be between 1 and " + std::to_string(ComplexFFT::maximumLength) +
                              ", got " + std::to_string(length));
    }
    return length;
}

}  // namespace

struct ComplexFFT::Plan {
    // Power-of-two lengths, transformed in the caller's arrays.
    Radix2<float> direct;

    // Every other length: the chirp z-transform over a power-of-two transform of size m ≥ 2n − 1.
    Radix2<double> inner;
    std::size_t m = 0;
    double* chirpReal = nullptr;  // w[k] = e^(−iπk²/n), k < n
    double* chirpImag = nullptr;
    double* kernelReal = nullptr;  // transform of the conjugate chirp, wrapped
    double* kernelImag = nullptr;
    double* workReal = nullptr;
    double* workImag = nullptr;

    // Value k's parts at [k·Stride] of each array.
    template <std::size_t Stride = 1>
    void bluestein(const float* inRe, const float* inIm, float* outRe, float* outIm, std::size_t n, bool inverse) {
        const double s = inverse ? -1.0 : 1.0;  // the inverse transform is the forward one of the conjugate
        std::fill_n(workReal, m, 0.0);
        std::fill_n(workImag, m, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            const double xr = inRe[k * Stride];
            const double xi = s * inIm[k * Stride];
            workReal[k] = xr * chirpReal[k] - xi * chirpImag[k];
            workImag[k] = xr * chirpImag[k] + xi * chirpReal[k];
        }
        inner.run(workReal, workImag, false);
        for (std::size_t k = 0; k < m; ++k) {
            const double ar = workReal[k];
            const double ai = workImag[k];
            workReal[k] = ar * kernelReal[k] - ai * kernelImag[k];
            workImag[k] = ar * kernelImag[k] + ai * kernelReal[k];
        }
        inner.run(workReal, workImag, true);
        const double scale = 1.0 / static_cast<double>(m);
        for (std::size_t k = 0; k < n; ++k) {
            const double cr = workReal[k] * scale;
            const double ci = workImag[k] * scale;
            outRe[k * Stride] = static_cast<float>(cr * chirpReal[k] - ci * chirpImag[k]);
            outIm[k * Stride] = static_cast<float>(s * (cr * chirpImag[k] + ci * chirpReal[k]));
        }
    }
};

void ComplexFFT::Release::operator()(void* memory) const { std::free(memory); }

std::size_t ComplexFFT::memoryBytes(std::size_t length) {
    checkedLength(length);
    if (powerOfTwo(length)) return Radix2<float>::bytes(length);
    const std::size_t m = nextPowerOfTwo(2 * length - 1);
    return Radix2<double>::bytes(m) + 2 * aligned(length * sizeof(double)) + 4 * aligned(m * sizeof(double));
}

ComplexFFT::ComplexFFT(std::size_t length) : ComplexFFT(length, nullptr) {}

ComplexFFT::ComplexFFT(std::size_t length, void* memory) : length_(checkedLength(length)), plan_(std::make_unique<Plan>()) {
    if (memory == nullptr) {
        memory = std::aligned_alloc(memoryAlignment, memoryBytes(length));
        if (memory == nullptr) throw std::bad_alloc();
        owned_.reset(memory);
    }
    Carver carver(memory);
    Plan& p = *plan_;
    if (isPowerOfTwo()) {
        p.direct = Radix2<float>(length, carver);
        return;
    }
    p.m = nextPowerOfTwo(2 * length - 1);
    p.inner = Radix2<double>(p.m, carver);
    p.chirpReal = carver.take<double>(length);
    p.chirpImag = carver.take<double>(length);
    p.kernelReal = carver.take<double>(p.m);
    p.kernelImag = carver.take<double>(p.m);
    p.workReal = carver.take<double>(p.m);
    p.workImag = carver.take<double>(p.m);
    const std::uint64_t twiceN = 2 * static_cast<std::uint64_t>(length);
    for (std::size_t k = 0; k < length; ++k) {
        // k² mod 2n keeps the angle exact for long transforms.
        const std::uint64_t k2 = (static_cast<std::uint64_t>(k) * k) % twiceN;
        const double angle = -std::numbers::pi * static_cast<double>(k2) / static_cast<double>(length);
        p.chirpReal[k] = std::cos(angle);
        p.chirpImag[k] = std::sin(angle);
    }
    std::fill_n(p.kernelReal, p.m, 0.0);
    std::fill_n(p.kernelImag, p.m, 0.0);
    for (std::size_t k = 0; k < length; ++k) {
        p.kernelReal[k] = p.chirpReal[k];
        p.kernelImag[k] = -p.chirpImag[k];
        if (k > 0) {
            p.kernelReal[p.m - k] = p.chirpReal[k];
            p.kernelImag[p.m - k] = -p.chirpImag[k];
        }
    }
    p.inner.run(p.kernelReal, p.kernelImag, false);
}

ComplexFFT::~ComplexFFT() = default;
ComplexFFT::ComplexFFT(ComplexFFT&&) noexcept = default;
ComplexFFT& ComplexFFT::operator=(ComplexFFT&&) noexcept = default;

void ComplexFFT::forward(const float* inReal, const float* inImag, float* outReal, float* outImag) {
    Plan& p = *plan_;
    if (isPowerOfTwo()) {
        if (outReal != inReal) std::copy_n(inReal, length_, outReal);
        if (outImag != inImag) std::copy_n(inImag, length_, outImag);
        p.direct.run(outReal, outImag, false);
        return;
    }
    p.bluestein(inReal, inImag, outReal, outImag, length_, false);
}

void ComplexFFT::inverse(const float* inReal, const float* inImag, float* outReal, float* outImag) {
    Plan& p = *plan_;
    if (isPowerOfTwo()) {
        if (outReal != inReal) std::copy_n(inReal, length_, outReal);
        if (outImag != inImag) std::copy_n(inImag, length_, outImag);
        p.direct.run(outReal, outImag, true);
        return;
    }
    p.bluestein(inReal, inImag, outReal, outImag, length_, true);
}

void ComplexFFT::forwardInterleaved(float* values) {
    Plan& p = *plan_;
    if (isPowerOfTwo()) p.direct.run<2>(values, values + 1, false);
    else p.bluestein<2>(values, values + 1, values, values + 1, length_, false);
}

void ComplexFFT::inverseInterleaved(float* values) {
    Plan& p = *plan_;
    if (isPowerOfTwo()) p.direct.run<2>(values, values + 1, true);
    else p.bluestein<2>(values, values + 1, values, values + 1, length_, true);
}

}  // namespace platform::dsp
