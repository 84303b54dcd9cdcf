// The LuxTTS engine's numbers: the prompt mel against NumPy, the solver's length rule, time steps,
// frame-to-token map and Euler update, and the continuation arithmetic (fitting, span limits, balanced
// spans, pauses, speech runs, cutting and crossfading).
#include "Murmel/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsError.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsReference.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <random>

namespace luxtts_numbers_tests {

using namespace murmel;
namespace cont = LuxTtsContinuation;

// Seeded Gaussian noise (standard deviation 0.05) over a 0.3-amplitude 330 Hz tone at 24 kHz, so a
// given count and seed always rebuild the same clip, and the NumPy side receives exactly the
// samples the extractor saw.
std::vector<float> luxNumbersAudio(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 0.05f);
    std::vector<float> audio(count);
    for (std::size_t k = 0; k < count; ++k) {
        audio[k] = normal(random) + 0.3f * std::sin(2.0f * 3.14159265f * 330.0f * static_cast<float>(k) / 24000.0f);
    }
    return audio;
}

TEST(LuxTtsMel, FrameCountsAndValuesMatchNumPy) {
    const LuxTtsMelExtractor extractor;
    testsupport::TemporaryDirectory scratch;
    // The expected counts follow ⌊(n − 128) / 256⌋ + 1, with none below 128 samples: 383 gives
    // ⌊255 / 256⌋ + 1 = 1, 384 gives 2, and 24000 gives ⌊23872 / 256⌋ + 1 = 94.
    const struct { std::size_t samples; std::int64_t frames; } cases[] = {
        {0, 0}, {127, 0}, {128, 1}, {200, 1}, {383, 1}, {384, 2}, {24000, 94}};
    std::vector<std::vector<float>> clips;
    std::vector<std::vector<std::vector<float>>> ours;
    for (const auto& c : cases) {
        EXPECT_EQ(LuxTtsMelExtractor::frameCount(static_cast<std::int64_t>(c.samples)), c.frames) << c.samples;
        // Seeding with the sample count plus one gives each clip its own noise. The clips are kept
        // so that all of them go to the reference in a single request.
        clips.push_back(luxNumbersAudio(c.samples, static_cast<unsigned>(c.samples) + 1));
        ours.push_back(extractor.extract(clips.back()));
        EXPECT_EQ(static_cast<std::int64_t>(ours.back().size()), c.frames) << c.samples;
    }
    // 120000 samples: ⌊119872 / 256⌋ + 1 = 469. The synthesizer tests rely on this count for their
    // longest prompt.
    EXPECT_EQ(LuxTtsMelExtractor::frameCount(120000), 469);
    // The frame-count checks above have already run by this point, so they still count when the
    // Python reference cannot run and the rest is skipped.
    const auto numpy = luxttsreference::ask(scratch.path(), "mel", {{"clips", clips}});
    if (!numpy) GTEST_SKIP() << "Debian's /usr/bin/python3 with NumPy is needed for the mel reference";
    const auto theirs = (*numpy)["mels"].get<std::vector<std::vector<std::vector<double>>>>();
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t c = 0; c < ours.size(); ++c) {
        SCOPED_TRACE(clips[c].size());
        ASSERT_EQ(theirs[c].size(), ours[c].size());
        double worst = 0;
        for (std::size_t t = 0; t < ours[c].size(); ++t) {
            ASSERT_EQ(ours[c][t].size(), 100u);
            // Keeps the largest absolute difference over every band of every frame of the clip,
            // checked against one bound per clip.
            for (std::size_t m = 0; m < 100; ++m) worst = std::max(worst, std::abs(ours[c][t][m] - theirs[c][t][m]));
        }
        // Natural-log values of single-precision spectra: a few thousandths at most.
        EXPECT_LE(worst, 2e-3);
    }
}

TEST(LuxTtsMel, SilenceSitsOnTheFloorAndTablesAreShared) {
    const LuxTtsMelExtractor one, two;
    EXPECT_EQ(one.nFFT, 1024);
    EXPECT_EQ(one.hop, 256);
    EXPECT_EQ(one.nMels, 100);
    EXPECT_EQ(one.sampleRate, 24000);
    // 1000 samples give ⌊872 / 256⌋ + 1 = 4 frames. Every bin of digital silence must land on the
    // same constant.
    const auto silent = one.extract(std::vector<float>(1000, 0.0f));
    ASSERT_EQ(silent.size(), 4u);
    for (const auto& frame : silent) {
        for (const float value : frame) EXPECT_NEAR(value, -16.118096f, 1e-5f);
    }
    // Equal addresses show that both extractors read one shared window and one shared filterbank
    // rather than building their own.
    EXPECT_EQ(&one.hannWindow(), &two.hannWindow());
    EXPECT_EQ(&one.melFilterbankFlat(), &two.melFilterbankFlat());
    // 513 = 1024 / 2 + 1 FFT bins per band, stored band by band, so index m × 513 is bin 0 (DC) of
    // band m.
    ASSERT_EQ(one.melFilterbankFlat().size(), 100u * 513u);
    for (int m = 0; m < 100; ++m) EXPECT_EQ(one.melFilterbankFlat()[static_cast<std::size_t>(m) * 513], 0.0f) << "DC, band " << m;
    EXPECT_EQ(one.hannWindow()[0], 0.0f);
    // A symmetric window would end at zero as well. The nonzero last value is what marks this
    // window as periodic.
    EXPECT_GT(one.hannWindow()[1023], 0.0f) << "periodic";

    // A 200-sample clip: the left pad starts with 314 copies of x[199], the right ends with 314 of x[0].
    std::vector<float> clip(200);
    std::iota(clip.begin(), clip.end(), 1.0f);
    // The reflection of a 200-sample clip reaches x[199] at index 512 − 199 = 313. Every index
    // before that repeats the edge value, which gives 314 copies. The same happens at the right
    // end, and the total is 200 + 2 × 512 = 1224.
    const auto padded = StyleTTS2MelExtractor::reflectPad(clip, 512);
    ASSERT_EQ(padded.size(), 1224u);
    for (std::size_t j = 0; j < 314; ++j) {
        EXPECT_EQ(padded[j], 200.0f) << j;
        EXPECT_EQ(padded[padded.size() - 1 - j], 1.0f) << j;
    }
    EXPECT_EQ(padded[314], 199.0f);
    EXPECT_EQ(padded[511], 2.0f);
    // Index 712 = 512 + 200 is the first right-pad sample, the reflection of x[198].
    EXPECT_EQ(padded[712], 199.0f);
}

TEST(LuxTtsSolver, LengthStepsMapAndUpdate) {
    // 100 prompt frames over 10 prompt tokens is 10 frames per token. 20 text tokens add 200
    // frames, so L = 100 + 200 = 300.
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 10, 20, 1.0), 300);
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 30, 7, 0.8), 100 + 30);  // ⌈23.33 / 0.8 = 29.17⌉
    EXPECT_EQ(LuxTtsSolver::featuresLength(94, 20, 21, 1.0), 94 + 99);    // ⌈98.7⌉
    // For a speed of zero, a vanishing speed, NaN or infinity, the length has to be either the
    // saturated value or the prompt alone, never some other number.
    for (const double speed : {0.0, 1e-300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto length = LuxTtsSolver::featuresLength(100, 10, 20, speed);
        EXPECT_TRUE(length == LuxTtsSolver::saturatedLength || length == 100) << speed << " " << length;
    }
    // With no prompt tokens there is no frames-per-token ratio, and the length saturates.
    EXPECT_EQ(LuxTtsSolver::featuresLength(100, 0, 20, 1.0), LuxTtsSolver::saturatedLength);

    testsupport::TemporaryDirectory scratch;
    const auto steps = LuxTtsSolver::timeSteps(LuxTtsConstants::numSteps, LuxTtsConstants::tShift);
    // The schedule must start at 0 and end at 1. Its inner points are pinned to these fractions
    // within 1e-15.
    const std::vector<double> exact{0.0, 1.0 / 7.0, 1.0 / 3.0, 3.0 / 5.0, 1.0};
    ASSERT_EQ(steps.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(steps[i], exact[i], 1e-15) << i;
    // A second schedule, with 7 steps and shift 0.3, is compared against NumPy only when the
    // reference can run.
    if (const auto numpy = luxttsreference::ask(scratch.path(), "steps", {{"n", 7}, {"shift", 0.3}})) {
        const auto theirs = (*numpy)["steps"].get<std::vector<double>>();
        const auto ours = LuxTtsSolver::timeSteps(7, 0.3);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-15);
    }

    // Frame i maps to ⌊i / ⌊11 / 3⌋⌋ = ⌊i / 3⌋. The two frames past 3 × 3 therefore get index 3.
    EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 11), (std::vector<std::int32_t>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3}));
    EXPECT_EQ(LuxTtsSolver::tokensIndex(2, 2), (std::vector<std::int32_t>{0, 1}));
    // Fewer frames than tokens (90 < 120) must throw LuxTtsError carrying both counts. Zero tokens
    // instead throws std::invalid_argument.
    try {
        (void)LuxTtsSolver::tokensIndex(120, 90);
        ADD_FAILURE();
    } catch (const LuxTtsError& error) {
        EXPECT_EQ(error.code(), LuxTtsError::Code::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 90);
        EXPECT_EQ(error.tokensCount(), 120);
    }
    EXPECT_THROW((void)LuxTtsSolver::tokensIndex(0, 10), std::invalid_argument);

    // With constant v, four steps land on x0 + v exactly (the straight path's end).
    std::vector<double> x{0.5, -1.0, 2.0};
    const std::vector<double> v{1.0, 2.0, -0.25};
    std::vector<float> xf(x.begin(), x.end());
    const std::vector<float> vf(v.begin(), v.end());
    for (int k = 1; k <= 4; ++k) {
        const auto expected = [&] {
            std::vector<double> next(3);
            for (std::size_t i = 0; i < 3; ++i) {
                // The reference update: data = x + (1 − t)v and noise = x − t·v. Inner steps blend
                // to t′·data + (1 − t′)·noise, and the final step returns data itself.
                const double data = x[i] + (1 - steps[k - 1]) * v[i], noise = x[i] - steps[k - 1] * v[i];
                next[i] = k == 4 ? data : steps[k] * data + (1 - steps[k]) * noise;
            }
            return next;
        }();
        x = LuxTtsSolver::anchorEulerUpdate(x, v, steps[k - 1], steps[k], k == 4);
        // The in-place float version runs next to the double version on the same schedule, and
        // each is held to its own precision.
        LuxTtsSolver::anchorEulerUpdateInPlace(xf.data(), vf.data(), 3, steps[k - 1], steps[k], k == 4);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(x[i], expected[i], 1e-12);
            EXPECT_NEAR(xf[i], expected[i], 1e-6);
        }
    }
    // With constant v, starting from t = 0, every step gives x0 + t′·v. So the result is 0.5 + 1,
    // −1 + 2 and 2 − 0.25.
    EXPECT_NEAR(x[0], 1.5, 1e-12);
    EXPECT_NEAR(x[1], 1.0, 1e-12);
    EXPECT_NEAR(x[2], 1.75, 1e-12);
    // A velocity whose size differs from x's must be refused.
    EXPECT_THROW((void)LuxTtsSolver::anchorEulerUpdate({1.0}, {}, 0, 1, false), std::invalid_argument);
}

TEST(LuxTtsContinuation, FittingAndSpanLimitsHoldForAnySpeed) {
    // 94 prompt frames, 20 prompt tokens: 4.7 frames per token.
    EXPECT_TRUE(cont::fitsSinglePass(50, 94, 20, 1.0));
    // 103 text tokens is more than the 99-token span limit that maxSpanTokens gives for this same
    // prompt below.
    EXPECT_FALSE(cont::fitsSinglePass(103, 94, 20, 1.0));
    EXPECT_FALSE(cont::fitsSinglePass(100, 94, 156, 1.0));    // 100 + 156 + 1 > 256
    EXPECT_TRUE(cont::fitsSinglePass(100, 94, 155, 1.0));
    EXPECT_FALSE(cont::fitsSinglePass(100, 469, 10, 1.0));    // L > 1024
    EXPECT_FALSE(cont::fitsSinglePass(100, 200, 30, 1.0));    // 667 generated > 555
    EXPECT_TRUE(cont::fitsSinglePass(100, 0, 30, 1.0));
    EXPECT_EQ(cont::maxSpanTokens(94, 20, 1.0), 99);           // ⌊468 / 4.7⌋
    EXPECT_EQ(cont::maxSpanTokens(469, 10, 1.0), 9);           // ⌊468 / 46.9⌋
    EXPECT_EQ(cont::maxSpanTokens(10, 200, 1.0), 55);          // 255 − 200
    // 255 − 300 is negative, yet the limit never drops below one token.
    EXPECT_EQ(cont::maxSpanTokens(10, 300, 1.0), 1);
    EXPECT_EQ(cont::maxSpanTokens(0, 20, 1.0), 102);

    // Speeds that used to reach an integer conversion out of range: the answers are well defined.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN, zero, negative, huge and infinite speeds all get the same limit of 102 as a prompt with
    // no frames. Only tiny positive speeds make every token too long, which gives false and the
    // one-token floor.
    const struct { double speed; bool fits; std::int64_t limit; } speeds[] = {
        {nan, true, 102}, {0.0, true, 102}, {-2.0, true, 102}, {1e-300, false, 1}, {1e300, true, 102}, {inf, true, 102},
        {std::numeric_limits<double>::denorm_min(), false, 1}};
    for (const auto& s : speeds) {
        SCOPED_TRACE(s.speed);
        EXPECT_EQ(cont::fitsSinglePass(50, 94, 20, s.speed), s.fits);
        EXPECT_EQ(cont::maxSpanTokens(94, 20, s.speed), s.limit);
    }
}

TEST(LuxTtsContinuation, BalancedSpans) {
    std::vector<std::int64_t> ids(250, 1);
    const auto lengths = [](const std::vector<std::vector<std::int64_t>>& spans) {
        std::vector<std::size_t> out;
        for (const auto& span : spans) out.push_back(span.size());
        return out;
    };
    // 250 tokens under a limit of 100 need three spans. The ideal length is 250 / 3 ≈ 83.3, so the
    // spans come out 83, 84, 83.
    EXPECT_EQ(lengths(cont::chunks(ids, 100, {0})), (std::vector<std::size_t>{83, 84, 83}));
    ids[85] = 0;  // a space at index 85: the first span ends after it
    // Ending the first span at 86 leaves 164 tokens, which are then split evenly into 82 and 82.
    EXPECT_EQ(lengths(cont::chunks(ids, 100, {0})), (std::vector<std::size_t>{86, 82, 82}));
    ids[85] = 1;
    ids[80] = 0;  // ends 81 and 85 are both 2 from the ideal 83: the earlier wins
    ids[84] = 0;
    EXPECT_EQ(cont::chunks(ids, 100, {0}).front().size(), 81u);
    // A sequence exactly at the limit stays whole, an empty one gives no spans, a limit of 1 gives
    // single tokens, and a limit of 0 throws.
    EXPECT_EQ(cont::chunks({1, 2, 3}, 3, {}), (std::vector<std::vector<std::int64_t>>{{1, 2, 3}}));
    EXPECT_TRUE(cont::chunks({}, 3, {}).empty());
    EXPECT_EQ(lengths(cont::chunks({1, 2, 3, 4, 5}, 1, {})), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
    EXPECT_THROW((void)cont::chunks({1}, 0, {}), std::invalid_argument);
    // Every span stays within the limit and the spans rebuild the input.
    std::mt19937 random(3);
    for (int trial = 0; trial < 50; ++trial) {
        // Random lengths from 1 to 400, ids from 0 to 5 and limits from 1 to 120, with ids 0 and 1
        // as the break points.
        std::vector<std::int64_t> sequence(1 + random() % 400);
        for (auto& id : sequence) id = random() % 6;
        const auto limit = static_cast<std::int64_t>(1 + random() % 120);
        std::vector<std::int64_t> joined;
        for (const auto& span : cont::chunks(sequence, limit, {0, 1})) {
            EXPECT_LE(static_cast<std::int64_t>(span.size()), limit);
            EXPECT_FALSE(span.empty());
            joined.insert(joined.end(), span.begin(), span.end());
        }
        EXPECT_EQ(joined, sequence);
    }
}

TEST(LuxTtsContinuation, PausesTheTextAsksFor) {
    // word=1, space=0, comma=2, full stop=3
    const cont::IdSet pause{2, 3}, boundary{0, 2, 3};
    // Only the comma between words counts. The full stop at the end is not a pause inside the
    // text.
    EXPECT_EQ(cont::expectedPauseCount({1, 0, 2, 0, 1, 0, 3}, pause, boundary), 1);
    // A comma with only boundaries around it has no speech on either side, so it asks for no
    // pause.
    EXPECT_EQ(cont::expectedPauseCount({0, 2, 0}, pause, boundary), 0);
    // Trailing boundaries are skipped before the last real token is checked.
    EXPECT_TRUE(cont::endsWithPausePunctuation({1, 2, 0, 0}, pause, boundary));
    EXPECT_FALSE(cont::endsWithPausePunctuation({1, 2, 1}, pause, boundary));
    EXPECT_FALSE(cont::endsWithPausePunctuation({0, 0}, pause, boundary));

    // A position is the mark's character index over the character count: the quotes at 4 and 7 in
    // 8 characters.
    EXPECT_EQ(cont::textPausePositions("abcd\"fg\""), (std::vector<double>{4.0 / 8, 7.0 / 8}));
    EXPECT_TRUE(cont::textPausePositions("abc..").empty());
    EXPECT_EQ(cont::textPausePositions("ab..."), (std::vector<double>{2.0 / 5}));
    // Counting is by code point, not byte. "a…(é)" is 5 characters, so "…", "(" and ")" sit at
    // 1/5, 2/5 and 4/5.
    EXPECT_EQ(cont::textPausePositions("a\u2026(\u00e9)"), (std::vector<double>{1.0 / 5, 2.0 / 5, 4.0 / 5}));

    // Spans of 60 and 40 split the text at 0.6, so 0.5 falls in the first span and 0.9 in the
    // second.
    EXPECT_EQ(cont::spanPauseAllowances({60, 40}, {0.5, 0.9}), (std::vector<std::int64_t>{1, 1}));
    // Position 1.0 still belongs to the last span and 0.0 to the first.
    EXPECT_EQ(cont::spanPauseAllowances({60, 40}, {1.0, 0.0}), (std::vector<std::int64_t>{1, 1}));
    EXPECT_EQ(cont::spanPauseAllowances({}, {0.5}), (std::vector<std::int64_t>{}));
    // Spans of zero length get no pauses, and a single span receives every position.
    EXPECT_EQ(cont::spanPauseAllowances({0, 0}, {0.5}), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(cont::spanPauseAllowances({10}, {0.2, 0.9}), (std::vector<std::int64_t>{2}));
}

// Speech (a 0.5-amplitude tone) in 480-sample frames [a, b) of an otherwise silent 48 kHz clip.
std::vector<float> luxNumbersBursts(std::int64_t frames, const std::vector<std::pair<int, int>>& bursts) {
    // Burst bounds are frame indices. Inside a burst, sample i holds 0.5·sin(0.1·i), and every
    // other sample is exactly zero.
    std::vector<float> samples(static_cast<std::size_t>(frames) * 480, 0.0f);
    for (const auto& [a, b] : bursts) {
        for (std::int64_t i = a * 480; i < b * 480; ++i) samples[static_cast<std::size_t>(i)] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    }
    return samples;
}

TEST(LuxTtsContinuation, SpeechRunsAndInnerPauses) {
    EXPECT_TRUE(cont::speechRuns(std::vector<float>{}, 48000).runs.empty());
    EXPECT_TRUE(cont::speechRuns(std::vector<float>(48000, 0.0f), 48000).runs.empty());
    const auto sevenApart = cont::speechRuns(luxNumbersBursts(60, {{2, 12}, {19, 30}}), 48000);
    // 480 samples is 10 ms at 48 kHz.
    EXPECT_EQ(sevenApart.frameLength, 480);
    ASSERT_EQ(sevenApart.runs.size(), 2u);
    EXPECT_EQ(sevenApart.runs[0], (std::pair<std::int64_t, std::int64_t>{2, 12}));
    // A gap of 7 frames (70 ms) is not a pause, while the gap of 8 frames (80 ms) below is.
    EXPECT_EQ(cont::innerPauseCount(sevenApart, 48000), 0);
    const auto eightApart = cont::speechRuns(luxNumbersBursts(60, {{2, 12}, {20, 30}}), 48000);
    EXPECT_EQ(cont::innerPauseCount(eightApart, 48000), 1);
    // A click of 4 frames (under 50 ms) in the silence neither splits nor makes a run.
    const auto click = cont::speechRuns(luxNumbersBursts(60, {{2, 12}, {20, 24}, {40, 50}}), 48000);
    EXPECT_EQ(click.runs.size(), 2u);
    EXPECT_EQ(cont::innerPauseCount(cont::speechRuns(luxNumbersBursts(60, {{2, 12}}), 48000), 48000), 0);
    // 45 dB below the peak is silence; 40 dB below is speech.
    auto quiet = luxNumbersBursts(60, {{2, 12}, {30, 40}});
    // Scaling by 10^(−46/20) puts the second burst 46 dB under the peak. Multiplying by 10^(6/20)
    // afterwards brings it to 40 dB under.
    for (std::size_t i = 30 * 480; i < 40 * 480; ++i) quiet[i] *= std::pow(10.0f, -46.0f / 20.0f);
    EXPECT_EQ(cont::speechRuns(quiet, 48000).runs.size(), 1u);
    for (std::size_t i = 30 * 480; i < 40 * 480; ++i) quiet[i] *= std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_EQ(cont::speechRuns(quiet, 48000).runs.size(), 2u);
}

TEST(LuxTtsContinuation, SlicesAndCrossfades) {
    cont::SpeechRuns runs;
    runs.frameLength = 480;
    runs.runs = {{10, 20}, {30, 40}};
    // Arguments are the runs, a 30000-sample clip, the 48 kHz rate, and whether to trim the lead
    // and the tail.
    const auto slice = [&](bool lead, bool tail) { return cont::speechSlice(runs, 30000, 48000, lead, tail); };
    using Range = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(slice(false, false), (Range{0, 30000}));
    // The first run starts at 10 × 480 = 4800 samples. Trimming the lead keeps 1440 samples (30
    // ms) before it.
    EXPECT_EQ(slice(true, false), (Range{4800 - 1440, 30000}));
    // The last run ends at 40 × 480 = 19200, and 1440 samples of the tail are kept after it.
    EXPECT_EQ(slice(false, true), (Range{0, 19200 + 1440}));
    EXPECT_EQ(slice(true, true), (Range{3360, 20640}));
    runs.runs = {{1, 5}};
    // 480 − 1440 is below zero and is held at 0. The end is 5 × 480 + 1440 = 3840.
    EXPECT_EQ(slice(true, true), (Range{0, 2400 + 1440}));
    // The 3840-sample end is held to the clip's 1000 samples.
    EXPECT_EQ(cont::speechSlice(runs, 1000, 48000, false, true), (Range{0, 1000}));
    // With no speech runs, nothing is trimmed.
    EXPECT_EQ(cont::speechSlice({}, 77, 48000, true, true), (Range{0, 77}));

    std::vector<float> output;
    cont::appendWithCrossfade(std::vector<float>{1, 2}, output, 1440);
    EXPECT_EQ(output, (std::vector<float>{1, 2}));
    cont::appendWithCrossfade(std::vector<float>{}, output, 1440);
    EXPECT_EQ(output.size(), 2u);
    cont::appendWithCrossfade(std::vector<float>{4, 9}, output, 1);
    // A one-sample fade joins 2 and 4 into 3, their mean. The 9 that follows is appended as it is.
    EXPECT_EQ(output, (std::vector<float>{1, 3, 9}));
    cont::appendWithCrossfade(std::vector<float>{5}, output, 0);
    EXPECT_EQ(output, (std::vector<float>{1, 3, 9, 5}));

    // 1000 + 2000 with a crossfade of 1440: the fade covers 1000 samples and leaves 2000.
    std::vector<float> head(1000, 1.0f);
    const std::vector<float> tail(2000, -1.0f);
    cont::appendWithCrossfade(tail, head, 1440);
    ASSERT_EQ(head.size(), 2000u);
    for (std::size_t i = 0; i < 1000; ++i) {
        const double w = static_cast<double>(i) / 999.0;
        EXPECT_NEAR(head[i], (1 - w) * 1.0 - w, 1e-6) << i;
    }
    EXPECT_EQ(head[1000], -1.0f);
    EXPECT_EQ(head.back(), -1.0f);
}

}  // namespace luxtts_numbers_tests
