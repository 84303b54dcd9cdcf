// The Rodozaz synthesizer over scripted models that trace what reaches them: token-count and speed
// refusals before any model runs, frame counts rounded to even, features repeated over their frames, the
// voice input present exactly when a voice id is given, the frame limit, and outputs read through their
// strides with their shapes and element counts checked. The noise is checked against a NumPy reference
// written from the generator's formula.
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
#include "Murmel/TTS/Rodozaz/RodozazError.hpp"
#include "Murmel/TTS/Rodozaz/RodozazSynthesizer.hpp"
#include "Murmel/TTS/Rodozaz/TinyRodozaz.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace rodozaz_synthesizer_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Used as a seed next to 0; the noise test below expects both seeds to give identical streams.
constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;

// Runs the body and hands back the RodozazError it throws, so a test can check both code and
// message. If nothing is thrown it records a non-fatal failure and returns a notInitialized error,
// so the caller still has a value to inspect. Exceptions of any other type are not caught and
// leave the helper.
template <class Body>
RodozazError rodozazCaught(Body body) {
    try {
        body();
    } catch (const RodozazError& error) {
        return error;
    }
    ADD_FAILURE() << "no RodozazError";
    return RodozazError::notInitialized();
}

// Builds a multi-array feature description with an empty shape list. The optional flag marks
// inputs the synthesizer may leave out, which is how both scripted models declare "voice".
MLFeatureDescription rodozazAnyShape(const std::string& name, MLMultiArrayDataType type, bool optional = false) {
    auto description = MLFeatureDescription::multiArray(name, {}, type);
    description.isOptional = optional;
    return description;
}

// MLMultiArray::make takes doubles, so the floats are widened first. The type parameter lets a
// test build an int32 array from the same values to check the float32 refusal.
std::shared_ptr<MLMultiArray> rodozazArray(std::vector<std::int64_t> shape, const std::vector<float>& values,
                                           MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return MLMultiArray::make(std::move(shape), type, std::vector<double>(values.begin(), values.end()));
}

// A text model giving the test's durations, d(c, k) = c + k / 1000 and asr_tok(c, k) = −c − k / 1000; an
// acoustic model echoing its noise as the audio (or an audio of the shape the test asks for). Both record
// what they received.
struct RodozazScriptedPair {
    // Per-token values returned in "duration"; tokens past the end of this vector get 1.0, and
    // extra entries are ignored.
    std::vector<float> durations;
    // When set, the text model omits "d" entirely, to see how a missing output is reported.
    bool dropD = false;
    // With three tokens and a value of 1 the output becomes [1, 2], which the synthesizer must
    // refuse as not 1×3.
    std::int64_t durationShort = 0;                 // values left out of "duration"
    // When set, the audio output takes this shape. The echoed noise is cut or zero-padded to its
    // element count; otherwise the shape is [1, 1, noise count].
    std::optional<std::vector<std::int64_t>> audioShape;
    MLMultiArrayDataType audioType = MLMultiArrayDataType::float32;

    // Guards every recorded input below; the tests take it before reading them after a run.
    mutable std::mutex mutex;
    // Mutable because the model closures are built in const members and write through the captured
    // this.
    mutable std::optional<std::int32_t> textVoice, acousticVoice;
    mutable std::vector<float> en, asr, noise;
    mutable std::vector<std::int64_t> enShape;

    // Both feature outputs are laid out channel-major as [1, C, n], with element (c, k) at c * n +
    // k. For example channel 3 of token 2 holds 3.002 in "d" and −3.002 in "asr_tok", so the token
    // index can be read back from the fraction.
    testsupport::ScriptedModel textModel() const {
        return testsupport::ScriptedModel(
            MLModelDescription{}
                .addInput(rodozazAnyShape("input_ids", MLMultiArrayDataType::int32))
                .addInput(rodozazAnyShape("voice", MLMultiArrayDataType::int32, true))
                .addOutput(rodozazAnyShape("duration", MLMultiArrayDataType::float32))
                .addOutput(rodozazAnyShape("d", MLMultiArrayDataType::float32))
                .addOutput(rodozazAnyShape("asr_tok", MLMultiArrayDataType::float32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                // The token count is the element count of input_ids.
                const auto n = in.featureValue("input_ids")->multiArrayValue()->count();
                {
                    std::lock_guard lock(mutex);
                    const auto voice = in.featureValue("voice");
                    // Records the first voice element, or nullopt when the synthesizer sent no
                    // voice input.
                    textVoice = voice ? std::optional<std::int32_t>(voice->multiArrayValue()->data<std::int32_t>()[0])
                                      : std::nullopt;
                }
                std::vector<float> duration(static_cast<std::size_t>(n - durationShort), 1.0f);
                for (std::size_t k = 0; k < duration.size() && k < durations.size(); ++k) duration[k] = durations[k];
                // "d" has 224 channels and "asr_tok" has 512, so one loop over 512 channels fills
                // both and skips "d" above 224.
                std::vector<float> d(224 * n), a(512 * n);
                for (std::int64_t c = 0; c < 512; ++c) {
                    for (std::int64_t k = 0; k < n; ++k) {
                        if (c < 224) d[c * n + k] = static_cast<float>(c) + static_cast<float>(k) / 1000.0f;
                        a[c * n + k] = -static_cast<float>(c) - static_cast<float>(k) / 1000.0f;
                    }
                }
                platform::MLFeatureDictionary out{
                    {"duration", rodozazArray({1, n - durationShort}, duration)},
                    {"asr_tok", rodozazArray({1, 512, n}, a)}};
                if (!dropD) out.emplace("d", rodozazArray({1, 224, n}, d));
                return out;
            });
    }

    // Returns the received noise as the audio, so a test can compare audio with noise sample for
    // sample.
    testsupport::ScriptedModel acousticModel() const {
        return testsupport::ScriptedModel(
            MLModelDescription{}
                .addInput(rodozazAnyShape("en", MLMultiArrayDataType::float32))
                .addInput(rodozazAnyShape("asr", MLMultiArrayDataType::float32))
                .addInput(rodozazAnyShape("noise", MLMultiArrayDataType::float32))
                .addInput(rodozazAnyShape("voice", MLMultiArrayDataType::int32, true))
                .addOutput(rodozazAnyShape("audio", audioType)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                // The noise is copied outside the lock because it is needed afterwards to build
                // the audio.
                auto noiseValues = in.featureValue("noise")->multiArrayValue()->floatValues();
                {
                    std::lock_guard lock(mutex);
                    const auto voice = in.featureValue("voice");
                    acousticVoice = voice ? std::optional<std::int32_t>(voice->multiArrayValue()->data<std::int32_t>()[0])
                                          : std::nullopt;
                    en = in.featureValue("en")->multiArrayValue()->floatValues();
                    enShape = in.featureValue("en")->multiArrayValue()->shape();
                    asr = in.featureValue("asr")->multiArrayValue()->floatValues();
                    noise = noiseValues;
                }
                const auto shape = audioShape ? *audioShape
                                              : std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(noiseValues.size())};
                std::int64_t count = 1;
                for (const auto extent : shape) count *= extent;
                // Fits the echoed samples to the requested shape; 1800 noise samples in a [1,
                // 1801] shape gain one trailing zero.
                noiseValues.resize(static_cast<std::size_t>(count), 0.0f);
                return platform::MLFeatureDictionary{{"audio", rodozazArray(shape, noiseValues, audioType)}};
            });
    }
};

class RodozazSynthesizerTest : public ::testing::Test {
protected:
    // Must run before run(), which dereferences both models. Durations are read from pair at
    // prediction time, so changing them after load still takes effect.
    void load() {
        text = textScript.load(directory.path(), "RodozazText.mlmodelc");
        acoustic = acousticScript.load(directory.path(), "RodozazAcoustic.mlmodelc");
    }
    long predictions() const { return textScript.predictionCount() + acousticScript.predictionCount(); }
    // Builds ids tokens of value 5 with 0 at both ends. The empty check keeps front() and back()
    // from being called for a zero-token request.
    std::vector<float> run(std::size_t ids, std::optional<std::int32_t> voice = std::nullopt, float speed = 1.0f,
                           std::uint64_t seed = 1, const platform::CancellationToken& cancellation = {}) {
        std::vector<std::int32_t> tokens(ids, 5);
        if (!tokens.empty()) {
            tokens.front() = 0;
            tokens.back() = 0;
        }
        return RodozazSynthesizer::synthesize(tokens, voice, speed, seed, *text, *acoustic, cancellation);
    }

    // Declaration order matters: pair is constructed before both scripts, whose closures capture
    // its address.
    testsupport::TemporaryDirectory directory;
    RodozazScriptedPair pair;
    testsupport::ScriptedModel textScript = pair.textModel();
    testsupport::ScriptedModel acousticScript = pair.acousticModel();
    std::shared_ptr<platform::MLModel> text, acoustic;
};

// At speed 1, 0.4 rounds to 0 and is raised to one frame, 2.5 ties down to 2, 3.5 ties up to 4,
// and 7 stays 7. At speed 2 the quotients 0.2, 1.25, 1.75 and 3.5 give 1, 1, 2 and 4. Negative and
// zero durations also get one frame, and a quotient of 1e30 is expected to come out as 2^53.
TEST(RodozazSynthesizerMath, FrameCountsRoundTiesToEvenAndGiveEveryTokenAFrame) {
    struct Row {
        std::vector<float> durations;
        float speed;
        std::vector<std::int64_t> frames;
    };
    for (const auto& row : std::vector<Row>{{{0.4f, 2.5f, 3.5f, 7.0f}, 1.0f, {1, 2, 4, 7}},
                                            {{0.4f, 2.5f, 3.5f, 7.0f}, 2.0f, {1, 1, 2, 4}},
                                            {{-3.0f, 0.0f, 0.5f, 1.5f, 4.5f}, 1.0f, {1, 1, 1, 2, 4}},
                                            {{1e30f}, 1.0f, {std::int64_t{1} << 53}}}) {
        EXPECT_EQ(RodozazSynthesizer::frameCounts(row.durations, row.speed), row.frames) << row.speed;
    }
    // A quotient that is no number cannot become a frame count: an error, not a conversion.
    for (const auto& [durations, speed] : std::vector<std::pair<std::vector<float>, float>>{
             {{1.0f, std::numeric_limits<float>::quiet_NaN()}, 1.0f}, {{3.0e38f}, 1e-10f},
             {{std::numeric_limits<float>::infinity()}, 1.0f}}) {
        // NaN, infinity and 3.0e38 / 1e-10, which overflows float to infinity, each give a
        // predictionFailed error.
        EXPECT_EQ(rodozazCaught([&] { RodozazSynthesizer::frameCounts(durations, speed); }).code(),
                  RodozazError::Code::predictionFailed);
    }
}

// Features are channel-major with counts.size() tokens per channel. With {1, 2, 3, 4}, two
// channels and counts {2, 1}, channel 0 is [1, 2] giving 1, 1, 2 and channel 1 is [3, 4] giving 3,
// 3, 4.
TEST(RodozazSynthesizerMath, ExpandRepeatsEachTokenOverItsFrames) {
    EXPECT_EQ(RodozazSynthesizer::expand({1, 2, 3, 4}, 2, {2, 1}), (std::vector<float>{1, 1, 2, 3, 3, 4}));
    // A zero count drops its token: channel 0, [1, 2, 3], becomes 2, 2, 3.
    EXPECT_EQ(RodozazSynthesizer::expand({1, 2, 3, 4, 5, 6}, 2, {0, 2, 1}), (std::vector<float>{2, 2, 3, 5, 5, 6}));
    EXPECT_TRUE(RodozazSynthesizer::expand({}, 3, {}).empty());
    // Three values cannot form two channels of two tokens, and a negative count is refused too;
    // both throw invalid_argument.
    EXPECT_THROW(RodozazSynthesizer::expand({1, 2, 3}, 2, {1, 1}), std::invalid_argument);
    EXPECT_THROW(RodozazSynthesizer::expand({1, 2}, 1, {1, -1}), std::invalid_argument);
}

// An odd length of 1201 is compared against the NumPy reference sample by sample, within 2e-5. The
// test is skipped when the reference interpreter is unavailable.
TEST(RodozazSynthesizerMath, NoiseEqualsTheNumPyStream) {
    for (const std::uint64_t seed : {std::uint64_t{0}, golden, std::uint64_t{1}, std::uint64_t{2},
                                     std::numeric_limits<std::uint64_t>::max()}) {
        const auto expected = tinyrodozaz::referenceNoise(seed, 1201);
        if (!expected) GTEST_SKIP() << "Debian's /usr/bin/python3 with python3-numpy is needed";
        const auto ours = RodozazSynthesizer::noise(seed, 1201);
        ASSERT_EQ(ours.size(), expected->size());
        for (std::size_t k = 0; k < ours.size(); ++k) ASSERT_NEAR(ours[k], (*expected)[k], 2e-5f) << seed << " at " << k;
    }
    EXPECT_EQ(RodozazSynthesizer::noise(0, 600), RodozazSynthesizer::noise(golden, 600));
    EXPECT_NE(RodozazSynthesizer::noise(1, 600), RodozazSynthesizer::noise(2, 600));
    // An odd count is the even one without its last sine.
    const auto even = RodozazSynthesizer::noise(9, 8);
    EXPECT_EQ(RodozazSynthesizer::noise(9, 7), std::vector<float>(even.begin(), even.end() - 1));
}

TEST(RodozazSynthesizerMath, OutputsAreReadThroughTheirStrides) {
    std::vector<float> ramp(1800);
    for (std::size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<float>(k);
    // The same 1800 samples as [1, 1, 1800], [1800] and two elements apart with NaN between.
    const auto contiguous = rodozazArray({1, 1, 1800}, ramp);
    // The padded copy places NaN between samples, so reading it as if it were contiguous would
    // fail the equality.
    for (const auto& array : {contiguous, rodozazArray({1800}, ramp), tinyrodozaz::padded(*contiguous, 0, 2)}) {
        const platform::MLDictionaryFeatureProvider features({{"audio", array}});
        EXPECT_EQ(RodozazSynthesizer::readChannelsByTime(features, "audio", 1, 1800), ramp)
            << platform::shapeDescription(array->strides());
    }
    // Three channels of five values whose rows are padded by three NaNs.
    std::vector<float> rows(15);
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<float>(k) * 0.5f;
    const auto paddedRows = tinyrodozaz::padded(*rodozazArray({1, 3, 5}, rows), 3, 1);
    // Rows of five values padded by three give a row stride of 8 and a channel stride of 24.
    ASSERT_EQ(paddedRows->strides(), (std::vector<std::int64_t>{24, 8, 1}));
    EXPECT_EQ(RodozazSynthesizer::readChannelsByTime(platform::MLDictionaryFeatureProvider({{"d", paddedRows}}), "d", 3, 5),
              rows);

    struct Row {
        std::shared_ptr<MLMultiArray> array;
        std::int64_t channels, time;
        std::string message;
    };
    // Element counts alone do not decide acceptance: [1, 4, 3] holds 12 values, as 2×6 does, and
    // [1, 1, 6] holds 6, as 2×3 does, yet both are refused on shape. A float32 element type is
    // required.
    const std::vector<Row> refused{
        {rodozazArray({1, 1801}, std::vector<float>(1801)), 1, 1800, "output 'audio' has shape [1, 1801], expected 1×1800"},
        {rodozazArray({1, 1, 1799}, std::vector<float>(1799)), 1, 1799 + 1, "output 'audio' has shape [1, 1, 1799], expected 1×1800"},
        {rodozazArray({2, 1800}, std::vector<float>(3600)), 1, 1800, "output 'audio' has shape [2, 1800], expected 1×1800"},
        {rodozazArray({1, 4, 3}, std::vector<float>(12)), 2, 6, "output 'audio' has shape [1, 4, 3], expected 2×6"},
        {rodozazArray({1, 1, 6}, std::vector<float>(6)), 2, 3, "output 'audio' has shape [1, 1, 6], expected 2×3"},
        {rodozazArray({1, 3}, {1, 2, 3}, MLMultiArrayDataType::int32), 1, 3, "output 'audio' is not float32"},
    };
    for (const auto& row : refused) {
        const platform::MLDictionaryFeatureProvider features({{"audio", row.array}});
        const auto error = rodozazCaught([&] { RodozazSynthesizer::readChannelsByTime(features, "audio", row.channels, row.time); });
        EXPECT_EQ(error.code(), RodozazError::Code::predictionFailed);
        // text() is the message without the engine prefix that what() adds, as the missing-output
        // check below shows.
        EXPECT_EQ(error.text(), row.message);
    }
    EXPECT_STREQ(rodozazCaught([] {
                     RodozazSynthesizer::readChannelsByTime(platform::MLDictionaryFeatureProvider(platform::MLFeatureDictionary{}), "d", 224, 3);
                 }).what(),
                 "Rodozaz CoreML prediction failed: missing output 'd'");
}

// Token counts are accepted from 3 to 512 inclusive. A speed must be greater than zero, which NaN
// fails, and it must be finite.
TEST_F(RodozazSynthesizerTest, TokenCountsAndSpeedsAreRefusedBeforeAnyModelRuns) {
    load();
    struct Row {
        std::size_t ids;
        float speed;
        std::string message;
    };
    for (const auto& row : std::vector<Row>{
             {2, 1.0f, "Rodozaz input processing failed: token count 2 out of range (3...512)"},
             {513, 1.0f, "Rodozaz input processing failed: token count 513 out of range (3...512)"},
             {0, 1.0f, "Rodozaz input processing failed: token count 0 out of range (3...512)"},
             {5, 0.0f, "Rodozaz input processing failed: speed must be > 0, got 0.0"},
             {5, -1.5f, "Rodozaz input processing failed: speed must be > 0, got -1.5"},
             {5, std::numeric_limits<float>::quiet_NaN(), "Rodozaz input processing failed: speed must be > 0, got nan"},
             // An infinite speed gave every token one frame whatever its duration.
             {5, std::numeric_limits<float>::infinity(), "Rodozaz input processing failed: speed must be finite, got inf"}}) {
        EXPECT_STREQ(rodozazCaught([&] { run(row.ids, std::nullopt, row.speed); }).what(), row.message.c_str());
    }
    // No prediction ran, so every refusal happened before either model was called.
    EXPECT_EQ(predictions(), 0);
    platform::CancellationToken cancelled;
    cancelled.cancel();
    // A token that is already cancelled stops the run before any prediction as well.
    EXPECT_THROW(run(5, std::nullopt, 1.0f, 1, cancelled), platform::CancellationError);
    EXPECT_EQ(predictions(), 0);
    // Both range ends are accepted, and every frame yields 600 samples.
    for (const std::size_t ids : {3u, 512u}) EXPECT_EQ(run(ids).size() % 600, 0u) << ids;
}

// The reference covers 14 frames, 1+2+4+7 at speed 1. At speed 2 only 8 frames come out, which are
// compared with the start of the same stream.
TEST_F(RodozazSynthesizerTest, FramesFeaturesVoiceAndNoiseReachTheAcousticModel) {
    pair.durations = {0.4f, 2.5f, 3.5f, 7.0f};
    load();
    const auto expectedNoise = tinyrodozaz::referenceNoise(7, 14 * 600);
    struct Row {
        float speed;
        std::optional<std::int32_t> voice;
        std::vector<std::int64_t> counts;
    };
    // The second row sends voice 3, so both models must receive it; the first row sends none, so
    // neither may.
    for (const auto& row : std::vector<Row>{{1.0f, std::nullopt, {1, 2, 4, 7}}, {2.0f, 3, {1, 1, 2, 4}}}) {
        const auto audio = run(4, row.voice, row.speed, 7);
        std::int64_t frames = 0;
        for (const auto c : row.counts) frames += c;
        ASSERT_EQ(audio.size(), static_cast<std::size_t>(frames * 600));
        // The recorded inputs are written inside the model closures under this mutex.
        std::lock_guard lock(pair.mutex);
        EXPECT_EQ(pair.enShape, (std::vector<std::int64_t>{1, 224, frames}));
        EXPECT_EQ(pair.textVoice, row.voice);
        EXPECT_EQ(pair.acousticVoice, row.voice);
        // Channel c, frame t holds the value of the token whose frames cover t.
        std::vector<float> expectedEn, expectedAsr;
        // Rebuilds the expected channel-major features, with token k's value repeated over its
        // counts[k] frames.
        for (int c = 0; c < 512; ++c) {
            for (std::size_t k = 0; k < row.counts.size(); ++k) {
                for (std::int64_t r = 0; r < row.counts[k]; ++r) {
                    if (c < 224) expectedEn.push_back(static_cast<float>(c) + static_cast<float>(k) / 1000.0f);
                    expectedAsr.push_back(-static_cast<float>(c) - static_cast<float>(k) / 1000.0f);
                }
            }
        }
        EXPECT_EQ(pair.en, expectedEn);
        EXPECT_EQ(pair.asr, expectedAsr);
        // The audio is the echoed noise, unchanged.
        EXPECT_EQ(audio, pair.noise);
        // The NumPy comparison runs only when the reference could be produced.
        if (expectedNoise) {
            for (std::size_t k = 0; k < audio.size(); ++k) ASSERT_NEAR(audio[k], (*expectedNoise)[k], 2e-5f) << k;
        }
    }
}

TEST_F(RodozazSynthesizerTest, AtMost4000FramesAChunk) {
    // Four tokens of 1000 frames reach the 4000-frame limit exactly, giving 4000 × 600 = 2,400,000
    // samples.
    pair.durations = {1000.0f, 1000.0f, 1000.0f, 1000.0f};
    load();
    EXPECT_EQ(run(4).size(), 2400000u);
    // One more frame gives 4001, which is refused after the text model has run but before the
    // acoustic model, whose prediction count stays unchanged.
    pair.durations = {1000.0f, 1000.0f, 1000.0f, 1001.0f};
    const long before = acousticScript.predictionCount();
    EXPECT_STREQ(rodozazCaught([&] { run(4); }).what(),
                 "Predicted duration 4001 frames exceeds the model limit (4000); shorten the input.");
    EXPECT_EQ(acousticScript.predictionCount(), before);
}

TEST_F(RodozazSynthesizerTest, MissingShortAndMisshapenOutputsAreTheEnginesError) {
    // Three tokens of one frame each make 3 frames, so 1800 audio samples are expected.
    pair.durations = {1.0f, 1.0f, 1.0f};
    load();
    struct Row {
        std::function<void(RodozazScriptedPair&)> arrange;
        std::string message;
    };
    const std::vector<Row> rows{
        // Three frames must give 1800 samples; one more is a stride error, not a sample.
        {[](RodozazScriptedPair& p) { p.audioShape = std::vector<std::int64_t>{1, 1801}; },
         "Rodozaz CoreML prediction failed: output 'audio' has shape [1, 1801], expected 1×1800"},
        {[](RodozazScriptedPair& p) { p.audioShape = std::vector<std::int64_t>{1, 1, 1200}; },
         "Rodozaz CoreML prediction failed: output 'audio' has shape [1, 1, 1200], expected 1×1800"},
        {[](RodozazScriptedPair& p) { p.durationShort = 1; },
         "Rodozaz CoreML prediction failed: output 'duration' has shape [1, 2], expected 1×3"},
    };
    // Each row starts from the defaults, so one row's arrangement cannot leak into the next.
    for (const auto& row : rows) {
        pair.audioShape.reset();
        pair.durationShort = 0;
        pair.dropD = false;
        row.arrange(pair);
        EXPECT_STREQ(rodozazCaught([&] { run(3); }).what(), row.message.c_str());
    }
    // An output the model leaves out (here the runtime notices first) is the engine's prediction error.
    pair.audioShape.reset();
    pair.durationShort = 0;
    // Without "d" the runtime notices the missing output first; the result must still be a
    // predictionFailed error naming 'd'.
    pair.dropD = true;
    const auto missing = rodozazCaught([&] { run(3); });
    EXPECT_EQ(missing.code(), RodozazError::Code::predictionFailed);
    EXPECT_NE(missing.text().find("'d'"), std::string::npos) << missing.what();
    pair.dropD = false;
    // A one-dimensional [1800] audio is accepted, as the stride test also accepts it.
    pair.audioShape = std::vector<std::int64_t>{1800};
    EXPECT_EQ(run(3).size(), 1800u);

    // A model that fails is the engine's prediction error with the model's message.
    testsupport::ScriptedModel failing(
        MLModelDescription{}.addInput(rodozazAnyShape("input_ids", MLMultiArrayDataType::int32))
            .addOutput(rodozazAnyShape("duration", MLMultiArrayDataType::float32)),
        [](const platform::MLFeatureProvider&, platform::MLState*) -> platform::MLFeatureDictionary {
            throw std::runtime_error("model exploded");
        });
    const auto broken = failing.load(directory.path(), "Broken.mlmodelc");
    const auto error = rodozazCaught([&] {
        RodozazSynthesizer::synthesize({0, 5, 0}, std::nullopt, 1.0f, 1, *broken, *acoustic);
    });
    EXPECT_EQ(error.code(), RodozazError::Code::predictionFailed);
    EXPECT_NE(error.text().find("model exploded"), std::string::npos);
}

}  // namespace rodozaz_synthesizer_tests
