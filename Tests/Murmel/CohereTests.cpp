// The Cohere recogniser: languages, errors and the front end's rules; its log-mel spectrogram against a
// NumPy reference from the formula; model loading with the decoder's probed cache (the error texts);
// text from pieces and byte pieces; masks, penalties and n-gram blocking as tables; greedy decoding of
// the tiny ONNX encoder and cache-external decoder of Tests/Fixtures/asr/tiny_cohere.py against NumPy,
// every cached step equal to recomputing the whole prefix; and 90 s of planted words through the
// long-audio windows with a scripted model pair, every word once.
#include "Murmel/ASR/Cohere/CohereAsrConfig.hpp"
#include "Murmel/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Murmel/ASR/Cohere/CoherePipeline.hpp"
#include "Murmel/PlantedWords.hpp"
#include "Murmel/TinyRecognizers.hpp"
#include "Platform/JSONText.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace cohere_tests {

namespace fs = std::filesystem;
using murmel::CohereAsrConfig;
using murmel::CohereAsrError;
using murmel::CohereMelSpectrogram;
using murmel::CoherePipeline;
using Language = CohereAsrConfig::Language;
using Tokens = std::vector<std::int64_t>;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureProvider;
using platform::MLModelDescription;
using platform::MLMultiArray;
// Short names for the element types of the model inputs, outputs and masks.
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto f16 = platform::MLMultiArrayDataType::float16;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;

// 16 kHz audio, a 160-sample hop and 128 mel bands up to 8000 Hz over a power spectrum; only the
// window length and pre-emphasis vary between tests.
CohereMelSpectrogram::Config melConfig(int winLength = 400, float preemph = 0.97f) {
    return {.sampleRate = 16000, .winLength = winLength, .hopLength = 160, .nMels = 128, .fMin = 0.0f, .fMax = 8000.0f,
            .preemph = preemph, .magPower = 2.0f, .logZeroGuard = std::pow(2.0f, -24.0f), .cmvnEpsilon = 1e-5f};
}

// Runs the call and returns the message of a CohereAsrError, or "no error" when nothing is thrown;
// any other exception passes through.
template <typename Call>
std::string cohereFailure(Call&& call) {
    try {
        call();
    } catch (const CohereAsrError& error) {
        return error.what();
    }
    return "no error";
}

TEST(CohereAsrConfig, LanguagesPromptsAndErrors) {
    // Raw values are lower-case two-letter codes, so upper case and three-letter codes are
    // rejected.
    EXPECT_EQ(Language::fromRawValue("EN"), std::nullopt);
    EXPECT_EQ(Language::fromRawValue("eng"), std::nullopt);
    EXPECT_EQ(Language::fromRawValue("el"), Language(Language::greek));
    ASSERT_EQ(Language::allCases().size(), 14u);
    EXPECT_EQ(Language::allCases().front(), Language(Language::english));
    EXPECT_EQ(Language::allCases().back(), Language(Language::korean));
    // The Korean and English prompts differ only in their fifth and sixth entries.
    EXPECT_EQ(Language(Language::korean).promptSequence(), (std::vector<int>{13764, 7, 4, 16, 110, 110, 5, 9, 11, 13}));
    EXPECT_EQ(Language(Language::english).promptSequence(), (std::vector<int>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    EXPECT_EQ(Language(Language::vietnamese).englishName(), "Vietnamese");
    EXPECT_EQ(Language(Language::arabic).tokenId(), 28);
    EXPECT_STREQ(CohereAsrError::invalidInput("Audio too short to extract mel features").what(),
                 "Invalid input: Audio too short to extract mel features");
    EXPECT_STREQ(CohereAsrError::modelNotFound("x").what(), "Model not found: x");
    EXPECT_STREQ(CohereAsrError::encodingFailed("x").what(), "Encoding failed: x");
    EXPECT_STREQ(CohereAsrError::decodingFailed("x").what(), "Decoding failed: x");
    EXPECT_STREQ(CohereAsrError::generationFailed("x").what(), "Generation failed: x");
    EXPECT_EQ(CohereAsrConfig::chunkHopSeconds(), 30.0f);
}

// MARK: - The mel front end

class CohereMelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The reference needs both the audio tools and a Python interpreter; without them the test
        // is skipped, not failed.
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
    }

    // The reference's band-major matrix and valid frame count.
    std::pair<std::vector<float>, nlohmann::json> reference(const std::vector<float>& audio, const CohereMelSpectrogram::Config& config) {
        // Writes the audio as raw floats, runs the fixture's "mel" mode with this config's window,
        // power, guard, epsilon and pre-emphasis, and reads back the band-major matrix plus a JSON
        // of frame counts from its output.
        const auto samples = directory_ / "samples.f32";
        const auto output = directory_ / "mel.f32";
        tinyrecognizers::writeSamples(samples, audio);
        const auto result = testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_cohere.py").string(), "mel",
                                                     samples.string(), output.string(), std::to_string(config.winLength),
                                                     std::to_string(config.magPower), std::to_string(config.logZeroGuard),
                                                     std::to_string(config.cmvnEpsilon), std::to_string(config.preemph)});
        EXPECT_EQ(result.status, 0);
        return {tinyrecognizers::readFloats(output), platform::parseJSON(result.output)};
    }

    // Requires the same valid frame count, 128 bands, the same total frame count, and every value
    // within 2e-3 of the reference.
    void expectReference(const std::vector<float>& audio, const CohereMelSpectrogram::Config& config) {
        const CohereMelSpectrogram mel(config);
        const auto got = mel.compute(audio);
        const auto [values, shape] = reference(audio, config);
        const int frames = shape["frames"].get<int>();
        EXPECT_EQ(got.validFrames, shape["valid"].get<int>());
        ASSERT_EQ(got.mel.size(), 128u);
        ASSERT_EQ(got.mel[0].size(), static_cast<std::size_t>(frames));
        double worst = 0;
        for (int b = 0; b < 128; ++b) {
            // The reference is band-major: band b, frame t sits at b · frames + t.
            for (int t = 0; t < frames; ++t) worst = std::max(worst, std::abs(double(got.mel[b][t]) - values[b * frames + t]));
        }
        EXPECT_LT(worst, 2e-3) << "largest difference from the reference";
    }

    testsupport::TemporaryDirectory directory_;
};

TEST_F(CohereMelTest, LogMelOfSpeechEqualsTheNumPyFormula) {
    const auto speech = tinyrecognizers::speech();
    expectReference(speech, melConfig());
    expectReference(speech, melConfig(512, 0.0f));  // the window is the FFT size; no pre-emphasis
    auto magnitude = melConfig(320);
    magnitude.magPower = 1.0f;
    // Power 1 gives a magnitude spectrum; this run uses a 320-sample window over the first 16000
    // samples.
    expectReference(std::vector<float>(speech.begin(), speech.begin() + 16000), magnitude);
}

TEST(CohereMelRules, FramesWindowsAndPadding) {
    const CohereMelSpectrogram mel(melConfig());
    // The 400-sample window sits inside a 512-point FFT frame, (512 − 400) / 2 = 56 samples from
    // its start.
    EXPECT_EQ(mel.nFFT(), 512);
    EXPECT_EQ(mel.paddedWindow()[55], 0.0f);
    EXPECT_EQ(mel.paddedWindow()[56], 0.0f);  // the symmetric window starts at 0...
    EXPECT_GT(mel.paddedWindow()[57], 0.0f);  // ...at index 56
    // Index 456 = 56 + 400 lies past the window.
    EXPECT_EQ(mel.paddedWindow()[456], 0.0f);
    EXPECT_EQ(CohereMelSpectrogram(melConfig(512)).nFFT(), 512);

    std::vector<float> second(16000);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto out = mel.compute(second);
    // 16000 samples at a 160-sample hop give 101 frames, of which 16000 / 160 = 100 are valid; the
    // extra frame is zero in every band.
    ASSERT_EQ(out.mel[0].size(), 101u);
    EXPECT_EQ(out.validFrames, 100);
    for (const auto& row : out.mel) EXPECT_EQ(row[100], 0.0f);
    // 159 samples are less than one hop, which gives no valid frame and an all-zero matrix.
    const auto tiny = mel.compute(std::vector<float>(159, 0.1f));
    EXPECT_EQ(tiny.validFrames, 0);
    for (const auto& row : tiny.mel) EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](float v) { return v == 0.0f; }));
    // A negative sample count gives no valid frames.
    EXPECT_EQ(mel.validFrameCount(-5), 0);

    // Padding to 3500 frames appends zeros and keeps the valid length of 100.
    const auto [padded, length] = CohereMelSpectrogram::padOrTruncate(out.mel, out.validFrames, 3500);
    EXPECT_EQ(padded[7].size(), 3500u);
    EXPECT_EQ(padded[7][3499], 0.0f);
    EXPECT_EQ(length, 100);
    const auto [cut, cutLength] = CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>>(2, std::vector<float>(4000, 1.0f)), 3900, 3500);
    EXPECT_EQ(cut[1].size(), 3500u);
    // Truncating to 3500 frames also clamps the 3900 valid frames to 3500.
    EXPECT_EQ(cutLength, 3500);
    // With no bands the length is 0, whatever valid count is passed.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 3500).second, 0);

    // Windows of 0 and 1 samples both fail with the same setup message for n=1.
    for (const int width : {0, 1}) {
        try {
            CohereMelSpectrogram bad(melConfig(width));
            ADD_FAILURE() << "made";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "vDSP.FFT setup failed for n=1");
        }
    }
    auto noHop = melConfig();
    noHop.hopLength = 0;
    // A zero hop is rejected at construction.
    EXPECT_THROW(CohereMelSpectrogram{noHop}, std::invalid_argument);
    // A band whose edges coincide is scaled by 2e10 instead of dividing by zero.
    const auto degenerate = CohereMelSpectrogram::slaneyMelFilter(16000, 512, 1, 1000.0f, 1000.0f);
    for (const float weight : degenerate[0]) EXPECT_TRUE(std::isfinite(weight));
}

// MARK: - Text, masks and scores

TEST(CoherePipelineRules, TextFromPiecesAndBytes) {
    // Pieces starting with U+2581 begin words, <0xNN> pieces stand for single bytes, and <|pnc|>
    // is a control piece.
    const CoherePipeline::Vocabulary vocabulary = {{2, "<pad>"},     {5, "\u2581hello"}, {6, "<0xE2>"}, {7, "<0x96>"}, {8, "<0x81>"},
                                                   {9, "\u2581Hi"},  {10, "<|pnc|>"},    {11, "."},      {12, "<0xC3>"}, {13, ""},
                                                   {14, "<0xc3>"},   {15, "<0xA9>"}};
    EXPECT_EQ(CoherePipeline::convertTokensToText({6, 7, 8, 5}, vocabulary), "hello");
    // The control piece adds no text, and "." attaches to the previous word without a space.
    EXPECT_EQ(CoherePipeline::convertTokensToText({9, 10, 11}, vocabulary), "Hi.");
    // A lone 0xC3 is an incomplete UTF-8 sequence and becomes the replacement character U+FFFD.
    EXPECT_EQ(CoherePipeline::convertTokensToText({12}, vocabulary), "\uFFFD");
    // Lower-case <0xc3> parses like upper case, and together with 0xA9 it forms the UTF-8 bytes of
    // é.
    EXPECT_EQ(CoherePipeline::convertTokensToText({9, 14, 10, 15}, vocabulary), "Hi\u00e9");  // a control piece keeps the bytes pending
    // Ids missing from the vocabulary (3 and 99) and <pad> add no text.
    EXPECT_EQ(CoherePipeline::convertTokensToText({2, 3, 13, 99, 5}, vocabulary), "hello");
    EXPECT_EQ(CoherePipeline::convertTokensToText({}, vocabulary), "");
    // Only exactly two hex digits of either case between "<0x" and ">" parse; a third digit, a
    // non-hex digit or another closing bracket gives nullopt.
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0A>"), std::uint8_t{10});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xff>"), std::uint8_t{255});
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0AB>"), std::nullopt);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0xZZ>"), std::nullopt);
    EXPECT_EQ(CoherePipeline::parseByteFallback("<0x0A]"), std::nullopt);
}

TEST(CoherePipelineRules, MasksPenaltiesAndNgramBlocking) {
    // Valid mel frames are scaled by 438/3500 and rounded up: 100 · 438 / 3500 = 12.51, which
    // gives 13.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(100, 438, 3500, 438), 13);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    // Even zero mel frames leave one encoder frame valid.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    // With 400 as the second argument, 3500 full frames give 400.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);

    // The first 13 of the 438 positions are open (0) and the other 425 are masked with −10000.
    const auto cross = CoherePipeline::buildCrossAttentionMask(438, 13, f32)->floatValues();
    EXPECT_EQ(std::count(cross.begin(), cross.begin() + 13, 0.0f), 13);
    EXPECT_EQ(std::count(cross.begin() + 13, cross.end(), -10000.0f), 425);
    const auto halfCross = CoherePipeline::buildCrossAttentionMask(4, 2, f16)->floatValues();
    EXPECT_EQ(halfCross, (std::vector<float>{0, 0, -10000, -10000}));
    // A valid count above the length opens every position and a negative one masks every position;
    // float64 masks are built as well.
    EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(4, 9, f32)->floatValues(), std::vector<float>(4, 0.0f));
    EXPECT_EQ(CoherePipeline::buildCrossAttentionMask(3, -2, platform::MLMultiArrayDataType::float64)->floatValues(), std::vector<float>(3, -10000.0f));
    for (int step : {0, 1, 2}) {
        // Without a fixed length, the self mask grows to step + 1 open entries.
        EXPECT_EQ(CoherePipeline::buildSelfAttentionMask(step, 108, false, f32)->floatValues(), std::vector<float>(step + 1, 0.0f));
        // With the fixed 108-slot length, only the first step + 1 slots are open and the slot
        // after them is masked.
        const auto mask = CoherePipeline::buildSelfAttentionMask(step, 108, true, f16)->floatValues();
        ASSERT_EQ(mask.size(), 108u);
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 0.0f), step + 1);
        EXPECT_EQ(mask[step + 1], -10000.0f);
    }

    std::vector<float> scores = {0, 1, 2, 3, 4, -4, 6, 7, 8};
    // Positive scores are divided by the penalty and negative ones multiplied by it; a repeated id
    // is penalised once, and ids outside the nine scores (12 and −1) are ignored.
    CoherePipeline::applyRepetitionPenalty(scores, {4, 5, 4, 12, -1}, 2.0f);
    EXPECT_EQ(scores[4], 2.0f);   // changed once although listed twice
    EXPECT_EQ(scores[5], -8.0f);
    // A penalty of 1 leaves the score unchanged.
    CoherePipeline::applyRepetitionPenalty(scores, {6}, 1.0f);
    EXPECT_EQ(scores[6], 6.0f);

    std::vector<float> blocked(10, 1.0f);
    // With n = 3, the last two tokens (5, 6) already occurred followed by 7, so only token 7 is
    // blocked with −1e9.
    CoherePipeline::applyNoRepeatNgram(blocked, {5, 6, 7, 5, 6}, 3);
    EXPECT_EQ(blocked[7], -1e9f);
    EXPECT_EQ(std::count(blocked.begin(), blocked.end(), -1e9f), 1);
    std::vector<float> unigram(10, 1.0f);
    // With n = 1, every token seen so far (5, 6 and 7) is blocked.
    CoherePipeline::applyNoRepeatNgram(unigram, {5, 6, 7, 5, 6}, 1);
    EXPECT_EQ(std::count(unigram.begin(), unigram.end(), -1e9f), 3);
    std::vector<float> untouched(10, 1.0f);
    // A one-token history with n = 3, and n = 0, both block nothing.
    CoherePipeline::applyNoRepeatNgram(untouched, {5}, 3);
    CoherePipeline::applyNoRepeatNgram(untouched, {5, 6, 7}, 0);
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 1.0f), 10);
}

TEST(CoherePipelineRules, WindowsAndTokenMerging) {
    using W = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Windows are 560000 samples (35 s) long and start every 480000 samples (30 s); the last
    // window ends at the audio's end, so a single sample beyond 35 s already needs a second
    // window.
    EXPECT_EQ(CoherePipeline::longAudioWindows(560001), (W{{0, 560000}, {480000, 560001}}));
    // For 1200000 samples the windows start at 0, 480000 and 960000.
    EXPECT_EQ(CoherePipeline::longAudioWindows(1200000), (W{{0, 560000}, {480000, 1040000}, {960000, 1200000}}));
    struct Case {
        const char* name;
        Tokens prefix, suffix, merged;
    };
    const std::vector<Case> cases = {
        {"run of four kept once", {9, 10, 11, 12, 13, 14, 15}, {12, 13, 14, 15, 16, 17}, {9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"run of three is too short", {1, 2, 3}, {1, 2, 3, 4}, {1, 2, 3, 1, 2, 3, 4}},
        {"the later run in the tail", {1, 2, 3, 4, 9, 1, 2, 3, 4}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 9, 1, 2, 3, 4, 5}},
        {"the first run in the head", {7, 8, 9, 10}, {7, 8, 9, 10, 7, 8, 9, 10}, {7, 8, 9, 10, 7, 8, 9, 10}},
        {"the tail's cut word is dropped", {1, 2, 3, 4, 5, 6, 9}, {3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"empty prefix", {}, {1}, {1}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // The merge looks for a shared run of at least 4 tokens within the last 48 tokens of the
        // prefix.
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(example.prefix, example.suffix, 48, 4), example.merged);
    }
    // A run ending 38 tokens before the end of a 48-token tail and 20 tokens into the head: joined whole.
    Tokens prefix, suffix;
    // The prefix is 500..509 followed by 1010..1047, 48 tokens in all.
    for (int i = 0; i < 48; ++i) prefix.push_back(i < 10 ? 500 + i : 1000 + i);
    for (int i = 0; i < 16; ++i) suffix.push_back(2000 + i);
    // The suffix holds 506..509, which matches prefix positions 6..9, after 16 unrelated tokens,
    // and ends with 77.
    for (int i = 6; i < 10; ++i) suffix.push_back(500 + i);
    suffix.push_back(77);
    auto joined = prefix;
    joined.insert(joined.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(prefix, suffix, 48, 4), joined);
}

// MARK: - The tiny ONNX models

class CohereOnnxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
        if (const auto why = tinyrecognizers::missingPython(); !why.empty()) GTEST_SKIP() << why;
        // The Python fixture generates the tiny ONNX graphs and vocabulary; a failed generation
        // fails the test.
        const auto made = tinyrecognizers::generated("tiny_cohere.py", "vocab.json");
        ASSERT_TRUE(made) << "the tiny Cohere generator failed";
        graphs_ = *made;
    }

    // Writes the encoder, both decoder generations and the vocabulary into one folder;
    // adjustDecoder edits each decoder's description before it is written.
    fs::path writeFolder(const fs::path& folder, const std::function<void(platform::MLModelDescription&)>& adjustDecoder = {}) const {
        fs::create_directories(folder);
        tinyrecognizers::writeOnnxModel(graphs_ / "Encoder.onnx", folder, "cohere_encoder");
        tinyrecognizers::writeOnnxModel(graphs_ / "DecoderV3.onnx", folder, "cohere_decoder_cache_external_v3", adjustDecoder);
        tinyrecognizers::writeOnnxModel(graphs_ / "DecoderV1.onnx", folder, "cohere_decoder_cache_external", adjustDecoder);
        fs::copy_file(graphs_ / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
        return folder;
    }

    nlohmann::json reference(const std::vector<float>& audio, Language language, int limit, float penalty = 1.0f, int ngram = 0) const {
        const auto samples = directory_ / "samples.f32";
        tinyrecognizers::writeSamples(samples, audio);
        // The fixture decodes greedily in NumPy using the language's token id, a 108-slot cache,
        // the token limit, the repetition penalty and the n-gram size.
        const auto result = testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_cohere.py").string(), "reference",
                                                     graphs_.string(), samples.string(), std::to_string(language.tokenId()), "108",
                                                     std::to_string(limit), std::to_string(penalty), std::to_string(ngram)});
        EXPECT_EQ(result.status, 0);
        auto json = platform::parseJSON(result.output);
        // A margin at or below 5e-4 would let float rounding pick another arg-max token, so such a
        // reference is reported.
        if (!json["margin"].is_null()) {
            EXPECT_GT(json["margin"].get<double>(), 5e-4) << "the reference's arg-max is too close to a tie";
        }
        return json;
    }

    static CoherePipeline pipeline() { return CoherePipeline(CohereMelSpectrogram(melConfig())); }

    fs::path graphs_;
    testsupport::TemporaryDirectory directory_;
};

TEST_F(CohereOnnxTest, GreedyDecodingWithTheExternalCacheEqualsTheNumPyReference) {
    const auto folder = writeFolder(directory_ / "repo");
    // Default loading picks the v3 decoder and reads a 108-slot float32 cache from it.
    const auto v3 = CoherePipeline::loadModels(folder, folder, folder);
    EXPECT_EQ(v3.cacheLength, 108);
    EXPECT_EQ(v3.cacheDataType, f32);
    const auto v1 = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v1);
    auto recogniser = pipeline();
    const auto audio = tinyrecognizers::speech();

    const auto plain = reference(audio, Language::english, 99);
    const auto expected = plain["tokens"].get<Tokens>();
    testsupport::ScopedLogCapture log;
    const auto got = recogniser.transcribe(audio, v3, Language::english);
    EXPECT_EQ(got.tokenIds, expected);
    // One capped window exactly when the reference reached its limit.
    EXPECT_EQ(got.cappedWindows, plain["hitCap"].get<bool>() ? 1 : 0);
    EXPECT_EQ(got.text, CoherePipeline::convertTokensToText(got.tokenIds, v3.vocabulary));
    EXPECT_FALSE(got.text.empty());
    // The total time covers at least the encoder time plus the decoder time.
    EXPECT_GE(got.totalSeconds, got.encoderSeconds + got.decoderSeconds);
    // The growing mask of the first generation gives the same tokens.
    EXPECT_EQ(recogniser.transcribe(audio, v1, Language::english).tokenIds, expected);
    // A limit keeps the first tokens and counts the window as capped when it cut the text short.
    const auto limited = recogniser.transcribe(audio, v3, Language::english, 10);
    // The limit keeps the first 10 reference tokens, or all of them when there are fewer.
    EXPECT_EQ(limited.tokenIds, Tokens(expected.begin(), expected.begin() + std::min<std::size_t>(10, expected.size())));
    EXPECT_EQ(limited.cappedWindows, expected.size() >= 10 ? 1 : 0);

    // The penalty and the n-gram blocking, and another language.
    const auto penalised = reference(audio, Language::german, 30, 1.5f, 3);
    EXPECT_EQ(recogniser.transcribe(audio, v3, Language::german, 30, 1.5f, 3).tokenIds, penalised["tokens"].get<Tokens>());
    // A zero limit yields no tokens, counts the window as capped and logs that its speech was
    // dropped.
    const auto none = recogniser.transcribe(audio, v3, Language::english, 0);
    EXPECT_TRUE(none.tokenIds.empty());
    EXPECT_EQ(none.cappedWindows, 1);
    EXPECT_EQ(log->messages("CoherePipeline").back(),
              "Window hit the 0-token decode cap without EOS (108-slot cache); trailing speech in this window was dropped.");

    // Fewer samples than one hop cannot be transcribed; one hop can.
    EXPECT_EQ(cohereFailure([&] { recogniser.transcribe(std::vector<float>(159, 0.1f), v3, Language::english, 2); }),
              "Invalid input: Audio too short to extract mel features");
    EXPECT_EQ(recogniser.transcribe(std::vector<float>(audio.begin(), audio.begin() + 160), v3, Language::english, 2).tokenIds,
              reference(std::vector<float>(audio.begin(), audio.begin() + 160), Language::english, 2)["tokens"].get<Tokens>());
}

TEST_F(CohereOnnxTest, EveryCachedStepEqualsRecomputingTheWholePrefix) {
    const auto folder = writeFolder(directory_ / "repo");
    const auto models = CoherePipeline::loadModels(folder, folder, folder);
    const auto audio = tinyrecognizers::speech();
    const auto expected = reference(audio, Language::english, 12)["tokens"].get<Tokens>();
    // The decoder is fed the language prompt followed by the reference tokens, so every step's
    // input is known in advance.
    auto fed = Language(Language::english).promptSequence();
    std::vector<std::int64_t> sequence(fed.begin(), fed.end());
    sequence.insert(sequence.end(), expected.begin(), expected.end());

    // The NumPy logits of every step, each recomputed over the whole prefix.
    const auto samples = directory_ / "samples.f32";
    const auto logitsFile = directory_ / "logits.f32";
    tinyrecognizers::writeSamples(samples, audio);
    std::string fedText;
    for (const auto token : sequence) fedText += (fedText.empty() ? "" : ",") + std::to_string(token);
    // The fixture's "steps" mode writes the logits of every position, each computed from scratch
    // over its whole prefix.
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", tinyrecognizers::fixture("tiny_cohere.py").string(), "steps", graphs_.string(),
                                       samples.string(), fedText, logitsFile.string()}).status, 0);
    const auto recomputed = tinyrecognizers::readFloats(logitsFile);
    // 64 logits for each fed token, the size of the tiny vocabulary.
    ASSERT_EQ(recomputed.size(), sequence.size() * 64);

    // Our engine, one token a step, the caches passed out and in.
    CohereMelSpectrogram mel(melConfig());
    auto computed = mel.compute(audio);
    // The encoder takes a fixed 3500-frame input; the true length goes in feature_length.
    auto [padded, length] = CohereMelSpectrogram::padOrTruncate(std::move(computed.mel), computed.validFrames, 3500);
    auto features = MLMultiArray::make({1, 128, 3500}, f32);
    // Each band's row is copied into the band-major [1, 128, 3500] array.
    for (int b = 0; b < 128; ++b) std::copy_n(padded[b].data(), 3500, features->data<float>() + b * 3500);
    const auto encoded = models.encoder->prediction(platform::MLDictionaryFeatureProvider(
        {{"input_features", features}, {"feature_length", MLMultiArray::make({1}, i32, {double(length)})}}));
    const auto hidden = encoded->featureValue("hidden_states")->multiArrayValue();
    // The cross mask opens only the encoder frames backed by real audio.
    const auto valid = CoherePipeline::encoderValidFrames(length, 438, 3500, 438);
    std::vector<std::shared_ptr<MLMultiArray>> caches(16);
    // Sixteen caches, a key and a value for each of the 8 layers, each shaped 1 × 8 × 108 × 128.
    for (auto& cache : caches) cache = MLMultiArray::make({1, 8, 108, 128}, f32);
    double worst = 0;
    for (std::size_t step = 0; step < sequence.size(); ++step) {
        // Each step feeds one token at its position with the fixed-length self mask; the encoder
        // output and the cross mask stay the same on every step.
        MLFeatureDictionary inputs{{"input_id", MLMultiArray::make({1, 1}, i32, {double(sequence[step])})},
                                   {"position_id", MLMultiArray::make({1, 1}, i32, {double(step)})},
                                   {"attention_mask", CoherePipeline::buildSelfAttentionMask(step, 108, true, f32)},
                                   {"encoder_hidden_states", hidden},
                                   {"cross_attention_mask", CoherePipeline::buildCrossAttentionMask(438, valid, f32)}};
        for (int layer = 0; layer < 8; ++layer) {
            inputs.emplace("k_cache_" + std::to_string(layer), caches[2 * layer]);
            inputs.emplace("v_cache_" + std::to_string(layer), caches[2 * layer + 1]);
        }
        const auto out = models.decoder->prediction(platform::MLDictionaryFeatureProvider(std::move(inputs)));
        const auto logits = out->featureValue("logits")->multiArrayValue()->floatValues();
        for (int k = 0; k < 64; ++k) worst = std::max(worst, std::abs(double(logits[k]) - recomputed[step * 64 + k]));
        // The returned caches replace the inputs, so the next step sees every earlier token only
        // through them.
        for (int layer = 0; layer < 8; ++layer) {
            caches[2 * layer] = out->featureValue("k_cache_" + std::to_string(layer) + "_out")->multiArrayValue();
            caches[2 * layer + 1] = out->featureValue("v_cache_" + std::to_string(layer) + "_out")->multiArrayValue();
        }
    }
    EXPECT_LT(worst, 1e-4) << "largest difference between a cached step and the recomputed prefix";
}

TEST_F(CohereOnnxTest, LoadingProbesTheCacheAndNamesWhatIsWrong) {
    using platform::MLMultiArrayShapeConstraintType;
    const auto folder = writeFolder(directory_ / "repo");
    testsupport::ScopedLogCapture log;
    // The encoder and decoder get separate compute units; the decoder's cpuAndGPU is passed after
    // an unset argument.
    const auto models = CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v3, platform::MLComputeUnits::cpuOnly,
                                                   std::nullopt, platform::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.encoder->configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.decoder->configuration().computeUnits, platform::MLComputeUnits::cpuAndGPU);
    const auto messages = log->messages("CoherePipeline");
    // Four log lines: each model's path and units, the probed cache length, and the vocabulary
    // size.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "Loading encoder from " + (folder / "cohere_encoder.mlmodelc").string() + " (cpu-only)");
    EXPECT_EQ(messages[1], "Loading decoder from " + (folder / "cohere_decoder_cache_external_v3.mlmodelc").string() + " (cpu-gpu)");
    EXPECT_EQ(messages[2], "Decoder v3: 108-slot KV cache");
    EXPECT_EQ(messages[3], "Loaded vocabulary with 64 tokens");
    EXPECT_EQ(CoherePipeline::describe(platform::MLComputeUnits::all), "all");
    EXPECT_EQ(CoherePipeline::describe(platform::MLComputeUnits::cpuAndNeuralEngine), "cpu-ane");
    // A value outside the known units is described as "unknown".
    EXPECT_EQ(CoherePipeline::describe(static_cast<platform::MLComputeUnits>(9)), "unknown");

    const auto decoderPath = [&](const fs::path& at, const char* file = "cohere_decoder_cache_external_v3.mlmodelc") { return (at / file).string(); };
    // The v2 variant looks for its own file name, and the error names both the path and the
    // variant.
    EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(folder, directory_ / "nowhere", folder, CoherePipeline::DecoderVariant::v2); }),
              "Model not found: Decoder not found at " + (directory_ / "nowhere" / "cohere_decoder_cache_external_v2.mlmodelc").string() +
                  " (variant: v2).");

    // Each case rewrites one decoder description; failure holds the expected message with {} for
    // the decoder's path, and an empty failure means loading must succeed with cacheLength.
    struct Case {
        std::string name;
        std::function<void(platform::MLModelDescription&)> adjust;
        std::string failure;  // empty: loads
        std::int64_t cacheLength = 0;
    };
    // Returns the constraint of k_cache_0, the input the loader probes for the cache.
    const auto cache = [](platform::MLModelDescription& d) -> platform::MLMultiArrayConstraint& { return *d.inputDescriptionsByName.at("k_cache_0").multiArrayConstraint; };
    const std::vector<Case> cases = {
        {"rank3", [&](auto& d) { cache(d).shape = {1, 8, 108}; }, "Decoding failed: Decoder at {} is not cache-external (missing rank-4 k_cache_0)."},
        {"empty", [&](auto& d) { cache(d).shape = {1, 8, 0, 128}; }, "Decoding failed: Decoder at {} declares an empty KV cache (k_cache_0 shape [1, 8, 0, 128])."},
        {"range", [&](auto& d) {
             // Dimension 2 of the cache ranges up to 448 and the mask's last dimension does too,
             // so the cache length becomes 448 and the mask agrees with it.
             cache(d).shapeConstraint = {MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {8, 1}, {1, 448}, {128, 1}}};
             auto& mask = *d.inputDescriptionsByName.at("attention_mask").multiArrayConstraint;
             mask.shapeConstraint = {MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {1, 1}, {1, 1}, {1, 448}}};
         }, "", 448},
        {"enumerated", [&](auto& d) {
             // Of the two enumerated shapes, the larger cache length, 108, is taken.
             cache(d).shapeConstraint = {MLMultiArrayShapeConstraintType::enumerated, {{1, 8, 64, 128}, {1, 8, 108, 128}}, {}};
         }, "", 108},
        {"mask", [](auto& d) { d.inputDescriptionsByName.at("attention_mask").multiArrayConstraint->shape = {1, 1, 1, 100}; },
         "Decoding failed: Decoder at {}: static attention_mask length does not match the 108-slot KV cache (variant v3)."},
        {"maskrank", [](auto& d) { d.inputDescriptionsByName.at("attention_mask").multiArrayConstraint->shape = {}; },
         "Decoding failed: Decoder at {}: static attention_mask length does not match the 108-slot KV cache (variant v3)."},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        const auto at = directory_ / example.name;
        fs::create_directories(at);
        tinyrecognizers::writeOnnxModel(graphs_ / "DecoderV3.onnx", at, "cohere_decoder_cache_external_v3", example.adjust);
        if (example.failure.empty()) {
            EXPECT_EQ(CoherePipeline::loadModels(folder, at, folder).cacheLength, example.cacheLength);
            continue;
        }
        auto failure = example.failure;
        // Substitutes the case's decoder path for {}.
        failure.replace(failure.find("{}"), 2, decoderPath(at));
        EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(folder, at, folder); }), failure);
    }
    // The first generation needs no attention mask input.
    testsupport::ScriptedModel maskless(
        MLModelDescription{}.addInput(MLFeatureDescription::multiArray("k_cache_0", {1, 8, 64, 128}, f16))
            .addOutput(MLFeatureDescription::multiArray("logits", {1, 1, 4}, f32)),
        [](const MLFeatureProvider&, platform::MLState*) { return MLFeatureDictionary{}; });
    const auto v1 = directory_ / "v1";
    maskless.writeCompiled(v1, "cohere_decoder_cache_external.mlmodelc");
    // The v1 decoder loads with only k_cache_0 and logits declared; its length of 64 and its
    // float16 type come from k_cache_0.
    const auto loaded = CoherePipeline::loadModels(folder, v1, folder, CoherePipeline::DecoderVariant::v1);
    EXPECT_EQ(loaded.cacheLength, 64);
    EXPECT_EQ(loaded.cacheDataType, f16);
    // A rank-2 shape has no dimension 2, which gives 0.
    EXPECT_EQ(CoherePipeline::maxExtent({1, 2}, std::nullopt, 2), 0);
    // A range without an upper end (or one whose end does not fit the arithmetic) gives no usable size.
    const auto range = [](std::int64_t location, std::int64_t length) {
        return std::optional<platform::MLMultiArrayShapeConstraint>({MLMultiArrayShapeConstraintType::range, {}, {{1, 1}, {location, length}}});
    };
    // The range's upper end for dimension 1 is 448.
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108}, range(1, 448), 1), 448);
    // An end that overflows int64 arithmetic, and in the lines below a zero or negative length,
    // each give 0.
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108}, range(1, std::numeric_limits<std::int64_t>::max()), 1), 0);
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108}, range(std::numeric_limits<std::int64_t>::max(), 2), 1), 0);
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108}, range(1, 0), 1), 0);
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108}, range(1, -1), 1), 0);
    EXPECT_EQ(CoherePipeline::maxExtent({1, 108, 5}, range(1, 2), 2), 5);  // no range for that dimension
    // A negative dimension index gives 0.
    EXPECT_EQ(CoherePipeline::maxExtent({1, 2}, std::nullopt, -1), 0);

    // The vocabulary: keys that are no ids are skipped; values must all be strings.
    std::ofstream(folder / "vocab.json", std::ios::trunc) << R"({"7": "a", "x": "b"})";
    // A key that is not a number, "x", is skipped.
    EXPECT_EQ(CoherePipeline::loadModels(folder, folder, folder).vocabulary, (CoherePipeline::Vocabulary{{7, "a"}}));
    std::ofstream(folder / "vocab.json", std::ios::trunc) << R"({"7": 7})";
    // A non-string value, like a top-level array below, fails with the same modelNotFound message;
    // malformed JSON still throws.
    EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(folder, folder, folder); }), "Model not found: Invalid vocab.json format");
    std::ofstream(folder / "vocab.json", std::ios::trunc) << R"(["a"])";
    EXPECT_EQ(cohereFailure([&] { CoherePipeline::loadModels(folder, folder, folder); }), "Model not found: Invalid vocab.json format");
    std::ofstream(folder / "vocab.json", std::ios::trunc) << "{";
    EXPECT_ANY_THROW(CoherePipeline::loadModels(folder, folder, folder));
}

// MARK: - Long audio with a scripted model pair

// A word of a window, seen in its normalised log-mel frames: a run of frames loud in some band, named by
// where each of sixteen bands peaks relative to the first of them. Orderings within a band survive each
// window's own normalisation, so a word heard whole gets the same name in every window.
Tokens melWordTokens(const std::function<float(int band, int frame)>& at, int frames) {
    // Each band's minimum over the scanned frames serves as its quiet floor.
    std::vector<float> lowest(128, std::numeric_limits<float>::max());
    for (int b = 0; b < 128; ++b) {
        for (int t = 0; t < frames; ++t) lowest[b] = std::min(lowest[b], at(b, t));
    }
    std::vector<std::pair<int, int>> runs;
    for (int t = 0; t < frames; ++t) {
        bool loud = false;
        // A frame is loud when any band rises more than 1.0 above its floor.
        for (int b = 0; b < 128 && !loud; ++b) loud = at(b, t) > lowest[b] + 1.0f;
        if (!loud) continue;
        // A loud frame fewer than 5 frames after the current run's end extends that run, so gaps
        // of up to 4 quiet frames stay inside one word.
        if (!runs.empty() && t - runs.back().second < 5) {
            runs.back().second = t + 1;
        } else {
            runs.emplace_back(t, t + 1);
        }
    }
    Tokens tokens;
    for (const auto& [start, end] : runs) {
        std::size_t hash = 1469598103934665603ull;
        int reference = -1;
        // Every eighth band is used, 16 in all; each band's earliest peak frame in the run is
        // taken relative to band 0's peak, and the offsets are folded into the hash in band order.
        for (int b = 0; b < 128; b += 8) {
            int peak = start;
            for (int t = start; t < end; ++t) {
                if (at(b, t) > at(b, peak)) peak = t;
            }
            if (reference < 0) reference = peak;
            hash = (hash ^ std::hash<int>{}(peak - reference)) * 1099511628211ull;
        }
        // Tokens land in 100..16099, inside the 16384 logits and the vocabulary ids written by
        // load, and never equal 3.
        tokens.push_back(100 + static_cast<std::int64_t>(hash % 16000));
    }
    return tokens;
}

// A scripted encoder and decoder that turn a window's mel frames into word tokens and hand them
// back one per step, so the transcript shows exactly which words each window heard.
class ScriptedCohere {
public:
    ScriptedCohere() {
        encoder_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("input_features", {1, 128, 3500}, f32))
                .addInput(MLFeatureDescription::multiArray("feature_length", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("hidden_states", {1, 438, 4}, f32)),
            [](const MLFeatureProvider& in, platform::MLState*) {
                const float* mel = in.featureValue("input_features")->multiArrayValue()->data<float>();
                const int frames = static_cast<int>(in.featureValue("feature_length")->multiArrayValue()->value(0));
                // Only the valid frames named by feature_length are scanned.
                const auto words = melWordTokens([&](int b, int t) { return mel[b * 3500 + t]; }, frames);
                auto hidden = MLMultiArray::make({1, 438, 4}, f32);
                // Word k goes into the first of the four values of hidden row k; at most 437 words
                // fit.
                for (std::size_t k = 0; k < std::min<std::size_t>(words.size(), 437); ++k) hidden->data<float>()[k * 4] = static_cast<float>(words[k]);
                return MLFeatureDictionary{{"hidden_states", hidden}};
            });
        MLModelDescription decoder;
        decoder.addInput(MLFeatureDescription::multiArray("input_id", {1, 1}, i32))
            .addInput(MLFeatureDescription::multiArray("position_id", {1, 1}, i32))
            .addInput(MLFeatureDescription::multiArray("encoder_hidden_states", {1, 438, 4}, f32))
            .addInput(MLFeatureDescription::multiArray("cross_attention_mask", {1, 1, 1, 438}, f16))
            .addInput(MLFeatureDescription::multiArray("attention_mask", {1, 1, 1, 108}, f16))
            .addOutput(MLFeatureDescription::multiArray("logits", {1, 1, 16384}, f32));
        for (int layer = 0; layer < 8; ++layer) {
            for (const char* kind : {"k", "v"}) {
                const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
                decoder.addInput(MLFeatureDescription::multiArray(name, {1, 8, 108, 128}, f16));
                decoder.addOutput(MLFeatureDescription::multiArray(name + "_out", {1, 8, 108, 128}, f16));
            }
        }
        decoder_ = std::make_unique<testsupport::ScriptedModel>(decoder, [](const MLFeatureProvider& in, platform::MLState*) {
            const auto step = static_cast<std::int64_t>(in.featureValue("position_id")->multiArrayValue()->value(0));
            const float* words = in.featureValue("encoder_hidden_states")->multiArrayValue()->data<float>();
            // Positions 0–9 hold the ten-token prompt, so the logits at position 9 + k name word
            // k; after the last word the hot logit is 3, where decoding must end, since the
            // long-audio test expects no capped window.
            const auto word = step >= 9 && step - 9 < 437 ? static_cast<std::int64_t>(words[(step - 9) * 4]) : 0;
            auto logits = MLMultiArray::make({1, 1, 16384}, f32);
            logits->data<float>()[word > 0 ? word : 3] = 1.0f;
            MLFeatureDictionary out{{"logits", logits}};
            for (int layer = 0; layer < 8; ++layer) {
                for (const char* kind : {"k", "v"}) {
                    const std::string name = std::string(kind) + "_cache_" + std::to_string(layer);
                    // The caches are passed back unchanged, so the scripted decoder keeps no
                    // history in them.
                    out[name + "_out"] = in.featureValue(name)->multiArrayValue();
                }
            }
            return out;
        });
    }

    CoherePipeline::LoadedModels load(const fs::path& folder) const {
        fs::create_directories(folder);
        encoder_->writeCompiled(folder, "cohere_encoder.mlmodelc");
        decoder_->writeCompiled(folder, "cohere_decoder_cache_external_v3.mlmodelc");
        nlohmann::json vocabulary = nlohmann::json::object();
        // Every id from 5 up gets a one-word piece, so every word token has text.
        for (int id = 5; id < 16384; ++id) vocabulary[std::to_string(id)] = "\u2581w" + std::to_string(id);
        std::ofstream(folder / "vocab.json") << platform::dumpJSON(vocabulary);
        // Default arguments load the v3 decoder written above.
        return CoherePipeline::loadModels(folder, folder, folder);
    }

    // Counts encoder predictions, one for each window transcribed.
    long encoderRuns() const { return encoder_->predictionCount(); }

private:
    std::unique_ptr<testsupport::ScriptedModel> encoder_, decoder_;
};

TEST(CohereLongAudio, NinetySecondsOfPlantedWordsComeOutOnceEach) {
    if (const auto why = testsupport::missingAudioTools(); !why.empty()) GTEST_SKIP() << why;
    const auto& recording = plantedwords::recording();
    // What the encoder would name in the whole recording, normalised as one.
    const CohereMelSpectrogram mel(melConfig());
    const auto whole = mel.compute(recording.samples);
    // Only the recording's valid frames are scanned.
    const auto expected = melWordTokens([&](int b, int t) { return whole.mel[b][t]; }, whole.validFrames);
    // One named word for each planted word start.
    ASSERT_EQ(expected.size(), recording.starts.size());

    testsupport::TemporaryDirectory directory;
    ScriptedCohere set;
    const auto models = set.load(directory / "repo");
    // The scripted decoder declares float16 caches.
    EXPECT_EQ(models.cacheDataType, f16);
    CoherePipeline recogniser{CohereMelSpectrogram(melConfig())};
    testsupport::ScopedLogCapture log;
    // 90 s make three windows, [0, 35), [30, 65) and [60, 90) s, each encoded once; words in the
    // overlaps must appear only once in the merged tokens.
    const auto result = recogniser.transcribeLong(recording.samples, models, Language::english);
    EXPECT_EQ(result.tokenIds, expected);
    EXPECT_EQ(result.cappedWindows, 0);
    EXPECT_EQ(set.encoderRuns(), 3);
    const auto lines = log->messages("CoherePipeline");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3].rfind("Window 0 [0s, 35s): ", 0), 0u) << lines[lines.size() - 3];
    EXPECT_EQ(lines[lines.size() - 2].rfind("Window 1 [30s, 65s): ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Window 2 [60s, 90s): ", 0), 0u);

    // The public transcribe windows long audio too, rather than keeping only its first 35 s.
    EXPECT_EQ(recogniser.transcribe(recording.samples, models, Language::english).tokenIds, expected);
    // Three more encoder runs, one for each window.
    EXPECT_EQ(set.encoderRuns(), 6);
    // Up to 35 s is one window.
    recogniser.transcribeLong(std::span<const float>(recording.samples).first(560000), models, Language::english);
    // 560000 samples, exactly 35 s, need only one encoder run.
    EXPECT_EQ(set.encoderRuns(), 7);
}

}  // namespace cohere_tests
