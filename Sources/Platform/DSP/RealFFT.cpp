/*
 * Computes the forward transform of real samples and keeps bins 0 … N/2. An odd length runs
 * through a full-length ComplexFFT with zero imaginary parts. An even length packs the samples
 * into a complex signal of half the length, transforms it with half_, and separates the result
 * using the twiddle table. re_ and im_ are scratch shared by every call.
 */
#include "Platform/DSP/RealFFT.hpp"

#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace platform::dsp {

namespace {
std::size_t innerLength(std::size_t length) {
    if (length == 0 || length > ComplexFFT::maximumLength) {
        throw InvalidArgument("FFT length must be between 1 and " + std::to_string(ComplexFFT::maximumLength) +
                                    ", got " + std::to_string(length));
    }
    // The check runs before half_ is built from this value. A length of 8 gives 4; a length of 5
    // gives 5.
    return length % 2 == 0 ? length / 2 : length;
}
}  // namespace

RealFFT::RealFFT(std::size_t length) : length_(length), half_(innerLength(length)) {
    const std::size_t inner = half_.length();
    re_.resize(inner);
    im_.resize(inner);
    // Only even lengths use twiddles; odd ones leave the tables empty.
    if (length % 2 == 0) {
        twiddleReal_.resize(inner);
        twiddleImag_.resize(inner);
        for (std::size_t k = 0; k < inner; ++k) {
            // W^k = e^(−2πik/N) for k < N/2.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(length);
            twiddleReal_[k] = static_cast<float>(std::cos(angle));
            twiddleImag_[k] = static_cast<float>(std::sin(angle));
        }
    }
}

void RealFFT::forward(const float* input, float* outReal, float* outImag) {
    const std::size_t inner = half_.length();
    if (length_ % 2 == 1) {
        std::copy_n(input, inner, re_.data());
        std::fill(im_.begin(), im_.end(), 0.0f);
        // The outputs are the input arrays, which ComplexFFT::forward allows.
        half_.forward(re_.data(), im_.data(), re_.data(), im_.data());
        std::copy_n(re_.data(), binCount(), outReal);
        std::copy_n(im_.data(), binCount(), outImag);
        return;
    }
    // Even samples as the real part and odd samples as the imaginary part of a half-length signal Z;
    // then X[k] = E[k] + W^k·O[k] with E[k] = (Z[k] + conj Z[h−k]) / 2 and O[k] = (Z[k] − conj Z[h−k]) / 2i.
    for (std::size_t n = 0; n < inner; ++n) {
        re_[n] = input[2 * n];
        im_[n] = input[2 * n + 1];
    }
    half_.forward(re_.data(), im_.data(), re_.data(), im_.data());
    // At k = 0, E = Re Z[0] and O = Im Z[0], and W^(N/2) = −1, so bin N/2 is E − O. For samples 1,
    // 2, 3, 4: Z[0] = (1+2i) + (3+4i) = 4+6i, giving X[0] = 10 and X[2] = −2.
    outReal[0] = re_[0] + im_[0];
    outImag[0] = 0.0f;
    outReal[inner] = re_[0] - im_[0];
    outImag[inner] = 0.0f;
    // Index inner − k stays within 1 … inner−1. For a length of 2 (inner 1) the loop does not run.
    for (std::size_t k = 1; k < inner; ++k) {
        const float zr = re_[k], zi = im_[k];
        const float cr = re_[inner - k], ci = -im_[inner - k];  // conj Z[h−k]
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        // (Z − conj Z[h−k]) / 2i = (dr + i·di) / 2i = (di − i·dr) / 2
        const float dr = zr - cr, di = zi - ci;
        const float orr = 0.5f * di, oi = -0.5f * dr;
        const float wr = twiddleReal_[k], wi = twiddleImag_[k];
        outReal[k] = er + (orr * wr - oi * wi);
        outImag[k] = ei + (orr * wi + oi * wr);
    }
}

}  // namespace platform::dsp
