#pragma once
// The discrete Fourier transform of complex data of any length from 1 to maximumLength: a radix-2
// transform for powers of two, computed in place in the caller's arrays, and Bluestein's chirp transform
// (computed in double precision over a power-of-two transform) for every other length.
#include <cstddef>
#include <memory>

namespace platform::dsp {

class ComplexFFT {
public:
    static constexpr std::size_t maximumLength = std::size_t{1} << 24;

    // Throws std::invalid_argument when `length` is 0 or above maximumLength.
    explicit ComplexFFT(std::size_t length);
    // A transform whose tables and working arrays lie in `memory` of the caller's, memoryBytes(length)
    // bytes at a 64-byte boundary, kept until the transform is destroyed (so that a caller with a
    // budget for its memory can count it). Throws as above.
    ComplexFFT(std::size_t length, void* memory);
    // The bytes a transform of `length` works in: 12 a value for powers of two up to 2^16 (tables of
    // twiddles and of the bit reversal), 4 above (the last stage's twiddles), and for other lengths up to
    // 224 (Bluestein's transform in double precision over twice the length or more). Throws as above.
    static std::size_t memoryBytes(std::size_t length);
    ~ComplexFFT();
    ComplexFFT(ComplexFFT&&) noexcept;
    ComplexFFT& operator=(ComplexFFT&&) noexcept;

    std::size_t length() const { return length_; }
    bool isPowerOfTwo() const { return (length_ & (length_ - 1)) == 0; }

    // X[k] = Σ x[n]·e^(−2πikn/N), unscaled. Every array holds `length` values; each output is its input
    // or overlaps no input. One object serves one caller at a time (it keeps scratch space).
    void forward(const float* inReal, const float* inImag, float* outReal, float* outImag);
    // x[n] = Σ X[k]·e^(+2πikn/N), unscaled: divide by the length for the true inverse.
    void inverse(const float* inReal, const float* inImag, float* outReal, float* outImag);
    // The same in place over `length` values held as (real, imaginary) pairs, with the same bits: the
    // transform then needs no arrays beside its tables.
    void forwardInterleaved(float* values);
    void inverseInterleaved(float* values);

private:
    struct Plan;
    struct Release {
        void operator()(void* memory) const;
    };
    std::size_t length_;
    std::unique_ptr<void, Release> owned_;  // the memory of a transform that keeps its own
    std::unique_ptr<Plan> plan_;
};

}  // namespace platform::dsp
