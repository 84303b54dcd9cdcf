// Speech segmentation of per-window probabilities: the limits (minimum speech, minimum silence, maximum
// length with its split choice, padding, thresholds) as tables of probabilities and the segments they
// give, and the configuration's limits, which are refused with std::invalid_argument.
#include "Murmel/VAD/VadManager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using murmel::VadManager;
using murmel::VadResult;
using murmel::VadSegment;
using murmel::VadSegmentationConfig;

// Marks a result active at 0.85 or above, the same rule as the default threshold; the remaining
// two fields are left zero and empty.
std::vector<VadResult> results(const std::vector<float>& probabilities) {
    std::vector<VadResult> made;
    for (const float probability : probabilities) made.push_back(VadResult{probability, probability >= 0.85f, 0, {}});
    return made;
}

// `count` probabilities of `value`, with `changes` (index, value) applied.
std::vector<float> run(int count, float value, std::vector<std::pair<int, float>> changes = {}) {
    // Every index in changes must be below count.
    std::vector<float> values(static_cast<std::size_t>(count), value);
    for (const auto& [index, changed] : changes) values[static_cast<std::size_t>(index)] = changed;
    return values;
}

// Starts from the default configuration and applies one change, so each case states only what
// differs from the defaults.
VadSegmentationConfig with(std::function<void(VadSegmentationConfig&)> change) {
    VadSegmentationConfig config;
    change(config);
    return config;
}

struct SegmentationCase {
    const char* name;
    std::vector<float> probabilities;
    // The total audio length in samples, which caps the padded end of the last segment.
    std::int64_t samples;
    VadSegmentationConfig config;
    // Expected start and end times, compared within 1e-9.
    std::vector<std::pair<double, double>> segments;  // seconds
};

const float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<SegmentationCase> segmentationCases() {
    // Windows are 4096 samples at 16 kHz with 1600 samples of padding by default. In the first
    // case, the first speech ends at (8192 + 1600) / 16000 = 0.612. The second starts at (24576 -
    // 1600) / 16000 = 1.436 and ends at the audio length, 32768 / 16000 = 2.048, because the
    // padding may not pass it.
    return {
        {"a pause of three windows ends the speech at the pause's start", {0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f, 0.9f},
         32768, {}, {{0.0, 0.612}, {1.436, 2.048}}},
        {"a pause shorter than the minimum silence is bridged", {0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f}, 24576, {}, {{0.0, 1.536}}},
        {"a shorter minimum silence ends it earlier", {0.9f, 0.9f, 0.1f, 0.1f, 0.9f, 0.9f}, 24576,
         with([](auto& c) { c.minSilenceDuration = 0.25; }), {{0.0, 0.612}, {0.924, 1.536}}},
        {"speech without a pause is cut hard at the length limit", run(60, 0.9f), 245760, {}, {{0.0, 13.668}, {13.724, 15.36}}},
        {"speech with one pause is split at that pause", run(60, 0.9f, {{20, 0.2f}, {21, 0.2f}}), 245760, {},
         {{0.0, 5.22}, {5.532, 15.36}}},
        {"the longest pause at or below the split threshold wins over a longer louder one",
         run(60, 0.9f, {{10, 0.5f}, {11, 0.5f}, {12, 0.5f}, {30, 0.25f}, {31, 0.25f}}), 245760, {},
         {{0.0, 7.78}, {8.092, 15.36}}},
        {"no quiet pause: the longest pause of all", run(60, 0.9f, {{10, 0.5f}, {11, 0.5f}, {30, 0.6f}}), 245760, {},
         {{0.0, 2.66}, {2.972, 15.36}}},
        {"no quiet pause and useMaxPossibleSilenceAtMaxSpeech off: the latest pause",
         run(60, 0.9f, {{10, 0.5f}, {11, 0.5f}, {30, 0.6f}}), 245760,
         with([](auto& c) { c.useMaxPossibleSilenceAtMaxSpeech = false; }), {{0.0, 7.78}, {7.836, 15.36}}},
        {"an infinite maximum never splits", run(60, 0.9f), 245760,
         with([](auto& c) { c.maxSpeechDuration = std::numeric_limits<double>::infinity(); }), {{0.0, 15.36}}},
        {"a single window longer than the minimum speech is kept", {0.9f}, 3000, {}, {{0.0, 0.1875}}},
        {"a single window shorter than the minimum speech is dropped", {0.9f}, 2000, {}, {}},
        {"a longer minimum speech drops a short burst", {0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 24576,
         with([](auto& c) { c.minSpeechDuration = 0.3; }), {}},
        {"probabilities between the thresholds never start speech", run(10, 0.8f), 40960, {}, {}},
        {"probabilities between the thresholds keep speech open", run(10, 0.8f, {{0, 0.9f}}), 40960, {}, {{0.0, 2.56}}},
        {"a not-a-number probability neither starts nor ends speech", {nan, 0.9f, nan, nan, nan, nan}, 24576, {},
         {{0.156, 1.536}}},
        {"a padding of 0.2 s shares a narrow gap", {0.9f, 0.9f, 0.1f, 0.9f, 0.9f}, 20480,
         with([](auto& c) {
             // 0.2 s is 3200 samples on each side of the single quiet window (8192 to 12288). The
             // two paddings would overlap, so both segments meet at the gap's middle, 10240
             // samples (0.64 s). A minimum silence of zero lets this one window end the speech at
             // all.
             c.speechPadding = 0.2;
             c.minSilenceDuration = 0.0;
         }),
         {{0.0, 0.64}, {0.64, 1.28}}},
        {"no padding", {0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 24576, with([](auto& c) { c.speechPadding = 0; }), {{0.256, 0.512}}},
        {"an explicit negative threshold sets both thresholds", {0.1f, 0.7f, 0.55f, 0.4f, 0.4f, 0.4f, 0.4f}, 28672,
         with([](auto& c) { c.negativeThreshold = 0.5f; }), {{0.156, 0.868}}},
        {"no results", {}, 4096, {}, {}},
        {"a length of zero", {0.9f}, 0, {}, {}},
    };
}

TEST(VadSegmentation, TurnsProbabilitiesIntoSegmentsByTheTable) {
    // Segmenting precomputed results needs no model, so a manager built without one is enough.
    const VadManager manager(VadManager::SkipModelLoading{});
    for (const auto& example : segmentationCases()) {
        SCOPED_TRACE(example.name);
        const auto segments = manager.segmentSpeech(results(example.probabilities), example.samples, example.config);
        ASSERT_EQ(segments.size(), example.segments.size());
        for (std::size_t index = 0; index < segments.size(); ++index) {
            EXPECT_NEAR(segments[index].startTime, example.segments[index].first, 1e-9) << "segment " << index;
            EXPECT_NEAR(segments[index].endTime, example.segments[index].second, 1e-9) << "segment " << index;
        }
    }
}

// The negative threshold here is the speech threshold minus 0.15. 0.6 starts speech at window 1
// (0.156 s). 0.4 stays above 0.35 and keeps the speech open, so the pause begins at window 3,
// giving an end of (12288 + 1600) / 16000 = 0.868.
TEST(VadSegmentation, ThresholdsFollowTheManagersDefaultThreshold) {
    // Speech threshold 0.5, negative threshold 0.35: 0.6 starts speech that 0.8 alone would not at 0.85.
    const VadManager manager(VadManager::SkipModelLoading{}, murmel::VadConfig{0.5f, false, {}});
    const auto segments = manager.segmentSpeech(results({0.1f, 0.6f, 0.4f, 0.3f, 0.3f, 0.3f, 0.3f}), 28672);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].startTime, 0.156, 1e-9);
    EXPECT_NEAR(segments[0].endTime, 0.868, 1e-9);
    // The expectations show the subtraction of 0.15 with a floor of 0.01: 0.85 gives 0.70, but 0.1
    // gives 0.01 rather than a negative value.
    EXPECT_FLOAT_EQ(VadSegmentationConfig{}.effectiveNegativeThreshold(0.1f), 0.01f);
    EXPECT_FLOAT_EQ(VadSegmentationConfig{}.effectiveNegativeThreshold(0.85f), 0.70f);
}

TEST(VadSegmentation, RefusesAConfigurationThatBreaksALimitSayingWhichAndWhy) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Violation {
        std::function<void(VadSegmentationConfig&)> change;
        const char* message;
    };
    // Each message names the field and the limit and prints the rejected value, including -inf,
    // nan and large values in exponent form.
    const std::vector<Violation> violations = {
        {[](auto& c) { c.minSpeechDuration = -0.1; }, "VadSegmentationConfig.minSpeechDuration must be at least 0, got -0.1"},
        {[](auto& c) { c.minSilenceDuration = -1; }, "VadSegmentationConfig.minSilenceDuration must be at least 0, got -1"},
        {[](auto& c) { c.maxSpeechDuration = 0; }, "VadSegmentationConfig.maxSpeechDuration must be greater than 0, got 0"},
        {[](auto& c) { c.maxSpeechDuration = -infinity; }, "VadSegmentationConfig.maxSpeechDuration must be greater than 0, got -inf"},
        {[](auto& c) { c.speechPadding = nan; }, "VadSegmentationConfig.speechPadding must be at least 0, got nan"},
        {[](auto& c) { c.speechPadding = 1e300; }, "VadSegmentationConfig.speechPadding must be at most 1e9 seconds, got 1e+300"},
        {[](auto& c) { c.silenceThresholdForSplit = 1.5f; }, "VadSegmentationConfig.silenceThresholdForSplit must be between 0 and 1, got 1.5"},
        {[](auto& c) { c.negativeThreshold = -0.25f; }, "VadSegmentationConfig.negativeThreshold must be absent or between 0 and 1, got -0.25"},
        {[](auto& c) { c.negativeThreshold = nan; }, "VadSegmentationConfig.negativeThreshold must be absent or between 0 and 1, got nan"},
        {[](auto& c) { c.negativeThresholdOffset = -0.5f; }, "VadSegmentationConfig.negativeThresholdOffset must be at least 0 and finite, got -0.5"},
        {[](auto& c) { c.maxSpeechDuration = 2e9; }, "VadSegmentationConfig.maxSpeechDuration must be at most 1e9 seconds or infinite, got 2e+09"},
        {[](auto& c) { c.minSilenceAtMaxSpeech = -1; }, "VadSegmentationConfig.minSilenceAtMaxSpeech must be at least 0, got -1"},
    };
    const VadManager manager(VadManager::SkipModelLoading{});
    for (const auto& violation : violations) {
        SCOPED_TRACE(violation.message);
        const auto config = with(violation.change);
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), violation.message);
        }
        // Every operation taking the configuration refuses it, before any model call.
        EXPECT_THROW(manager.segmentSpeech(results({0.9f}), 4096, config), std::invalid_argument);
        const std::vector<float> samples(4096, 0.0f);
        EXPECT_THROW(manager.segmentSpeech(samples, config), std::invalid_argument);
        EXPECT_THROW(manager.processStreamingChunk(samples, VadManager::makeStreamState(), config), std::invalid_argument);
    }
    // The memberwise constructor checks the same limits; the bounds themselves are allowed.
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.75, 0.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true), std::invalid_argument);
    // Limits that are reached exactly are allowed: zero durations, an infinite maximum and
    // thresholds of 0 and 1.
    EXPECT_NO_THROW(VadSegmentationConfig(0, 0, infinity, 0, 1.0f, 0.0f, 0, 0, false));
    EXPECT_NO_THROW(VadSegmentationConfig(0, 0, 1e-9, 0, 0.0f, 1.0f, 0, 0, true));
}

TEST(VadSegmentation, SegmentSampleCountsSurviveTheTripThroughSeconds) {
    // The largest position is one hour plus 7 samples (57600007). Dividing by 16000 is not exact
    // in double, yet startSample and sampleCount must still recover the exact whole sample counts.
    for (std::int64_t position : {0LL, 1LL, 9792LL, 219584LL, 16000LL * 3600 + 7}) {
        const VadSegment segment{static_cast<double>(position) / 16000, static_cast<double>(position + 4096) / 16000};
        EXPECT_EQ(segment.startSample(16000), position);
        EXPECT_EQ(segment.sampleCount(16000), 4096);
    }
    // 0.00001 s × 16000 = 0.16 samples, which truncates to 0 rather than rounding.
    EXPECT_EQ((VadSegment{0.00001, 0.5}.startSample(16000)), 0);  // 0.16 samples truncates to 0
}

}  // namespace
