#pragma once
// The log-mel front end of the audio encoder: 128 bins of 16 kHz audio, 25 ms windows every 10 ms (no
// centring), a periodic Hann window and 400-point DFT as one matrix product, the power spectrum, an
// area-normalised Slaney filterbank, log10 floored at −12, then × 0.25 + 1.
#include "Murmel/LFM3Audio/LFM3AudioMelBuffer.hpp"

#include <span>
#include <vector>

namespace murmel {

struct LFM3AudioLogMel {
    static constexpr int frameLength = 400;  // samples
    static constexpr int hop = 160;          // samples
    static constexpr int dftBins = 201;

    std::vector<float> basis;    // 402 × 400: windowed cosines, then negated windowed sines
    std::vector<float> filters;  // 128 × 201

    LFM3AudioLogMel();

    // The `mels` × 201 filterbank for a 400-point DFT at `sampleRate` Hz.
    static std::vector<float> melFilters(int mels, double sampleRate);

    // Frames of exactly `count` samples: (count − 400) / 160 + 1 frames, none below 400 samples.
    LFM3AudioMelBuffer frames(const float* samples, std::size_t count) const;
    // Frames of a whole piece, zero-extended at the end so every sample lies in a frame; fewer than 400
    // samples (none included) give one frame.
    LFM3AudioMelBuffer operator()(std::span<const float> samples) const;

    // The working length of a whole piece of `n` samples: 400 below 400, else n rounded up so that
    // (length − 400) is a multiple of 160.
    static std::size_t workingLength(std::size_t n);
};

// The same frames computed incrementally from samples that arrive in pieces: over a whole stream the
// frames returned equal those of LFM3AudioLogMel for all samples at once, whatever the push sizes.
struct LFM3AudioMelStream {
    // A stream over `mel` with nothing pending.
    explicit LFM3AudioMelStream(LFM3AudioLogMel mel = {}) : mel(std::move(mel)) {}

    LFM3AudioLogMel mel;
    std::vector<float> pending;    // samples not yet consumed; the first starts the next frame
    std::size_t totalSamples = 0;  // samples received
    std::size_t emittedFrames = 0;
    bool finished = false;

    // The frames the new samples complete; the final push flushes the zero-extended tail. After the
    // final push every push returns an empty buffer.
    LFM3AudioMelBuffer push(std::span<const float> samples, bool isFinal);
};

}  // namespace murmel
