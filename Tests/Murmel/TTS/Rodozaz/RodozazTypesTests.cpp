// The Rodozaz engine's names and messages: versions, precisions and voices built from their raw values,
// the voices each version offers, the repositories, the constants, and every error description.
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"

#include <gtest/gtest.h>

namespace rodozaz_types_tests {

using namespace murmel;

// Each raw string must equal a name exactly: a prefix, a trailing space, other letter case, an
// unlisted version such as "1.1" or an empty string all give nullopt rather than a near match.
TEST(RodozazTypes, RawValuesBuildOnlyExactNames) {
    const std::vector<std::pair<std::string, std::optional<RodozazVersion>>> versions{
        {"1.0", RodozazVersion::v10}, {"1.2", RodozazVersion::v12}, {"1.1", std::nullopt},
        {"v1.2", std::nullopt}, {"1.2 ", std::nullopt}, {"", std::nullopt}};
    // Streaming `raw` into the expectation labels a failing row with the string that broke it.
    for (const auto& [raw, expected] : versions) EXPECT_EQ(RodozazVersions::fromRawValue(raw), expected) << raw;
    const std::vector<std::pair<std::string, std::optional<RodozazVoice>>> voices{
        {"af_heart", RodozazVoice::afHeart}, {"bf_isabella", RodozazVoice::bfIsabella},
        {"am_puck", RodozazVoice::amPuck}, {"bm_fable", RodozazVoice::bmFable},
        {"BM_FABLE", std::nullopt}, {"bm_fable ", std::nullopt}, {"heart", std::nullopt}};
    for (const auto& [raw, expected] : voices) EXPECT_EQ(RodozazVoices::fromRawValue(raw), expected) << raw;
    EXPECT_EQ(RodozazVariants::fromRawValue("fp32"), RodozazVariant::fp32);
    EXPECT_EQ(RodozazVariants::fromRawValue("FP32"), std::nullopt);
    // Every case in allCases must survive a round trip through its raw value, so a voice whose raw
    // name does not parse back to itself fails here.
    for (const auto voice : RodozazVoices::allCases) {
        EXPECT_EQ(RodozazVoices::fromRawValue(RodozazVoices::rawValue(voice)), voice);
    }
}

// Ordinals follow the declared order 0 to 3, and in these rows the voices with a British accent
// are the two whose raw names start with b.
TEST(RodozazTypes, VoicesOrdinalsAccentsAndRepositories) {
    struct Row {
        RodozazVoice voice;
        std::int32_t ordinal;
        bool british;
    };
    for (const auto& row : std::vector<Row>{{RodozazVoice::afHeart, 0, false}, {RodozazVoice::bfIsabella, 1, true},
                                            {RodozazVoice::amPuck, 2, false}, {RodozazVoice::bmFable, 3, true}}) {
        EXPECT_EQ(RodozazVoices::ordinal(row.voice), row.ordinal);
        EXPECT_EQ(RodozazVoices::isBritish(row.voice), row.british);
    }
    // Version 1.0 offers only af_heart, while 1.2 lists all four voices in ordinal order.
    EXPECT_EQ(RodozazVersions::voices(RodozazVersion::v10), std::vector<RodozazVoice>{RodozazVoice::afHeart});
    EXPECT_EQ(RodozazVersions::voices(RodozazVersion::v12),
              (std::vector<RodozazVoice>{RodozazVoice::afHeart, RodozazVoice::bfIsabella, RodozazVoice::amPuck,
                                         RodozazVoice::bmFable}));

    struct RepoRow {
        RodozazVariant variant;
        RodozazVersion version;
        Repo repo;
        std::string folder;
    };
    // Each precision and version pair maps to its own repository; the folder puts the precision
    // last and nests v1.2 one level deeper, so 1.0 and 1.2 never share a folder.
    for (const auto& row : std::vector<RepoRow>{
             {RodozazVariant::int8, RodozazVersion::v10, Repo::rodozazInt8, "rodozaz-8m-coreml/int8"},
             {RodozazVariant::fp32, RodozazVersion::v10, Repo::rodozazFp32, "rodozaz-8m-coreml/fp32"},
             {RodozazVariant::int8, RodozazVersion::v12, Repo::rodozazV12Int8, "rodozaz-8m-coreml/v1.2/int8"},
             {RodozazVariant::fp32, RodozazVersion::v12, Repo::rodozazV12Fp32, "rodozaz-8m-coreml/v1.2/fp32"}}) {
        EXPECT_EQ(RodozazVariants::repo(row.variant, row.version), row.repo);
        EXPECT_EQ(RodozazVariants::repo(row.variant, row.version).folderName(), row.folder);
    }
    // The plain repository of a precision is always the version-1.0 one.
    EXPECT_EQ(RodozazVariants::repo(RodozazVariant::fp32), Repo::rodozazFp32);
    // The subdirectory is just the precision's raw name, the last part of the folder names above.
    EXPECT_EQ(RodozazVariants::subdirectory(RodozazVariant::int8), "int8");

    EXPECT_EQ(RodozazConstants::sampleRate, 24000);
    // 24000 / 40 gives 600 samples per frame, and 600 samples at 24 kHz last 1/40 s.
    EXPECT_EQ(RodozazConstants::samplesPerFrame * 40, RodozazConstants::sampleRate);  // 25 ms a frame
    // At 600 samples a frame, 4000 frames come to 2,400,000 samples, which is 100 s of audio.
    EXPECT_EQ(RodozazConstants::maxFrames, 4000);
    // This pins maxPhonemeLength at 510, because 510 + 2 = 512.
    EXPECT_EQ(RodozazConstants::maxPhonemeLength + 2, 512);
    EXPECT_EQ(RodozazConstants::prosodyChannels, 224);
    EXPECT_EQ(RodozazConstants::textChannels, 512);
    EXPECT_EQ(RodozazConstants::defaultSpeed, 1.0f);
}

// Each factory builds its message from its arguments, and what() is compared in full, so any
// change to wording or punctuation breaks these rows.
TEST(RodozazTypes, ErrorDescriptions) {
    const std::vector<std::pair<RodozazError, std::string>> rows{
        {RodozazError::downloadFailed("offline"), "Rodozaz model download failed: offline"},
        {RodozazError::modelFileNotFound("RodozazText.mlmodelc"), "Rodozaz model file not found: RodozazText.mlmodelc"},
        {RodozazError::corruptedModel("RodozazText.mlmodelc", "x"), "Rodozaz RodozazText.mlmodelc failed to load: x"},
        {RodozazError::unsupportedComputeUnits("unknown"),
         "Rodozaz does not support compute units unknown: the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine."},
        {RodozazError::inputProcessingFailed("no speakable phonemes in input"),
         "Rodozaz input processing failed: no speakable phonemes in input"},
        {RodozazError::unsupportedVoice("am_puck", "1.0"),
         "Rodozaz 1.0 has no voice am_puck; v1.2 has af_heart, bf_isabella, am_puck and bm_fable."},
        {RodozazError::durationOverflow(4321, 4000),
         "Predicted duration 4321 frames exceeds the model limit (4000); shorten the input."},
        {RodozazError::predictionFailed("missing output 'd'"), "Rodozaz CoreML prediction failed: missing output 'd'"},
        {RodozazError::notInitialized(), "Rodozaz backend is not initialized; call initialize() first."},
    };
    for (const auto& [error, description] : rows) EXPECT_EQ(error.what(), description);
    // The error also keeps its arguments: text() returns the first, the voice, and second()
    // returns the second, the version.
    const auto voice = RodozazError::unsupportedVoice("am_puck", "1.0");
    EXPECT_EQ(voice.code(), RodozazError::Code::unsupportedVoice);
    EXPECT_EQ(voice.text(), "am_puck");
    EXPECT_EQ(voice.second(), "1.0");
    // durationOverflow keeps both numbers, so callers can read the predicted count and the limit
    // without parsing the message.
    const auto overflow = RodozazError::durationOverflow(4321, 4000);
    EXPECT_EQ(overflow.frames(), 4321);
    EXPECT_EQ(overflow.maxFrames(), 4000);
}

}  // namespace rodozaz_types_tests
