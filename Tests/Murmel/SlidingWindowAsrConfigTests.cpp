/*
 * Checks the window arithmetic and validation of SlidingWindowAsrConfig, the error messages of
 * SlidingWindowAsrError, and how SlidingWindowTranscriptionUpdate derives its token list. The
 * config holds the chunk, hypothesis chunk, left and right context, the minimum context for
 * confirmation, the confirmation threshold and two optional fields. windowSamples adds chunk and
 * both contexts, each converted to samples at 16 kHz. validate refuses any window longer than the
 * batch model's 240000-sample input, and any duration that yields no usable sample count. A
 * refusal is a SlidingWindowAsrError with the invalidConfiguration code and a message naming the
 * field.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrConfig.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrError.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowTranscriptionUpdate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace murmel;

// Both presets use an 11 s chunk with 2 s on each side, so 15 s or 240000 samples fill the model's
// input exactly.
TEST(SlidingWindowAsrConfigTest, PresetsAndCustomWindowsFillTheBatchModelsInput) {
    for (const auto& config : {SlidingWindowAsrConfig::defaultConfig(), SlidingWindowAsrConfig::streaming()}) {
        EXPECT_EQ(config.windowSamples(), 240000);
        EXPECT_NO_THROW(config.validate());
        EXPECT_EQ(config.asrConfig(), ASRConfig::defaultConfig());
    }
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::defaultConfig().confirmationThreshold, 0.85);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.80);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::streaming().hypothesisChunkSeconds, 1.0);

    // The aggregate order is chunk, hypothesis chunk, left context, right context, minimum context
    // for confirmation, threshold, then the two optionals.
    const auto custom = SlidingWindowAsrConfig::custom(11.0, 0.9);
    EXPECT_EQ(custom, (SlidingWindowAsrConfig{11.0, 1.0, 2.0, 2.0, 10.0, 0.9, std::nullopt, std::nullopt}));
    // The hypothesis chunk is 1.0 s for an 11 s chunk and for NaN, but 0.75 s, half the chunk, for
    // a 1.5 s chunk.
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(1.5, 0.9).hypothesisChunkSeconds, 0.75);
    EXPECT_DOUBLE_EQ(SlidingWindowAsrConfig::custom(std::nan(""), 0.9).hypothesisChunkSeconds, 1.0);

    // Each duration is truncated to samples before the three are added.
    SlidingWindowAsrConfig fractional{1.0, 1.0, 0.00001, 0.00001, 10.0, 0.9, std::nullopt, std::nullopt};
    // 1.0 s gives 16000 samples, while each 0.00001 s context gives 0.16 samples and truncates to
    // 0, so the sum is 16000 rather than 16000.32.
    EXPECT_EQ(fractional.windowSamples(), 16000);

    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    // applying is called on a const config and returns a changed copy, so calls can be chained.
    const auto withLanguage = custom.applying(std::optional(Language::english));
    const auto both = withLanguage.applying(tdt);
    EXPECT_EQ(both.language, Language::english);
    EXPECT_EQ(both.asrConfig().tdtConfig.maxSymbolsPerStep, 3);
    auto expected = ASRConfig::defaultConfig();
    expected.tdtConfig = tdt;
    EXPECT_EQ(both.asrConfig(), expected);
    // Applying an empty optional clears a language that was set earlier.
    EXPECT_EQ(both.applying(std::optional<Language>()).language, std::nullopt);
}

TEST(SlidingWindowAsrConfigTest, ValidationRejectsWindowsThatCannotRun) {
    try {
        // 11.5 + 2 + 2 = 15.5 s, which is 248000 samples and 8000 more than the model accepts.
        SlidingWindowAsrConfig::custom(11.5, 0.9).validate();
        FAIL();
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.code(), SlidingWindowAsrError::Code::invalidConfiguration);
        EXPECT_STREQ(error.what(),
                     "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 "
                     "samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
    try {
        SlidingWindowAsrConfig::custom(12.0, 0.9).validate();
        FAIL();
    } catch (const SlidingWindowAsrError& error) {
        // 12 + 2 + 2 = 16 s gives 256000 samples; only that part of the message is matched.
        EXPECT_NE(std::string(error.what()).find("= 16.0s (256000 samples)"), std::string::npos) << error.what();
    }
    // Chunks under one sample never advance the window loop; negative or non-finite durations have no
    // sample count. Each is refused with the field it concerns.
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    // A 0.00005 s chunk is 0.8 of a sample, which truncates to zero, so it is refused along with
    // zero, negative and non-finite chunks.
    const std::vector<std::pair<SlidingWindowAsrConfig, std::string>> invalid{
        {SlidingWindowAsrConfig::custom(0.0, 0.9), "chunkSeconds"},
        {SlidingWindowAsrConfig::custom(0.00005, 0.9), "chunkSeconds"},
        {SlidingWindowAsrConfig::custom(-1.0, 0.9), "chunkSeconds"},
        {SlidingWindowAsrConfig::custom(nan, 0.9), "chunkSeconds"},
        {SlidingWindowAsrConfig::custom(inf, 0.9), "chunkSeconds"},
        {SlidingWindowAsrConfig{1.0, 1.0, -0.5, 2.0, 10.0, 0.9, std::nullopt, std::nullopt}, "leftContextSeconds"},
        {SlidingWindowAsrConfig{1.0, 1.0, 2.0, nan, 10.0, 0.9, std::nullopt, std::nullopt}, "rightContextSeconds"},
        {SlidingWindowAsrConfig{1.0, 1.0, 2.0, 2.0, -inf, 0.9, std::nullopt, std::nullopt}, "minContextForConfirmation"},
    };
    for (const auto& [config, field] : invalid) {
        // The trace shows which row failed, since several rows share the same field name.
        SCOPED_TRACE(field + " " + std::to_string(config.chunkSeconds));
        try {
            config.validate();
            FAIL();
        } catch (const SlidingWindowAsrError& error) {
            EXPECT_EQ(error.code(), SlidingWindowAsrError::Code::invalidConfiguration);
            EXPECT_NE(std::string(error.what()).find(field), std::string::npos) << error.what();
        }
    }
    // One sample is enough, and zero context is fine.
    EXPECT_NO_THROW((SlidingWindowAsrConfig{1.0 / 16000, 1.0, 0.0, 0.0, 0.0, 0.9, std::nullopt, std::nullopt}.validate()));
}

// Each factory builds the error for one case; those that wrap an exception append its what() text
// after the case's prefix.
TEST(SlidingWindowAsrErrorTest, DescriptionsNameTheCaseAndTheWrappedError) {
    const auto wrapped = std::make_exception_ptr(std::runtime_error("disk on fire"));
    EXPECT_STREQ(SlidingWindowAsrError::streamAlreadyExists(AudioSource::system).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError::audioBufferProcessingFailed(wrapped).what(), "Audio buffer processing failed: disk on fire");
    EXPECT_STREQ(SlidingWindowAsrError::audioConversionFailed(wrapped).what(), "Audio conversion failed: disk on fire");
    EXPECT_STREQ(SlidingWindowAsrError::modelProcessingFailed(wrapped).what(), "Model processing failed: disk on fire");
    EXPECT_STREQ(SlidingWindowAsrError::modelsNotLoaded().what(), "ASR models have not been loaded");
    EXPECT_STREQ(SlidingWindowAsrError::bufferOverflow().what(), "Audio buffer overflow occurred");
    // caseDescription gives the case name, followed by the wrapped error's message in parentheses
    // when there is one.
    EXPECT_EQ(SlidingWindowAsrError::modelProcessingFailed(wrapped).caseDescription(), "modelProcessingFailed(disk on fire)");
    EXPECT_EQ(SlidingWindowAsrError::modelsNotLoaded().caseDescription(), "modelsNotLoaded");

    // tokens() is derived from tokenTimings, taking each entry's token text in order, so a default
    // update has none.
    SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    update.tokenTimings = {{" we", 1, 0.0, 0.1, 0.9f}, {"ll", 2, 0.1, 0.2, 0.8f}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" we", "ll"}));
}
