#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"

#include <nlohmann/json.hpp>

#include <cblas.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace murmel {
namespace {

// One unit below the float nearest 2π: the constant the published source was computed with.
constexpr float kokoroV3SourceTwoPi = 6.283185f;
constexpr float kokoroV3SourceInvUpsample = 0.0033333334f;
constexpr float kokoroV3SourceUnvoicedNoise = 0.033333335f;
constexpr float kokoroV3SourceEpsilon = 1e-14f;

void kokoroV3SourceValidate(const KokoroAneV3NativeSource::Parameters& p) {
    bool valid = p.linearWeights.size() == 9 && p.realBasis.size() == 220 && p.imagBasis.size() == 220 &&
                 std::isfinite(p.linearBias);
    for (const auto* values : {&p.linearWeights, &p.realBasis, &p.imagBasis}) {
        for (const float v : *values) valid = valid && std::isfinite(v);
    }
    if (!valid) throw KokoroAneV3Error::invalidInput("Invalid native source parameters");
}

KokoroAneV3NativeSource::Parameters kokoroV3SourceRead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::filesystem::filesystem_error("cannot read native source parameters", file,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto j = nlohmann::json::parse(text);
    KokoroAneV3NativeSource::Parameters p;
    p.linearWeights = j.at("linear_weights").get<std::vector<float>>();
    p.linearBias = j.at("linear_bias").get<float>();
    p.realBasis = j.at("real_basis").get<std::vector<float>>();
    p.imagBasis = j.at("imag_basis").get<std::vector<float>>();
    return p;
}

}  // namespace

KokoroAneV3NativeSource::KokoroAneV3NativeSource(const std::filesystem::path& parametersURL)
    : KokoroAneV3NativeSource(kokoroV3SourceRead(parametersURL)) {}

KokoroAneV3NativeSource::KokoroAneV3NativeSource(Parameters parameters) : parameters_(std::move(parameters)) {
    kokoroV3SourceValidate(parameters_);
}

std::vector<float> KokoroAneV3NativeSource::waveform(std::span<const float> f0) const {
    const std::size_t frames = f0.size();
    bool valid = frames >= 1 && frames <= static_cast<std::size_t>(maxFrames);
    for (const float v : f0) valid = valid && std::isfinite(v);
    if (!valid) throw KokoroAneV3Error::invalidInput("Expected 1...4000 finite F0 frames");

    const std::size_t n = frames * samplesPerFrame;
    std::vector<float> mix(n, parameters_.linearBias);
    std::vector<float> framePhase(frames);
    std::vector<float> sines(n);
    std::vector<float> voiced(frames);
    std::vector<float> noise(frames);
    for (std::size_t l = 0; l < frames; ++l) {
        voiced[l] = f0[l] > 10.0f ? 1.0f : 0.0f;
        noise[l] = (voiced[l] * 0.003f + (1.0f - voiced[l]) * kokoroV3SourceUnvoicedNoise) * 0.01f;
    }
    const float lastFrame = static_cast<float>(frames - 1);
    for (int h = 1; h <= 9; ++h) {
        // Frame phases: the mean of the frame's 300 equal per-sample increments, summed in double.
        double running = 0;
        for (std::size_t j = 0; j < frames; ++j) {
            const float x = f0[j] * static_cast<float>(h) / static_cast<float>(sampleRate);
            float accumulator = 0;
            for (int m = 0; m < samplesPerFrame; ++m) accumulator += x;
            running += static_cast<double>(accumulator / static_cast<float>(samplesPerFrame));
            framePhase[j] = static_cast<float>(running) * kokoroV3SourceTwoPi * static_cast<float>(samplesPerFrame);
        }
        // Sample phases by centre-aligned linear interpolation of the frame phases.
        for (std::size_t k = 0; k < n; ++k) {
            float pos = (static_cast<float>(k) + 0.5f) * kokoroV3SourceInvUpsample - 0.5f;
            pos = std::max(std::min(pos, lastFrame), 0.0f);
            const auto i0 = static_cast<std::size_t>(pos);
            const std::size_t i1 = std::min(frames - 1, i0 + 1);
            const float f = pos - static_cast<float>(i0);
            sines[k] = std::sin((1.0f - f) * framePhase[i0] + f * framePhase[i1]);
        }
        const float w = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
        for (std::size_t l = 0; l < frames; ++l) {
            float* out = mix.data() + l * samplesPerFrame;
            const float* s = sines.data() + l * samplesPerFrame;
            for (int m = 0; m < samplesPerFrame; ++m) out[m] = out[m] + w * (noise[l] + voiced[l] * (s[m] * 0.1f));
        }
    }
    for (float& v : mix) v = std::tanh(v);
    return mix;
}

std::vector<float> KokoroAneV3NativeSource::spectrum(std::span<const float> waveform) const {
    const std::size_t n = waveform.size();
    bool valid = n >= 1;
    for (const float v : waveform) valid = valid && std::isfinite(v);
    if (!valid) throw KokoroAneV3Error::invalidInput("Expected finite nonempty waveform");

    const std::size_t pad = frameLength / 2;
    const std::size_t columns = n / hop + 1;
    // Edge-replicated padding, then the 20 × F frame matrix X[j][f] = padded[j + 5f].
    std::vector<float> padded(n + 2 * pad);
    std::fill(padded.begin(), padded.begin() + pad, waveform.front());
    std::copy(waveform.begin(), waveform.end(), padded.begin() + pad);
    std::fill(padded.begin() + pad + n, padded.end(), waveform.back());
    std::vector<float> frames(static_cast<std::size_t>(frameLength) * columns);
    for (int j = 0; j < frameLength; ++j) {
        float* row = frames.data() + static_cast<std::size_t>(j) * columns;
        for (std::size_t f = 0; f < columns; ++f) row[f] = padded[j + hop * f];
    }
    std::vector<float> basis(2 * bins * frameLength);
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + bins * frameLength);
    std::vector<float> product(2 * bins * columns);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2 * bins, static_cast<int>(columns), frameLength, 1.0f,
                basis.data(), frameLength, frames.data(), static_cast<int>(columns), 0.0f, product.data(),
                static_cast<int>(columns));

    std::vector<float> out(2 * bins * columns);
    for (int k = 0; k < bins; ++k) {
        const float* re = product.data() + static_cast<std::size_t>(k) * columns;
        const float* im = product.data() + static_cast<std::size_t>(bins + k) * columns;
        // The first and last bins are real by construction; their imaginary part is taken as exactly +0.
        const bool real = k == 0 || k == bins - 1;
        float* magnitude = out.data() + static_cast<std::size_t>(k) * columns;
        float* phase = out.data() + static_cast<std::size_t>(bins + k) * columns;
        for (std::size_t f = 0; f < columns; ++f) {
            const float i = real ? 0.0f : im[f];
            float sum = re[f] * re[f];
            sum = sum + i * i;
            sum = sum + kokoroV3SourceEpsilon;
            magnitude[f] = std::sqrt(sum);
            phase[f] = std::atan2(i, re[f]);
        }
    }
    return out;
}

}  // namespace murmel
