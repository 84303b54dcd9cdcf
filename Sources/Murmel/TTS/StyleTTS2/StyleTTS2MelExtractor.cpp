/*
 * Turns a recording into a normalised log-mel spectrogram. The constructor checks the settings and
 * builds the centred Hann window and the triangular filterbank once. compute() mirrors the audio
 * by nFFT / 2 at each end, takes the windowed power spectrum of every hop, maps all frames onto
 * the bands with one matrix product, then takes the log and normalises. Nothing changes after
 * construction, so each compute() call allocates its own buffers.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"

#include "Platform/DSP/RealFFT.hpp"
#include "Platform/PrintableError.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace murmel {

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std), logEps_(logEpsilon) {
    // Checked before any table is built. hannWindowPadded and htkMelFilterbank can then assume a
    // window that fits inside the frame and at least one bin and one band.
    if (nFFT < 1 || winLength < 1 || winLength > nFFT || hopLength < 1 || nMels < 1 || filterSampleRate < 1) {
        throw platform::InvalidArgument("StyleTTS2MelExtractor: invalid settings (nFFT " + std::to_string(nFFT) + ", window " +
                                    std::to_string(winLength) + ", hop " + std::to_string(hopLength) + ", mels " +
                                    std::to_string(nMels) + ", filter rate " + std::to_string(filterSampleRate) + ")");
    }
    // A real FFT of nFFT samples has nFFT / 2 + 1 distinct bins, for example 1025 for nFFT 2048.
    nFreqBins_ = nFFT / 2 + 1;
    window_ = hannWindowPadded(winLength, nFFT);
    const auto rate = static_cast<float>(filterSampleRate);
    // The bands always span 0 Hz to half of filterSampleRate, whatever rate the audio passed to
    // compute() has.
    melFilterbankFlat_ = htkMelFilterbank(nMels, nFFT, rate, 0.0f, rate / 2.0f);
    // For nFFT 2048 and winLength 1200 the span is [424, 1624). compute() multiplies only inside
    // it, because the window is zero elsewhere.
    windowStart_ = (nFFT - winLength) / 2;
    windowEnd_ = windowStart_ + winLength;
}

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0f);
    const int offset = (nFFT - winLength) / 2;
    // The window is periodic because it divides by winLength and not winLength − 1, so index 0 of
    // the span is 0 and the peak falls at winLength / 2.
    for (int i = 0; i < winLength; ++i) {
        const int at = offset + i;
        // This only triggers when the helper is called directly with winLength > nFFT. The offset
        // is then negative, and points falling outside the frame are dropped.
        if (at < 0 || at >= nFFT) continue;
        window[static_cast<std::size_t>(at)] =
            0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / static_cast<float>(winLength)));
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, float sampleRate, float fMin, float fMax) {
    const int bins = nFFT / 2 + 1;
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    // Bin k is centred at k · sampleRate / nFFT, for example about 11.72 Hz apart for 24000 Hz and
    // nFFT 2048.
    for (int k = 0; k < bins; ++k) frequencies[static_cast<std::size_t>(k)] = static_cast<float>(k) * (sampleRate / static_cast<float>(nFFT));
    const float melMin = 2595.0f * std::log10(1.0f + fMin / 700.0f);
    const float melMax = 2595.0f * std::log10(1.0f + fMax / 700.0f);
    std::vector<float> hz(static_cast<std::size_t>(nMels) + 2);
    for (int j = 0; j < nMels + 2; ++j) {
        // There are nMels + 2 edges evenly spaced on the mel scale. Band i uses edges i, i + 1 and
        // i + 2, so neighbouring triangles overlap and each one peaks at 1 on its centre.
        const float mel = melMin + (melMax - melMin) * static_cast<float>(j) / static_cast<float>(nMels + 1);
        hz[static_cast<std::size_t>(j)] = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    }
    // The outer edges are fMin and fMax exactly; the round trip through the mel scale in single precision
    // would leave the top edge a little above fMax and give the Nyquist bin a stray weight.
    hz.front() = fMin;
    hz.back() = fMax;
    std::vector<float> bank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
    for (int i = 0; i < nMels; ++i) {
        const float lower = hz[static_cast<std::size_t>(i)];
        const float centre = hz[static_cast<std::size_t>(i) + 1];
        const float upper = hz[static_cast<std::size_t>(i) + 2];
        float* row = bank.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(bins);
        for (int k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            if (f < lower || f > upper) continue;
            float weight;
            if (f <= centre) {
                // Coinciding edges, for example fMin == fMax, give a zero-width side; it gets
                // weight 0 instead of a division by zero.
                weight = centre - lower <= 0 ? 0.0f : (f - lower) / (centre - lower);
            } else {
                weight = upper - centre <= 0 ? 0.0f : (upper - f) / (upper - centre);
            }
            row[k] = std::max(weight, 0.0f);
        }
    }
    return bank;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(const std::vector<float>& x, int pad) {
    if (pad <= 0) return x;
    const auto n = static_cast<std::int64_t>(x.size());
    if (n == 0) return std::vector<float>(static_cast<std::size_t>(2 * pad), 0.0f);
    std::vector<float> out(static_cast<std::size_t>(n + 2 * pad));
    // For x = [a, b, c, d] and pad 2 the result is [c, b, a, b, c, d, c, b]. For x = [a, b] and
    // pad 3, clamping gives [b, b, b, a, b, a, a, a].
    for (std::int64_t k = 0; k < pad; ++k) out[static_cast<std::size_t>(k)] = x[static_cast<std::size_t>(std::min(n - 1, pad - k))];
    std::copy(x.begin(), x.end(), out.begin() + pad);
    for (std::int64_t m = 0; m < pad; ++m) {
        out[static_cast<std::size_t>(pad + n + m)] = x[static_cast<std::size_t>(std::max<std::int64_t>(0, n - 2 - m))];
    }
    return out;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(const std::vector<float>& audio) const {
    // With nFFT / 2 samples mirrored at each end, frame t is centred on original sample t ·
    // hopLength.
    const std::vector<float> padded = reflectPad(audio, nFFT_ / 2);
    const auto length = static_cast<std::int64_t>(padded.size());
    Result result;
    // This can only happen for an odd nFFT with empty audio, where the padding is nFFT − 1
    // samples; the result then has no frames and an empty mel. With an even nFFT, even empty audio
    // gives one frame of zeros.
    if (length < nFFT_) return result;
    // For 24000 samples, nFFT 2048 and hop 300: the padded length is 26048, so (26048 − 2048) /
    // 300 + 1 = 81 frames.
    const std::int64_t frames = (length - nFFT_) / hopLength_ + 1;
    result.frames = frames;

    // Power spectra frame by frame into a frames × bins matrix, then every band of every frame in one
    // product with the filterbank.
    platform::dsp::RealFFT fft(static_cast<std::size_t>(nFFT_));
    // The buffers are allocated once and reused for every frame.
    std::vector<float> frame(static_cast<std::size_t>(nFFT_), 0.0f);
    std::vector<float> re(static_cast<std::size_t>(nFreqBins_)), im(static_cast<std::size_t>(nFreqBins_));
    std::vector<float> power(static_cast<std::size_t>(frames) * static_cast<std::size_t>(nFreqBins_));
    for (std::int64_t t = 0; t < frames; ++t) {
        const float* source = padded.data() + t * hopLength_;
        // Outside the window's span the product is zero and stays zero in `frame`.
        for (int k = windowStart_; k < windowEnd_; ++k) frame[static_cast<std::size_t>(k)] = source[k] * window_[static_cast<std::size_t>(k)];
        fft.forward(frame.data(), re.data(), im.data());
        float* row = power.data() + t * nFreqBins_;
        // The result is the power (squared magnitude), not the magnitude.
        for (int k = 0; k < nFreqBins_; ++k) row[k] = re[static_cast<std::size_t>(k)] * re[static_cast<std::size_t>(k)] + im[static_cast<std::size_t>(k)] * im[static_cast<std::size_t>(k)];
    }
    result.mel.assign(static_cast<std::size_t>(nMels_) * static_cast<std::size_t>(frames), 0.0f);
    // Computes mel (nMels × frames) = filterbank (nMels × bins) · powerᵀ (bins × frames). The
    // output is band-major directly, with leading dimensions bins, bins and frames.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nMels_, static_cast<int>(frames), nFreqBins_, 1.0f,
                melFilterbankFlat_.data(), nFreqBins_, power.data(), nFreqBins_, 0.0f, result.mel.data(), static_cast<int>(frames));
    // logEps keeps log finite for silent bins, which have zero power.
    for (float& value : result.mel) value = (std::log(logEps_ + value) - mean_) / std_;
    return result;
}

}  // namespace murmel
