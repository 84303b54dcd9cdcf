// The Chatterbox error texts and language lists, and the seeded generator against a NumPy reference of
// the published SplitMix64 step, its unit draw and the Box-Muller value.
#include "Murmel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Shared/SplitMix64.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace chatterbox_constants_tests {

using namespace murmel;

TEST(ChatterboxError, DescriptionsReadAsTheEngineWritesThem) {
    struct Case {
        ChatterboxError error;
        std::string text;
    };
    // Both generationTooLong rows imply 25 tokens per second: 450 / 25 = 18.0 s, and 7 / 25 =
    // 0.28, printed as 0.3.
    const std::vector<Case> cases = {
        {ChatterboxError::textTooLong(221, 220),
         "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the voice's conditioning); split the text"},
        {ChatterboxError::generationTooLong(600, 450),
         "Generated 600 speech tokens but the usable budget is 450 \u2248 18.0 s of audio (the flow bucket minus the voice's prompt "
         "tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::generationTooLong(3, 7), "Generated 3 speech tokens but the usable budget is 7 \u2248 0.3 s of audio (the flow "
                                                   "bucket minus the voice's prompt tokens); split the text or load "
                                                   "ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::downloadFailed("x"), "Chatterbox download failed: x"},
        {ChatterboxError::modelNotFound("y"), "Chatterbox model not found: y"},
        {ChatterboxError::malformedAsset("z"), "Chatterbox asset is malformed: z"},
        {ChatterboxError::processingFailed("no speech tokens generated"), "Chatterbox synthesis failed: no speech tokens generated"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.what(), c.text);

    const std::string language = ChatterboxError::unsupportedLanguage("zh").what();
    // rfind at position 0 checks only the prefix. Together with the suffix check below, the
    // wording in between is left unchecked.
    EXPECT_EQ(language.rfind("Chatterbox language 'zh' ", 0), 0u) << language;
    // The tail lists 18 codes, which matches the size checked in LanguageLists.
    const std::string tail = "(needs language-specific text preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr";
    EXPECT_EQ(language.substr(language.size() - tail.size()), tail);
    EXPECT_EQ(ChatterboxError::unsupportedLanguage("zh").code(), ChatterboxError::Code::unsupportedLanguage);
    EXPECT_EQ(ChatterboxError::unsupportedLanguage("zh").message(), "zh");
}

TEST(ChatterboxConstants, LanguageLists) {
    EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18u);
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages(), (std::set<std::string>{"zh", "ja", "he", "ko", "ru"}));
    for (const auto& code : ChatterboxConstants::unsupportedLanguages()) EXPECT_FALSE(ChatterboxConstants::supportedLanguages().count(code));
    EXPECT_EQ(ChatterboxModelDimensions{}.layerElements(), 2097152);
}

// The inverse of the output mix, so a test can pick the seed whose first output it wants.
std::uint64_t chatterboxInverse(std::uint64_t a) {
    // Newton iteration for the inverse modulo 2^64, for odd a only. Starting at x = a is already
    // correct in 3 low bits, and each round doubles that: 6, 12, 24, 48, then 96 bits, so six
    // rounds are enough.
    std::uint64_t x = a;
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
std::uint64_t chatterboxUnshift(std::uint64_t y, int k) {
    std::uint64_t x = y;
    // Undoes y = x ^ (x >> k). Each round fixes k more high bits, so 64 / k + 1 rounds cover all
    // 64; for k = 31 that is 3 rounds.
    for (int i = 0; i < 64 / k + 1; ++i) x = y ^ (x >> k);
    return x;
}
std::uint64_t chatterboxSeedFor(std::uint64_t firstOutput) {
    // The mix steps are undone in reverse order: the last shift first, then each multiplier
    // through its inverse followed by the shift before it, and finally the increment added to the
    // state ahead of the first mix.
    std::uint64_t z = chatterboxUnshift(firstOutput, 31);
    z = chatterboxUnshift(z * chatterboxInverse(0x94D049BB133111EBULL), 27);
    z = chatterboxUnshift(z * chatterboxInverse(0xBF58476D1CE4E5B9ULL), 30);
    return z - 0x9E3779B97F4A7C15ULL;
}

TEST(SplitMix64, MatchesTheReferenceStream) {
    std::string whyNot;
    const auto graphs = tinychatterbox::generated(whyNot);
    // The test is skipped when the reference graphs cannot be made, and the reason is reported.
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory scratch;
    // Zero and all ones check the state wrapping at both ends.
    for (const std::uint64_t seed : {0ULL, 42ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        SCOPED_TRACE(seed);
        const auto reference = tinychatterbox::runScript("rng", {std::to_string(seed), "64", (scratch.path() / "rng.json").string()});
        ASSERT_TRUE(reference);
        SplitMix64 a(seed), b(seed), c(seed);
        for (int i = 0; i < 64; ++i) {
            // Outputs are compared as decimal text, because a JSON number read as a double cannot
            // hold every 64-bit value.
            EXPECT_EQ(std::to_string(a.next()), (*reference)["next"][i].get<std::string>());
            // Exact equality is required, so unit draws and Gaussian values must match the
            // reference bit for bit.
            EXPECT_EQ(b.nextUnit(), (*reference)["unit"][i].get<double>());
            EXPECT_EQ(splitMix64Gaussian(c), (*reference)["gaussian"][i].get<float>());
        }
    }
}

TEST(SplitMix64, UnitDrawsAtTheEndsOfTheRange) {
    // A first output of all ones gives the largest unit, still below 1; one of zero gives 0.
    SplitMix64 top(chatterboxSeedFor(~0ULL));
    EXPECT_EQ(SplitMix64(chatterboxSeedFor(~0ULL)).next(), ~0ULL);
    // The expected value is (2^53 − 1) / 2^53, the largest unit draw.
    EXPECT_EQ(top.nextUnit(), 1.0 - 0x1.0p-53);
    SplitMix64 bottom(chatterboxSeedFor(0));
    EXPECT_EQ(bottom.nextUnit(), 0.0);

    // u1 = 0 counts as 1e-12, so the value stays finite: sqrt(-2 ln 1e-12) cos(2 pi u2), about 7.43 cos(...).
    SplitMix64 gaussian(chatterboxSeedFor(0));
    SplitMix64 follower(chatterboxSeedFor(0));
    // Skipping one draw leaves the follower at the second unit value, the u2 that the Gaussian
    // takes after its u1.
    follower.next();
    const double u2 = follower.nextUnit();
    const float value = splitMix64Gaussian(gaussian);
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_FLOAT_EQ(value, static_cast<float>(std::sqrt(-2.0 * std::log(1e-12)) * std::cos(2.0 * M_PI * u2)));
    // −2 ln 1e-12 ≈ 55.26, and its square root is about 7.434.
    EXPECT_NEAR(std::sqrt(-2.0 * std::log(1e-12)), 7.43, 0.005);
}

}  // namespace chatterbox_constants_tests
