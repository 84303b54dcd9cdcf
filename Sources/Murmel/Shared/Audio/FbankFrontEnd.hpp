#pragma once
// The filter-bank front end of the non-autoregressive and CTC recognisers: log mel filter-bank energies
// of 25 ms frames every 10 ms (per frame: DC removal, pre-emphasis, window, power spectrum, triangular
// filters on the mel scale 1127 ln(1 + f / 700)), then low-frame-rate stacking (m consecutive frames
// every n, the first frame repeated (m - 1) / 2 times in front and the last one repeated to fill the
// end), then the CMVN affine map (x + shift) × scale per value.
//
// Samples are taken as they come (the recognisers scale them to the 16-bit range first). The object is
// immutable after construction and may be used from several threads at once.
#include "Murmel/Shared/Audio/FbankCmvn.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmel {

struct FbankFrontEndConfig {
    enum class Window { hamming, hann, povey, rectangular };

    int sampleRate = 16000;          // Hz, ≥ 1
    int frameLength = 400;           // samples per frame, ≥ 1
    int frameShift = 160;            // samples between frame starts, ≥ 1
    int fftLength = 512;             // the frame zero-padded to this power of two, ≥ frameLength
    int melBins = 80;                // triangular filters, ≥ 1
    float lowFrequency = 20.0f;      // Hz, ≥ 0, below the high frequency
    float highFrequency = 0.0f;      // Hz; 0 or below counts down from the Nyquist frequency
    float preemphasis = 0.97f;       // 0 ... 1; 0 disables it
    bool removeDcOffset = true;      // subtract each frame's mean first
    Window window = Window::hamming;
    int lfrM = 7;                    // frames stacked into one output frame, ≥ 1
    int lfrN = 6;                    // frames between output frames, ≥ 1

    // Throws std::invalid_argument naming the first setting out of range.
    void validate() const;
    // "hamming", "hann", "povey", "rectangular"; nothing for another name.
    static std::optional<Window> windowNamed(const std::string& name);
};

class FbankFrontEnd {
public:
    // Throws std::invalid_argument for a configuration that validate() refuses, or CMVN vectors whose
    // width is not melBins × lfrM.
    explicit FbankFrontEnd(FbankFrontEndConfig config, std::optional<FbankCmvn> cmvn = std::nullopt);

    const FbankFrontEndConfig& config() const { return config_; }
    const std::optional<FbankCmvn>& cmvn() const { return cmvn_; }
    // Values per output frame: melBins × lfrM.
    int featureWidth() const { return config_.melBins * config_.lfrM; }

    // Filter-bank frames of `samples` samples: 1 + (samples − frameLength) / frameShift, none when
    // shorter than one frame.
    std::int64_t fbankFrameCount(std::int64_t samples) const;
    // Output frames: the filter-bank frames divided by lfrN, rounded up.
    std::int64_t outputFrameCount(std::int64_t samples) const;

    // Log mel energies, frame after frame (fbankFrameCount × melBins values).
    std::vector<float> fbank(std::span<const float> samples) const;
    // Stacked and normalised frames, frame after frame (outputFrameCount × featureWidth values).
    std::vector<float> features(std::span<const float> samples) const;
    // The stacking and CMVN alone, over `frames` log-mel frames of melBins values.
    std::vector<float> stackAndNormalise(std::span<const float> fbankFrames, std::int64_t frames) const;

    // The triangular filters: melBins rows of fftLength / 2 weights (the Nyquist bin has none).
    const std::vector<float>& melFilters() const { return filters_; }

private:
    FbankFrontEndConfig config_;
    std::optional<FbankCmvn> cmvn_;
    std::vector<float> window_;
    std::vector<float> filters_;       // melBins × (fftLength / 2), band-major
    std::vector<int> filterFirst_;     // first bin with a weight, per band
    std::vector<int> filterLast_;      // one past the last such bin
};

}  // namespace murmel
