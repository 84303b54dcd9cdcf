// The Chatterbox Nano token loop on scripted models: the decode model puts a planned token on top of
// its scores (drawn with top-k 1, so the plan is what is drawn), the flow and vocoder record what they
// are given. Shows what the tiny graphs cannot steer: a drawn start token, the 1000-draw limit, the
// flow's inputs, and vocoder outputs shorter than the fade.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <mutex>

namespace chatterbox_nano_loop_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

// Four scripted models stand in for prefill, decode, flow and vocoder. Each callback records what
// it is given under mutex_ and returns planned or marked outputs. The constructor loads them from
// a temporary directory into `models`, with a byte-only tokenizer, 4-wide tables and a small
// voice. `plan` is read when the models run, not when they are built, so a test may set it after
// construction but must set it before `run`.
class ScriptedNano {
public:
    // `capacity`: the flow and vocoder buckets; `vocoderSamples`: how many samples the vocoder gives
    // (none: its whole bucket).
    explicit ScriptedNano(ChatterboxNanoOutputCapacity capacity, std::optional<std::int64_t> vocoderSamples = std::nullopt) {
        const auto f32 = MLMultiArrayDataType::float32;
        const auto f16 = MLMultiArrayDataType::float16;
        const auto i32 = MLMultiArrayDataType::int32;
        // B and M are the flow's token and mel-frame buckets, and each mel frame spans 480
        // samples. N is therefore the vocoder's whole bucket: the standard 1000 frames give 480000
        // samples.
        const std::int64_t B = flowTokenBucket(capacity), M = melFrameBucket(capacity), N = M * 480;
        // A smaller `vocoderSamples` lets a test hand back less audio than the trimmed length asks
        // for.
        const std::int64_t samples = vocoderSamples.value_or(N);
        // Prefill makes draw 0: it records input_len, the number of rows in the prompt window, and
        // returns the scores planned for draw 0. Its key and value outputs are the same array, in
        // the declared shape.
        prefill_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("inputs_embeds", {1, 512, 4}, f32))
                .addInput(MLFeatureDescription::multiArray("input_len", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("logits", {1, 1, 6563}, f32))
                .addOutput(MLFeatureDescription::multiArray("kv_k", {1, 1, 1536, 1}, f32))
                .addOutput(MLFeatureDescription::multiArray("kv_v", {1, 1, 1536, 1}, f32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                // The lock guards the recorded fields, and scoresFor also runs under it.
                std::lock_guard lock(mutex_);
                contextLen = static_cast<std::int64_t>(in.featureValue("input_len")->multiArrayValue()->value(0));
                auto kv = MLMultiArray::make({1, 1, 1536, 1}, MLMultiArrayDataType::float32);
                return platform::MLFeatureDictionary{{"logits", MLFeatureValue::withMultiArray(scoresFor(0))},
                                                     {"kv_k", MLFeatureValue::withMultiArray(kv)},
                                                     {"kv_v", MLFeatureValue::withMultiArray(kv)}};
            });
        // Decode makes every later draw: the k-th call records its cur_len and fed row, then
        // returns the scores for draw k. So the token drawn at draw k is fed to call k+1.
        decode_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("inputs_embeds", {1, 1, 4}, f32))
                .addInput(MLFeatureDescription::multiArray("cur_len", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("logits", {1, 1, 6563}, f32))
                .addState(MLFeatureDescription::state("kv_k_0", {1536}, f16))
                .addState(MLFeatureDescription::state("kv_v_0", {1536}, f16)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                positions.push_back(static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0)));
                // Only the first of the four values is kept; every speech row holds its own id in
                // all four places, so this value is the fed token's id.
                fedRows.push_back(in.featureValue("inputs_embeds")->multiArrayValue()->floatValues()[0]);
                // positions.size() is read after the push, so the first decode call yields
                // plan[1].
                return platform::MLFeatureDictionary{{"logits", MLFeatureValue::withMultiArray(scoresFor(positions.size()))}};
            });
        // The flow keeps only its last call's inputs and answers with a mel whose values index its
        // frames.
        flow_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("tokens", {1, B}, i32))
                .addInput(MLFeatureDescription::multiArray("token_len", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("prompt_len", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("prompt_feat", {1, M, 80}, f32))
                .addInput(MLFeatureDescription::multiArray("embedding", {1, 192}, f32))
                .addInput(MLFeatureDescription::multiArray("z", {1, 80, M}, f32))
                .addOutput(MLFeatureDescription::multiArray("mel", {1, 80, M}, f32)),
            [this, M](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                const auto tokens = in.featureValue("tokens")->multiArrayValue();
                // Cleared first so that a second flow call replaces the record rather than
                // extending it; all B entries are kept, padding included.
                flowTokens.clear();
                for (std::int64_t i = 0; i < tokens->count(); ++i) flowTokens.push_back(static_cast<std::int64_t>(tokens->value(i)));
                tokenLen = static_cast<std::int64_t>(in.featureValue("token_len")->multiArrayValue()->value(0));
                promptLen = static_cast<std::int64_t>(in.featureValue("prompt_len")->multiArrayValue()->value(0));
                // mel[b, f] = f, so the vocoder's input shows which frames it was given.
                auto mel = MLMultiArray::make({1, 80, M}, MLMultiArrayDataType::float32);
                for (std::int64_t b = 0; b < 80; ++b) {
                    // Row-major [1, 80, M]: band b starts at b * M, so every band reads 0, 1, ...,
                    // M-1.
                    for (std::int64_t f = 0; f < M; ++f) mel->data<float>()[b * M + f] = static_cast<float>(f);
                }
                return platform::MLFeatureDictionary{{"mel", MLFeatureValue::withMultiArray(mel)}};
            });
        // The vocoder records its mel input and returns `samples` ones, so the synthesizer's
        // output shows its own trimming and gain directly.
        vocoder_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("mel", {1, 80, M}, f32))
                .addInput(MLFeatureDescription::multiArray("phase_vec", {1, 9, 1}, f32))
                .addInput(MLFeatureDescription::multiArray("noise", {1, 9, N}, f32))
                .addOutput(MLFeatureDescription::multiArray("audio", {1, samples}, f32)),
            [this, M, samples](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                const auto mel = in.featureValue("mel")->multiArrayValue();
                // The first M floats are band 0, which after the flow's marking names the source
                // frame of each vocoder frame.
                vocoderMelRow.assign(mel->data<float>(), mel->data<float>() + M);
                auto audio = MLMultiArray::make({1, samples}, MLMultiArrayDataType::float32);
                std::fill(audio->data<float>(), audio->data<float>() + samples, 1.0f);
                return platform::MLFeatureDictionary{{"audio", MLFeatureValue::withMultiArray(audio)}};
            });
        // Each scripted model is loaded from the shared temporary directory under its own folder
        // name into the set the synthesizer runs on.
        auto& m = models;
        m.capacity = capacity;
        m.prefill = prefill_->load(directory_.path(), "Prefill.mlmodelc");
        m.decode = decode_->load(directory_.path(), "Decode.mlmodelc");
        m.flow = flow_->load(directory_.path(), "Flow.mlmodelc");
        m.vocoder = vocoder_->load(directory_.path(), "Vocoder.mlmodelc");
        // Bytes only: a text is one id per byte.
        nlohmann::json vocab = nlohmann::json::object();
        // Each of the 256 byte characters maps to its byte value.
        for (int byte = 0; byte < 256; ++byte) vocab[ByteLevelBpe::byteChars()[static_cast<std::size_t>(byte)]] = byte;
        testsupport::writeFile(directory_.path() / "vocab.json", vocab.dump());
        // A merges file holding only the version line has no merges, so no bytes join.
        testsupport::writeFile(directory_.path() / "merges.txt", "#version: 0.2\n");
        testsupport::writeFile(directory_.path() / "added_tokens.json", "{}");
        m.tokenizer = std::make_shared<ChatterboxNanoTokenizer>(directory_.path() / "vocab.json", directory_.path() / "merges.txt",
                                                                directory_.path() / "added_tokens.json");
        // These sizes agree with the 4-wide embedding inputs the scripted models declare and with
        // the tables below.
        m.dimensions.hiddenSize = 4;
        m.dimensions.layerCount = 1;
        m.dimensions.kvHeads = 1;
        m.dimensions.headDim = 1;
        // Row r of the speech table holds r, so the fed rows name the tokens fed.
        ChatterboxTable speech{6563, 4, std::vector<float>(6563 * 4)};
        // Rows are filled four values at a time; row 17, for example, occupies values 68 to 71.
        for (int r = 0; r < 6563; ++r) std::fill_n(speech.values.begin() + r * 4, 4, static_cast<float>(r));
        // The text table has one row, all 0.5, for each of the 256 byte ids, and the speech table
        // follows it.
        m.tables = {ChatterboxTable{256, 4, std::vector<float>(1024, 0.5f)}, speech};
        // Two conditioning rows, plus the three ids of "Hi." and the start row, give the context
        // of 6 that the first test expects.
        m.voice.condEmb = ChatterboxTable{2, 4, std::vector<float>(8, 0.25f)};
        // The voice's prompt tokens lead the flow's token input and set prompt_len to 3.
        m.voice.promptTokens = {7, 8, 9};
        // Six prompt-feature frames of 80 bands; the first test expects the vocoder's frames to
        // start right after them, at frame 6.
        m.voice.promptFeat = ChatterboxTable{6, 80, std::vector<float>(480, 0.5f)};
        // 192 values, the width of the flow's embedding input.
        m.voice.embedding.assign(192, 0.125f);
    }

    // The token drawn at draw `k` (from 0): plan[k], or the stop token past the plan.
    std::vector<std::int64_t> plan;
    ChatterboxNanoModels models;
    // contextLen is set by prefill, and tokenLen and promptLen by the flow's last call; contextLen
    // stays 0 when no model runs.
    std::int64_t contextLen = 0, tokenLen = 0, promptLen = 0;
    // positions gets one cur_len per decode call; flowTokens holds the whole last token bucket,
    // padding included.
    std::vector<std::int64_t> positions, flowTokens;
    // fedRows holds the first value of each decode input row; vocoderMelRow holds band 0 of the
    // last vocoder input, M values.
    std::vector<float> fedRows, vocoderMelRow;

    // Top-k 1 keeps only the planned score of 50 among zeros, so the draw follows the plan
    // whatever the seed. Temperature and penalty of 1 and top-p of 1 leave the scores unchanged.
    ChatterboxNanoSynthesizer::Result run(const std::string& text = "hi") {
        return ChatterboxNanoSynthesizer(models).synthesize(text, 1.0f, 1, 1.0f, 1.0f, 9);
    }

private:
    // Callers hold mutex_. It gives one score of 50 among zeros, at the planned id, or at 6562,
    // the last id, once the plan runs out.
    std::shared_ptr<MLMultiArray> scoresFor(std::size_t draw) const {
        auto scores = MLMultiArray::make({1, 1, 6563}, MLMultiArrayDataType::float32);
        std::fill(scores->data<float>(), scores->data<float>() + 6563, 0.0f);
        const std::int64_t token = draw < plan.size() ? plan[draw] : 6562;
        scores->data<float>()[token] = 50.0f;
        return scores;
    }

    // Members are built before the constructor body runs, so the models and vocab files can be
    // written here.
    testsupport::TemporaryDirectory directory_;
    std::mutex mutex_;
    // Owned here; `models` holds what their load calls return.
    std::unique_ptr<testsupport::ScriptedModel> prefill_, decode_, flow_, vocoder_;
};

TEST(ChatterboxNanoLoopTest, StartTokenIsFedButNotSpokenAndTheFlowGetsPromptSpeechAndSilence) {
    ScriptedNano s(ChatterboxNanoOutputCapacity::standard);
    // Five draws in all: 6561, 5, 6561, 17, then the stop at draw 4. Of these, only 5 and 17 reach
    // the flow.
    s.plan = {6561, 5, 6561, 17};
    const auto result = s.run("hi");
    // 2 conditioning rows + 3 ids ("Hi.") + the start row.
    EXPECT_EQ(s.contextLen, 6);
    EXPECT_EQ(result.decodeSteps, 5);  // the stop token included
    // Draw 0 comes from prefill, so draws 1 to 4 make four decode calls, each one row past the
    // last: 6, 7, 8, 9.
    EXPECT_EQ(s.positions, (std::vector<std::int64_t>{6, 7, 8, 9}));
    // Each decode call is fed the token of the draw before it, 6561 included; the stop drawn at
    // draw 4 is never fed.
    EXPECT_EQ(s.fedRows, (std::vector<float>{6561, 5, 6561, 17}));
    // Two spoken tokens plus the three trailing 4299 ids the flow receives make 5.
    EXPECT_EQ(result.speechTokenCount, 5);
    // The standard flow takes 500 token slots, and unused slots are 0.
    std::vector<std::int64_t> expected(500, 0);
    const std::vector<std::int64_t> used = {7, 8, 9, 5, 17, 4299, 4299, 4299};
    std::copy(used.begin(), used.end(), expected.begin());
    EXPECT_EQ(s.flowTokens, expected);
    // 3 prompt tokens + 2 spoken + 3 trailing ids = 8.
    EXPECT_EQ(s.tokenLen, 8);
    EXPECT_EQ(s.promptLen, 3);
    // The vocoder gets the frames after the prompt's 6, as many as two per speech token; the rest is 0.
    ASSERT_EQ(s.vocoderMelRow.size(), 1000u);
    // Two frames per counted token gives 5 x 2 = 10 frames, which the flow marked 6 to 15.
    for (std::size_t f = 0; f < 1000; ++f) ASSERT_EQ(s.vocoderMelRow[f], f < 10 ? static_cast<float>(f + 6) : 0.0f) << f;
    // 10 frames x 480 samples = 4800 = 5 x 960.
    ASSERT_EQ(result.samples.size(), 5u * 960u);
}

TEST(ChatterboxNanoLoopTest, SettingsAndTextsThatCannotWorkAreRefusedBeforeAnyModelRuns) {
    ScriptedNano s(ChatterboxNanoOutputCapacity::standard);
    s.plan = {5};
    // The tap counts model predictions; it is reset at 208, so the final check covers only the
    // long text.
    testsupport::PredictionTap tap;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float temperature, topP, repetitionPenalty;
        std::string message;
    };
    // Each case carries one value the synthesizer rejects, together with the exact message it must
    // give.
    const Case cases[] = {
        {1.0f, 1.0f, 0.0f, "repetitionPenalty: must be > 0, got 0.0"},
        {1.0f, 1.0f, -1.2f, "repetitionPenalty: must be > 0, got -1.2"},
        {nan, 1.0f, 1.0f, "temperature: must be finite, got nan"},
        {1.0f, std::numeric_limits<float>::infinity(), 1.0f, "topP: must be finite, got inf"},
    };
    for (const auto& c : cases) {
        try {
            // topK 1 and seed 9 are fixed; only the case's three values vary.
            ChatterboxNanoSynthesizer(s.models).synthesize("hi", c.temperature, 1, c.topP, c.repetitionPenalty, 9);
            // Reached only if synthesize returned.
            ADD_FAILURE() << c.message;
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.code(), ChatterboxError::Code::invalidArgument);
            // The description is the fixed prefix followed by the case's message, for example "got
            // 0.0" for a zero penalty.
            EXPECT_EQ(std::string(error.what()), "Chatterbox invalid argument " + c.message);
        }
    }
    // The sampler's own meanings stay: a temperature at or below 0 scales nothing, top-p at or beyond 1
    // filters nothing.
    EXPECT_NO_THROW(ChatterboxNanoSynthesizer(s.models).synthesize("hi", 0.0f, 0, 2.0f, 1.0f, 9));
    tap.reset();
    // A megabyte of text cannot fit the 512-row window however it merges: refused before any merging.
    std::string text;
    while (text.size() < (1u << 20)) text += "hello there ";
    // The text grows in 12-byte steps until it holds at least 1048576 bytes.
    try {
        ChatterboxNanoSynthesizer(s.models).synthesize(text, 1.0f, 1, 1.0f, 1.0f, 9);
        ADD_FAILURE() << "a megabyte of text fit the window";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.code(), ChatterboxError::Code::textTooLong);
        EXPECT_TRUE(std::string(error.what()).starts_with("Text tokenizes to at least ")) << error.what();
    }
    // No model ran for the rejected text.
    EXPECT_EQ(tap.predictions(), 0);
}

TEST(ChatterboxNanoLoopTest, AThousandDrawsWithoutAStopAreVoiced) {
    // The extended budget (1000 - 3 - 3 = 994 speech tokens) holds 990 speech tokens and 10 start tokens.
    ScriptedNano s(ChatterboxNanoOutputCapacity::extended);
    // Every hundredth draw (k = 0, 100, ..., 900) is 6561, ten in all. The other 990 are distinct
    // ids 100 + k, and none is 6562, so nothing stops the loop early.
    for (int k = 0; k < 1000; ++k) s.plan.push_back(k % 100 == 0 ? 6561 : 100 + k);
    const auto result = s.run();
    // The loop ends at the 1000-draw limit.
    EXPECT_EQ(result.decodeSteps, 1000);
    EXPECT_EQ(s.positions.size(), 1000u);
    // 990 spoken tokens plus the three trailing ids give 993.
    EXPECT_EQ(result.speechTokenCount, 993);
    // 993 counted tokens x 960 samples each.
    EXPECT_EQ(result.samples.size(), 993u * 960u);
}

TEST(ChatterboxNanoLoopTest, ShortVocoderOutputsAreFadedAsFarAsTheyReach) {
    // Just below pi; the expected gains below use this value.
    const float pi = 3.1415925f;
    for (const std::int64_t length : {300, 700}) {
        SCOPED_TRACE(length);
        // The vocoder returns 300 or 700 ones, far fewer than the 6 x 960 = 5760 samples that
        // three planned tokens plus three trailing ids would keep.
        ScriptedNano s(ChatterboxNanoOutputCapacity::standard, length);
        s.plan = {5, 6, 7};
        const auto samples = s.run().samples;
        // The output is only as long as what the vocoder gave.
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(length));
        for (std::int64_t i = 0; i < length; ++i) {
            const float k = static_cast<float>(i - 480);
            // The first 480 samples are silenced. From sample 480 the gain follows 0.5(1 + cos(pi
            // - k pi / 479)), rising from 0 at k = 0 toward 1 at k = 479. So 300 samples stay all
            // zero, and 700 samples reach k = 219.
            const float gain = i < 480 ? 0.0f : 0.5f * (1.0f + std::cos(k * pi / -479.0f + pi));
            ASSERT_NEAR(samples[static_cast<std::size_t>(i)], gain, 1e-6f) << i;
        }
    }
}

TEST(ChatterboxNanoLoopTest, AVoiceWhoseConditioningFillsTheWindowSaysSo) {
    // 510 rows leave room for one text id and the start row; 511 for none, whatever the text.
    for (const int rows : {511, 600}) {
        SCOPED_TRACE(rows);
        ScriptedNano s(ChatterboxNanoOutputCapacity::standard);
        // rows x 4 values of 0.25, replacing the two-row conditioning.
        s.models.voice.condEmb = ChatterboxTable{rows, 4, std::vector<float>(static_cast<std::size_t>(rows) * 4, 0.25f)};
        try {
            s.run("hi");
            ADD_FAILURE() << "spoke";
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(error.code(), ChatterboxError::Code::malformedAsset);
            EXPECT_EQ(std::string(error.what()), "Chatterbox asset is malformed: the voice's conditioning has " + std::to_string(rows) +
                                                     " rows, longer than the model's context allows (at most 510 of its 512 prefill positions)");
        }
        // contextLen is written only by prefill, so 0 shows the check ran before any model.
        EXPECT_EQ(s.contextLen, 0) << "no model ran";
    }
    ScriptedNano fits(ChatterboxNanoOutputCapacity::standard);
    // 509 rows + 3 text ids + the start row = 513, one more than the 512-row window.
    fits.models.voice.condEmb = ChatterboxTable{509, 4, std::vector<float>(509 * 4, 0.25f)};
    try {
        fits.run("hi");
        ADD_FAILURE() << "three text ids fitted beside 509 rows";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.code(), ChatterboxError::Code::textTooLong) << "a text too long for the room left is still the text's error";
    }
}

}  // namespace chatterbox_nano_loop_tests
