#pragma once
// The log-mel front end of the Cohere recogniser: pre-emphasis, centred frames (zero padding) with a
// symmetric Hann window centred in the FFT size, the power (or magnitude) spectrum, Slaney-scale mel
// filters, the natural logarithm and per-band normalisation over the valid frames. Immutable after
// construction: one object serves any number of calls, each with buffers of its own.
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace murmel {

class CohereMelSpectrogram {
public:
    struct Config {
        int sampleRate = 0;     // Hz, ≥ 1
        int winLength = 0;      // samples of the Hann window, ≥ 2; the FFT size is the next power of two
        int hopLength = 0;      // samples between frames, ≥ 1
        int nMels = 0;          // bands, ≥ 1
        float fMin = 0.0f;      // Hz
        float fMax = 0.0f;      // Hz
        float preemph = 0.0f;   // pre-emphasis coefficient; 0 turns it off
        float magPower = 2.0f;  // exponent of each spectral magnitude (2: power)
        float logZeroGuard = 0.0f;  // added before the logarithm
        float cmvnEpsilon = 0.0f;   // added to the standard deviation
    };

    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows, one value per frame
        int validFrames = 0;
    };

    // Throws std::invalid_argument ("vDSP.FFT setup failed for n=<size>") when no FFT of the size can be
    // made (a window below 2 samples or beyond the largest size), and for a hop, rate or band count
    // below 1.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();

    const Config& config() const { return config_; }
    int nFFT() const { return nFFT_; }
    const std::vector<float>& paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const { return melFilter_; }

    // samples / hopLength frames of normalised log-mel values, and one more frame (and any beyond) of
    // zeros. Never fails: too little audio gives unnormalised or all-zero frames.
    Output compute(std::span<const float> audio) const;
    // max(samples, 0) / hopLength.
    int validFrameCount(long samples) const;

    // Every row padded with zeros or cut to `fixedFrames`; the feature length is min(fixedFrames,
    // validFrames) (0 for an empty matrix).
    static std::pair<std::vector<std::vector<float>>, int> padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                         int fixedFrames);
    // nMels rows of nFFT/2 + 1 Slaney-normalised triangle weights.
    static std::vector<std::vector<float>> slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax);

private:
    Config config_;
    int nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
};

}  // namespace murmel
