#pragma once
// A configurable log-mel front end: Hann window, power spectrum, triangular Slaney-scale mel filter
// bank (or a supplied one) and a floored natural logarithm, with nested, band-major or frame-major
// output. The FFT set-up and the scratch buffers live with the object, so one object serves one caller
// at a time and its frame loops allocate nothing.
#include "Platform/DSP/RealFFT.hpp"

#include <optional>
#include <span>
#include <vector>

namespace murmel {

class AudioMelSpectrogram {
public:
    // center: nFFT/2 zeros are added on each side before framing; prePadded: the caller supplied them.
    enum class PaddingMode { center, prePadded };
    // additive: log(value + floor); clamped: log(max(value, floor)).
    enum class LogFloorMode { additive, clamped };

    static constexpr float defaultPreemph = 0.97f;

    struct MelResult {
        std::vector<std::vector<std::vector<float>>> mel;  // one matrix: nMels rows × melLength frames
        int melLength = 0;
    };
    struct FlatResult {
        std::vector<float> mel;  // band-major (b × numFrames + t) or frame-major (t × nMels + b)
        int melLength = 0;       // real frames
        int numFrames = 0;       // frames stored: melLength rounded up to a multiple of padTo
    };

    // sampleRate (Hz, ≥ 1), nMels (≥ 1), nFFT (samples, 1 ... 2^24), hopLength (samples, ≥ 1),
    // winLength (samples, 0 ... nFFT); preemph (0 disables it); padTo (frames; below 2 means 1); logFloor
    // and its mode; windowPeriodic (periodic or symmetric Hann); window (exactly winLength values) and
    // filterbank (exactly nMels × (nFFT/2 + 1) values, band-major) replace the built-in ones.
    // Throws std::invalid_argument naming the first setting that is out of range, including an FFT
    // length that cannot be served.
    AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength, float preemph, int padTo,
                        float logFloor, LogFloorMode logFloorMode, bool windowPeriodic,
                        std::optional<std::vector<float>> window = std::nullopt,
                        std::optional<std::vector<float>> filterbank = std::nullopt);

    int sampleRate() const { return sampleRate_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    int nMels() const { return nMels_; }
    int padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    float preemph() const { return preemph_; }
    float logFloor() const { return logFloor_; }
    LogFloorMode logFloorMode() const { return logFloorMode_; }
    float padValue() const { return padValue_; }
    bool windowPeriodic() const { return windowPeriodic_; }

    // Frames of winLength samples every hopLength from sample 0, no padding, no pre-emphasis:
    // (count − winLength) / hopLength + 1 frames (truncating; none below 1).
    MelResult compute(const std::vector<float>& audio) const;
    // Pre-emphasised (from lastAudioSample), centred frames, band-major. Empty input or no frame gives
    // nMels zeros with melLength 0 and numFrames 1.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
    // The same values frame-major, with either padding mode; `expectedFrameCount` replaces the computed
    // frame count (frames past the audio hold log of the floor).
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode = PaddingMode::center,
                                     std::optional<int> expectedFrameCount = std::nullopt);

    const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
    const std::vector<float>& getHannWindow() const { return hannWindow_; }

private:
    static std::vector<std::vector<float>> slaneyFilterbank(int sampleRate, int nMels, int nFFT, float fMin, float fMax);
    // Windows frame t of `signal` (window at (nFFT − winLength)/2 within an nFFT-long frame starting at
    // t × hop) into frame_ and leaves its log-mel values in melOut_.
    void logMelOfFrame(const std::vector<float>& signal, int t);
    void powerSpectrum();
    float logOf(float energy) const;
    std::vector<float> preemphasised(std::span<const float> audio, float lastAudioSample) const;

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_ = 0.0f;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    float padValue_ = 0.0f;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;
    std::vector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    platform::dsp::RealFFT fft_;
    std::vector<float> realOut_, imagOut_;
    std::vector<float> powerSpec_;
    std::vector<float> frame_;
    std::vector<float> melOut_;
};

}  // namespace murmel
