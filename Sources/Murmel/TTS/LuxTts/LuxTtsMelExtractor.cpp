/*
 * Turns 24 kHz mono samples into log-mel frames for the LuxTTS models. The Hann window and the
 * triangular mel filterbank are built once into shared read-only tables, and each extractor points
 * at them. extract reflect-pads the audio by half an FFT and takes one windowed FFT magnitude per
 * hop. It multiplies blocks of those magnitudes by the filterbank in a single BLAS product and
 * takes the floored log. frameCount is static, so callers can size prompts without running an
 * extraction.
 */
#include "Murmel/TTS/LuxTts/LuxTtsMelExtractor.hpp"

#include <algorithm>
#include <cblas.h>
#include <cmath>

#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Platform/DSP/RealFFT.hpp"

namespace murmel {

namespace {

constexpr int luxMelFFT = LuxTtsConstants::nFFT;
constexpr int luxMelBins = luxMelFFT / 2 + 1;
constexpr int luxMelBands = LuxTtsConstants::nMels;

struct LuxMelTables {
    std::vector<float> window;
    std::vector<float> filterbank;
};

const LuxMelTables& luxMelTables() {
    // Built once, on first use, by a function-local static; its initialization is thread-safe in
    // C++11, and the tables are read-only afterwards.
    static const LuxMelTables tables = [] {
        LuxMelTables built;
        built.window.resize(luxMelFFT);
        // The angle step is the single-precision decimal 6.283185 (a hair under 2π), multiplied before the
        // division, as the models were trained with.
        for (int i = 0; i < luxMelFFT; ++i) {
            // Periodic Hann window: the angle is divided by the FFT size, not size minus one.
            const float angle = static_cast<float>(i) * 6.283185f / static_cast<float>(luxMelFFT);
            built.window[static_cast<std::size_t>(i)] = 0.5f * (1.0f - std::cos(angle));
        }
        const double nyquist = LuxTtsConstants::melSampleRate / 2.0;
        // Mel edges are spaced evenly from 0 to the Nyquist frequency on the 2595·log10(1 + f/700)
        // scale. There are nMels + 2 edges, so band m rises from edge m, peaks at edge m + 1 and
        // falls to edge m + 2.
        const double melMax = 2595.0 * std::log10(1.0 + nyquist / 700.0);
        std::vector<double> hz(luxMelBands + 2);
        for (int i = 0; i < luxMelBands + 2; ++i) {
            const double mel = melMax * i / (luxMelBands + 1);
            hz[static_cast<std::size_t>(i)] = 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
        }
        built.filterbank.assign(static_cast<std::size_t>(luxMelBands) * luxMelBins, 0.0f);
        for (int m = 0; m < luxMelBands; ++m) {
            const double lower = hz[static_cast<std::size_t>(m)];
            const double centre = hz[static_cast<std::size_t>(m) + 1];
            const double upper = hz[static_cast<std::size_t>(m) + 2];
            for (int k = 0; k < luxMelBins; ++k) {
                // Bin k's frequency runs linearly from 0 at k = 0 to Nyquist at the last bin. The
                // weight is the lower of the rising and falling slopes, clamped at 0, so it is
                // zero outside the band.
                const double f = nyquist * k / (luxMelBins - 1);
                const double rising = (f - lower) / (centre - lower);
                const double falling = (upper - f) / (upper - centre);
                built.filterbank[static_cast<std::size_t>(m) * luxMelBins + static_cast<std::size_t>(k)] =
                    static_cast<float>(std::max(0.0, std::min(rising, falling)));
            }
        }
        return built;
    }();
    return tables;
}

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : hannWindow_(&luxMelTables().window), melFilterbankFlat_(&luxMelTables().filterbank) {}

std::int64_t LuxTtsMelExtractor::frameCount(std::int64_t sampleCount) noexcept {
    if (sampleCount <= 0) return 0;
    // Rounds the sample count to the nearest multiple of 256: 127 samples give 0 frames, 128 give
    // 1, and 384 give 2.
    return (sampleCount + 128) / 256;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(const std::vector<float>& audio) const {
    const auto frames = frameCount(static_cast<std::int64_t>(audio.size()));
    std::vector<std::vector<float>> result;
    if (frames == 0) return result;
    // Half-FFT reflect padding on each side centres frame n on sample n·hop of the original audio.
    const std::vector<float> padded = StyleTTS2MelExtractor::reflectPad(audio, luxMelFFT / 2);
    // Per call, so that calls on several threads share nothing mutable.
    platform::dsp::RealFFT fft(luxMelFFT);
    std::vector<float> frame(luxMelFFT), re(luxMelBins), im(luxMelBins);
    // The filterbank is applied to a block of frames at once (one matrix product instead of a
    // matrix-vector product per frame, which read the whole filterbank again for every frame); a block
    // small enough to stay in the cache and to be reused from the heap.
    constexpr std::int64_t block = 32;
    std::vector<float> magnitudes(static_cast<std::size_t>(block) * luxMelBins), bands(static_cast<std::size_t>(block) * luxMelBands);
    const std::vector<float>& window = *hannWindow_;
    result.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t first = 0; first < frames; first += block) {
        const std::int64_t rows = std::min(block, frames - first);
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* source = padded.data() + (first + r) * hop;
            for (int i = 0; i < luxMelFFT; ++i) frame[static_cast<std::size_t>(i)] = source[i] * window[static_cast<std::size_t>(i)];
            fft.forward(frame.data(), re.data(), im.data());
            float* magnitude = magnitudes.data() + r * luxMelBins;
            for (int k = 0; k < luxMelBins; ++k) {
                const float x = re[static_cast<std::size_t>(k)], y = im[static_cast<std::size_t>(k)];
                // Magnitude, not power, is what the filterbank weighs.
                magnitude[k] = std::sqrt(x * x + y * y);
            }
        }
        // Computes the magnitudes (rows × bins) times the transposed filterbank (bands × bins)
        // into bands (rows × bands). The last block may have fewer than 32 rows, and only those
        // rows are computed.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), luxMelBands, luxMelBins, 1.0f, magnitudes.data(),
                    luxMelBins, melFilterbankFlat_->data(), luxMelBins, 0.0f, bands.data(), luxMelBands);
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* row = bands.data() + r * luxMelBands;
            std::vector<float> mel(luxMelBands);
            // The floor keeps silent bands from reaching log(0) = -infinity.
            for (int m = 0; m < luxMelBands; ++m) mel[static_cast<std::size_t>(m)] = std::log(std::max(row[m], LuxTtsConstants::logMelFloor));
            result.push_back(std::move(mel));
        }
    }
    return result;
}

}  // namespace murmel
