/*
 * Computes recogniser features from raw samples. validate() checks the settings. The constructor
 * precomputes the window and the mel triangles, including the first and last weighted bin of each
 * band. fbank() turns samples into log mel energies frame by frame, stackAndNormalise() stacks
 * those frames at the low frame rate and applies CMVN, and features() chains the two. The
 * precomputed tables are only read after construction, and each fbank() call builds its own FFT
 * and buffers.
 */
#include "Murmel/Shared/Audio/FbankFrontEnd.hpp"

#include "Murmel/Shared/Audio/DecimalText.hpp"
#include "Platform/DSP/RealFFT.hpp"
#include "Platform/PrintableError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace murmel {

namespace {

void requireFbank(bool holds, const std::string& what) {
    if (!holds) throw platform::InvalidArgument("Filter-bank front end: " + what);
}

// Natural-log mel scale: melOf(700) = 1127 ln 2 ≈ 781.2.
double melOf(double hertz) { return 1127.0 * std::log(1.0 + hertz / 700.0); }

}  // namespace

void FbankFrontEndConfig::validate() const {
    requireFbank(sampleRate >= 1, "sampleRate must be at least 1, not " + std::to_string(sampleRate));
    requireFbank(frameLength >= 1, "frameLength must be at least 1, not " + std::to_string(frameLength));
    requireFbank(frameShift >= 1, "frameShift must be at least 1, not " + std::to_string(frameShift));
    // x & (x − 1) is zero only for powers of two: 512 & 511 = 0, while 400 & 399 ≠ 0. Zero is
    // excluded because fftLength ≥ frameLength ≥ 1.
    requireFbank(fftLength >= frameLength && fftLength <= (1 << 16) && (fftLength & (fftLength - 1)) == 0,
            "fftLength must be a power of two from frameLength to 65536, not " + std::to_string(fftLength));
    // At most one filter per spectrum bin: there are fftLength / 2 bins.
    requireFbank(melBins >= 1 && melBins <= fftLength / 2, "melBins must be 1 to fftLength / 2, not " + std::to_string(melBins));
    const double nyquist = 0.5 * sampleRate;
    // A non-positive highFrequency counts down from the Nyquist frequency: at 16000 Hz, 0 gives
    // 8000 and −400 gives 7600. A positive value above 8000 fails the check below.
    const double high = highFrequency > 0.0f ? highFrequency : nyquist + highFrequency;
    requireFbank(std::isfinite(lowFrequency) && lowFrequency >= 0.0f && std::isfinite(highFrequency) && high <= nyquist &&
                lowFrequency < high,
            "the band " + fixedDecimal(lowFrequency, 6) + " to " + fixedDecimal(high, 6) + " Hz is not within 0 to " +
                fixedDecimal(nyquist, 6) + " Hz");
    requireFbank(std::isfinite(preemphasis) && preemphasis >= 0.0f && preemphasis <= 1.0f,
            "preemphasis must be 0 to 1, not " + fixedDecimal(preemphasis, 6));
    requireFbank(lfrM >= 1 && lfrM <= 64, "lfrM must be 1 to 64, not " + std::to_string(lfrM));
    requireFbank(lfrN >= 1 && lfrN <= 64, "lfrN must be 1 to 64, not " + std::to_string(lfrN));
}

std::optional<FbankFrontEndConfig::Window> FbankFrontEndConfig::windowNamed(const std::string& name) {
    if (name == "hamming") return Window::hamming;
    if (name == "hann") return Window::hann;
    if (name == "povey") return Window::povey;
    if (name == "rectangular") return Window::rectangular;
    return std::nullopt;
}

FbankFrontEnd::FbankFrontEnd(FbankFrontEndConfig config, std::optional<FbankCmvn> cmvn)
    : config_(config), cmvn_(std::move(cmvn)) {
    config_.validate();
    if (cmvn_) {
        // With the defaults the width is 80 × 7 = 560, the size the am.mvn lists carry.
        requireFbank(static_cast<int>(cmvn_->shift.size()) == featureWidth() && cmvn_->scale.size() == cmvn_->shift.size(),
                "the CMVN vectors hold " + std::to_string(cmvn_->shift.size()) + " and " +
                    std::to_string(cmvn_->scale.size()) + " values, not the feature width " + std::to_string(featureWidth()));
    }

    const int length = config_.frameLength;
    window_.resize(static_cast<std::size_t>(length), 1.0f);
    // The window is symmetric over cos(2πi / (L − 1)), so its first and last samples are equal.
    // When L = 1, c is 1, which makes the hann and povey windows 0 and the hamming window 0.08.
    const double step = length > 1 ? 2.0 * std::numbers::pi / (length - 1) : 0.0;
    for (int i = 0; i < length; ++i) {
        const double c = std::cos(step * i);
        double value = 1.0;
        switch (config_.window) {
            case FbankFrontEndConfig::Window::hamming: value = 0.54 - 0.46 * c; break;
            case FbankFrontEndConfig::Window::hann: value = 0.5 - 0.5 * c; break;
            // The povey window is the hann window raised to the power 0.85.
            case FbankFrontEndConfig::Window::povey: value = std::pow(0.5 - 0.5 * c, 0.85); break;
            case FbankFrontEndConfig::Window::rectangular: value = 1.0; break;
        }
        window_[static_cast<std::size_t>(i)] = static_cast<float>(value);
    }

    // Triangles in the mel domain between equally spaced edges; the weight of a bin is read at the mel
    // value of its centre frequency.
    const int bins = config_.fftLength / 2;
    const double nyquist = 0.5 * config_.sampleRate;
    const double high = config_.highFrequency > 0.0f ? config_.highFrequency : nyquist + config_.highFrequency;
    const double melLow = melOf(config_.lowFrequency);
    // The mel range is divided into melBins + 1 steps, so band b has its left edge, centre and
    // right edge at steps b, b + 1 and b + 2. With the defaults the range is about 31.8 to 2840
    // mel, giving steps of about 34.7 mel.
    const double melDelta = (melOf(high) - melLow) / (config_.melBins + 1);
    // 16000 / 512 = 31.25 Hz per bin.
    const double binWidth = static_cast<double>(config_.sampleRate) / config_.fftLength;
    filters_.assign(static_cast<std::size_t>(config_.melBins) * static_cast<std::size_t>(bins), 0.0f);
    filterFirst_.assign(static_cast<std::size_t>(config_.melBins), 0);
    filterLast_.assign(static_cast<std::size_t>(config_.melBins), 0);
    for (int band = 0; band < config_.melBins; ++band) {
        const double left = melLow + band * melDelta;
        const double centre = left + melDelta;
        const double right = centre + melDelta;
        // If no bin falls strictly inside a narrow low-frequency triangle, min(first, last) is 0
        // and the range is empty. That band then sums to 0 and fbank() writes the floor's log for
        // it.
        int first = bins;
        int last = 0;
        for (int bin = 0; bin < bins; ++bin) {
            const double mel = melOf(binWidth * bin);
            if (mel <= left || mel >= right) continue;
            const double weight = mel <= centre ? (mel - left) / (centre - left) : (right - mel) / (right - centre);
            filters_[static_cast<std::size_t>(band) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(bin)] =
                static_cast<float>(weight);
            first = std::min(first, bin);
            // Bins are visited in ascending order, so the last bin that matched sets the exclusive
            // end.
            last = bin + 1;
        }
        filterFirst_[static_cast<std::size_t>(band)] = std::min(first, last);
        filterLast_[static_cast<std::size_t>(band)] = last;
    }
}

std::int64_t FbankFrontEnd::fbankFrameCount(std::int64_t samples) const {
    // One second at 16 kHz (16000 samples) gives 1 + 15600 / 160 = 98 frames; outputFrameCount()
    // turns these into (98 + 5) / 6 = 17 output frames.
    if (samples < config_.frameLength) return 0;
    return 1 + (samples - config_.frameLength) / config_.frameShift;
}

std::int64_t FbankFrontEnd::outputFrameCount(std::int64_t samples) const {
    const auto frames = fbankFrameCount(samples);
    return (frames + config_.lfrN - 1) / config_.lfrN;
}

std::vector<float> FbankFrontEnd::fbank(std::span<const float> samples) const {
    const std::int64_t frames = fbankFrameCount(static_cast<std::int64_t>(samples.size()));
    const auto mels = static_cast<std::size_t>(config_.melBins);
    std::vector<float> result(static_cast<std::size_t>(frames) * mels);
    if (frames == 0) return result;

    const auto length = static_cast<std::size_t>(config_.frameLength);
    const auto fftLength = static_cast<std::size_t>(config_.fftLength);
    const std::size_t bins = fftLength / 2;
    // The FFT and scratch buffers are local to the call, so concurrent calls share no mutable
    // state.
    platform::dsp::RealFFT fft(fftLength);
    std::vector<float> frame(fftLength, 0.0f);
    std::vector<float> re(fft.binCount());
    std::vector<float> im(fft.binCount());
    std::vector<float> power(bins);
    const float floor = std::numeric_limits<float>::epsilon();
    const float preemphasis = config_.preemphasis;

    for (std::int64_t t = 0; t < frames; ++t) {
        const float* source = samples.data() + t * config_.frameShift;
        // Frame t starts at sample t × frameShift. fbankFrameCount() guarantees the copy stays
        // inside `samples`.
        std::copy(source, source + length, frame.begin());
        if (config_.removeDcOffset) {
            double sum = 0.0;
            for (std::size_t i = 0; i < length; ++i) sum += frame[i];
            const auto mean = static_cast<float>(sum / static_cast<double>(length));
            for (std::size_t i = 0; i < length; ++i) frame[i] -= mean;
        }
        if (preemphasis != 0.0f) {
            // The loop runs backwards so that frame[i − 1] still holds its unfiltered value when
            // it is used. frame[0] has no predecessor and is filtered against itself: with 0.97 it
            // keeps 3% of its value.
            for (std::size_t i = length - 1; i > 0; --i) frame[i] -= preemphasis * frame[i - 1];
            frame[0] -= preemphasis * frame[0];
        }
        for (std::size_t i = 0; i < length; ++i) frame[i] *= window_[i];
        // frame[length ...] stays zero: the copy above never reaches it.
        fft.forward(frame.data(), re.data(), im.data());
        // Only the first fftLength / 2 bins are used, matching the rows of filters_.
        for (std::size_t k = 0; k < bins; ++k) power[k] = re[k] * re[k] + im[k] * im[k];

        float* out = result.data() + static_cast<std::size_t>(t) * mels;
        for (std::size_t band = 0; band < mels; ++band) {
            const float* weights = filters_.data() + band * bins;
            float energy = 0.0f;
            for (int k = filterFirst_[band]; k < filterLast_[band]; ++k) energy += weights[k] * power[static_cast<std::size_t>(k)];
            // The floor keeps log away from zero: a frame with no energy gives ln(1.19e-7) ≈
            // −15.94.
            out[band] = std::log(std::max(energy, floor));
        }
    }
    return result;
}

std::vector<float> FbankFrontEnd::stackAndNormalise(std::span<const float> fbankFrames, std::int64_t frames) const {
    const auto mels = static_cast<std::size_t>(config_.melBins);
    // Values beyond frames × melBins are ignored.
    if (frames < 0 || fbankFrames.size() < static_cast<std::size_t>(frames) * mels) {
        throw platform::InvalidArgument("Filter-bank front end: " + std::to_string(fbankFrames.size()) +
                                    " values hold fewer than " + std::to_string(frames) + " frames");
    }
    const std::int64_t m = config_.lfrM;
    const std::int64_t n = config_.lfrN;
    const std::int64_t outputs = (frames + n - 1) / n;
    const auto width = static_cast<std::size_t>(featureWidth());
    std::vector<float> result(static_cast<std::size_t>(outputs) * width);
    // With m = 7 and n = 6 the padding is 3. Output 0 stacks frames 0, 0, 0, 0, 1, 2, 3. With 98
    // frames, output 16 stacks frames 93 to 97, then 97 twice more.
    const std::int64_t leftPad = (m - 1) / 2;
    for (std::int64_t o = 0; o < outputs; ++o) {
        float* out = result.data() + static_cast<std::size_t>(o) * width;
        for (std::int64_t j = 0; j < m; ++j) {
            // Position in the padded sequence, mapped back to a real frame: the padding in front repeats
            // frame 0, and past the end the last frame repeats.
            const std::int64_t padded = o * n + j;
            // When frames is 0, outputs is 0 and this line is never reached, so the clamp never
            // gets an upper bound of −1.
            const std::int64_t source = std::clamp<std::int64_t>(padded - leftPad, 0, frames - 1);
            std::copy_n(fbankFrames.data() + static_cast<std::size_t>(source) * mels, mels, out + static_cast<std::size_t>(j) * mels);
        }
        if (cmvn_) {
            // CMVN applies across the whole stacked vector: value i uses shift[i] and scale[i], so
            // each stacked position has its own statistics.
            for (std::size_t i = 0; i < width; ++i) out[i] = (out[i] + cmvn_->shift[i]) * cmvn_->scale[i];
        }
    }
    return result;
}

std::vector<float> FbankFrontEnd::features(std::span<const float> samples) const {
    const auto energies = fbank(samples);
    // The same frame count that fbank() derived internally, needed because the energies vector
    // carries no shape.
    return stackAndNormalise(energies, fbankFrameCount(static_cast<std::int64_t>(samples.size())));
}

}  // namespace murmel
