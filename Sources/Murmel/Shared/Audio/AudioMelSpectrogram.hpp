#pragma once
// A configurable log-mel front end: Hann window, power spectrum, triangular Slaney-scale mel filter
// bank (or a supplied one) and a floored natural logarithm, with nested, band-major or frame-major
// output. The FFT set-up and the scratch buffers live with the object, so one object serves one caller
// at a time and its frame loops allocate nothing.
#include "Platform/DSP/RealFFT.hpp"

#include <cstdint>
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
    struct Scratch {
        platform::dsp::RealFFT fft;
        std::vector<float> frame;          // nFFT: the windowed frame
        std::vector<float> re, im, power;  // nFFT/2 + 1: its spectrum and power
        std::vector<float> mels;           // nMels: its log-mel values
        Scratch(int nFFT, int nMels);
    };
    // Where each band's weights are non-zero, so the filter-bank product skips the zeros (a mel
    // triangle covers a few bins of hundreds).
    struct Band {
        std::size_t begin = 0, end = 0;
    };

    static std::vector<std::vector<float>> slaneyFilterbank(int sampleRate, int nMels, int nFFT, float fMin, float fMax);
    // Log-mel values of frames 0 ... frames − 1. fill(t, frame) writes frame t (nFFT zero-filled values)
    // and store(t, values) receives its nMels values.
    template <typename Fill, typename Store>
    void logMelFrames(Scratch& scratch, std::int64_t frames, Fill&& fill, Store&& store) const;
    // Frame t of `signal`: the window at (nFFT − winLength)/2 within an nFFT-long frame starting at
    // t × hop, cut where the signal ends.
    void windowCentredFrame(const std::vector<float>& signal, std::int64_t t, float* frame) const;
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
    std::vector<Band> bands_;
    Scratch scratch_;
};

}  // namespace murmel
