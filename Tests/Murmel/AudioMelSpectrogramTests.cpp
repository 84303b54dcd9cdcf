/*
 * Checks the mel spectrogram front end against a double-precision NumPy script run through the
 * shell, and pins down its frame counting, padding frames, pre-emphasis carry-over, log floor,
 * argument checks, window and filter bank. numpyReference writes the audio, the object's own
 * window and its flattened bank as raw float files, passes the settings on the command line, and
 * reads back float64 log-mel values in frame-major order. Tests that need the reference skip when
 * python3 with NumPy is absent. common builds the 16 kHz, 128-band, 512-point, hop 160, window 400
 * configuration that most tests share.
 */
#include "Murmel/Shared/Audio/AudioMelSpectrogram.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>

using murmel::AudioMelSpectrogram;
using LogFloorMode = AudioMelSpectrogram::LogFloorMode;
using PaddingMode = AudioMelSpectrogram::PaddingMode;

namespace {

constexpr float kFloor = 5.9604645e-8f;  // 2^-24

// Only padding, pre-emphasis and floor mode vary between callers; the window is always symmetric
// (last argument false). A padTo of 0 leaves the frame count unpadded.
AudioMelSpectrogram common(int padTo = 0, float preemph = 0.97f, LogFloorMode mode = LogFloorMode::additive) {
    return AudioMelSpectrogram(16000, 128, 512, 160, 400, preemph, padTo, kFloor, mode, false);
}

// A voiced sound with a gliding pitch and a little noise: energy in every band.
std::vector<float> speechLike(std::size_t count, int rate) {
    // A fixed seed makes the audio identical on every run, so tolerances and the reference's
    // output stay reproducible.
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> out(count);
    double phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The fundamental glides between 60 and 180 Hz at 0.7 Hz, so harmonics sweep across the
        // bands instead of sitting in a few bins.
        const double f0 = 120 + 60 * std::sin(2 * std::numbers::pi * 0.7 * static_cast<double>(i) / rate);
        phase += 2 * std::numbers::pi * f0 / rate;
        double value = 0;
        // Twelve harmonics with 1/h amplitudes, scaled by 0.2 below, keep the signal well inside
        // ±1 while reaching high bands.
        for (int h = 1; h <= 12; ++h) value += std::sin(h * phase) / h;
        out[i] = static_cast<float>(0.2 * value) + noise(generator);
    }
    return out;
}

// NumPy in double precision. "bank" writes the Slaney filter bank from its formulas; "simple" and "flat"
// write log-mel frames (frame-major) from the definitions, with the object's own window and bank.
const char* kReference = R"PY(
import sys
import numpy as np
(inp, out, mode, sr, nmels, nfft, hop, win, pre, last, floor, floormode, padding, expected) = sys.argv[1:15]
sr, nmels, nfft, hop, win, expected = int(sr), int(nmels), int(nfft), int(hop), int(win), int(expected)
pre, last, floor = float(pre), float(last), float(floor)
if mode == 'bank':
    def mel(f): return f / 66.666664 if f < 1000 else 15.000001 + np.log(f / 1000) / 0.068751775
    def hz(m): return m * 66.666664 if m < 15.000001 else 1000 * np.exp((m - 15.000001) * 0.068751775)
    lo, hi = mel(0.0), mel(sr / 2)
    points = [hz(lo + (hi - lo) * i / (nmels + 1)) for i in range(nmels + 2)]
    freqs = sr * np.arange(nfft // 2 + 1) / nfft
    bank = np.zeros((nmels, nfft // 2 + 1))
    for b in range(nmels):
        l, c, r = points[b], points[b + 1], points[b + 2]
        up = (freqs >= l) & (freqs < c)
        down = (freqs >= c) & (freqs <= r)
        bank[b, up] = (2 / (r - l)) * (freqs[up] - l) / (c - l)
        bank[b, down] = (2 / (r - l)) * (r - freqs[down]) / (r - c)
    bank.astype('<f8').reshape(-1).tofile(out)
    sys.exit(0)
x = np.fromfile(inp, dtype='<f4').astype(np.float64)
w = np.fromfile(sys.argv[15], dtype='<f4').astype(np.float64)
bank = np.fromfile(sys.argv[16], dtype='<f4').astype(np.float64).reshape(nmels, nfft // 2 + 1)
def trunc_div(a, b): return int(a / b) if a >= 0 else -int(-a / b)
frames_out = []
if mode == 'simple':
    count = trunc_div(len(x) - win, hop) + 1
    for t in range(count):
        z = np.zeros(nfft)
        seg = x[t * hop:t * hop + win]
        z[:len(seg)] = seg * w[:len(seg)]
        frames_out.append(z)
else:
    y = x.copy()
    y[0] = x[0] - pre * last
    y[1:] = x[1:] - pre * x[:-1]
    lead = nfft // 2 if padding == 'center' else 0
    sig = np.concatenate([np.zeros(lead), y, np.zeros(lead)])
    if expected >= 0:
        count = expected
    elif padding == 'center':
        count = trunc_div(len(x) + 2 * (nfft // 2) - win, hop) + 1
    else:
        count = max(0, trunc_div(len(x) - nfft, hop) + 1)
    off = (nfft - win) // 2
    for t in range(count):
        z = np.zeros(nfft)
        seg = sig[t * hop + off:t * hop + off + win]
        z[off:off + len(seg)] = seg * w[:len(seg)]
        frames_out.append(z)
result = []
basis = np.exp(-2j * np.pi * (np.outer(np.arange(nfft // 2 + 1), np.arange(nfft)) % nfft) / nfft)
for z in frames_out:
    dft = basis @ z  # the naive DFT
    energy = bank @ (dft.real ** 2 + dft.imag ** 2)
    result.append(np.log(energy + floor) if floormode == 'additive' else np.log(np.maximum(energy, floor)))
np.array(result, dtype='<f8').reshape(-1).tofile(out)
)PY";

// Mirrors the script's positional arguments one for one; numpyReference writes them in this order.
struct ReferenceCall {
    std::string mode;  // "simple" (compute) or "flat" (the flat operations)
    int sampleRate, nMels, nFFT, hop, win;
    float preemph, last, floor;
    LogFloorMode floorMode;
    bool periodic;
    PaddingMode padding = PaddingMode::center;
    // -1 means no expected count, so the script derives the frame count from the padding rule;
    // zero or more forces that many frames.
    int expected = -1;
};

// NumPy's frames, or std::nullopt when Debian's python3 with NumPy is not there.
std::optional<std::vector<double>> numpyReference(const std::vector<float>& audio, const ReferenceCall& call,
                                                  const std::vector<float>& window = {},
                                                  const std::vector<float>& bank = {}) {
    // Probed once per process; every later call reuses the answer instead of starting python3
    // again.
    static const bool available = testsupport::GeneratedAudio::run("/usr/bin/python3 -c 'import numpy'") == 0;
    if (!available) return std::nullopt;
    testsupport::TemporaryDirectory directory;
    // Window and bank are written even when empty (the "bank" mode), because the script reads its
    // input paths only in the framing modes.
    std::ofstream(directory / "reference.py") << kReference;
    const auto save = [&](const char* name, const std::vector<float>& values) {
        std::ofstream(directory / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    };
    save("in.f32", audio);
    save("window.f32", window);
    save("bank.f32", bank);
    char number[64];
    // Nine significant digits are enough for a float to survive the round trip through text
    // unchanged, so the script sees exactly the preemph, last and floor the object uses.
    const auto text = [&](double v) { std::snprintf(number, sizeof number, "%.9g", v); return std::string(number); };
    // Each path is wrapped in single quotes so the shell passes it as one argument; the order must
    // match the tuple unpacked from sys.argv[1:15], with window and bank as arguments 15 and 16.
    const std::string command = "/usr/bin/python3 '" + (directory / "reference.py").string() + "' '" +
                                (directory / "in.f32").string() + "' '" + (directory / "out.f64").string() + "' " +
                                call.mode + " " + std::to_string(call.sampleRate) + " " + std::to_string(call.nMels) +
                                " " + std::to_string(call.nFFT) + " " + std::to_string(call.hop) + " " +
                                std::to_string(call.win) + " " + text(call.preemph) + " " + text(call.last) + " " +
                                text(call.floor) + " " + (call.floorMode == LogFloorMode::additive ? "additive" : "clamped") +
                                " " + (call.padding == PaddingMode::center ? "center" : "prePadded") + " " +
                                std::to_string(call.expected) + " '" + (directory / "window.f32").string() + "' '" +
                                (directory / "bank.f32").string() + "'";
    // A failing script is an error rather than a skip: NumPy was found, so any failure is in the
    // reference or its inputs.
    if (testsupport::GeneratedAudio::run(command) != 0) throw std::runtime_error("the NumPy reference failed");
    std::ifstream in(directory / "out.f64", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole doubles only; a truncated file yields fewer values, and the size assertions in the
    // callers catch that.
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

}  // namespace

TEST(AudioMelSpectrogramTest, MatchesADoublePrecisionReference) {
    // 1.3 seconds at 16 kHz, long enough for many frames in every case below.
    const auto audio = speechLike(20800, 16000);
    struct Case {
        std::string name;
        ReferenceCall call;
    };
    // The cases cover both framing modes, both padding modes, an odd FFT length (375), a periodic
    // window, the clamped floor and a forced frame count of 140.
    const std::vector<Case> cases = {
        {"recogniser front end, frame-major", {"flat", 16000, 128, 512, 160, 400, 0.97f, 0.25f, kFloor, LogFloorMode::additive, false}},
        {"without pre-emphasis, pre-padded, expected frames", {"flat", 16000, 80, 512, 160, 400, 0.0f, 0.0f, kFloor, LogFloorMode::additive, false, PaddingMode::prePadded, 140}},
        {"model metadata: odd FFT length, periodic, clamped", {"flat", 8000, 23, 375, 80, 300, 0.0f, 0.0f, 1e-10f, LogFloorMode::clamped, true}},
        {"simple framing", {"simple", 16000, 64, 400, 160, 400, 0.0f, 0.0f, kFloor, LogFloorMode::additive, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& k = c.call;
        // padTo 0, so frame counts here come only from framing and match what the script computes.
        AudioMelSpectrogram mel(k.sampleRate, k.nMels, k.nFFT, k.hop, k.win, k.preemph, 0, k.floor, k.floorMode, k.periodic);
        std::vector<float> bank;
        // Rows are appended in band order, matching the script's reshape(nmels, nfft // 2 + 1).
        for (const auto& row : mel.getFilterbank()) bank.insert(bank.end(), row.begin(), row.end());
        const auto reference = numpyReference(audio, k, mel.getHannWindow(), bank);
        if (!reference) GTEST_SKIP() << "/usr/bin/python3 with NumPy (Debian's python3-numpy) is not installed";
        std::vector<double> ours;
        if (k.mode == "simple") {
            const auto result = mel.compute(audio);
            for (int t = 0; t < result.melLength; ++t) {
                // compute returns band-major data under mel[0]; the loop reorders it frame-major
                // to line up with the reference.
                for (int b = 0; b < k.nMels; ++b) ours.push_back(result.mel[0][static_cast<std::size_t>(b)][static_cast<std::size_t>(t)]);
            }
        } else {
            const auto result = mel.computeFlatTransposed(audio, k.last, k.padding,
                                                          k.expected >= 0 ? std::optional<int>(k.expected) : std::nullopt);
            ours.assign(result.mel.begin(), result.mel.end());
            // computeFlat takes only audio and the last sample, so its band-major output is
            // compared only in the case it shares: centred padding with no forced count.
            if (k.padding == PaddingMode::center && k.expected < 0) {
                // The band-major layout holds the same values.
                const auto flat = mel.computeFlat(audio, k.last);
                ASSERT_EQ(flat.numFrames, result.numFrames);
                for (int t = 0; t < result.melLength; ++t) {
                    for (int b = 0; b < k.nMels; ++b) {
                        ASSERT_EQ(flat.mel[static_cast<std::size_t>(b * flat.numFrames + t)],
                                  result.mel[static_cast<std::size_t>(t * k.nMels + b)]);
                    }
                }
            }
        }
        ASSERT_EQ(ours.size(), reference->size());
        double worst = 0;
        // The largest absolute error over all bands and frames; 1e-4 in log units allows for the
        // single-precision FFT.
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - (*reference)[i]));
        EXPECT_LT(worst, 1e-4);
    }
}

TEST(AudioMelSpectrogramTest, CountsFramesAsItsFramingRulesSay) {
    struct Case {
        std::string name;
        int samples;
        int padTo;
        PaddingMode padding;
        std::optional<int> expected;
        int melLength;
        int numFrames;
    };
    // Centred framing counts trunc((n + 512 − 400) / 160) + 1, so 16000 samples give 16112 / 160 →
    // 100, plus 1 = 101, and padTo 8 rounds that up to 104. Pre-padded framing counts trunc((n −
    // 512) / 160) + 1, truncating toward zero: 400 → −0.7 → 0 → 1 frame, 352 → −1 → 0 frames, 672
    // → 1 → 2 frames. A zero count still reports one frame.
    const std::vector<Case> cases = {
        {"one second centred", 16000, 0, PaddingMode::center, std::nullopt, 101, 101},
        {"padded to a multiple of 8", 16000, 8, PaddingMode::center, std::nullopt, 101, 104},
        {"pre-padded 400 samples", 400, 0, PaddingMode::prePadded, std::nullopt, 1, 1},
        {"pre-padded 352 samples: none", 352, 0, PaddingMode::prePadded, std::nullopt, 0, 1},
        {"pre-padded 672 samples", 672, 0, PaddingMode::prePadded, std::nullopt, 2, 2},
        {"expected count replaces it", 1600, 0, PaddingMode::center, 20, 20, 20},
        {"expected zero", 1600, 0, PaddingMode::center, 0, 0, 1},
        {"no samples", 0, 0, PaddingMode::center, std::nullopt, 0, 1},
    };
    const auto audio = speechLike(16000, 16000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mel = common(c.padTo);
        // A view of the first c.samples samples, so every case slices the same one-second signal.
        const std::span<const float> input(audio.data(), static_cast<std::size_t>(c.samples));
        const auto result = mel.computeFlatTransposed(input, 0.0f, c.padding, c.expected);
        EXPECT_EQ(result.melLength, c.melLength);
        EXPECT_EQ(result.numFrames, c.numFrames);
        // Storage follows numFrames, not melLength, so padded frames and the single frame of an
        // empty result take room.
        EXPECT_EQ(result.mel.size(), static_cast<std::size_t>(128 * c.numFrames));
        if (c.melLength == 0) {
            // With no real frames, the lone frame holds 128 zeros rather than the log of the
            // floor.
            EXPECT_EQ(result.mel, std::vector<float>(128, 0.0f));
        }
    }
    // Simple framing truncates toward zero: 300 samples make one frame, 200 none.
    const auto mel = common();
    // (300 − 400) / 160 = −0.625 truncates to 0, giving 1 frame; (200 − 400) / 160 = −1.25
    // truncates to −1, giving 0 frames.
    EXPECT_EQ(mel.compute(std::vector<float>(audio.begin(), audio.begin() + 300)).melLength, 1);
    EXPECT_EQ(mel.compute(std::vector<float>(audio.begin(), audio.begin() + 200)).melLength, 0);
    // Even with no frames, each of the 128 band rows exists, empty.
    EXPECT_EQ(mel.compute(std::vector<float>(audio.begin(), audio.begin() + 200)).mel[0].size(), 128u);
}

TEST(AudioMelSpectrogramTest, PaddingFramesHoldZeroAndFramesPastTheAudioHoldTheFloor) {
    const auto audio = speechLike(16000, 16000);
    auto mel = common(8);
    const auto banded = mel.computeFlat(audio, 0.0f);
    const auto framed = mel.computeFlatTransposed(audio, 0.0f);
    ASSERT_EQ(banded.numFrames, 104);
    for (int b = 0; b < 128; ++b) {
        // Frames 101 to 103 are the ones that padTo 8 adds beyond the 101 computed from one
        // second.
        for (int t = 101; t < 104; ++t) {
            EXPECT_EQ(banded.mel[static_cast<std::size_t>(b * 104 + t)], 0.0f);
            EXPECT_EQ(framed.mel[static_cast<std::size_t>(t * 128 + b)], 0.0f);
        }
        // Frame 100 is the last real frame and must carry a computed value, so zeros cannot have
        // spread into real frames.
        EXPECT_NE(banded.mel[static_cast<std::size_t>(b * 104 + 100)], 0.0f);
    }
    auto unpadded = common();
    const auto longer = unpadded.computeFlatTransposed(std::span<const float>(audio.data(), 1600), 0.0f,
                                                       PaddingMode::center, 30);
    // 1600 centred samples give 11 real frames; frame 29 starts at 29 × 160 + 56 = 4696, past the
    // 2112 padded samples, so its energy is 0 and its value is log(floor).
    for (int b = 0; b < 128; ++b) EXPECT_FLOAT_EQ(longer.mel[static_cast<std::size_t>(29 * 128 + b)], std::log(kFloor));
}

TEST(AudioMelSpectrogramTest, PreEmphasisStartsFromTheLastSample) {
    const auto x = speechLike(4000, 16000);
    const float p = 0.97f, last = 0.3f;
    // Applies the pre-emphasis by hand, seeding the first sample with the previous block's last
    // sample.
    std::vector<float> y(x.size());
    y[0] = x[0] - p * last;
    for (std::size_t i = 1; i < x.size(); ++i) y[i] = x[i] - p * x[i - 1];
    auto emphasising = common(0, p);
    auto plain = common(0, 0.0f);
    const auto a = emphasising.computeFlatTransposed(x, last);
    const auto b = plain.computeFlatTransposed(y, 123.0f);  // with no pre-emphasis the last sample is unused
    ASSERT_EQ(a.mel.size(), b.mel.size());
    for (std::size_t i = 0; i < a.mel.size(); ++i) EXPECT_NEAR(a.mel[i], b.mel[i], 1e-5);
}

// Zero input gives zero energy, so log(0 + floor) and log(max(0, floor)) are both log(floor).
TEST(AudioMelSpectrogramTest, SilenceGivesTheLogOfTheFloorInBothModes) {
    const std::vector<float> silence(1600, 0.0f);
    for (auto mode : {LogFloorMode::additive, LogFloorMode::clamped}) {
        auto mel = common(0, 0.97f, mode);
        for (float v : mel.computeFlatTransposed(silence, 0.0f).mel) EXPECT_FLOAT_EQ(v, std::log(kFloor));
    }
}

TEST(AudioMelSpectrogramTest, RejectsSettingsItCannotServe) {
    const auto make = [](int nFFT, int hop, int win, std::optional<std::vector<float>> window = std::nullopt,
                         std::optional<std::vector<float>> bank = std::nullopt) {
        // Four bands keep the supplied-bank checks small: 4 × (nFFT / 2 + 1) weights.
        return AudioMelSpectrogram(16000, 4, nFFT, hop, win, 0.0f, 0, kFloor, LogFloorMode::additive, false, window, bank);
    };
    // nFFT 0 is refused.
    EXPECT_THROW(make(0, 160, 0), std::invalid_argument);
    EXPECT_THROW(make(1 << 25, 160, 400), std::invalid_argument);  // beyond any FFT the platform serves
    // A hop of 0 is refused.
    EXPECT_THROW(make(512, 0, 400), std::invalid_argument);
    // A window longer than the FFT is refused.
    EXPECT_THROW(make(512, 160, 513), std::invalid_argument);
    // A supplied window must have exactly win entries; 399 is one short.
    EXPECT_THROW(make(512, 160, 400, std::vector<float>(399, 1.0f)), std::invalid_argument);
    // A supplied bank needs nFFT / 2 + 1 = 257 columns per band; 256 is refused.
    EXPECT_THROW(make(512, 160, 400, std::nullopt, std::vector<float>(4 * 256, 0.0f)), std::invalid_argument);
    // Supplied tables are used as given.
    std::vector<float> bank(4 * 257, 0.0f);
    // One marked weight at band 1, bin 10 shows that the flat bank is read row-major and kept
    // unchanged.
    bank[1 * 257 + 10] = 1.0f;
    const auto mel = make(512, 160, 400, std::vector<float>(400, 1.0f), bank);
    EXPECT_EQ(mel.getHannWindow(), std::vector<float>(400, 1.0f));
    EXPECT_EQ(mel.getFilterbank()[1][10], 1.0f);
    EXPECT_EQ(mel.getFilterbank().size(), 4u);
}

TEST(AudioMelSpectrogramTest, BuildsTheWindowAndAnAreaNormalisedBank) {
    const auto symmetric = AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 0, kFloor, LogFloorMode::additive, false);
    const auto& w = symmetric.getHannWindow();
    ASSERT_EQ(w.size(), 400u);
    EXPECT_FLOAT_EQ(w[0], 0.0f);
    EXPECT_NEAR(w[399], 0.0f, 1e-6);
    // The symmetric window divides by N − 1 = 399, so both ends are zero.
    EXPECT_NEAR(w[200], 0.5f * (1 - std::cos(6.283185f * 200 / 399)), 1e-7);
    const auto periodic = AudioMelSpectrogram(16000, 128, 512, 160, 400, 0.97f, 0, kFloor, LogFloorMode::additive, true);
    // The periodic window divides by N = 400, so sample 200 is 0.5 × (1 − cos π) = 1.
    EXPECT_FLOAT_EQ(periodic.getHannWindow()[200], 1.0f);
    // Slaney normalisation: each triangle's weights sum to about 2 / (bin width in Hz) × its half-width area.
    const auto& bank = symmetric.getFilterbank();
    ASSERT_EQ(bank.size(), 128u);
    ASSERT_EQ(bank[0].size(), 257u);
    for (const auto& row : bank) {
        float sum = 0;
        for (float v : row) {
            EXPECT_GE(v, 0.0f);
            sum += v;
        }
        // 16000 / 512 = 31.25 Hz per bin, so the weight sum times the bin width approximates each
        // triangle's area.
        EXPECT_NEAR(sum * 31.25f, 1.0f, 0.35f);  // area ≈ 1 once bins are 31.25 Hz wide
    }
    // The top of the bank is half the 16 kHz rate.
    EXPECT_EQ(symmetric.fMax(), 8000.0f);
    // The single-precision bank follows the formulas evaluated in double precision.
    for (const auto& [rate, bands, length] : {std::tuple{16000, 128, 512}, std::tuple{8000, 23, 375}}) {
        // The bank depends only on rate, band count and FFT length; hop 160 and window 300 just
        // satisfy the constructor.
        const auto mel = AudioMelSpectrogram(rate, bands, length, 160, 300, 0.0f, 0, kFloor, LogFloorMode::additive, true);
        const auto reference = numpyReference({}, {"bank", rate, bands, length, 160, 300, 0, 0, 0, LogFloorMode::additive, true});
        // A skip here also skips the remaining case and the fMin check after the loop.
        if (!reference) GTEST_SKIP() << "/usr/bin/python3 with NumPy (Debian's python3-numpy) is not installed";
        // The odd length 375 gives 375 / 2 + 1 = 188 bins per band.
        ASSERT_EQ(reference->size(), static_cast<std::size_t>(bands * (length / 2 + 1)));
        for (int b = 0; b < bands; ++b) {
            for (int j = 0; j <= length / 2; ++j) {
                EXPECT_NEAR(mel.getFilterbank()[static_cast<std::size_t>(b)][static_cast<std::size_t>(j)],
                            (*reference)[static_cast<std::size_t>(b * (length / 2 + 1) + j)], 1e-6);
            }
        }
    }
    EXPECT_EQ(symmetric.fMin(), 0.0f);
}
