#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"

#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Platform/DSP/VectorClones.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
    const std::string text = platform::RegularFile::read(file, platform::RegularFile::unbounded, "cannot read native source parameters");
    const auto j = platform::parseJSON(text);
    KokoroAneV3NativeSource::Parameters p;
    p.linearWeights = j.at("linear_weights").get<std::vector<float>>();
    p.linearBias = j.at("linear_bias").get<float>();
    p.realBasis = j.at("real_basis").get<std::vector<float>>();
    p.imagBasis = j.at("imag_basis").get<std::vector<float>>();
    return p;
}

// The helpers below are hot loops built for each vector width, so that the source is the same on every
// processor.

// sin over a whole array, accurate to a few units in the last place of a float, in a form the compiler
// turns into vector code: the argument is reduced by 2π in double precision (phases reach about 10⁵
// radians, where a float reduction would lose the fraction), folded into [−π/2, π/2], and the odd
// Taylor polynomial of degree 11 is evaluated in single precision (its truncation error stays below
// 6e-9 there).
QUILLO_EXACT_VECTOR_LOOP void kokoroV3SourceSines(const float* phase, float* out, std::size_t count) {
    constexpr double twoPi = 6.283185307179586;
    constexpr double inverseTwoPi = 0.15915494309189535;
    constexpr double pi = 3.141592653589793;
    constexpr double halfPi = 1.5707963267948966;
    for (std::size_t k = 0; k < count; ++k) {
        const double x = phase[k];
        // Rounded to the nearest integer by the 1.5 · 2⁵² shift (exact for |turns| < 2⁵¹).
        const double turns = (x * inverseTwoPi + 0x1.8p52) - 0x1.8p52;
        double r = x - turns * twoPi;
        r = r > halfPi ? pi - r : r;
        r = r < -halfPi ? -pi - r : r;
        const float y = static_cast<float>(r);
        const float y2 = y * y;
        const float p = -2.5052108e-8f + y2 * 1.6059043e-10f;
        const float q = 2.7557319e-6f + y2 * p;
        const float t = -1.9841270e-4f + y2 * q;
        const float u = 8.3333333e-3f + y2 * t;
        const float v = -1.6666667e-1f + y2 * u;
        out[k] = y + y * (y2 * v);
    }
}

// Squared magnitude (re² + im² + ε, in that order) and phase of one bin over all frames. The
// phase is atan2(im, re) to about two units in the last place: the ratio of the smaller to the larger
// magnitude is folded at tan(π/8) and a short odd polynomial gives its arctangent; the quadrant follows
// from the signs (a real part of −0 counts as negative, as atan2 has it).
QUILLO_EXACT_VECTOR_LOOP void kokoroV3SourcePolar(const float* re, const float* im, float epsilon, float* magnitude, float* phase,
                                                  std::size_t count) {
    constexpr float pi = 3.14159265f;
    constexpr float halfPi = 1.57079633f;
    constexpr float quarterPi = 0.785398163f;
    constexpr float tanEighthPi = 0.414213562f;
    for (std::size_t f = 0; f < count; ++f) {
        const float r = re[f];
        const float i = im[f];
        float sum = r * r;
        sum = sum + i * i;
        sum = sum + epsilon;
        magnitude[f] = sum;  // its square root is taken by the caller (the root would keep this loop scalar)
        const float ar = __builtin_fabsf(r);
        const float ai = __builtin_fabsf(i);
        const float larger = ar > ai ? ar : ai;
        const float smaller = ar > ai ? ai : ar;
        const float ratio = larger > 0.0f ? smaller / larger : 0.0f;
        const bool folded = ratio > tanEighthPi;
        const float a = folded ? (ratio - 1.0f) / (ratio + 1.0f) : ratio;
        const float z = a * a;
        float angle = (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z - 3.33329491539e-1f) * z * a + a;
        angle = folded ? angle + quarterPi : angle;
        angle = ai > ar ? halfPi - angle : angle;
        angle = __builtin_signbitf(r) ? pi - angle : angle;
        phase[f] = __builtin_copysignf(angle, i);
    }
}

// The vector helpers below call no library function (std::min and the like would not be inlined into a
// function compiled with other optimisation options, which stops the loop from becoming vector code).
//
// The sample phases of frames first ..< last by centre-aligned linear interpolation of the frame phases
// P: pos = ((k + 0.5) · (1/300)) − 0.5 clamped to [0, C − 1], i0 = ⌊pos⌋, i1 = min(C − 1, i0 + 1),
// φ = (1 − f) · P[i0] + f · P[i1]. Within frame l, i0 is l − 1 or l, so the three frame phases around l
// are picked by comparison instead of loaded by index, which lets the loop run as vector code.
QUILLO_EXACT_VECTOR_LOOP void kokoroV3SourceInterpolate(const float* P, std::size_t frames, std::size_t first, std::size_t last,
                                                        int perFrame, float step, float* out) {
    const float lastFrame = static_cast<float>(frames - 1);
    for (std::size_t l = first; l < last; ++l) {
        const float before = P[l == 0 ? 0 : l - 1];
        const float at = P[l];
        const float after = P[l + 1 < frames ? l + 1 : frames - 1];
        const auto frame = static_cast<std::int32_t>(l);
        const auto k0 = static_cast<std::int32_t>(l * static_cast<std::size_t>(perFrame));
        float* phase = out + (l - first) * static_cast<std::size_t>(perFrame);
        for (std::int32_t m = 0; m < perFrame; ++m) {
            float pos = (static_cast<float>(k0 + m) + 0.5f) * step - 0.5f;
            pos = pos < lastFrame ? pos : lastFrame;
            pos = pos > 0.0f ? pos : 0.0f;
            const auto i0 = static_cast<std::int32_t>(pos);
            const float f = pos - static_cast<float>(i0);
            const bool below = i0 < frame;
            const float lower = below ? before : at;
            const float upper = below ? at : after;
            phase[m] = (1.0f - f) * lower + f * upper;
        }
    }
}

// mix[m] += w · (noise + voiced · (s[m] · 0.1)) over one frame.
QUILLO_EXACT_VECTOR_LOOP void kokoroV3SourceMix(float* mix, const float* s, int count, float w, float noise, float voiced) {
    for (int m = 0; m < count; ++m) mix[m] = mix[m] + w * (noise + voiced * (s[m] * 0.1f));
}

// acc[j] = x[j] added to 0 three hundred times, for every frame at once (each frame's sum keeps its own
// order of additions, so the result is the stated single-precision accumulation).
QUILLO_EXACT_VECTOR_LOOP void kokoroV3SourceAccumulate(const float* x, float* acc, std::size_t frames, int times) {
    for (std::size_t j = 0; j < frames; ++j) acc[j] = 0.0f;
    for (int m = 0; m < times; ++m) {
        for (std::size_t j = 0; j < frames; ++j) acc[j] += x[j];
    }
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
    std::vector<float> voiced(frames);
    std::vector<float> noise(frames);
    for (std::size_t l = 0; l < frames; ++l) {
        voiced[l] = f0[l] > 10.0f ? 1.0f : 0.0f;
        noise[l] = (voiced[l] * 0.003f + (1.0f - voiced[l]) * kokoroV3SourceUnvoicedNoise) * 0.01f;
    }
    // Frame phases of every harmonic: the mean of the frame's 300 equal per-sample increments, summed in
    // double (framePhase[(h − 1) · frames + j]).
    std::vector<float> framePhase(9 * frames);
    {
        std::vector<float> increment(frames);
        std::vector<float> accumulated(frames);
        for (int h = 1; h <= 9; ++h) {
            for (std::size_t j = 0; j < frames; ++j) increment[j] = f0[j] * static_cast<float>(h) / static_cast<float>(sampleRate);
            kokoroV3SourceAccumulate(increment.data(), accumulated.data(), frames, samplesPerFrame);
            float* phases = framePhase.data() + static_cast<std::size_t>(h - 1) * frames;
            double running = 0;
            for (std::size_t j = 0; j < frames; ++j) {
                running += static_cast<double>(accumulated[j] / static_cast<float>(samplesPerFrame));
                phases[j] = static_cast<float>(running) * kokoroV3SourceTwoPi * static_cast<float>(samplesPerFrame);
            }
        }
    }
    // The samples in blocks of whole frames, so that the working arrays stay small and warm: for each
    // harmonic in order, the sample phases by centre-aligned linear interpolation of its frame phases,
    // their sines, and the harmonic's share added to the mix.
    std::vector<float> mix(n, parameters_.linearBias);
    constexpr std::size_t blockFrames = 16;
    std::vector<float> work(blockFrames * samplesPerFrame);
    for (std::size_t first = 0; first < frames; first += blockFrames) {
        const std::size_t last = std::min(frames, first + blockFrames);
        const std::size_t count = (last - first) * samplesPerFrame;
        for (int h = 1; h <= 9; ++h) {
            const float* phases = framePhase.data() + static_cast<std::size_t>(h - 1) * frames;
            kokoroV3SourceInterpolate(phases, frames, first, last, samplesPerFrame, kokoroV3SourceInvUpsample, work.data());
            kokoroV3SourceSines(work.data(), work.data(), count);
            const float w = parameters_.linearWeights[static_cast<std::size_t>(h - 1)];
            for (std::size_t l = first; l < last; ++l) {
                kokoroV3SourceMix(mix.data() + l * samplesPerFrame, work.data() + (l - first) * samplesPerFrame, samplesPerFrame, w,
                                  noise[l], voiced[l]);
            }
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
    std::vector<float> basis(2 * bins * frameLength);
    std::copy(parameters_.realBasis.begin(), parameters_.realBasis.end(), basis.begin());
    std::copy(parameters_.imagBasis.begin(), parameters_.imagBasis.end(), basis.begin() + bins * frameLength);
    std::vector<float> out(2 * bins * columns);
    // The frames in blocks of columns (the product of each block is one matrix product, like the whole),
    // so that the frame matrix and the product stay small: X[j][f] = padded[j + 5f], the padding being
    // 10 copies of the first and of the last sample.
    constexpr std::size_t blockColumns = 1024;
    static constexpr std::array<float, blockColumns> kZeros{};
    std::vector<float> frames(static_cast<std::size_t>(frameLength) * blockColumns);
    std::vector<float> product(2 * bins * blockColumns);
    for (std::size_t first = 0; first < columns; first += blockColumns) {
        const std::size_t count = std::min(blockColumns, columns - first);
        for (int j = 0; j < frameLength; ++j) {
            float* row = frames.data() + static_cast<std::size_t>(j) * count;
            for (std::size_t f = 0; f < count; ++f) {
                const std::size_t padded = static_cast<std::size_t>(j) + hop * (first + f);
                row[f] = padded < pad ? waveform.front() : padded - pad >= n ? waveform.back() : waveform[padded - pad];
            }
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2 * bins, static_cast<int>(count), frameLength, 1.0f,
                    basis.data(), frameLength, frames.data(), static_cast<int>(count), 0.0f, product.data(),
                    static_cast<int>(count));
        for (int k = 0; k < bins; ++k) {
            const float* re = product.data() + static_cast<std::size_t>(k) * count;
            const float* im = product.data() + static_cast<std::size_t>(bins + k) * count;
            // The first and last bins are real by construction; their imaginary part is taken as exactly +0
            // (read from zeros: a choice inside the loop would keep it from becoming vector code).
            const bool real = k == 0 || k == bins - 1;
            float* magnitude = out.data() + static_cast<std::size_t>(k) * columns + first;
            float* phase = out.data() + static_cast<std::size_t>(bins + k) * columns + first;
            kokoroV3SourcePolar(re, real ? kZeros.data() : im, kokoroV3SourceEpsilon, magnitude, phase, count);
            for (std::size_t f = 0; f < count; ++f) magnitude[f] = std::sqrt(magnitude[f]);
        }
    }
    return out;
}

}  // namespace murmel
