#pragma once
// The discrete Fourier transform of complex data of any length from 1 to maximumLength: a radix-2
// transform for powers of two, and Bluestein's chirp transform (computed in double precision over a
// power-of-two transform) for every other length.
#include <cstddef>
#include <memory>

namespace platform::dsp {

class ComplexFFT {
public:
    static constexpr std::size_t maximumLength = std::size_t{1} << 24;

    // Throws std::invalid_argument when `length` is 0 or above maximumLength.
    explicit ComplexFFT(std::size_t length);
    ~ComplexFFT();
    ComplexFFT(ComplexFFT&&) noexcept;
    ComplexFFT& operator=(ComplexFFT&&) noexcept;

    std::size_t length() const { return length_; }
    bool isPowerOfTwo() const { return (length_ & (length_ - 1)) == 0; }

    // X[k] = Σ x[n]·e^(−2πikn/N), unscaled. Every array holds `length` values; outputs may alias inputs.
    // One object serves one caller at a time (it keeps scratch space).
    void forward(const float* inReal, const float* inImag, float* outReal, float* outImag);
    // x[n] = Σ X[k]·e^(+2πikn/N), unscaled: divide by the length for the true inverse.
    void inverse(const float* inReal, const float* inImag, float* outReal, float* outImag);

private:
    struct Plan;
    std::size_t length_;
    std::unique_ptr<Plan> plan_;
};

}  // namespace platform::dsp
