#pragma once
// The log-magnitude mel spectrogram of a 24 kHz prompt, as the flow-matching decoder takes it as its
// acoustic prompt: frames of 1024 samples every 256 (the clip mirrored by 512 samples at both ends, the
// edge sample not repeated), a periodic Hann window, the magnitude of the unscaled DFT, 100 HTK-scale
// triangular bands from 0 to 12000 Hz (no area normalisation), floored at 1e-7, natural log.
// The window and filterbank are built once per process and shared; extract() may run on several threads.
#include <cstdint>
#include <vector>

namespace murmel {

class LuxTtsMelExtractor {
public:
    const int nFFT = 1024;
    const int hop = 256;
    const int nMels = 100;
    const int sampleRate = 24000;

    LuxTtsMelExtractor();

    // (N + 128) / 256 frames for N ≥ 0 samples: N / 256 rounded, halves up. Negative counts give 0.
    static std::int64_t frameCount(std::int64_t sampleCount) noexcept;
    // frameCount(N) frames of 100 natural-log mel values (time first); none below 128 samples.
    std::vector<std::vector<float>> extract(const std::vector<float>& audio) const;

    // The shared periodic Hann window (1024 values) and filterbank (100 rows of 513 weights, band 0 first).
    const std::vector<float>& hannWindow() const noexcept { return *hannWindow_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return *melFilterbankFlat_; }

private:
    const std::vector<float>* hannWindow_;
    const std::vector<float>* melFilterbankFlat_;
};

}  // namespace murmel
