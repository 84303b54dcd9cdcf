#pragma once
// The normalised log-mel spectrogram of a reference recording, as the StyleTTS2 reference encoder takes
// it: each frame is the power spectrum of `nFFT` samples (a periodic Hann window of `winLength` samples
// centred in the frame), every `hopLength` samples over the recording mirrored by nFFT / 2 samples at
// both ends; `nMels` HTK-scale triangular bands (no area normalisation) built for `filterSampleRate`
// (which need not be the recording's rate) from 0 Hz to half that rate; then (ln(e + logEps) − mean) / std.
// Immutable after construction; compute() may run on several threads at once.
#include <cstdint>
#include <vector>

namespace murmel {

class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel;   // nMels × frames, band-major: band m of frame t at m · frames + t
        std::int64_t frames = 0;
    };

    // Sizes in samples, filterSampleRate in Hz. Throws std::invalid_argument unless nFFT, winLength,
    // hopLength, nMels and filterSampleRate are positive and winLength ≤ nFFT.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean, float std,
                          float logEpsilon);

    // The spectrogram of `audio` (samples at any rate): (n + nFFT − nFFT) / hopLength + 1 frames for n
    // samples once mirrored, so at least one frame whenever nFFT / 2 · 2 ≥ nFFT; none otherwise.
    Result compute(const std::vector<float>& audio) const;

    // nFFT zeros with a periodic Hann window of winLength points at offset (nFFT − winLength) / 2.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // nMels rows of nFFT / 2 + 1 triangular weights on the HTK mel scale between fMin and fMax.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax);
    // x with `pad` samples mirrored at both ends, the edge samples not repeated (indices clamped when x
    // is shorter than the pad); 2 · pad zeros for an empty x.
    static std::vector<float> reflectPad(const std::vector<float>& x, int pad);

    int nFFT() const noexcept { return nFFT_; }
    int winLength() const noexcept { return winLength_; }
    int hopLength() const noexcept { return hopLength_; }
    int nMels() const noexcept { return nMels_; }
    int nFreqBins() const noexcept { return nFreqBins_; }
    float mean() const noexcept { return mean_; }
    float std() const noexcept { return std_; }
    float logEps() const noexcept { return logEps_; }
    const std::vector<float>& window() const noexcept { return window_; }
    const std::vector<float>& melFilterbankFlat() const noexcept { return melFilterbankFlat_; }

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    int nFreqBins_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    // The window's non-zero span inside the frame.
    int windowStart_;
    int windowEnd_;
};

}  // namespace murmel
