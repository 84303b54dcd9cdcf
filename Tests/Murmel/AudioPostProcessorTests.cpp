#include "Murmel/Shared/Audio/AudioPostProcessor.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace post = murmel::AudioPostProcessor;

namespace {

// Tones from 50 Hz (rumble) to 11 kHz (hiss), a DC offset, a step and a little noise.
std::vector<float> fixtureSignal(std::size_t count, double rate) {
    std::mt19937 generator(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = 0.1 + 0.3 * std::sin(2 * std::numbers::pi * 50 * t) + 0.25 * std::sin(2 * std::numbers::pi * 440 * t) +
                   0.15 * std::sin(2 * std::numbers::pi * 3100 * t) + 0.1 * std::sin(2 * std::numbers::pi * 0.45 * rate * t);
        if (i > count / 2) v += 0.2;
        out[i] = static_cast<float>(v) + noise(generator);
    }
    return out;
}

double rms(const std::vector<float>& x, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

std::vector<float> tone(double frequency, double rate, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    return out;
}

// SciPy's lfilter with coefficients written from the filters' definitions (single-precision coefficient
// arithmetic, as the filters are specified; the filtering itself in double precision). Each line of the
// case file is: operation rate cutoff-or-amount [gain-or-flag]; the outputs are written one after another.
const char* kPostProcessorReference = R"PY(
import sys
import numpy as np
from scipy.signal import lfilter
f32 = np.float32
x = np.fromfile(sys.argv[1], dtype='<f4')
TWO_PI = f32(6.283185)

def shelf(x, rate, cutoff, db):
    A = f32(10.0) ** (f32(db) / f32(40.0))
    w = TWO_PI * f32(cutoff) / f32(rate)
    c, s = np.cos(w), np.sin(w)
    g = (s / f32(1.414)) * f32(2.0) * np.sqrt(A)
    p, m = A + f32(1), A - f32(1)
    a0 = p - m * c + g
    b = [A * (p + m * c + g) / a0, f32(-2) * A * (m + p * c) / a0, A * (p + m * c - g) / a0]
    a = [1.0, f32(2) * (m - p * c) / a0, (p - m * c - g) / a0]
    return lfilter(np.array(b, np.float64), np.array(a, np.float64), x.astype(np.float64))

def highpass(x, rate, cutoff):
    rc = f32(1) / (f32(cutoff) * TWO_PI); dt = f32(1) / f32(rate); al = float(rc / (dt + rc))
    x = x.astype(np.float64)
    # y[n] = al*(y[n-1] + x[n] - x[n-1]) from n = 1 with y[0] taken as 0; x[0] is kept as it is.
    y, _ = lfilter([al, -al], [1.0, -al], x[1:], zi=[-al * x[0]])
    return np.concatenate([[x[0]], y])

def lowpass(x, rate, cutoff):
    rc = f32(1) / (f32(cutoff) * TWO_PI); dt = f32(1) / f32(rate); al = float(dt / (dt + rc))
    x = x.astype(np.float64)
    y, _ = lfilter([al], [1.0, -(1.0 - al)], x[1:], zi=[(1.0 - al) * x[0]])
    return np.concatenate([[x[0]], y])

out = []
for line in open(sys.argv[2]):
    op, *args = line.split()
    if op == 'deEss': out.append(shelf(x, float(args[0]), float(args[1]), float(args[2])))
    elif op == 'removeRumble': out.append(highpass(x, float(args[0]), float(args[1])))
    elif op == 'smooth': out.append(lowpass(x, float(args[0]), float(args[1])))
    elif op == 'chain':
        rate, amount, smoothing = float(args[0]), float(args[1]), args[2] == '1'
        y = highpass(x, rate, 80.0)
        if amount < 0: y = shelf(y.astype(np.float32), rate, 6000.0, amount)
        if smoothing: y = lowpass(y.astype(np.float32), rate, 10000.0)
        out.append(y)
np.concatenate(out).astype('<f8').tofile(sys.argv[3])
)PY";

struct FilterCase {
    std::string op;  // as the reference script names it
    float rate;
    float first;     // cutoff (Hz), or the chain's de-essing amount (dB)
    float second;    // the shelf gain (dB), or the chain's smoothing flag
};

std::string number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

}  // namespace

// Every filter and the chain, on one fixture signal, against SciPy's lfilter. One run of the reference
// for the whole table.
TEST(AudioPostProcessor, MatchesScipyLfilterOnAFixtureSignal) {
    if (testsupport::GeneratedAudio::run("/usr/bin/python3 -c 'import scipy.signal'") != 0) {
        GTEST_SKIP() << "/usr/bin/python3 with SciPy (Debian's python3-scipy) is not installed";
    }
    const std::vector<FilterCase> cases = {
        {"deEss", 24000, 6000, -3},       {"deEss", 24000, 4000, -9},        {"deEss", 16000, 3000, 4},
        {"deEss", 44100, 8000, -0.5f},    {"removeRumble", 24000, 80, 0},    {"removeRumble", 16000, 200, 0},
        {"smooth", 24000, 10000, 0},      {"smooth", 16000, 1000, 0},        {"chain", 24000, -3, 1},
        {"chain", 22050, 0, 0},           {"chain", 48000, -6, 0},
    };
    // Rates differ per case, but one fixture (at 24 kHz) serves them all: what matters is the content
    // relative to each corner, and the reference filters the very same samples.
    const std::vector<float> input = fixtureSignal(4800, 24000);

    testsupport::TemporaryDirectory directory;
    std::ofstream(directory / "reference.py") << kPostProcessorReference;
    std::ofstream(directory / "in.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * sizeof(float)));
    {
        std::ofstream list(directory / "cases.txt");
        for (const auto& c : cases) list << c.op << ' ' << number(c.rate) << ' ' << number(c.first) << ' ' << number(c.second) << '\n';
    }
    ASSERT_EQ(testsupport::GeneratedAudio::run("/usr/bin/python3 '" + (directory / "reference.py").string() + "' '" +
                                               (directory / "in.f32").string() + "' '" + (directory / "cases.txt").string() +
                                               "' '" + (directory / "out.f64").string() + "'"),
              0);
    std::ifstream file(directory / "out.f64", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), cases.size() * input.size() * sizeof(double));
    std::vector<double> reference(bytes.size() / sizeof(double));
    std::memcpy(reference.data(), bytes.data(), bytes.size());

    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto& c = cases[k];
        SCOPED_TRACE(c.op + " " + number(c.rate) + " " + number(c.first) + " " + number(c.second));
        std::vector<float> ours = input;
        if (c.op == "deEss") post::deEss(ours, c.rate, c.first, c.second);
        else if (c.op == "removeRumble") post::removeRumble(ours, c.rate, c.first);
        else if (c.op == "smooth") post::smoothHighFrequencies(ours, c.rate, c.first);
        else post::applyTtsPostProcessing(ours, c.rate, c.first, c.second != 0);
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const double error = std::abs(ours[i] - reference[k * input.size() + i]);
            if (error > worst) { worst = error; at = i; }
        }
        EXPECT_LT(worst, 2e-6) << "at sample " << at;  // float against double: about 4e-7 here
    }
}

TEST(AudioPostProcessor, ShelfCutsHighFrequenciesByItsGainAndLeavesLowOnes) {
    const double rate = 24000;
    const std::size_t n = 24000, settle = 2400;
    struct Probe { double frequency; double expectedDb; double tolerance; };
    for (const Probe probe : {Probe{100, 0.0, 0.05}, Probe{300, 0.0, 0.1}, Probe{11000, -3.0, 0.3}, Probe{11900, -3.0, 0.2}}) {
        std::vector<float> x = tone(probe.frequency, rate, n);
        const double before = rms(x, settle);
        post::deEss(x, static_cast<float>(rate), 6000, -3);
        EXPECT_NEAR(20 * std::log10(rms(x, settle) / before), probe.expectedDb, probe.tolerance) << probe.frequency << " Hz";
    }
    // No gain: the shelf passes the signal as it is, up to rounding.
    std::vector<float> x = fixtureSignal(2000, rate);
    const std::vector<float> original = x;
    post::deEss(x, static_cast<float>(rate), 6000, 0);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], original[i], 1e-5f) << i;
}

TEST(AudioPostProcessor, OnePoleFiltersStartFromTheFirstSample) {
    // A constant through the high-pass: the first sample keeps its value, every later one is 0.
    std::vector<float> constant(50, 0.7f);
    post::removeRumble(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.7f);
    for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f) << i;

    // The second output is α·(x1 − x0), α = RC ÷ (dt + RC).
    std::vector<float> two = {0.25f, 1.0f};
    post::removeRumble(two, 16000, 100);
    const double rc = 1.0 / (100 * 6.283185), dt = 1.0 / 16000;
    EXPECT_NEAR(two[1], rc / (dt + rc) * 0.75, 1e-6);

    // The low-pass holds a constant exactly where it starts.
    std::vector<float> held(20, -0.3f);
    post::smoothHighFrequencies(held, 24000, 1000);
    for (float v : held) EXPECT_NEAR(v, -0.3f, 1e-7f);
}

TEST(AudioPostProcessor, ShortInputsAreLeftAsTheyAre) {
    for (std::size_t size : {0u, 1u, 2u}) {
        std::vector<float> x(size, 0.5f), y(size, 0.5f), z(size, 0.5f);
        post::deEss(x, 24000, 6000, -12);
        EXPECT_EQ(x, std::vector<float>(size, 0.5f));
        if (size < 2) {
            post::removeRumble(y, 24000, 80);
            post::smoothHighFrequencies(z, 24000, 10000);
            EXPECT_EQ(y, std::vector<float>(size, 0.5f));
            EXPECT_EQ(z, std::vector<float>(size, 0.5f));
        }
    }
}

TEST(AudioPostProcessor, ChainWithoutDeEssingOrSmoothingOnlyRemovesRumble) {
    const std::vector<float> input = fixtureSignal(3000, 24000);
    std::vector<float> chained = input, rumble = input;
    post::applyTtsPostProcessing(chained, 24000, 0, false);
    post::removeRumble(rumble, 24000, 80);
    EXPECT_EQ(chained, rumble);
}

// Parameters that would fill the samples with NaN or infinity, or make the shelf unstable, are refused
// before anything is changed.
TEST(AudioPostProcessor, RefusesParametersThatWouldCorruptTheSamples) {
    const std::vector<float> input = fixtureSignal(500, 24000);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Call { const char* what; std::function<void(std::vector<float>&)> run; };
    const std::vector<Call> calls = {
        {"deEss rate 0", [](auto& x) { post::deEss(x, 0, 6000, -3); }},
        {"deEss cutoff 0", [](auto& x) { post::deEss(x, 24000, 0, -3); }},
        {"deEss cutoff at half the rate", [](auto& x) { post::deEss(x, 24000, 12000, -3); }},
        {"deEss cutoff above half the rate", [](auto& x) { post::deEss(x, 16000, 9000, -3); }},
        {"deEss NaN gain", [&](auto& x) { post::deEss(x, 24000, 6000, nan); }},
        {"rumble negative rate", [](auto& x) { post::removeRumble(x, -16000, 80); }},
        {"rumble cutoff 0", [](auto& x) { post::removeRumble(x, 16000, 0); }},
        {"smooth infinite cutoff", [&](auto& x) { post::smoothHighFrequencies(x, 16000, inf); }},
        {"smooth NaN rate", [&](auto& x) { post::smoothHighFrequencies(x, nan, 1000); }},
        {"chain de-essing at 12 kHz", [](auto& x) { post::applyTtsPostProcessing(x, 12000, -3, true); }},
        {"chain rate 0", [](auto& x) { post::applyTtsPostProcessing(x, 0, 0, false); }},
    };
    for (const auto& call : calls) {
        std::vector<float> x = input;
        EXPECT_THROW(call.run(x), std::invalid_argument) << call.what;
        EXPECT_EQ(x, input) << call.what;
    }
    // Without de-essing, a low rate is fine for the chain.
    std::vector<float> x = input;
    EXPECT_NO_THROW(post::applyTtsPostProcessing(x, 8000, 0, false));
}
