/*
 * Computes log-mel frames from 16 kHz samples by a matrix DFT: the constructor precomputes a
 * Hann-windowed cosine and sine basis and the triangular mel filters, and frames() gathers
 * overlapping frames into columns, multiplies by the basis, forms power, applies the filters and
 * log-compresses. The whole-signal operator pads to a whole number of hops. LFM3AudioMelStream
 * emits frames as samples arrive by keeping the unconsumed ones in `pending`, and its final push
 * pads to the same working length.
 */
#include "Murmel/LFM3Audio/LFM3AudioLogMel.hpp"

#include "Platform/DSP/VectorOps.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace murmel {
namespace {

constexpr int melBins = LFM3AudioMelBuffer::bins;
// Frames per matrix product: bounds the working memory of long inputs without changing any value.
constexpr std::size_t block = 2048;

// Linear below 1 kHz (15 mel at 1000 Hz) and logarithmic above.
double lfmHzToMel(double f) {
    if (f < 1000.0) return 3.0 * f / 200.0;
    return 15.0 + std::log(std::max(f, 1e-30) / 1000.0) * 14.54507850578556;
}

// The inverse of lfmHzToMel: the constants are the reciprocals of its constants, so both pieces
// meet at 15 mel and 1000 Hz.
double lfmMelToHz(double m) {
    if (m < 15.0) return m * 200.0 / 3.0;
    return 1000.0 * std::exp((m - 15.0) * 0.06875177742094912);
}

}  // namespace

LFM3AudioLogMel::LFM3AudioLogMel() : basis(static_cast<std::size_t>(2 * dftBins) * frameLength) {
    for (int k = 0; k < dftBins; ++k) {
        for (int n = 0; n < frameLength; ++n) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / frameLength);
            // Reducing k·n modulo frameLength keeps the angle below 2π without changing its cosine
            // or sine.
            const double angle = 2.0 * std::numbers::pi * static_cast<double>((k * n) % frameLength) / frameLength;
            // Rows 0 to dftBins − 1 hold the real part and the rows after them the imaginary part,
            // so one product gives both halves.
            basis[static_cast<std::size_t>(k) * frameLength + n] = static_cast<float>(window * std::cos(angle));
            basis[static_cast<std::size_t>(dftBins + k) * frameLength + n] = static_cast<float>(-window * std::sin(angle));
        }
    }
    filters = melFilters(melBins, 16000.0);
}

std::vector<float> LFM3AudioLogMel::melFilters(int mels, double sampleRate) {
    const double fmax = sampleRate * 0.5;
    const double mmax = lfmHzToMel(fmax);
    std::vector<double> hz(static_cast<std::size_t>(mels) + 2);
    // mels + 2 edges equally spaced in mel from 0 to the Nyquist frequency; filter k spans edges
    // k, k + 1 and k + 2.
    for (int j = 0; j < mels + 2; ++j) hz[j] = lfmMelToHz(mmax * j / (mels + 1));
    std::vector<float> weights(static_cast<std::size_t>(mels) * dftBins);
    for (int k = 0; k < mels; ++k) {
        const double lower = hz[k], centre = hz[k + 1], upper = hz[k + 2];
        for (int j = 0; j < dftBins; ++j) {
            // DFT bin j lies at j / (dftBins − 1) of the Nyquist frequency.
            const double freq = fmax * j / (dftBins - 1);
            const double rising = (freq - lower) / (centre - lower);
            const double falling = (upper - freq) / (upper - centre);
            // The triangle is scaled by 2 / (upper − lower), so each filter has area one over
            // frequency in Hz and wider filters have lower peaks.
            const double weight = std::max(0.0, std::min(rising, falling)) * 2.0 / (upper - lower);
            weights[static_cast<std::size_t>(k) * dftBins + j] = static_cast<float>(weight);
        }
    }
    return weights;
}

LFM3AudioMelBuffer LFM3AudioLogMel::frames(const float* samples, std::size_t count) const {
    LFM3AudioMelBuffer result;
    // Fewer samples than one frame give an empty buffer.
    if (count < static_cast<std::size_t>(frameLength)) return result;
    // Frames start every hop samples and must fit whole.
    const std::size_t total = (count - frameLength) / hop + 1;
    result.frames = static_cast<int>(total);
    result.data.assign(static_cast<std::size_t>(melBins) * total, 0.0f);

    // The buffers are sized for one block of at most 2048 frames and reused; each block fills
    // output columns first to first + f.
    const std::size_t width = std::min(total, block);
    std::vector<float> framed(static_cast<std::size_t>(frameLength) * width);
    std::vector<float> spectrum(static_cast<std::size_t>(2 * dftBins) * width);
    std::vector<float> power(static_cast<std::size_t>(dftBins) * width);
    std::vector<float> energies(static_cast<std::size_t>(melBins) * width);
    for (std::size_t first = 0; first < total; first += block) {
        const std::size_t f = std::min(block, total - first);
        for (int n = 0; n < frameLength; ++n) {
            // framed is frameLength × f with frame first + i in column i, so both products work
            // column by column.
            float* row = framed.data() + static_cast<std::size_t>(n) * f;
            for (std::size_t i = 0; i < f; ++i) row[i] = samples[(first + i) * hop + n];
        }
        platform::dsp::matrixMultiply(basis.data(), framed.data(), spectrum.data(), 2 * dftBins, f, frameLength);
        // Given the real and imaginary halves, writes dftBins × f values into power.
        platform::dsp::sumOfSquares(spectrum.data(), spectrum.data() + static_cast<std::size_t>(dftBins) * f, power.data(),
                                    static_cast<std::size_t>(dftBins) * f);
        platform::dsp::matrixMultiply(filters.data(), power.data(), energies.data(), melBins, f, dftBins);
        for (int bin = 0; bin < melBins; ++bin) {
            const float* in = energies.data() + static_cast<std::size_t>(bin) * f;
            float* out = result.data.data() + static_cast<std::size_t>(bin) * total + first;
            for (std::size_t i = 0; i < f; ++i) {
                // Floored at −12, then y / 4 + 1, so the floor maps to −2.
                float y = std::log10(in[i]);
                y = std::min(std::max(y, -12.0f), FLT_MAX);  // log10(0) = −inf becomes the floor
                // NaN passes through std::max and std::min unchanged, so it needs its own floor.
                if (std::isnan(y)) y = -12.0f;
                out[i] = y * 0.25f + 1.0f;
            }
        }
    }
    return result;
}

// Rounds n up so n − frameLength is a multiple of hop and the last frame ends on the last sample;
// r is 0 when n is already aligned, and an input shorter than one frame becomes exactly one frame.
std::size_t LFM3AudioLogMel::workingLength(std::size_t n) {
    if (n < static_cast<std::size_t>(frameLength)) return frameLength;
    const std::size_t r = (hop - ((n - frameLength) % hop)) % hop;
    return n + r;
}

LFM3AudioMelBuffer LFM3AudioLogMel::operator()(std::span<const float> samples) const {
    // The samples are zero-padded at the end only.
    std::vector<float> padded(workingLength(samples.size()), 0.0f);
    std::copy(samples.begin(), samples.end(), padded.begin());
    return frames(padded.data(), padded.size());
}

LFM3AudioMelBuffer LFM3AudioMelStream::push(std::span<const float> samples, bool isFinal) {
    // After the final push every call ignores its samples and returns an empty buffer.
    if (finished) return {};
    pending.insert(pending.end(), samples.begin(), samples.end());
    totalSamples += samples.size();
    constexpr std::size_t length = LFM3AudioLogMel::frameLength;
    constexpr std::size_t hop = LFM3AudioLogMel::hop;
    LFM3AudioMelBuffer output;
    if (!isFinal) {
        // Nothing is emitted until one whole frame is buffered.
        if (pending.size() < length) return output;
        const std::size_t e = (pending.size() - length) / hop + 1;
        // Emits every frame that fits and passes exactly the samples those frames cover.
        output = mel.frames(pending.data(), (e - 1) * hop + length);
        // Drops e hops so `pending` starts at the next frame's first sample and keeps the overlap;
        // the min limits the erase to the buffer's size.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(std::min(e * hop, pending.size())));
        emittedFrames += e;
        return output;
    }
    // Counts the frames of the whole stream padded to workingLength, as the whole-signal operator
    // would, and emits only those not yet emitted.
    const std::size_t working = LFM3AudioLogMel::workingLength(totalSamples);
    const auto last = static_cast<std::int64_t>((working - length) / hop);
    const std::int64_t e = last - static_cast<std::int64_t>(emittedFrames) + 1;
    // e ≤ 0 leaves the final output empty.
    if (e > 0) {
        const std::size_t needed = static_cast<std::size_t>(e - 1) * hop + length;
        // Missing tail samples are zero-filled, matching the operator's padding.
        if (pending.size() < needed) pending.resize(needed, 0.0f);
        output = mel.frames(pending.data(), needed);
    }
    pending.clear();
    emittedFrames += static_cast<std::size_t>(std::max<std::int64_t>(e, 0));
    finished = true;
    return output;
}

}  // namespace murmel
