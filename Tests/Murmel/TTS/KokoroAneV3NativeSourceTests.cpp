// The harmonic source of the bucketed Kokoro decoder against a NumPy reference written from its formula
// (float32 waveform; the spectrum as a double-precision naive DFT of the edge-padded, windowed frames), the
// one-frame closed form, and the inputs it refuses.
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Error.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>

namespace kokoro_v3_native_source_tests {

using namespace murmel;
namespace fs = std::filesystem;

// A Hann-windowed 20-point DFT basis (bins 0…10), the kind of basis the published file holds, and fixed
// mix weights.
KokoroAneV3NativeSource::Parameters nativeSourceParameters() {
    // The basis below uses 11 bins of 20 points each, so realBasis and imagBasis each end with 220
    // values, stored bin by bin. The reference rebuilds the same basis in double precision from
    // its own formula and never reads these arrays.
    KokoroAneV3NativeSource::Parameters p;
    // Nine weights, one for each harmonic h = 1…9. The reference reads the one for h as w[h - 1],
    // so a tenth weight would go unused, and the refusal test shows that eight are refused.
    p.linearWeights = {0.9f, -0.4f, 0.3f, 0.25f, -0.2f, 0.15f, 0.1f, -0.05f, 0.02f};
    p.linearBias = 0.01f;
    for (int k = 0; k < 11; ++k) {
        for (int n = 0; n < 20; ++n) {
            // The Hann window divides by 20, not 19, so it is periodic over the frame. The
            // reference's win uses the same form, which keeps the basis and the reference spectrum
            // on one window.
            const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 20);
            p.realBasis.push_back(static_cast<float>(window * std::cos(2 * std::numbers::pi * k * n / 20)));
            // The sine is negated so that a row of imagBasis times a frame gives the imaginary
            // part of the forward DFT. This matches the reference's im = -(win · sin) @ frames and
            // keeps the phases on the same sign.
            p.imagBasis.push_back(static_cast<float>(-window * std::sin(2 * std::numbers::pi * k * n / 20)));
        }
    }
    return p;
}

// Writes the parameters under the keys the source's file constructor reads. withBias = false
// leaves out linear_bias for the missing-key case. The trailing "note" key is extra, and the first
// test shows that a file carrying it still loads.
std::string nativeSourceJson(const KokoroAneV3NativeSource::Parameters& p, bool withBias = true) {
    auto list = [](const std::vector<float>& values) {
        std::ostringstream out;
        // Nine significant digits are enough for any float32 value to read back as the same float,
        // so the C++ side and the NumPy side start from identical weights.
        out.precision(9);
        out << "[";
        // A comma is written before every element except the first.
        for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
        return out.str() + "]";
    };
    std::ostringstream bias;
    bias.precision(9);
    bias << p.linearBias;
    return "{\"linear_weights\":" + list(p.linearWeights) + (withBias ? ",\"linear_bias\":" + bias.str() : "") +
           ",\"real_basis\":" + list(p.realBasis) + ",\"imag_basis\":" + list(p.imagBasis) + ",\"note\":\"x\"}";
}

// The reference, written from the formula: reads the parameters and the F0 curve, prints the waveform and
// then the 22 × F spectrum, one value a line.
constexpr const char* nativeSourceReference = R"PY(
import json, sys
import numpy as np
p = json.load(open(sys.argv[1]))
f0 = np.array([float(v) for v in open(sys.argv[2]).read().split()], dtype=np.float32)
f32 = np.float32
C = len(f0); N = 300 * C
w = np.array(p["linear_weights"], dtype=f32); b = f32(p["linear_bias"])
M = np.full(N, b, dtype=f32)
v = (f0 > f32(10)).astype(f32)
noise = (v * f32(0.003) + (f32(1) - v) * f32(0.033333335)) * f32(0.01)
k = np.arange(N)
pos = (k.astype(f32) + f32(0.5)) * f32(0.0033333334) - f32(0.5)
pos = np.maximum(np.minimum(pos, f32(C - 1)), f32(0))
i0 = pos.astype(np.int64); i1 = np.minimum(C - 1, i0 + 1); fr = pos - i0.astype(f32)
for h in range(1, 10):
    x = f0 * f32(h) / f32(24000)
    mean = np.cumsum(np.repeat(x[:, None], 300, axis=1), axis=1, dtype=f32)[:, -1] / f32(300)
    R = np.cumsum(mean.astype(np.float64))
    P = R.astype(f32) * f32(6.283185) * f32(300)
    phi = (f32(1) - fr) * P[i0] + fr * P[i1]
    S = np.sin(phi).astype(f32)
    M = M + w[h - 1] * (np.repeat(noise, 300) + np.repeat(v, 300) * (S * f32(0.1)))
y = np.tanh(M).astype(f32)
# Spectrum: double-precision naive DFT of the edge-padded frames under a Hann window.
yp = np.pad(y.astype(np.float64), 10, mode="edge")
F = N // 5 + 1
frames = np.stack([yp[5 * f: 5 * f + 20] for f in range(F)], axis=1)
n = np.arange(20)
win = 0.5 - 0.5 * np.cos(2 * np.pi * n / 20)
out = np.zeros((22, F))
for kk in range(11):
    re = (win * np.cos(2 * np.pi * kk * n / 20)) @ frames
    im = -(win * np.sin(2 * np.pi * kk * n / 20)) @ frames
    if kk in (0, 10): im = np.zeros_like(im)
    out[kk] = np.sqrt(re * re + im * im + 1e-14)
    out[11 + kk] = np.arctan2(im, re)
print("\n".join(repr(float(a)) for a in y))
print("\n".join(repr(float(a)) for a in out.ravel()))
)PY";

// The source is built from a file here, so the JSON path is the one under test. Its waveform and
// spectrum are then compared sample by sample with the printed reference.
TEST(KokoroV3NativeSource, WaveformAndSpectrumMatchTheReference) {
    testsupport::TemporaryDirectory directory;
    const auto parameters = nativeSourceParameters();
    testsupport::writeFile(directory / "native-source.json", nativeSourceJson(parameters));
    const KokoroAneV3NativeSource source(directory / "native-source.json");
    // Voiced frames with a glide, an unvoiced gap (10 Hz is unvoiced), a negative value; T = 6 acoustic frames.
    const std::vector<float> f0{120, 135.5f, 150, 10, 0, -30, 180, 220.25f, 240, 90, 60, 300};
    // std::to_string prints six decimals, and every value here is exact at that precision (220.25
    // gives "220.250000"). Both sides therefore read the same F0 curve.
    std::string f0Text;
    for (const float v : f0) f0Text += std::to_string(v) + "\n";
    testsupport::writeFile(directory / "f0.txt", f0Text);
    testsupport::writeFile(directory / "reference.py", nativeSourceReference);
    // Runs the reference with the system python3. A nonzero status, for example when NumPy is not
    // installed, stops the test at the next assertion.
    const auto reference = testsupport::runCommand({"/usr/bin/python3", (directory / "reference.py").string(),
                                                    (directory / "native-source.json").string(),
                                                    (directory / "f0.txt").string()});
    ASSERT_EQ(reference.status, 0) << "the NumPy reference did not run";
    std::istringstream in(reference.output);
    std::vector<double> expected;
    // Reads every number the reference printed, waveform first and spectrum after. The two are
    // told apart only by their counts.
    for (double v; in >> v;) expected.push_back(v);

    const auto waveform = source.waveform(f0);
    // 12 F0 values are 6 acoustic frames of 600 samples, which is 3600 samples (300 per F0 value
    // in the reference). That gives ⌊3600 / 5⌋ + 1 = 721 spectrum columns.
    const std::size_t columns = 600 * 6 / 5 + 1;
    ASSERT_EQ(waveform.size(), 3600u);
    ASSERT_EQ(expected.size(), waveform.size() + 22 * columns);
    // The waveform is compared at 1e-5, which leaves room for the float32 accumulation order and
    // the tanh of the two implementations.
    for (std::size_t i = 0; i < waveform.size(); ++i) ASSERT_NEAR(waveform[i], expected[i], 1e-5) << "sample " << i;

    const auto spectrum = source.spectrum(waveform);
    ASSERT_EQ(spectrum.size(), 22 * columns);
    // The spectrum is laid out as 11 magnitude rows of `columns` values, then 11 phase rows. Index
    // i therefore walks every magnitude, and 11 · columns + i is its matching phase.
    for (std::size_t i = 0; i < 11 * columns; ++i) {
        ASSERT_NEAR(spectrum[i], expected[3600 + i], 1e-4) << "magnitude " << i;
        const std::size_t phase = 11 * columns + i;
        // A phase is defined only where the bin carries energy; bins 0 and 10 are 0 or π.
        if (expected[3600 + i] > 1e-3) {
            // std::remainder wraps the difference into [−π, π]. A phase of π on one side and −π on
            // the other then counts as equal.
            double difference = std::remainder(spectrum[phase] - expected[3600 + phase], 2 * std::numbers::pi);
            ASSERT_NEAR(difference, 0.0, 1e-3) << "phase " << i;
        }
        // i < columns is bin 0 and i ≥ 10 · columns is bin 10. Their imaginary part is forced to
        // zero, so atan2 can only give 0 or π there, depending on the sign of the real part.
        if (i < columns || i >= 10 * columns) {
            EXPECT_TRUE(spectrum[phase] == 0.0f || std::abs(spectrum[phase] - std::numbers::pi_v<float>) < 1e-6f) << i;
        }
    }
}

// With one F0 value, pos is clamped to 0, so i0 = i1 = 0 and fr = 0. Every sample then takes phase
// P[0] = 2π · 300 · f0 · h / 24000 = 2π · f0 · h / 80, and the mix is the same constant for all
// 300 samples.
TEST(KokoroV3NativeSource, OneFrameAndUnvoicedCurvesHaveTheirClosedForms) {
    const KokoroAneV3NativeSource source(nativeSourceParameters());
    const auto& p = source.parameters();
    for (const float f0 : {200.0f, 10.0f, -50.0f}) {
        const auto wave = source.waveform(std::vector<float>{f0});
        ASSERT_EQ(wave.size(), 300u);
        // Every sample takes the frame's own phase 2π · 300 · f0 · h / 24000.
        const bool voiced = f0 > 10;
        double mix = p.linearBias;
        for (int h = 1; h <= 9; ++h) {
            // The unvoiced level 0.1 / 3 is the double form of the reference's float32
            // 0.033333335. It is applied for 10 Hz and −50 Hz because only f0 > 10 counts as
            // voiced.
            const double noise = (voiced ? 0.003 : 0.1 / 3) * 0.01;
            // For f0 = 200 and h = 1 the sine argument is 2π · 2.5, so the first harmonic
            // contributes sin(5π) ≈ 0. The test still holds because the same expression is
            // evaluated on both sides.
            mix += p.linearWeights[h - 1] * (noise + (voiced ? 0.1 * std::sin(2 * std::numbers::pi * f0 * h / 80) : 0));
        }
        // 2e-6 covers the float32 rounding of the mix and of tanh against the double-precision
        // closed form.
        for (const float v : wave) ASSERT_NEAR(v, std::tanh(mix), 2e-6) << f0;
    }
    // Frame counts of the spectrum: ⌊n / 5⌋ + 1.
    for (const auto& [samples, columns] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {4, 1}, {5, 2}, {60000, 12001}}) {
        // Every sample count gives 22 rows of ⌊n / 5⌋ + 1 columns. 1 and 4 samples give 1 column,
        // 5 gives 2, and 60000 gives 12001, the length the generator tests see for har.
        EXPECT_EQ(source.spectrum(std::vector<float>(samples, 0.25f)).size(), 22 * columns) << samples;
    }
    // 4000 F0 values is the upper edge of what waveform accepts, giving 4000 · 300 = 1,200,000
    // samples.
    EXPECT_EQ(source.waveform(std::vector<float>(4000, 100.0f)).size(), 1200000u);
}

TEST(KokoroV3NativeSource, RefusesWhatItCannotUse) {
    const KokoroAneV3NativeSource source(nativeSourceParameters());
    // Returns "accepted" when the call does not throw. Otherwise it returns the error's text and
    // checks that the code is invalidInput. Any other exception type is not caught and fails the
    // test.
    auto message = [](const std::function<void()>& call) {
        try {
            call();
            return std::string("accepted");
        } catch (const KokoroAneV3Error& error) {
            EXPECT_EQ(error.code(), KokoroAneV3Error::Code::invalidInput);
            return error.text();
        }
    };
    // The same text covers an empty curve, more than 4000 values, and a NaN or infinity anywhere
    // in the curve.
    const std::string f0Error = "Expected 1...4000 finite F0 frames";
    EXPECT_EQ(message([&] { source.waveform(std::vector<float>{}); }), f0Error);
    EXPECT_EQ(message([&] { source.waveform(std::vector<float>(4001, 100.0f)); }), f0Error);
    EXPECT_EQ(message([&] { source.waveform(std::vector<float>{100.0f, NAN}); }), f0Error);
    EXPECT_EQ(message([&] { source.waveform(std::vector<float>{INFINITY}); }), f0Error);
    EXPECT_EQ(message([&] { source.spectrum(std::vector<float>{}); }), "Expected finite nonempty waveform");
    EXPECT_EQ(message([&] { source.spectrum(std::vector<float>{0.0f, NAN}); }), "Expected finite nonempty waveform");

    // Three ways to break the parameters: eight weights instead of nine, an imaginary basis one
    // value short of 220, and an infinite basis value.
    auto eightWeights = nativeSourceParameters();
    eightWeights.linearWeights.pop_back();
    auto shortBasis = nativeSourceParameters();
    shortBasis.imagBasis.pop_back();
    auto infinite = nativeSourceParameters();
    infinite.realBasis[17] = INFINITY;
    for (const auto& bad : {eightWeights, shortBasis, infinite}) {
        // The braces construct a temporary only for its constructor's checks.
        EXPECT_EQ(message([&] { KokoroAneV3NativeSource{bad}; }), "Invalid native source parameters");
    }
    testsupport::TemporaryDirectory directory;
    testsupport::writeFile(directory / "native-source.json", nativeSourceJson(nativeSourceParameters(), false));
    // A missing key is the JSON decoder's own error, not a source error.
    try {
        // The JSON decoder's error for the missing key must not be a KokoroAneV3Error. That case
        // is caught first and reported, and any other std::exception is the expected outcome.
        KokoroAneV3NativeSource{directory / "native-source.json"};
        ADD_FAILURE() << "a file without linear_bias was accepted";
    } catch (const KokoroAneV3Error& error) {
        ADD_FAILURE() << error.what();
    } catch (const std::exception&) {
    }
}

}  // namespace kokoro_v3_native_source_tests
