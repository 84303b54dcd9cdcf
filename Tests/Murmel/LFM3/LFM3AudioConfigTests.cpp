// The audio language model's shared vocabulary: backends, the error texts, the chat prompts, the
// long-audio splitting rule and the free-disk probe.
#include "Murmel/LFM3Audio/LFM3AudioConfig.hpp"
#include "Murmel/LFM3Audio/LFM3AudioError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace lfm3_config_tests {

using namespace murmel;

// Parsing a backend name is case-sensitive and exact: "CoreML" and the empty string give nullopt.
// The list of all backends holds the two backends in the order shown.
TEST(LFM3AudioConfigTest, BackendsHaveExactRawValues) {
    EXPECT_EQ(rawValue(LFM3AudioBackend::coreML), "coreml");
    EXPECT_EQ(rawValue(LFM3AudioBackend::coreAI), "coreai");
    EXPECT_EQ(lfm3AudioBackend("coreml"), LFM3AudioBackend::coreML);
    EXPECT_EQ(lfm3AudioBackend("coreai"), LFM3AudioBackend::coreAI);
    EXPECT_EQ(lfm3AudioBackend("CoreML"), std::nullopt);
    EXPECT_EQ(lfm3AudioBackend(""), std::nullopt);
    EXPECT_EQ(allLFM3AudioBackends(), (std::vector<LFM3AudioBackend>{LFM3AudioBackend::coreML, LFM3AudioBackend::coreAI}));
}

// Each error's what() text is compared character for character. The two lowDiskSpace cases show
// the byte count printed as whole decimal gigabytes, rounded down: 12500000000 bytes prints as 12
// GB and 999999999 bytes as 0 GB.
TEST(LFM3AudioConfigTest, EveryErrorHasItsDescriptionAndOnlyLowDiskSpaceKeepsTheCache) {
    struct Case {
        LFM3AudioError error;
        const char* description;
    };
    const std::vector<Case> cases = {
        {LFM3AudioError::unsupportedPlatform("no such platform"), "no such platform"},
        {LFM3AudioError::modelNotFound("config.json"), "LFM3-Audio model not found: config.json"},
        {LFM3AudioError::invalidModel("embedding shape"), "Invalid LFM3-Audio model: embedding shape"},
        {LFM3AudioError::contextFull(2100, 2048), "LFM3-Audio context full: 2100 positions needed, 2048 available"},
        {LFM3AudioError::processingFailed("empty feed"), "LFM3-Audio processing failed: empty feed"},
        {LFM3AudioError::lowDiskSpace(12500000000, "timeout"),
         "LFM3-Audio failed to load with 12 GB free disk; the system likely purged Core ML's compile cache mid-load. "
         "Free at least 30 GB and retry: timeout"},
        {LFM3AudioError::lowDiskSpace(999999999, "x"),
         "LFM3-Audio failed to load with 0 GB free disk; the system likely purged Core ML's compile cache mid-load. "
         "Free at least 30 GB and retry: x"},
        {LFM3AudioError::speechNotLoaded(), "LFM3-Audio speech models are not loaded (load with includeSpeech: true)"},
        {LFM3AudioError::liveSessionActive(), "A LFM3-Audio live transcription session is active; finish it first"},
        {LFM3AudioError::noLiveSession(), "No LFM3-Audio live transcription session; call startLiveTranscription() first"},
    };
    // preservesModelCache must be true for the lowDiskSpace code and false for every other code.
    // This holds both on the concrete error and when read through a ModelCachePreservingError
    // reference.
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.description);
        EXPECT_EQ(c.error.preservesModelCache(), c.error.code() == LFM3AudioError::Code::lowDiskSpace) << c.description;
        // The hub sees the error through its cache-preserving interface.
        const ModelCachePreservingError& preserving = c.error;
        EXPECT_EQ(preserving.preservesModelCache(), c.error.code() == LFM3AudioError::Code::lowDiskSpace);
    }
    // needed() and freeBytes() return the numbers the errors were built from.
    EXPECT_EQ(LFM3AudioError::contextFull(2100, 2048).needed(), 2100);
    EXPECT_EQ(LFM3AudioError::lowDiskSpace(5, "u").freeBytes(), 5);
}

TEST(LFM3AudioConfigTest, ConstantsAndPrompts) {
    // The set comparisons ignore order, while the encoder token sizes are compared as an ordered
    // vector.
    EXPECT_EQ(LFM3AudioConfig::deferredPrefillRows(), (std::set<int>{13, 16}));
    EXPECT_EQ(LFM3AudioConfig::offlineEncoderTokens(), (std::vector<int>{96, 375}));
    EXPECT_EQ(LFM3AudioConfig::Token::placeholders(), (std::set<std::int32_t>{125031, 125032}));
    EXPECT_EQ(LFM3AudioConfig::Token::eos(), (std::set<std::int32_t>{124900, 125014}));

    // With no language the system instruction is "Perform ASR."; a language is put in as " in
    // <language>" before the full stop. The suffix is the same either way. The TTS prompt puts the
    // text in the user turn and ends just after <|audio_start|>.
    const auto plain = LFM3AudioConfig::asrPrompt(std::nullopt);
    EXPECT_EQ(plain.prefix, "<|startoftext|><|im_start|>system\nPerform ASR.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(plain.suffix, "<|im_end|>\n<|im_start|>assistant\n");
    const auto german = LFM3AudioConfig::asrPrompt("german");
    EXPECT_EQ(german.prefix, "<|startoftext|><|im_start|>system\nPerform ASR in german.<|im_end|>\n<|im_start|>user\n");
    EXPECT_EQ(german.suffix, plain.suffix);
    EXPECT_EQ(LFM3AudioConfig::ttsPrompt("Hi.", "English", "female"),
              "<|startoftext|><|im_start|>system\nPerform TTS in English using a female voice.<|im_end|>\n"
              "<|im_start|>user\nHi.<|im_end|>\n<|im_start|>assistant\n<|audio_start|>");
}

// Offsets of the pieces' starts, and a check that they cover the input in order.
std::vector<std::size_t> starts(const std::vector<std::span<const float>>& pieces, const std::vector<float>& samples) {
    // Each piece must point into samples exactly where the previous piece ended, and together the
    // pieces must reach the end of samples. The function returns each piece's start offset.
    std::vector<std::size_t> result;
    std::size_t next = 0;
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.data(), samples.data() + next);
        result.push_back(next);
        next += piece.size();
    }
    EXPECT_EQ(next, samples.size());
    return result;
}

TEST(LFM3AudioConfigTest, LongAudioIsCutAtTheQuietestWindowNearEveryThirtySeconds) {
    // Arguments are a 30 s target, a 40 s whole-piece limit, a 5 s search span and 16 kHz. Exactly
    // 40 s (640000 samples) stays one piece, and empty input gives one piece.
    const auto split = [](const std::vector<float>& samples) {
        return LFM3AudioConfig::splitLongAudio(samples, 30, 40, 5, 16000);
    };
    std::vector<float> forty(640000, 0.0f);
    EXPECT_EQ(split(forty).size(), 1u);
    EXPECT_EQ(split({}).size(), 1u);

    // Silence: the first window of the range wins, 25 s + 10 ms after the previous cut.
    std::vector<float> silence(640001, 0.0f);
    // One sample over 40 s forces a cut at 400160 = 25 s × 16000 + 160, which is 160 samples into
    // the first 320-sample window.
    EXPECT_EQ(starts(split(silence), silence), (std::vector<std::size_t>{0, 400160}));
    std::vector<float> long_(16000 * 100, 0.0f);
    // For 100 s of silence the cuts repeat every 400160 samples. After 1200480 the remaining
    // 399520 samples (about 25 s) need no further cut.
    EXPECT_EQ(starts(split(long_), long_), (std::vector<std::size_t>{0, 400160, 800320, 1200480}));

    // Noise with one quiet stretch inside the search range of the first cut, and a second further on.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> speech(16000 * 55);
    for (auto& value : speech) value = noise(random);
    // The cut lands 160 samples into this 320-sample quiet stretch, at the middle of the window,
    // as in the silence case.
    for (std::size_t i = 430000; i < 430320; ++i) speech[i] = 0.001f;  // 26.875 s
    // A quieter stretch beyond the first target (30 s) is outside the first search range.
    for (std::size_t i = 490000; i < 490320; ++i) speech[i] = 0.0f;
    // After the cut at 430160, 449840 samples (about 28 s) remain, which is under 40 s, so there
    // are exactly two pieces.
    const auto cuts = starts(split(speech), speech);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[1], 430000u + 160u);

    // Every cut lies within [o + M − S + H, o + M − W + H].
    for (auto& value : long_) value = noise(random);
    const auto many = starts(split(long_), long_);
    // Here 480000 is 30 s, 80000 is 5 s, 320 is the window and 160 is half of it. Consecutive cuts
    // must therefore lie 400160 to 479840 samples apart, and the tail after the last cut is at
    // most 30 s.
    for (std::size_t i = 1; i < many.size(); ++i) {
        EXPECT_GE(many[i] - many[i - 1], 480000u - 80000u + 160u);
        EXPECT_LE(many[i] - many[i - 1], 480000u - 320u + 160u);
    }
    EXPECT_LE(long_.size() - many.back(), 480000u);
}

TEST(LFM3AudioConfigTest, TheFreeDiskProbeCanBeReplaced) {
    // The probe is set through a static setter, so the test restores it. After an empty function
    // is passed, freeDiskBytes no longer answers the fake 1234.
    EXPECT_TRUE(LFM3AudioConfig::freeDiskBytes().has_value());
    LFM3AudioConfig::setFreeDiskBytesProbe([] { return std::optional<std::int64_t>(1234); });
    EXPECT_EQ(LFM3AudioConfig::freeDiskBytes(), 1234);
    LFM3AudioConfig::setFreeDiskBytesProbe({});
    EXPECT_NE(LFM3AudioConfig::freeDiskBytes(), std::optional<std::int64_t>(1234));
}

}  // namespace lfm3_config_tests
