/*
 * Turns mono float audio into log-mel spectrograms: each frame is windowed into an nFFT-long
 * buffer, transformed by the FFT, reduced to power per bin, weighted by one triangular filter per
 * mel band and logged against a floor. The constructor checks its sizes and precomputes the
 * window, the filterbank as rows and as one flat array, and each row's non-zero span. compute is
 * const and builds a Scratch of its own, with no padding or pre-emphasis. computeFlat and
 * computeFlatTransposed pad, pre-emphasise and share the member scratch_, so calls to them on one
 * instance must not overlap.
 */
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"

#include "Platform/DSP/VectorOps.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {

namespace dsp = platform::dsp;

namespace {

// Every check throws platform::InvalidArgument with the class name prefixed to the message.
void requireMel(bool condition, const std::string& message) {
    if (!condition) throw platform::InvalidArgument("AudioMelSpectrogram: " + message);
}

// A periodic window divides by length and a symmetric one by length − 1. For length 4, the
// symmetric window ends at 0 and the periodic one ends at 0.5. Length 0 gives an empty window.
std::vector<float> hann(int length, bool periodic) {
    std::vector<float> window(static_cast<std::size_t>(length));
    if (length == 1) {
        window[0] = 1.0f;  // a symmetric window of one point would divide by zero
        return window;
    }
    const auto denominator = static_cast<float>(periodic ? length : length - 1);
    for (int i = 0; i < length; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(6.283185f * static_cast<float>(i) / denominator));
    }
    return window;
}

// Linear below 1000 Hz and logarithmic above; slaneyMelToHz is its inverse, switching at the mel
// value of 1000 Hz, so a round trip returns the input up to float rounding.
float slaneyHzToMel(float f) { return f < 1000.0f ? f / 66.666664f : 15.000001f + std::log(f / 1000.0f) / 0.068751775f; }

float slaneyMelToHz(float m) { return m < 15.000001f ? m * 66.666664f : 1000.0f * std::exp((m - 15.000001f) * 0.068751775f); }

}  // namespace

// padTo is raised to at least 1 so that rounding frame counts up to a multiple of it never divides
// by zero; fMax_ is half the sample rate.
AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic, std::optional<std::vector<float>> window,
                                         std::optional<std::vector<float>> filterbank)
    : sampleRate_(sampleRate),
      nFFT_(nFFT),
      hopLength_(hopLength),
      winLength_(winLength),
      fMax_(static_cast<float>(sampleRate) * 0.5f),
      preemph_(preemph),
      logFloor_(logFloor),
      logFloorMode_(logFloorMode),
      nMels_(nMels),
      padTo_(std::max(1, padTo)),
      windowPeriodic_(windowPeriodic),
      scratch_([&] {
          // These checks sit inside scratch_'s initialiser because members are built before the
          // body runs; checked in the body, they would come after Scratch had already sized its
          // FFT and buffers from nFFT and nMels.
          requireMel(nFFT >= 1, "nFFT must be at least 1, got " + std::to_string(nFFT));
          requireMel(nMels >= 1, "nMels must be at least 1, got " + std::to_string(nMels));
          return nFFT;  // the FFT refuses lengths it cannot serve
      }(), nMels) {
    requireMel(sampleRate >= 1, "sampleRate must be at least 1 Hz, got " + std::to_string(sampleRate));
    requireMel(hopLength >= 1, "hopLength must be at least 1, got " + std::to_string(hopLength));
    // winLength 0 is allowed and gives frames that stay all zero.
    requireMel(winLength >= 0 && winLength <= nFFT,
            "winLength must be between 0 and nFFT (" + std::to_string(nFFT) + "), got " + std::to_string(winLength));
    // One-sided FFT bin count; nFFT 512 gives 257.
    const auto bins = static_cast<std::size_t>(nFFT / 2 + 1);
    if (window) {
        requireMel(window->size() == static_cast<std::size_t>(winLength),
                "window must hold winLength (" + std::to_string(winLength) + ") values, got " +
                    std::to_string(window->size()));
        hannWindow_ = std::move(*window);
    } else {
        hannWindow_ = hann(winLength, windowPeriodic);
    }
    if (filterbank) {
        // A given filterbank is row-major, nMels rows of `bins` weights; row b is elements b·bins
        // up to (b+1)·bins, so nMels 80 with nFFT 512 needs 20560 values.
        const std::size_t expected = static_cast<std::size_t>(nMels) * bins;
        requireMel(filterbank->size() == expected, "filterbank must hold nMels × (nFFT/2 + 1) = " +
                                                    std::to_string(expected) + " values, got " +
                                                    std::to_string(filterbank->size()));
        melFilterbank_.resize(static_cast<std::size_t>(nMels));
        for (std::size_t b = 0; b < melFilterbank_.size(); ++b) {
            melFilterbank_[b].assign(filterbank->begin() + static_cast<std::ptrdiff_t>(b * bins),
                                     filterbank->begin() + static_cast<std::ptrdiff_t>((b + 1) * bins));
        }
        melFilterbankFlat_ = std::move(*filterbank);
    } else {
        // The default filterbank spans fMin_ up to half the sample rate and is flattened into the
        // same row-major layout as a given one.
        melFilterbank_ = slaneyFilterbank(sampleRate, nMels, nFFT, fMin_, fMax_);
        melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels) * bins);
        for (const auto& row : melFilterbank_) melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());
    }
    // For each row, bands_ records the half-open span from the first to just past the last
    // non-zero weight, so logMelFrames dots only that span. A row non-zero only at bins 3 through
    // 7 gets Band{3, 8}. A row with no non-zero weight gets Band{}.
    for (const auto& row : melFilterbank_) {
        const auto nonZero = [](float w) { return w != 0.0f; };
        const auto first = std::find_if(row.begin(), row.end(), nonZero);
        const auto last = std::find_if(row.rbegin(), row.rend(), nonZero).base();
        bands_.push_back(first < last ? Band{static_cast<std::size_t>(first - row.begin()), static_cast<std::size_t>(last - row.begin())}
                                      : Band{});
    }
}

AudioMelSpectrogram::Scratch::Scratch(int nFFT, int nMels)
    : fft(static_cast<std::size_t>(nFFT)),
      frame(static_cast<std::size_t>(nFFT), 0.0f),
      re(fft.binCount(), 0.0f),
      im(fft.binCount(), 0.0f),
      power(fft.binCount(), 0.0f),
      mels(static_cast<std::size_t>(nMels), 0.0f) {}

// The nMels + 2 edges are evenly spaced in mel between fMin and fMax and converted back to Hz.
// Band b rises from edge b to edge b + 1 and falls to edge b + 2, so neighbouring triangles
// overlap by half.
std::vector<std::vector<float>> AudioMelSpectrogram::slaneyFilterbank(int sampleRate, int nMels, int nFFT, float fMin,
                                                                       float fMax) {
    const int bins = nFFT / 2 + 1;
    const float melMin = slaneyHzToMel(fMin);
    const float melMax = slaneyHzToMel(fMax);
    std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
    for (int i = 0; i < nMels + 2; ++i) {
        const float mel = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels + 1);
        hz[static_cast<std::size_t>(i)] = slaneyMelToHz(mel);
    }
    std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int b = 0; b < nMels; ++b) {
        const float left = hz[static_cast<std::size_t>(b)];
        const float centre = hz[static_cast<std::size_t>(b) + 1];
        const float right = hz[static_cast<std::size_t>(b) + 2];
        // With this height, each triangle's area over Hz is (right − left) · scale / 2 = 1, so
        // wide high-frequency bands are lower.
        const float scale = 2.0f / (right - left);
        for (int j = 0; j < bins; ++j) {
            // Bin j's centre frequency; at 16000 Hz with nFFT 512, bins are 31.25 Hz apart and bin
            // 8 is 250 Hz.
            const float f = static_cast<float>(sampleRate) * static_cast<float>(j) / static_cast<float>(nFFT);
            float weight = 0.0f;
            // The left edge is inclusive and the centre belongs to the falling side, so a bin
            // exactly at the centre gets the full height `scale`.
            if (f >= left && f < centre) {
                weight = scale * (f - left) / (centre - left);
            } else if (f >= centre && f <= right) {
                weight = scale * (right - f) / (right - centre);
            }
            bank[static_cast<std::size_t>(b)][static_cast<std::size_t>(j)] = weight;
        }
    }
    return bank;
}

float AudioMelSpectrogram::logOf(float energy) const {
    // Additive mode shifts every energy by the floor, while the other mode lifts only energies
    // below it; a zero energy gives log(logFloor_) in both.
    return logFloorMode_ == LogFloorMode::additive ? std::log(energy + logFloor_) : std::log(std::max(energy, logFloor_));
}

template <typename Fill, typename Store>
void AudioMelSpectrogram::logMelFrames(Scratch& s, std::int64_t frames, Fill&& fill, Store&& store) const {
    const std::size_t bins = s.fft.binCount();
    for (std::int64_t t = 0; t < frames; ++t) {
        // fill writes only the window's samples, so the rest of the nFFT buffer must be zeroed
        // here, or values from the previous frame would leak into this one.
        std::fill(s.frame.begin(), s.frame.end(), 0.0f);
        fill(t, s.frame.data());
        s.fft.forward(s.frame.data(), s.re.data(), s.im.data());
        // Power per bin is re² + im².
        dsp::sumOfSquares(s.re.data(), s.im.data(), s.power.data(), bins);
        for (std::size_t b = 0; b < bands_.size(); ++b) {
            const Band band = bands_[b];
            // The flat filterbank row for band b is dotted with the power only over that band's
            // non-zero span, which gives the same sum as the full row.
            const float energy = dsp::dot(melFilterbankFlat_.data() + b * bins + band.begin, s.power.data() + band.begin,
                                          band.end - band.begin);
            s.mels[b] = logOf(energy);
        }
        store(t, s.mels.data());
    }
}

// Centres the window in the FFT frame: nFFT 512 with winLength 400 gives offset 56, so frame t
// reads the signal from t·hop + 56 and writes frame[56..456). Past the signal's end, only the
// remaining samples are copied, and none when `available` is zero or negative.
void AudioMelSpectrogram::windowCentredFrame(const std::vector<float>& signal, std::int64_t t, float* frame) const {
    const int offset = (nFFT_ - winLength_) / 2;
    const std::int64_t start = t * hopLength_ + offset;
    const std::int64_t available = static_cast<std::int64_t>(signal.size()) - start;
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(available, 0, winLength_));
    if (count > 0) dsp::multiply(signal.data() + start, hannWindow_.data(), frame + offset, count);
}

// out[i] = audio[i] − preemph·audio[i − 1]. out[0] uses lastAudioSample, so audio processed in
// chunks matches one pass when the caller passes the previous chunk's last sample.
std::vector<float> AudioMelSpectrogram::preemphasised(std::span<const float> audio, float lastAudioSample) const {
    std::vector<float> out(audio.size());
    if (audio.empty()) return out;
    out[0] = audio[0] - preemph_ * lastAudioSample;
    if (audio.size() > 1) dsp::multiplyScalarAdd(audio.data(), -preemph_, audio.data() + 1, out.data() + 1, audio.size() - 1);
    return out;
}

AudioMelSpectrogram::MelResult AudioMelSpectrogram::compute(const std::vector<float>& audio) const {
    MelResult result;
    // Clamped to the largest 32-bit int so the cast to int cannot overflow.
    const int count = static_cast<int>(std::min<std::size_t>(audio.size(), 0x7FFFFFFF));
    // No padding here, and integer division truncates toward zero. With winLength 400 and hop 160,
    // 16000 samples give 15600/160 + 1 = 98 frames, 300 samples give 0 + 1 = 1 frame with a zero
    // tail, and 0 samples give −2 + 1 = −1, the empty case.
    const int frames = (count - winLength_) / hopLength_ + 1;
    if (frames < 1) {
        // Empty result: one channel of nMels empty rows, with melLength left at MelResult's
        // default.
        result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_)));
        return result;
    }
    // Buffers of its own, so it may run beside the flat operations.
    Scratch scratch(nFFT_, nMels_);
    result.mel.assign(1, std::vector<std::vector<float>>(static_cast<std::size_t>(nMels_),
                                                         std::vector<float>(static_cast<std::size_t>(frames))));
    logMelFrames(
        scratch, frames,
        [&](std::int64_t t, float* frame) {
            // Unlike windowCentredFrame, the window starts at frame[0], and copying stops at the
            // audio's end.
            const std::size_t start = static_cast<std::size_t>(t) * static_cast<std::size_t>(hopLength_);
            for (std::size_t i = 0; i < static_cast<std::size_t>(winLength_) && start + i < audio.size(); ++i) {
                frame[i] = audio[start + i] * hannWindow_[i];
            }
        },
        [&](std::int64_t t, const float* values) {
            // Layout is mel[0][band][frame].
            for (std::size_t b = 0; b < result.mel[0].size(); ++b) result.mel[0][b][static_cast<std::size_t>(t)] = values[b];
        });
    result.melLength = frames;
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio, float lastAudioSample) {
    const auto half = static_cast<std::int64_t>(nFFT_ / 2);
    // Always pads nFFT/2 zeros on each side. For 16000 samples, nFFT 512, winLength 400 and hop
    // 160, the padded length is 16512, giving (16512 − 400)/160 + 1 = 101 frames.
    const std::int64_t paddedLength = static_cast<std::int64_t>(audio.size()) + 2 * half;
    const std::int64_t frames = (paddedLength - winLength_) / hopLength_ + 1;
    // Empty input yields nMels zeros with 0 frames and a padded count of 1.
    if (audio.empty() || frames < 1) return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};

    std::vector<float> padded(static_cast<std::size_t>(paddedLength), 0.0f);
    const auto emphasised = preemphasised(audio, lastAudioSample);
    std::copy(emphasised.begin(), emphasised.end(), padded.begin() + half);

    // Rounds up to a multiple of padTo_: 101 frames with padTo 8 give (100/8 + 1)·8 = 104, and the
    // extra columns keep padValue_.
    const std::int64_t numFrames = ((frames - 1) / padTo_ + 1) * padTo_;
    std::vector<float> mel(static_cast<std::size_t>(nMels_ * numFrames), padValue_);
    logMelFrames(
        scratch_, frames, [&](std::int64_t t, float* frame) { windowCentredFrame(padded, t, frame); },
        [&](std::int64_t t, const float* values) {
            // Band-major layout: each band is a row of numFrames values, so band b of frame t sits
            // at b·numFrames + t.
            for (int b = 0; b < nMels_; ++b) mel[static_cast<std::size_t>(b * numFrames + t)] = values[b];
        });
    return {std::move(mel), static_cast<int>(frames), static_cast<int>(numFrames)};
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample,
                                                                           PaddingMode paddingMode,
                                                                           std::optional<int> expectedFrameCount) {
    const auto count = static_cast<std::int64_t>(audio.size());
    const auto half = static_cast<std::int64_t>(nFFT_ / 2);
    // In the uncentred mode, frames start at 0 with no padding. For 16000 samples, nFFT 512 and
    // hop 160, that gives 15488/160 + 1 = 97 frames, against 101 when centred.
    std::int64_t frames = paddingMode == PaddingMode::center
                              ? (count + 2 * half - winLength_) / hopLength_ + 1
                              : std::max<std::int64_t>(0, (count - nFFT_) / hopLength_ + 1);
    // A given count replaces the computed one. Fewer frames drop trailing ones; extra frames lie
    // past the signal, copy nothing and so hold logOf(0) in every band.
    if (expectedFrameCount) frames = *expectedFrameCount;
    if (frames < 1 || audio.empty()) return {std::vector<float>(static_cast<std::size_t>(nMels_), 0.0f), 0, 1};

    const std::int64_t numFrames = ((frames - 1) / padTo_ + 1) * padTo_;
    const std::int64_t lead = paddingMode == PaddingMode::center ? half : 0;
    std::vector<float> signal(static_cast<std::size_t>(count + 2 * lead), 0.0f);
    // Skipped when preemph_ is 0, since the filter would then leave the samples unchanged.
    if (preemph_ != 0.0f) {
        const auto emphasised = preemphasised(audio, lastAudioSample);
        std::copy(emphasised.begin(), emphasised.end(), signal.begin() + lead);
    } else {
        std::copy(audio.begin(), audio.end(), signal.begin() + lead);
    }

    std::vector<float> mel(static_cast<std::size_t>(numFrames * nMels_), padValue_);
    logMelFrames(
        scratch_, frames, [&](std::int64_t t, float* frame) { windowCentredFrame(signal, t, frame); },
        [&](std::int64_t t, const float* values) { std::copy_n(values, nMels_, mel.begin() + t * nMels_); });
    return {std::move(mel), static_cast<int>(frames), static_cast<int>(numFrames)};
}

}  // namespace murmel
