/*
 * Turns audio samples into a matrix of normalised log-mel values, one row per band and one column
 * per frame. The constructor builds three things once: the power-of-two FFT size, a Hann window
 * centred in it and the Slaney triangle filterbank. compute only reads them. It pre-emphasises and
 * zero-pads the signal, writes each frame's spectrum into a bin-major buffer, sums bins into
 * bands, takes the logarithm and standardises each band over the valid frames. padOrTruncate then
 * fits such a matrix to a fixed frame count.
 */
#include "Murmel/ASR/Cohere/CohereMelSpectrogram.hpp"

#include "Platform/DSP/ComplexFFT.hpp"
#include "Platform/DSP/RealFFT.hpp"
#include "Platform/PrintableError.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {

namespace {

// The scale is linear below 1000 Hz and logarithmic above it. Both pieces give 15 at 1000 Hz, so
// the curve is continuous, and cohereMelToHz inverts it.
float cohereHzToMel(float f) { return f < 1000.0f ? f / 66.666664f : 15.0f + std::log(f / 1000.0f) / 0.068751775f; }
float cohereMelToHz(float p) { return p < 15.0f ? p * 66.666664f : 1000.0f * std::exp((p - 15.0f) * 0.068751775f); }

}  // namespace

// nFFT_ doubles from 1 until it reaches winLength; a 400-sample window gives 512.
CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    while (nFFT_ < config_.winLength && nFFT_ <= (1 << 30)) nFFT_ *= 2;
    // With fewer than 2 samples, the Hann formula below would divide by winLength - 1 = 0.
    if (config_.winLength < 2 || static_cast<std::size_t>(nFFT_) > platform::dsp::ComplexFFT::maximumLength) {
        throw platform::InvalidArgument("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
    }
    if (config_.hopLength < 1 || config_.sampleRate < 1 || config_.nMels < 1) {
        throw platform::InvalidArgument("Cohere mel spectrogram needs a hop, a sample rate and a band count of at least 1");
    }
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // The window is centred in the FFT frame; 400 samples in 512 leave 56 zeros at each end.
    const int offset = (nFFT_ - config_.winLength) / 2;
    for (int i = 0; i < config_.winLength; ++i) {
        // Dividing by winLength - 1 makes the window symmetric: 0 at both ends and 1 at the
        // middle.
        paddedWindow_[static_cast<std::size_t>(offset + i)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * M_PI * i / (config_.winLength - 1))));
    }
    melFilter_ = slaneyMelFilter(config_.sampleRate, nFFT_, config_.nMels, config_.fMin, config_.fMax);
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels, float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    // Bin k sits at k * sampleRate / nFFT Hz; 16000 Hz and 512 give 31.25 Hz per bin.
    for (int k = 0; k < bins; ++k) frequencies[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);
    const float low = cohereHzToMel(fMin), high = cohereHzToMel(fMax);
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    // The nMels + 2 edge points are evenly spaced in mel between fMin and fMax, then converted
    // back to Hz. Band j rises from point j, peaks at point j + 1 and falls to point j + 2.
    for (int i = 0; i < nMels + 2; ++i) points[static_cast<std::size_t>(i)] = cohereMelToHz(low + static_cast<float>(i) * (high - low) / static_cast<float>(nMels + 1));
    std::vector<std::vector<float>> filter(static_cast<std::size_t>(nMels), std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int j = 0; j < nMels; ++j) {
        const float left = points[static_cast<std::size_t>(j)], centre = points[static_cast<std::size_t>(j + 1)],
                    right = points[static_cast<std::size_t>(j + 2)];
        // Widths are clamped at 1e-10 so coinciding points cannot divide by zero. The factor 2 /
        // (right - left) gives each triangle unit area in Hz.
        const float rising = centre - left > 1e-10f ? centre - left : 1e-10f;
        const float falling = right - centre > 1e-10f ? right - centre : 1e-10f;
        const float scale = right - left > 1e-10f ? 2.0f / (right - left) : 2e10f;
        auto& row = filter[static_cast<std::size_t>(j)];
        for (int k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            if (f < left || f > right) continue;
            row[static_cast<std::size_t>(k)] = (f <= centre ? (f - left) / rising : (right - f) / falling) * scale;
        }
    }
    return filter;
}

// Integer division drops a trailing partial hop, so 16050 samples at hop 160 give 100, and
// negative counts give 0.
int CohereMelSpectrogram::validFrameCount(long samples) const { return static_cast<int>(std::max(samples, 0L) / config_.hopLength); }

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const auto n = static_cast<long>(audio.size());
    const int size = nFFT_, hop = config_.hopLength, half = nFFT_ / 2, bins = nFFT_ / 2 + 1, bands = config_.nMels;

    // Pre-emphasis and centring in one padded signal.
    std::vector<float> padded(static_cast<std::size_t>(n + 2 * half), 0.0f);
    // Each sample becomes x[i] - preemph * x[i-1] and the first sample is kept as is; the step is
    // skipped for fewer than 2 samples.
    const bool emphasise = config_.preemph != 0.0f && n >= 2;
    for (long i = 0; i < n; ++i) {
        const float x = audio[static_cast<std::size_t>(i)];
        padded[static_cast<std::size_t>(half + i)] = emphasise && i > 0 ? x - config_.preemph * audio[static_cast<std::size_t>(i - 1)] : x;
    }
    // Since size is 2 * half, this equals n / hop + 1. For example, 16000 samples at hop 160 give
    // 101 frames, one more than the 100 valid frames, and empty audio gives 1 frame.
    const long frames = (static_cast<long>(padded.size()) - size) / hop + 1;

    // The spectrum, band-major: one run of `frames` values per bin.
    platform::dsp::RealFFT fft(static_cast<std::size_t>(size));
    std::vector<float> frame(static_cast<std::size_t>(size)), re(static_cast<std::size_t>(bins)), im(static_cast<std::size_t>(bins));
    // Bin-major layout (k * frames + t) lets the band loop below read each bin's frames
    // contiguously.
    std::vector<float> spectrum(static_cast<std::size_t>(bins * frames));
    for (long t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * hop;
        for (int i = 0; i < size; ++i) frame[static_cast<std::size_t>(i)] = source[i] * paddedWindow_[static_cast<std::size_t>(i)];
        fft.forward(frame.data(), re.data(), im.data());
        for (int k = 0; k < bins; ++k) {
            const float power = re[static_cast<std::size_t>(k)] * re[static_cast<std::size_t>(k)] + im[static_cast<std::size_t>(k)] * im[static_cast<std::size_t>(k)];
            // magPower 2 keeps the power; any other exponent raises the magnitude sqrt(power) to
            // it.
            spectrum[static_cast<std::size_t>(k * frames + t)] = config_.magPower == 2.0f ? power : std::pow(std::sqrt(power), config_.magPower);
        }
    }

    Output output;
    output.validFrames = validFrameCount(n);
    const long valid = output.validFrames;
    output.mel.assign(static_cast<std::size_t>(bands), std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (int j = 0; j < bands; ++j) {
        auto& row = output.mel[static_cast<std::size_t>(j)];
        const auto& weights = melFilter_[static_cast<std::size_t>(j)];
        for (int k = 0; k < bins; ++k) {
            const float weight = weights[static_cast<std::size_t>(k)];
            if (weight == 0.0f) continue;  // adding zero products changes nothing
            const float* bin = spectrum.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(frames);
            for (long t = 0; t < frames; ++t) row[static_cast<std::size_t>(t)] += weight * bin[t];
        }
        // A positive logZeroGuard keeps an all-zero band from reaching log(0).
        for (auto& value : row) value = std::log(config_.logZeroGuard + value);
        // Standardisation needs at least 2 valid frames, because the deviation divides by valid -
        // 1. With 0 or 1 valid frames the rows stay raw log values.
        if (valid >= 2) {
            double sum = 0.0;
            for (long t = 0; t < valid; ++t) sum += row[static_cast<std::size_t>(t)];
            const double mean = sum / static_cast<double>(valid);
            double squares = 0.0;
            for (long t = 0; t < valid; ++t) squares += (row[static_cast<std::size_t>(t)] - mean) * (row[static_cast<std::size_t>(t)] - mean);
            double deviation = std::sqrt(squares / static_cast<double>(valid - 1));
            // A non-finite deviation counts as 0, which leaves cmvnEpsilon alone as the
            // denominator.
            if (!std::isfinite(deviation)) deviation = 0.0;
            const double denominator = config_.cmvnEpsilon + deviation;
            for (long t = 0; t < valid; ++t) row[static_cast<std::size_t>(t)] = static_cast<float>((row[static_cast<std::size_t>(t)] - mean) / denominator);
        }
        // Frames from index valid onward, which includes the extra last frame, become zeros.
        std::fill(row.begin() + std::min(valid, frames), row.end(), 0.0f);
    }
    return output;
}

std::pair<std::vector<std::vector<float>>, int> CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                                   int fixedFrames) {
    // An empty matrix gives length 0. Otherwise each row is padded or cut: 101 frames with 100
    // valid, fitted to 3500, give 3500 columns and length 100.
    if (mel.empty()) return {std::move(mel), 0};
    for (auto& row : mel) row.resize(static_cast<std::size_t>(std::max(fixedFrames, 0)), 0.0f);
    return {std::move(mel), std::min(fixedFrames, validFrames)};
}

}  // namespace murmel
