#pragma once
// The forward DFT of real data of any length from 1 to ComplexFFT::maximumLength. Even lengths run as
// one complex transform of half the length; odd lengths as a complex transform of the full length.
#include "Platform/DSP/ComplexFFT.hpp"

#include <cstddef>
#include <vector>

namespace platform::dsp {

class RealFFT {
public:
    // Throws std::invalid_argument when `length` is 0 or above ComplexFFT::maximumLength.
    explicit RealFFT(std::size_t length);

    std::size_t length() const { return length_; }
    // Bins kept by forward: length / 2 + 1.
    std::size_t binCount() const { return length_ / 2 + 1; }

    // Bins 0 ... length/2 of the unscaled forward DFT of `length` real samples into `outReal` and
    // `outImag` (binCount() values each). One object serves one caller at a time.
    void forward(const float* input, float* outReal, float* outImag);

private:
    std::size_t length_;
    ComplexFFT half_;                  // length/2 for even lengths, the full length for odd ones
    std::vector<float> twiddleReal_;   // cos(2πk/N), k < N/2
    std::vector<float> twiddleImag_;   // −sin(2πk/N)
    std::vector<float> re_, im_;       // scratch
};

}  // namespace platform::dsp
