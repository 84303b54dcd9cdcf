/*
 * Checks AudioValidation's three judgments: whether a recording is long, present and loud enough
 * (issues in a fixed order, plus duration and validity), its RMS energy, and whether an embedding
 * is finite and large enough. Sample counts assume 16000 Hz.
 */
#include "Murmel/Shared/Audio/AudioValidation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using murmel::AudioValidation;

namespace {

// These must match the validator's issue texts exactly, since whole strings are compared.
const std::string kShort = "Audio too short (minimum 1 second)";
const std::string kEmpty = "No audio data";
const std::string kQuiet = "Audio too quiet or silent";

// A 440 Hz sine of amplitude 0.5, RMS about 0.35, well above the quiet limit, so only its length
// decides.
std::vector<float> loud(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 16000));
    return out;
}

}  // namespace

TEST(AudioValidation, AudioIssuesComeInTheirOrder) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
    };
    // Issues come as short, empty, quiet. 15999 samples are one short of a second, and the quiet
    // limit lies between RMS 0.009 and 0.02; a negative constant counts like a positive one
    // because RMS squares it.
    const std::vector<Case> cases = {
        {"empty", {}, 0.0f, {kShort, kEmpty, kQuiet}},
        {"15999 loud samples", loud(15999), 15999.0f / 16000.0f, {kShort}},
        {"16000 loud samples", loud(16000), 1.0f, {}},
        {"2 s of 0.009", std::vector<float>(32000, 0.009f), 2.0f, {kQuiet}},
        {"2 s of 0.02", std::vector<float>(32000, 0.02f), 2.0f, {}},
        {"2 s of -0.02", std::vector<float>(32000, -0.02f), 2.0f, {}},
        {"half a second of silence", std::vector<float>(8000, 0.0f), 0.5f, {kShort, kQuiet}},
    };
    const AudioValidation validation;
    for (const auto& c : cases) {
        const auto result = validation.validateAudio(c.samples);
        EXPECT_EQ(result.issues, c.issues) << c.what;
        EXPECT_FLOAT_EQ(result.durationSeconds, c.duration) << c.what;
        EXPECT_EQ(result.isValid, c.issues.empty()) << c.what;
    }
}

TEST(AudioValidation, RootMeanSquare) {
    const AudioValidation validation;
    EXPECT_EQ(validation.calculateRMSEnergy(std::vector<float>{}), 0.0f);
    // (9 + 16) / 2 = 12.5 before the square root.
    EXPECT_FLOAT_EQ(validation.calculateRMSEnergy(std::vector<float>{3, -4}), std::sqrt(12.5f));
    // A full-scale sine of whole periods: 1/√2.
    std::vector<float> sine(16000);
    // 100 Hz over 16000 samples at 16000 Hz is exactly 100 periods, so no partial period skews the
    // mean.
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 100 * static_cast<double>(i) / 16000));
    EXPECT_NEAR(validation.calculateRMSEnergy(sine), 1 / std::numbers::sqrt2, 1e-4);
}

TEST(AudioValidation, Embeddings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { const char* what; std::vector<float> values; bool valid; };
    // Valid means every value finite and the Euclidean norm strictly above 0.1: -0.08, 0, -0.08
    // gives √0.0128 ≈ 0.113.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"norm about 0.07", {0.05f, 0.05f}, false},
        {"norm exactly 0.1 is not greater", {0.1f}, false},
        {"norm 0.3", {0.3f}, true},
        {"negative values count by their square", {-0.08f, 0.0f, -0.08f}, true},
        {"one infinity", {0.5f, inf, 0.2f}, false},
        {"one negative infinity", {-inf}, false},
        {"one NaN among large values", {10.0f, nan, 10.0f}, false},
    };
    const AudioValidation validation;
    for (const auto& c : cases) EXPECT_EQ(validation.validateEmbedding(c.values), c.valid) << c.what;
}
