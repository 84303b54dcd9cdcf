// The NeuTTS synthesis loop on scripted models that record what they are fed: the prompt window, the
// cache copied into the decode state, the token and position of every step, the end token held back for
// the first draws, the context limit, the codec's cap, the output checks (mistyped logits, caches of the
// wrong type or size) and the clock.
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/ModelNames.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsManager.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsModelSet.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureDescription.hpp"
#include "Platform/SystemLog.hpp"
#include "Murmel/TTS/Shared/TtsCachedModelLoader.hpp"
#include "Murmel/TTS/SynthesisConformance.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace neutts_synthesizer_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using T = platform::MLMultiArrayDataType;
using Ids = std::vector<std::int64_t>;

// Token ids match the tokenizer.json that writeFiles writes. Speech code c is id speechBase + c,
// so the reference codes 3 and 4 become 303 and 304.
constexpr std::int64_t speechBase = 300;  // id of <|speech_0|>
constexpr std::int64_t endToken = 299;    // id of <|SPEECH_GENERATION_END|>
// Every scripted score vector has 340 entries, so only ids 0 to 339 can be drawn and speech codes
// above 39 never occur.
constexpr std::int64_t vocabularySize = 340;
// The repository that publish files the test folder under; served paths are built from it.
constexpr const char* neuTtsRepository = "Tidewell/neutts-2e-coreml";

// What the scripted models saw, and how they answer.
struct NeuTtsScript {
    // Every input_ids value of the latest prefill, padding included.
    Ids prefillIds;
    // input_len of the latest prefill; -1 until one runs.
    std::int64_t prefillLength = -1;
    // Token and position of each decode step, appended in call order and cleared only by the
    // tests.
    Ids stepTokens;
    Ids stepPositions;
    // The codes of the latest codec call.
    Ids codecCodes;
    // Cleared when the first decode step finds a state value other than the prefill cache's value
    // rounded through half precision.
    bool stateMatchesCache = true;
    // Score of token id for a step that has just fed `token` at `position` (-1, -1 for the prefill).
    std::function<float(std::int64_t id, std::int64_t token, std::int64_t position)> score = [](std::int64_t id, std::int64_t token,
                                                                                               std::int64_t position) {
        // A deterministic sinusoid within [-3, 3]. Every step's scores depend on what was fed and
        // where, so replayedDraws can recompute them exactly.
        return static_cast<float>(3.0 * std::sin(0.37 * id + 0.11 * token + 0.05 * position));
    };
    // The type the prefill and decode models declare and return for their scores.
    T logitsType = T::float32;
    // The type of the prefill's two flat cache outputs.
    T cacheType = T::float32;
    // How many values are left off the end of each cache output, to provoke the size check.
    std::int64_t cacheShortBy = 0;
    // Scores and audio come as views of every second element of a larger buffer.
    bool stridedOutputs = false;
};

// A manager's loader held at a gate: it counts its calls and returns `set` once released, deaf to its
// token (as a load stuck in a transfer or a model load is).
struct NeuTtsHeldLoader {
    // Guards loads and released; changed is notified whenever either one moves.
    std::mutex mutex;
    std::condition_variable changed;
    int loads = 0;
    bool released = false;

    // Each call counts itself, wakes waiters, then blocks until release() and returns its copy of
    // set; the cancellation token is never looked at. The returned function holds this, so the
    // held loader must outlive the manager's loads.
    NeuTtsManager::Loader loader(const NeuTtsModels& set) {
        return [this, set](ProgressHandler, const platform::CancellationToken&) {
            std::unique_lock lock(mutex);
            ++loads;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return set;
        };
    }
    // Returns once some load has started, so the caller knows the first load sits at the gate.
    void waitForFirstLoad() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return loads >= 1; });
    }
    // Lets every held load return, and any later load pass straight through.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class NeuTtsSynthesizerTest : public ::testing::Test {
protected:
    // A small model: a 16-id prefill window, 64 positions of context, 2 layers, and 1 key/value
    // head of dimension 2. Each layer's state holds 1 * 64 * 2 = 128 values, so a full flat cache
    // is 2 * 128 = 256.
    NeuTtsModelShape shape() const {
        NeuTtsModelShape s;
        s.prefillLength = 16;
        s.maxContext = 64;
        s.layerCount = 2;
        s.kvHeads = 1;
        s.headDim = 2;
        return s;
    }

    // Distinct for keys (which 0) and values, repeating every 97 indexes, and always a multiple of
    // 0.125.
    static float cacheValue(int which, std::int64_t i) { return (which == 0 ? 0.25f : -0.5f) * static_cast<float>(i % 97) + 0.125f; }

    // A {1, n} output: contiguous, or where the script asks, every second element of a buffer twice its
    // size whose gaps hold 10000 (a score no token could lose against, a sample far out of range).
    std::shared_ptr<MLMultiArray> outputArray(std::int64_t n, T type) const {
        if (!script_.stridedOutputs) return MLMultiArray::make({1, n}, type);
        // The owner is filled with 10000, so any read that ignores the strides picks up a value no
        // real score or sample has.
        auto owner = MLMultiArray::make({2 * n}, type);
        for (std::int64_t i = 0; i < 2 * n; ++i) owner->setValue(i, 10000.0);
        // A {1, n} view with strides {2n, 2}: element j sits at offset 2j of the owner, and the
        // odd offsets are the gaps. The owner is passed along so the view keeps it alive.
        return MLMultiArray::make(owner->dataPointer(), {1, n}, type, {2 * n, 2}, {}, owner);
    }

    std::shared_ptr<MLMultiArray> logitsArray(float (*)(void*), std::int64_t token, std::int64_t position) {
        auto array = outputArray(vocabularySize, script_.logitsType);
        // One score per id for the step that fed token at position; the prefill asks with -1, -1.
        for (std::int64_t i = 0; i < vocabularySize; ++i) array->setValue(i, script_.score(i, token, position));
        return array;
    }

    // Writes the tokenizer and speaker files, builds the three scripted models that record their
    // inputs in script_, and loads them from directory_. Every model body takes scriptLock_,
    // because the manager tests call from several threads.
    NeuTtsModels models(const NeuTtsModelShape& s) {
        writeFiles();
        const std::int64_t layerElements = s.layerElements();
        prefill_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("input_ids", {1, s.prefillLength}, T::int32))
                .addInput(MLFeatureDescription::multiArray("input_len", {1}, T::int32))
                .addOutput(MLFeatureDescription::multiArray("logits_last", {}, script_.logitsType))
                .addOutput(MLFeatureDescription::multiArray("kv_k", {}, script_.cacheType))
                .addOutput(MLFeatureDescription::multiArray("kv_v", {}, script_.cacheType)),
            [this, s, layerElements](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard guard(scriptLock_);
                const auto ids = in.featureValue("input_ids")->multiArrayValue();
                script_.prefillIds.clear();
                // The whole window is recorded, so tests can check both the prompt and the zero
                // padding after it.
                for (std::int64_t i = 0; i < ids->count(); ++i) script_.prefillIds.push_back(static_cast<std::int64_t>(ids->value(i)));
                script_.prefillLength = static_cast<std::int64_t>(in.featureValue("input_len")->multiArrayValue()->value(0));
                platform::MLFeatureDictionary out;
                out["logits_last"] = platform::MLFeatureValue::withMultiArray(logitsArray(nullptr, -1, -1));
                for (int which = 0; which < 2; ++which) {
                    // Both caches are flat, with layers back to back: layer L's values start at L
                    // * layerElements, the layout the decode check expects to find in the state.
                    auto cache = MLMultiArray::make({s.layerCount * layerElements - script_.cacheShortBy}, script_.cacheType);
                    for (std::int64_t i = 0; i < cache->count(); ++i) cache->setValue(i, cacheValue(which, i));
                    out[which == 0 ? "kv_k" : "kv_v"] = platform::MLFeatureValue::withMultiArray(cache);
                }
                return out;
            });
        // The decode model declares one float16 state per layer for keys and one for values,
        // shaped {1, kvHeads, maxContext, headDim}.
        MLModelDescription decodeDescription;
        decodeDescription.addInput(MLFeatureDescription::multiArray("input_ids", {1, 1}, T::int32))
            .addInput(MLFeatureDescription::multiArray("cur_len", {1}, T::int32))
            .addOutput(MLFeatureDescription::multiArray("logits", {}, script_.logitsType));
        for (std::int64_t layer = 0; layer < s.layerCount; ++layer) {
            for (const char* prefix : {"kv_k_", "kv_v_"}) {
                decodeDescription.addState(MLFeatureDescription::state(prefix + std::to_string(layer), {1, s.kvHeads, s.maxContext, s.headDim}, T::float16));
            }
        }
        decode_ = std::make_unique<testsupport::ScriptedModel>(
            decodeDescription, [this, s, layerElements](const platform::MLFeatureProvider& in, platform::MLState* state) {
                std::lock_guard guard(scriptLock_);
                const auto token = static_cast<std::int64_t>(in.featureValue("input_ids")->multiArrayValue()->value(0));
                const auto position = static_cast<std::int64_t>(in.featureValue("cur_len")->multiArrayValue()->value(0));
                // Only the first step, before any token is recorded, compares the state with the
                // prefill caches, so the synthesizer must copy the caches in before its first
                // decode call. A test that reuses script_ must clear stepTokens to get this check
                // again.
                if (script_.stepTokens.empty()) {
                    for (std::int64_t layer = 0; layer < s.layerCount; ++layer) {
                        for (int which = 0; which < 2; ++which) {
                            const auto buffer = state->multiArrayLocked((which == 0 ? "kv_k_" : "kv_v_") + std::to_string(layer));
                            for (std::int64_t i = 0; i < layerElements; ++i) {
                                // The expected value goes through float16 and back, because the
                                // state holds halves.
                                const float expected = platform::Float16::toFloat(platform::Float16::fromFloat(cacheValue(which, layer * layerElements + i)));
                                if (buffer->value(i) != expected) script_.stateMatchesCache = false;
                            }
                        }
                    }
                }
                script_.stepTokens.push_back(token);
                script_.stepPositions.push_back(position);
                return platform::MLFeatureDictionary{{"logits", platform::MLFeatureValue::withMultiArray(logitsArray(nullptr, token, position))}};
            });
        codec_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("codes", {}, T::int32))
                .addOutput(MLFeatureDescription::multiArray("audio", {}, T::float16)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard guard(scriptLock_);
                const auto codes = in.featureValue("codes")->multiArrayValue();
                script_.codecCodes.clear();
                // Four samples per code.
                auto audio = outputArray(codes->count() * 4, T::float16);
                for (std::int64_t i = 0; i < codes->count(); ++i) {
                    script_.codecCodes.push_back(static_cast<std::int64_t>(codes->value(i)));
                    // Sample k of code c is c / 64 + k, stored as a half: code 9 gives 0.140625,
                    // 1.140625, 2.140625 and 3.140625.
                    for (int k = 0; k < 4; ++k) audio->setValue(i * 4 + k, codes->value(i) / 64.0 + k);
                }
                return platform::MLFeatureDictionary{{"audio", platform::MLFeatureValue::withMultiArray(audio)}};
            });
        NeuTtsModels set;
        // Each model is loaded from directory_ under the file name the real set uses.
        set.prefill = prefill_->load(directory_.path(), ModelNames::NeuTts::prefillFile);
        set.decode = decode_->load(directory_.path(), ModelNames::NeuTts::decodeFile);
        set.codec = codec_->load(directory_.path(), ModelNames::NeuTts::codecFile);
        set.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(directory_ / "tokenizer.json");
        set.repoDir = directory_.path();
        return set;
    }

    void writeFiles() {
        nlohmann::json vocab = nlohmann::json::object();
        // Each of the 256 byte characters maps to its byte value and there are no merges. Every
        // byte of text is therefore one token whose id is its own value: 'a' is 97.
        for (int byte = 0; byte < 256; ++byte) vocab[ByteLevelBpe::byteChars()[byte]] = byte;
        nlohmann::json added = nlohmann::json::array();
        // The special tokens the prompt and the loop look for, at fixed ids above the byte range.
        const std::pair<const char*, std::int64_t> specials[] = {{"<|TEXT_PROMPT_START|>", 290}, {"<|TEXT_PROMPT_END|>", 291},
                                                                 {"<|SPEECH_GENERATION_START|>", 292}, {"<|SPEECH_GENERATION_END|>", endToken},
                                                                 {"<|speech_0|>", speechBase}};
        for (const auto& [content, id] : specials) added.push_back({{"content", content}, {"id", id}});
        std::ofstream(directory_ / "tokenizer.json") << nlohmann::json{{"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}}, {"added_tokens", added}}.dump();
        std::filesystem::create_directories(directory_ / "samples");
        for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
            // Every speaker shares the same reference: codes 3 and 4 with the transcript "hi".
            std::ofstream(directory_ / "samples" / (std::string(speaker) + ".json")) << R"({"codes":[3,4],"text":"hi"})";
        }
    }

    // The repository's files as written into directory_, on `hub`.
    void publish(testsupport::TestHub& hub) const {
        // Every regular file in directory_ goes on the hub under its relative path, so models()
        // must have written the files first.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_.path())) {
            if (!entry.is_regular_file()) continue;
            hub.addFile(neuTtsRepository, std::filesystem::relative(entry.path(), directory_.path()).generic_string(),
                        testsupport::readFile(entry.path()));
        }
    }

    // The tokens a synthesis with top-k 7, temperature 0.8 and seed 42 draws from the script's scores (as
    // halves read back as floats where `asHalves`): the first from the prefill's scores, each next one from
    // the scores of the step that fed the previous token at its position.
    Ids replayedDraws(bool asHalves) const {
        // Same seed and same sampler as the synthesis, so the draws match only if the synthesizer
        // feeds the sampler the same scores in the same order.
        SplitMix64 rng(42);
        Ids drawn;
        std::int64_t token = -1;
        std::int64_t position = -1;
        // at is the position the drawn token will be fed at. 10 is the prompt's length, and the
        // bound 63 = maxContext - 1 allows at most 53 draws.
        for (std::int64_t at = 10; at < 63; ++at) {
            std::vector<float> scores(vocabularySize);
            for (std::int64_t i = 0; i < vocabularySize; ++i) {
                // token and position are those of the previous draw, -1 for the first, as the
                // scripted models see them.
                const float score = script_.score(i, token, position);
                scores[i] = asHalves ? platform::Float16::toFloat(platform::Float16::fromFloat(score)) : score;
            }
            // The end token is passed as held back while fewer than 50 tokens are drawn, and not
            // after that.
            token = NeuTtsSampler::sampleTopK(scores, 7, 0.8f, drawn.size() < 50 ? std::optional<std::int64_t>(endToken) : std::nullopt, rng);
            drawn.push_back(token);
            position = at;
            // Stops at the end token, which stays in the list.
            if (token == endToken) break;
        }
        return drawn;
    }

    testsupport::TemporaryDirectory directory_;
    NeuTtsScript script_;
    std::mutex scriptLock_;
    std::unique_ptr<testsupport::ScriptedModel> prefill_, decode_, codec_;
};

// Checks the whole loop against the script: the window's contents, the cache copy, each fed token
// and position, the codes the codec gets, the samples it gives back, and the three timings.
TEST_F(NeuTtsSynthesizerTest, FeedsTheModelsAsTheLoopSays) {
    const auto s = shape();
    double now = 10.0;
    // The clock adds 0.5 on each read, so every phase timed by two reads lasts 0.5 s, whatever the
    // starting time.
    NeuTtsSynthesizer synthesizer(models(s), s, [&] { return now += 0.5; });
    const auto result = synthesizer.synthesize("ab", "emily", "neutral", 0.8f, 7, 42);

    // Prompt: start, "hi ab", end, generation start, the reference codes; zeros after it.
    const Ids prompt = {290, 'h', 'i', ' ', 'a', 'b', 291, 292, speechBase + 3, speechBase + 4};
    // Trace: 290, then "hi" from the speaker file, a space and "ab" as bytes, then 291 and 292,
    // then codes 3 and 4 as 303 and 304, for ten ids.
    EXPECT_EQ(script_.prefillLength, 10);
    ASSERT_EQ(script_.prefillIds.size(), 16u);
    EXPECT_EQ(Ids(script_.prefillIds.begin(), script_.prefillIds.begin() + 10), prompt);
    // The remaining 6 of the 16 window slots are zeros.
    EXPECT_EQ(Ids(script_.prefillIds.begin() + 10, script_.prefillIds.end()), Ids(6, 0));
    EXPECT_TRUE(script_.stateMatchesCache);

    // Replay the draws from the scores the scripted models give: the first from the prefill's scores,
    // each next one from the scores of the step that fed the previous token at its position.
    const Ids expected = replayedDraws(false);
    // A final end token is counted but never fed to a decode step; without one, every drawn token
    // is fed.
    const bool endedByEnd = expected.back() == endToken;
    EXPECT_EQ(result.tokenCount, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(script_.stepTokens, Ids(expected.begin(), expected.end() - (endedByEnd ? 1 : 0)));
    // Each fed token's position is one past the last, starting right after the ten prompt ids.
    for (std::size_t i = 0; i < script_.stepPositions.size(); ++i) EXPECT_EQ(script_.stepPositions[i], 10 + static_cast<std::int64_t>(i));
    Ids codes;
    for (const auto id : expected) {
        // Only ids in the speech range become codes, as id - 300; text bytes and specials that are
        // drawn are left out.
        if (id >= speechBase && id < speechBase + 65536) codes.push_back(id - speechBase);
    }
    EXPECT_EQ(result.codeCount, static_cast<std::int64_t>(codes.size()));
    EXPECT_EQ(script_.codecCodes, codes);
    ASSERT_EQ(result.samples.size(), codes.size() * 4);
    // The codec answers in half precision, so the expected sample codes[0] / 64 + 1 is rounded the
    // same way.
    EXPECT_FLOAT_EQ(result.samples[1], platform::Float16::toFloat(platform::Float16::fromFloat(codes[0] / 64.0f + 1)));
    EXPECT_DOUBLE_EQ(result.prefillSeconds, 0.5);
    EXPECT_DOUBLE_EQ(result.decodeSeconds, 0.5);
    EXPECT_DOUBLE_EQ(result.codecSeconds, 0.5);
}

TEST_F(NeuTtsSynthesizerTest, HalfPrecisionScoresDrawTheTokensOfTheirValues) {
    // Scores that come as halves are sampled as the values they hold: the tokens are those drawn from
    // the same scores rounded to half precision and read as floats.
    script_.logitsType = T::float16;
    const auto s = shape();
    const auto result = NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 0.8f, 7, 42);
    const Ids expected = replayedDraws(true);
    const bool endedByEnd = expected.back() == endToken;
    EXPECT_EQ(result.tokenCount, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(script_.stepTokens, Ids(expected.begin(), expected.end() - (endedByEnd ? 1 : 0)));
}

TEST_F(NeuTtsSynthesizerTest, StridedOutputsAreReadThroughTheirStrides) {
    // Scores and audio that are views into larger buffers draw the tokens and give the samples of their
    // own values; read as one block they would take the gaps' values.
    for (const T type : {T::float32, T::float16}) {
        SCOPED_TRACE(type == T::float16 ? "half-precision scores" : "single-precision scores");
        // A fresh script for each pass, so stepTokens is empty for the first-step state check and
        // the records of the two types don't mix.
        script_ = NeuTtsScript{};
        script_.logitsType = type;
        script_.stridedOutputs = true;
        const auto s = shape();
        const auto result = NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 0.8f, 7, 42);
        // If the strides were ignored, a gap's 10000 would win every top-k draw and come back as
        // samples of 10000.
        const Ids expected = replayedDraws(type == T::float16);
        const bool endedByEnd = expected.back() == endToken;
        EXPECT_EQ(script_.stepTokens, Ids(expected.begin(), expected.end() - (endedByEnd ? 1 : 0)));
        ASSERT_EQ(result.samples.size(), script_.codecCodes.size() * 4);
        for (std::size_t i = 0; i < result.samples.size(); ++i) {
            // Sample i belongs to code i / 4 and equals that code / 64 plus i % 4.
            const float value = static_cast<float>(script_.codecCodes[i / 4]) / 64.0f + static_cast<float>(i % 4);
            ASSERT_EQ(result.samples[i], platform::Float16::toFloat(platform::Float16::fromFloat(value))) << "sample " << i;
        }
    }
}

TEST_F(NeuTtsSynthesizerTest, EndTokenHeldBackThenContextAndCodecLimits) {
    // The end token scores highest everywhere: it is still never drawn in the first 50 draws.
    script_.score = [](std::int64_t id, std::int64_t, std::int64_t) { return id == endToken ? 100.0f : id == speechBase + 9 ? 50.0f : 0.0f; };
    auto s = shape();
    s.maxContext = 128;
    // A context of 128 leaves room, after the ten prompt ids, for all 50 held-back draws plus the
    // end token.
    const auto result = NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 1.0f, 1, 1);
    // 51 tokens: 50 copies of speech code 9, then the end token, which is not fed. That makes 50
    // steps and 50 codes.
    EXPECT_EQ(result.tokenCount, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(script_.stepTokens, Ids(50, speechBase + 9));

    // Without an end token the loop stops when the context is full: the last step writes position
    // maxContext - 2 and at most maxContext - 1 - prompt tokens are drawn.
    script_.score = [](std::int64_t id, std::int64_t, std::int64_t) { return id == speechBase + 1 ? 5.0f : 0.0f; };
    // Positions are cleared so that back() is this run's last step.
    script_.stepPositions.clear();
    s.maxContext = 64;
    // Ten prompt ids and a limit of 63 positions give 53 draws, fed at positions 10 through 62.
    const auto full = NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 1.0f, 1, 1);
    EXPECT_EQ(full.tokenCount, 63 - 10);
    EXPECT_EQ(script_.stepPositions.back(), 62);

    // More codes than one codec call takes: the first ones go, the count reports all.
    s.maxContext = 64;
    // 53 speech codes are drawn and 40 reach the codec, so 13 are not sent, yet codeCount still
    // reports 53.
    s.maxCodecCodes = 40;
    const auto capped = NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 1.0f, 1, 1);
    EXPECT_EQ(capped.codeCount, 53);
    EXPECT_EQ(script_.codecCodes.size(), 40u);
}

TEST_F(NeuTtsSynthesizerTest, OutputsOfTheWrongTypeOrSizeAreReported) {
    const auto s = shape();
    // Runs one synthesis on a fresh script changed by arrange, and returns the error's text, or
    // "(spoke)" when it succeeds.
    const auto failure = [&](const std::function<void()>& arrange) {
        script_ = NeuTtsScript{};
        arrange();
        try {
            NeuTtsSynthesizer(models(s), s).synthesize("ab", "emily", "neutral", 1.0f, 5, 3);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("(spoke)");
    };
    // Integer scores are refused, with the data type's raw number in the text.
    EXPECT_EQ(failure([&] { script_.logitsType = T::int32; }), "Model output 'unexpected dataType 131104' missing or has unexpected type");
    EXPECT_EQ(failure([&] { script_.cacheType = T::int32; }), "Model output 'kv_k: unexpected dataType 131104' missing or has unexpected type");
    // One value short of 2 layers * 128 is caught before the cache is used.
    EXPECT_EQ(failure([&] { script_.cacheShortBy = 1; }), "Model output 'kv_k' has 255 values; expected 256");
    // Half-precision caches are accepted.
    EXPECT_EQ(failure([&] { script_.cacheType = T::float16; }), "(spoke)");
    // Scores that favour id 5, outside the speech range, leave the request with no codes, which is
    // reported as an error.
    EXPECT_EQ(failure([&] { script_.score = [](std::int64_t id, std::int64_t, std::int64_t) { return id == 5 ? 9.0f : 0.0f; }; }),
              "The language model produced no speech tokens");
    // The default script speaks with the same call, so each failure above comes from its one
    // change.
    EXPECT_EQ(failure([] {}), "(spoke)");
}

TEST_F(NeuTtsSynthesizerTest, SpeakerAndPromptErrors) {
    const auto s = shape();
    auto set = models(s);
    const auto message = [&](const std::string& text, const std::string& speaker) {
        try {
            NeuTtsSynthesizer(set, s).synthesize(text, speaker, "neutral", 1.0f, 5, 3);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("(spoke)");
    };
    // Speaker names are matched exactly, and the error lists the speakers that are available.
    EXPECT_EQ(message("ab", "Emily"), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
    std::filesystem::remove(directory_ / "samples" / "paul.json");
    // For a known speaker whose file is gone, the filesystem error itself reaches the caller.
    EXPECT_THROW(NeuTtsSynthesizer(set, s).synthesize("ab", "paul", "neutral", 1.0f, 5, 3), std::filesystem::filesystem_error);
    // A prompt beyond this model's window of 16 ids.
    EXPECT_EQ(message("abcdefghi", "emily"), "Prompt is 17 tokens; prefill window is 16. Use shorter text.");
    platform::CancellationToken cancelled;
    cancelled.cancel();
    // A token cancelled in advance stops the request before any decode step, which the empty step
    // record confirms.
    EXPECT_THROW(NeuTtsSynthesizer(set, s).synthesize("ab", "emily", "neutral", 1.0f, 5, 3, cancelled), platform::CancellationError);
    EXPECT_TRUE(script_.stepTokens.empty());
}

TEST_F(NeuTtsSynthesizerTest, SettingsAndIdsThatCannotWorkAreRefusedBeforeAnyModelRuns) {
    const auto s = shape();
    auto set = models(s);
    // Counts model predictions made while it exists, so zero means every refusal came before any
    // model ran.
    testsupport::PredictionTap tap;
    const auto refused = [&](float temperature, std::int64_t topK) -> std::string {
        try {
            NeuTtsSynthesizer(set, s).synthesize("ab", "emily", "neutral", temperature, topK, 3);
        } catch (const NeuTtsSynthesizer::SynthesisError& error) {
            EXPECT_EQ(error.code(), NeuTtsSynthesizer::SynthesisError::Code::invalidArgument);
            return error.what();
        }
        return "(spoke)";
    };
    EXPECT_EQ(refused(-1.0f, 5), "NeuTTS invalid argument temperature: must be >= 0, got -1.0");
    // NaN fails the >= 0 test, so it is reported there rather than as not finite.
    EXPECT_EQ(refused(std::numeric_limits<float>::quiet_NaN(), 5), "NeuTTS invalid argument temperature: must be >= 0, got nan");
    // Infinity passes >= 0 and is caught by the check for a finite value.
    EXPECT_EQ(refused(std::numeric_limits<float>::infinity(), 5), "NeuTTS invalid argument temperature: must be finite, got inf");
    EXPECT_EQ(refused(1.0f, 0), "NeuTTS invalid argument topK: must be >= 1, got 0");
    EXPECT_EQ(refused(1.0f, -3), "NeuTTS invalid argument topK: must be >= 1, got -3");
    EXPECT_EQ(tap.predictions(), 0);

    // The models read 32-bit ids: a speech id past 2^31 - 1 (the code base near the top of the range plus a
    // code) is refused, not cut to another token.
    auto file = nlohmann::json::parse(std::ifstream(directory_ / "tokenizer.json"));
    for (auto& added : file["added_tokens"]) {
        // speech_0 becomes 2147483644. Emily's codes 3 and 4 then give 2147483647, the largest
        // 32-bit id, and 2147483648, one past it, which the refusal names.
        if (added["content"] == "<|speech_0|>") added["id"] = std::int64_t{2147483647} - 3;
    }
    std::ofstream(directory_ / "tokenizer.json") << file.dump();
    // A fresh tokenizer reads the edited file; the models stay the same.
    set.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(directory_ / "tokenizer.json");
    try {
        NeuTtsSynthesizer(set, s).synthesize("ab", "emily", "neutral", 1.0f, 5, 3);
        ADD_FAILURE() << "an id beyond 32 bits reached the model";
    } catch (const NeuTtsSynthesizer::SynthesisError& error) {
        EXPECT_STREQ(error.what(), "NeuTTS invalid argument prompt: token id 2147483648 is outside the models' 0...2147483647");
    }
    EXPECT_EQ(tap.predictions(), 0);
}

TEST_F(NeuTtsSynthesizerTest, ACodecSampleThatIsNotFiniteIsAnErrorNamingTheCodec) {
    const auto s = shape();
    auto set = models(s);
    testsupport::ScriptedModel nanCodec(MLModelDescription{}
                                            .addInput(MLFeatureDescription::multiArray("codes", {}, T::int32))
                                            .addOutput(MLFeatureDescription::multiArray("audio", {}, T::float32)),
                                        [](const platform::MLFeatureProvider& in, platform::MLState*) {
                                            const auto count = in.featureValue("codes")->multiArrayValue()->count();
                                            auto audio = MLMultiArray::make({1, count * 4}, T::float32);
                                            for (std::int64_t i = 0; i < audio->count(); ++i) audio->setValue(i, 0.1);
                                            // Only the very last sample is NaN, so the check must
                                            // look at every sample, not just the first.
                                            audio->setValue(count * 4 - 1, std::numeric_limits<double>::quiet_NaN());
                                            return platform::MLFeatureDictionary{{"audio", platform::MLFeatureValue::withMultiArray(audio)}};
                                        });
    // Only the codec is swapped; prefill and decode stay scripted.
    set.codec = nanCodec.load(directory_.path(), "NanCodec.mlmodelc");
    try {
        NeuTtsSynthesizer(set, s).synthesize("ab", "emily", "neutral", 1.0f, 5, 3);
        ADD_FAILURE() << "NaN audio was handed back";
    } catch (const NeuTtsSynthesizer::SynthesisError& error) {
        EXPECT_EQ(error.code(), NeuTtsSynthesizer::SynthesisError::Code::nonFiniteOutput);
        // Only the start of the text is fixed; the sample's index follows it.
        EXPECT_TRUE(std::string(error.what()).starts_with("NeuTTS codec returned a non-finite sample (nan at ")) << error.what();
    }
}

TEST_F(NeuTtsSynthesizerTest, ScoresWithNothingToDrawAreAnErrorAndNoTokenReachesTheModel) {
    const auto s = shape();
    auto set = models(s);
    // The prefill's scores are fine; the decode step's are all NaN (then all minus infinity).
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        script_.stepTokens.clear();
        // Position -1 marks the prefill's scores, which stay finite here (id % 7); every decode
        // step gets the bad value.
        script_.score = [bad](std::int64_t id, std::int64_t, std::int64_t position) {
            return position < 0 ? static_cast<float>(id % 7) : bad;
        };
        try {
            NeuTtsSynthesizer(set, s).synthesize("ab", "emily", "neutral", 1.0f, 5, 3);
            ADD_FAILURE() << "a request went on without a token to draw";
        } catch (const NeuTtsSynthesizer::SynthesisError& error) {
            EXPECT_EQ(error.code(), NeuTtsSynthesizer::SynthesisError::Code::nonFiniteOutput);
            // The first token is drawn from the prefill and fed at position 10. That step's scores
            // are all bad, so nothing can be drawn for position 11.
            EXPECT_STREQ(error.what(), "NeuTTS language model gave no score that can be drawn at position 11 (every one NaN or "
                                       "minus infinity, or only the end token, which is held back)");
        }
        // Exactly one token, a valid id, reached the decode model: the one drawn from the prefill.
        ASSERT_EQ(script_.stepTokens.size(), 1u);
        EXPECT_GE(script_.stepTokens[0], 0);
    }
}

TEST_F(NeuTtsSynthesizerTest, ModelSetDownloadsWhatIsMissingAndThenUsesTheCache) {
    const auto s = shape();
    models(s);  // writes the repository's files into directory_
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    publish(hub);
    testsupport::TemporaryDirectory cache;
    testsupport::ScopedLogCapture log;
    // The first load finds nothing in the cache and downloads the repository into cache/neutts-2e.
    const auto loaded = NeuTtsModelSet::load(cache.path());
    EXPECT_EQ(loaded.repoDir, cache.path() / "neutts-2e");
    EXPECT_TRUE(std::filesystem::exists(loaded.repoDir / "samples" / "steven.json"));
    EXPECT_EQ(log->messages("NeuTtsModels").front(), "Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");

    // Everything present: no request at all.
    hub.clearRequests();
    // A complete cache costs no request at all.
    NeuTtsModelSet::load(cache.path());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(log->messages("NeuTtsModels").back(), "NeuTTS-2E assets found in cache at " + (cache.path() / "neutts-2e").string());

    // One speaker file missing: the repository is brought up to date, then only that file is fetched.
    std::filesystem::remove(loaded.repoDir / "samples" / "paul.json");
    hub.clearRequests();
    // With paul.json gone, only that file is fetched again; emily.json, still present, is not.
    NeuTtsModelSet::load(cache.path());
    EXPECT_EQ(hub.countRequests("/resolve/main/samples/paul.json"), 1u);
    EXPECT_EQ(hub.countRequests("/resolve/main/samples/emily.json"), 0u);

    // A cached file that does not load is not replaced, online or offline: the load fails with its own
    // error and the folder is left as it is (a model folder, the tokenizer alike; a speaker file is read
    // only by the requests that name it).
    const auto fileText = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // Overwrites a file and returns its former bytes so they can be put back.
    const auto damage = [&](const std::filesystem::path& path, const std::string& text) {
        const std::string whole = fileText(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return whole;
    };
    // A file inside the compiled codec folder, damaged to make that model fail to load.
    const auto codecManifest = loaded.repoDir / ModelNames::NeuTts::codecFile / "coremldata.bin";
    for (const auto& [path, text] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {loaded.repoDir / "tokenizer.json", "{"},
             {codecManifest, "{ not a manifest"}}) {
        SCOPED_TRACE(path.filename().string());
        const std::string whole = damage(path, text);
        // Online and offline alike, the load throws, asks the hub nothing, and leaves the damaged
        // bytes as they are.
        for (const bool offline : {false, true}) {
            HFClient::setOfflineMode(offline);
            hub.clearRequests();
            EXPECT_THROW(NeuTtsModelSet::load(cache.path()), std::exception);
            EXPECT_TRUE(hub.requests().empty());
            EXPECT_EQ(fileText(path), text);
        }
        // Back online with the original bytes restored, the same cache loads once more.
        HFClient::setOfflineMode(false);
        damage(path, whole);
        EXPECT_FALSE(NeuTtsModelSet::load(cache.path()).tokenizer->vocab().empty());
    }

    // A speaker file that is not a speaker reference is not kept.
    std::filesystem::remove(loaded.repoDir / "samples" / "sophie.json");
    // The hub answers 200 with HTML, a body that is not a speaker reference.
    hub.setAnswer("/Tidewell/neutts-2e-coreml/resolve/main/samples/sophie.json", {200, "<html>", "application/json"});
    EXPECT_ANY_THROW(NeuTtsModelSet::ensureSpeakerReferences(loaded.repoDir));
    // The refused body is not left in the cache.
    EXPECT_FALSE(std::filesystem::exists(loaded.repoDir / "samples" / "sophie.json"));
}

TEST_F(NeuTtsSynthesizerTest, ADamagedSpeakerFileFailsOnlyItsOwnSpeakerAndIsFetchedAgainOnce) {
    namespace fs = std::filesystem;
    const auto s = shape();
    models(s);  // writes the repository's files into directory_
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    publish(hub);
    testsupport::TemporaryDirectory cache;
    const fs::path paul = NeuTtsModelSet::load(cache.path()).repoDir / "samples" / "paul.json";
    const std::string whole = testsupport::readFile(paul);
    // The hub path of paul.json, used both to set answers and to count requests.
    const std::string served = std::string("/") + neuTtsRepository + "/resolve/main/samples/paul.json";
    // A load, then a request for `speaker`: "(spoke)" or the error's text.
    const auto speak = [&](const std::string& speaker) -> std::string {
        try {
            NeuTtsSynthesizer(NeuTtsModelSet::load(cache.path()), s).synthesize("ab", speaker, "neutral", 1.0f, 5, 3);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(spoke)";
    };
    const auto damage = [&](const std::function<void()>& apply) {
        // Damage found by a later process: what the hub served before does not count as just served.
        TtsCachedModelLoader::forgetFetches(cache.path());
        apply();
        return testsupport::readFile(paul);
    };

    // A request that stops while the fetch of the damaged file stalls ends as cancelled, and the file stays.
    const std::string cutShort = damage([&] { testsupport::writeFile(paul, whole.substr(0, whole.size() / 2)); });
    EXPECT_EQ(synthesistest::cancelledWhileStalled(hub, served,
                                                   [&](const platform::CancellationToken& cancellation) {
                                                       NeuTtsSynthesizer(NeuTtsModelSet::load(cache.path()), s)
                                                           .synthesize("ab", "paul", "neutral", 1.0f, 5, 3, cancellation);
                                                   }),
              "(cancelled)");
    EXPECT_EQ(testsupport::readFile(paul), cutShort);

    // Every error about paul.json starts with this prefix naming the file.
    const std::string prefix = "NeuTTS speaker file " + paul.string() + " cannot be used: ";
    // 1.5 is not an integer, so this JSON is not a speaker reference.
    const std::string notReference = R"({"codes": [1, 1.5], "text": "hi"})";
    struct Row {
        std::string label;
        std::function<void()> apply;        // damages paul.json
        bool offline;
        std::optional<testsupport::TestHub::Answer> hubAnswer;  // what the hub answers for paul.json; none: the whole file
        std::string paulAnswer;             // the request's outcome, or the start of its error
        bool mended;                        // else the damaged file stays as it was
    };
    // The rows: a cut file mended from the hub; a bad file offline, where no fetch is tried; a 2
    // MiB file (2 << 20 = 2097152 bytes, over the 1048576-byte limit) while the hub answers 404;
    // and a bad file whose hub copy is just as bad.
    const std::vector<Row> rows{
        {"cut short, online", [&] { testsupport::writeFile(paul, whole.substr(0, whole.size() / 2)); }, false, std::nullopt, "(spoke)", true},
        {"not a reference, offline", [&] { testsupport::writeFile(paul, notReference); }, true, std::nullopt,
         prefix + "Expected array of integers for key \"codes\".; " + TtsCachedModelLoader::offlineNote, false},
        {"larger than any reference, the hub without it", [&] { fs::resize_file(paul, std::uintmax_t{2} << 20); }, false,
         testsupport::TestHub::Answer{404, R"({"error":"Entry not found"})"},
         prefix + "2097152 bytes, more than a speaker reference can take (1048576 bytes at most); no fresh copy could be fetched: ",
         false},
        {"not a reference, and so is the hub's", [&] { testsupport::writeFile(paul, notReference); }, false,
         testsupport::TestHub::Answer{200, notReference},
         prefix + "Expected array of integers for key \"codes\".; no fresh copy could be fetched: ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Set before the damage, so the one fetch a row makes gets that row's answer, by default
        // the good file.
        hub.setAnswer(served, row.hubAnswer.value_or(testsupport::TestHub::Answer{200, whole}));
        const std::string damaged = damage(row.apply);
        HFClient::setOfflineMode(row.offline);
        hub.clearRequests();
        // A request for another speaker reads only its own file and asks the hub nothing.
        EXPECT_EQ(speak("emily"), "(spoke)") << "another speaker is untouched";
        EXPECT_TRUE(hub.requests().empty());
        const std::string answer = speak("paul");
        // Back online at once, so a failed check cannot leave the next row offline.
        HFClient::setOfflineMode(false);
        EXPECT_EQ(answer.rfind(row.paulAnswer, 0), 0u) << answer;
        // Online rows fetch paul.json exactly once; the offline row never asks.
        EXPECT_EQ(hub.countRequests(served), row.offline ? 0u : 1u);
        if (row.mended) {
            EXPECT_EQ(testsupport::readFile(paul), whole);
        } else {
            // Without a good copy, the damaged file keeps both its size and its bytes.
            EXPECT_EQ(fs::file_size(paul), damaged.size());
            EXPECT_TRUE(testsupport::readFile(paul) == damaged) << "the damaged copy stays until a good one has arrived";
        }
    }
}

TEST_F(NeuTtsSynthesizerTest, ASpeakerFileDamagedAfterItsFetchIsFetchedAgainOnlyAfterCleanup) {
    namespace fs = std::filesystem;
    const auto s = shape();
    models(s);
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    publish(hub);
    testsupport::TemporaryDirectory cache;
    // The manager loads through the real model set, from the hub into the test cache.
    NeuTtsManager manager(
        [&](ProgressHandler progress, const platform::CancellationToken& cancellation) {
            return NeuTtsModelSet::load(cache.path(), std::move(progress), cancellation);
        },
        s);
    const auto speak = [&](const std::string& speaker) -> std::string {
        try {
            manager.synthesize("ab", speaker, "neutral", 1.0f, 5, 3);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(spoke)";
    };
    manager.initialize();
    const fs::path paul = cache.path() / "neutts-2e" / "samples" / "paul.json";
    const std::string whole = testsupport::readFile(paul);
    // Damaged in this process, after the hub served it: not fetched again before cleanup().
    testsupport::writeFile(paul, whole.substr(0, whole.size() / 2));
    hub.clearRequests();
    EXPECT_EQ(speak("emily"), "(spoke)");
    const std::string answer = speak("paul");
    // The error says the file was fetched before in this process, instead of fetching it again.
    EXPECT_NE(answer.find(TtsCachedModelLoader::fetchedBeforeNote), std::string::npos) << answer;
    EXPECT_EQ(hub.countRequests("/resolve/main/samples/paul.json"), 0u) << "not before cleanup()";
    // cleanup() forgets this process's fetches, so the next request fetches paul.json once and
    // mends it.
    manager.cleanup();
    EXPECT_EQ(speak("paul"), "(spoke)");
    EXPECT_EQ(hub.countRequests("/resolve/main/samples/paul.json"), 1u);
    EXPECT_EQ(testsupport::readFile(paul), whole);
}

TEST_F(NeuTtsSynthesizerTest, ASpeakerFileTheHubServesDamagedIsFetchedOncePerProcess) {
    // The hub serves a copy of a damaged speaker file that is no reference either: the first request
    // fetches it once and fails; the later ones fail at once with the same error, asking the hub nothing,
    // until cleanup(); once the hub serves a good copy, the request after cleanup() mends the file.
    namespace fs = std::filesystem;
    const auto s = shape();
    models(s);
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment(&hub);
    publish(hub);
    testsupport::TemporaryDirectory cache;
    NeuTtsManager manager(
        [&](ProgressHandler progress, const platform::CancellationToken& cancellation) {
            return NeuTtsModelSet::load(cache.path(), std::move(progress), cancellation);
        },
        s);
    const auto speak = [&](const std::string& speaker) -> std::string {
        try {
            manager.synthesize("ab", speaker, "neutral", 1.0f, 5, 3);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(spoke)";
    };
    manager.initialize();
    manager.cleanup();  // what the hub served is no longer just served, as in a later process
    const fs::path paul = cache.path() / "neutts-2e" / "samples" / "paul.json";
    const std::string whole = testsupport::readFile(paul);
    const std::string notReference = R"({"codes": [1, 1.5], "text": "hi"})";
    testsupport::writeFile(paul, notReference);
    const std::string served = std::string("/") + neuTtsRepository + "/resolve/main/samples/paul.json";
    // The hub serves the same refused body, so a fetch cannot mend the file.
    hub.setAnswer(served, {200, notReference});
    hub.clearRequests();

    const std::string first = speak("paul");
    EXPECT_EQ(first.rfind("NeuTTS speaker file " + paul.string() + " cannot be used: Expected array of integers for key \"codes\".; "
                          "no fresh copy could be fetched: ",
                          0),
              0u)
        << first;
    EXPECT_EQ(hub.countRequests(served), 1u);
    // Later requests repeat the first error word for word, with no further fetch.
    for (int later = 0; later < 2; ++later) {
        EXPECT_EQ(speak("paul"), first);
        EXPECT_EQ(hub.countRequests(served), 1u) << "fetched again while the hub serves the refused copy";
    }
    EXPECT_EQ(speak("emily"), "(spoke)") << "another speaker is untouched";
    EXPECT_EQ(testsupport::readFile(paul), notReference);

    // After cleanup() one more fetch is allowed; it brings the same bad copy and the same error.
    manager.cleanup();
    EXPECT_EQ(speak("paul"), first);
    EXPECT_EQ(hub.countRequests(served), 2u) << "fetched again after cleanup()";
    hub.setAnswer(served, {200, whole});
    // cleanup() again, so the refused fetch just made does not stop the good copy from being
    // fetched.
    manager.cleanup();
    EXPECT_EQ(speak("paul"), "(spoke)");
    EXPECT_EQ(hub.countRequests(served), 3u);
    EXPECT_EQ(testsupport::readFile(paul), whole);
}

TEST(NeuTtsManagerTest, SummaryLine) {
    NeuTtsSynthesizer::Result result;
    // 48000 samples make 2.00 s, which puts the rate at 24000 Hz.
    result.samples.resize(48000);
    result.codeCount = 100;
    result.prefillSeconds = 0.0123;
    result.decodeSeconds = 2.5;
    result.tokenCount = 101;
    result.codecSeconds = 0.25;
    // Trace: prefill 0.0123 s prints as 12ms; decode 2.5 s over 101 tokens is about 24.75 ms,
    // shown as 24.8; codec 0.25 s prints as 250ms.
    EXPECT_EQ(NeuTtsManager::summaryLine(result), "Synthesized 2.00s (100 codes): prefill 12ms, decode 24.8ms/token, codec 250ms");
    result.tokenCount = 0;
    result.decodeSeconds = 0.0004;
    result.samples.clear();
    // With no tokens the decode time is not divided, so 0.0004 s shows as 0.4ms/token; with no
    // samples the length shows as 0.00 s.
    EXPECT_EQ(NeuTtsManager::summaryLine(result), "Synthesized 0.00s (100 codes): prefill 12ms, decode 0.4ms/token, codec 250ms");
}

TEST_F(NeuTtsSynthesizerTest, ManagerLoadsOnDemandOnceAndRetriesAfterAFailure) {
    const auto s = shape();
    int loads = 0;
    bool failNext = true;
    NeuTtsManager manager(
        [&](ProgressHandler, const platform::CancellationToken&) {
            ++loads;
            if (failNext) {
                failNext = false;
                throw std::runtime_error("download failed");
            }
            return models(s);
        },
        s);
    // The failed load leaves the manager unloaded rather than holding on to the error.
    EXPECT_THROW(manager.initialize(), std::runtime_error);
    EXPECT_FALSE(manager.isLoaded());
    // synthesize loads on its own when nothing is loaded.
    const auto audio = manager.synthesize("ab", "emily", "neutral", 1.0f, 5, 3);  // loads, then speaks
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_FALSE(audio.samples.empty());
    manager.initialize();
    manager.synthesize("ab", "emily", "neutral", 1.0f, 5, 3);
    // Two loads: the failed one and the one synthesize made. The later calls reuse the set.
    EXPECT_EQ(loads, 2);
}

TEST_F(NeuTtsSynthesizerTest, ManagerReportsModelsUnavailableAsAMissingSpecialToken) {
    // The loader returns an empty model set, with no tokenizer.
    NeuTtsManager manager([](ProgressHandler, const platform::CancellationToken&) { return NeuTtsModels{}; }, shape());
    try {
        manager.synthesize("ab");
        ADD_FAILURE() << "spoke without models";
    } catch (const NeuTtsPrompt::PromptError& error) {
        EXPECT_EQ(error.code(), NeuTtsPrompt::PromptError::Code::missingSpecialToken);
        // The error's text is "models unavailable", placed where a token's name goes in the
        // description.
        EXPECT_EQ(error.text(), "models unavailable");
        EXPECT_STREQ(error.what(), "Special token models unavailable missing from tokenizer vocabulary");
    }
}

TEST_F(NeuTtsSynthesizerTest, ConcurrentFirstCallsShareOneLoad) {
    const auto s = shape();
    NeuTtsHeldLoader held;
    NeuTtsManager manager(held.loader(models(s)), s);
    std::thread first([&] { manager.initialize(); });
    held.waitForFirstLoad();
    // The second caller arrives while the first load is held at the gate; a second load would show up
    // here at once. The bound only ends the wait when it never does.
    std::thread second([&] { manager.synthesize("ab"); });
    {
        std::unique_lock lock(held.mutex);
        // Waits up to 300 ms for a second load; the test passes only if none started.
        held.changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return held.loads == 2; });
    }
    held.release();
    first.join();
    second.join();
    // Both callers finished on the single load.
    EXPECT_EQ(held.loads, 1);
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(NeuTtsSynthesizerTest, ACallerWaitingForAnothersLoadGivesUpAtOnce) {
    const auto s = shape();
    // The load ignores its token: only the waiting caller's own token can end that caller's wait.
    NeuTtsHeldLoader held;
    NeuTtsManager manager(held.loader(models(s)), s);
    std::thread first([&] { manager.initialize(); });
    held.waitForFirstLoad();
    const platform::CancellationToken impatient;
    // Cancelled from another thread, before or during initialize's wait; either way the wait must
    // end.
    std::thread canceller([&] { impatient.cancel(); });
    EXPECT_THROW(manager.initialize({}, impatient), platform::CancellationError) << "while the first load is still held";
    canceller.join();
    // synthesize with the same cancelled token gives up as well.
    EXPECT_THROW(manager.synthesize("ab", std::string(NeuTtsConstants::defaultSpeaker), std::string(NeuTtsConstants::defaultEmotion),
                                    NeuTtsConstants::temperature, NeuTtsConstants::topK, 0, impatient),
                 platform::CancellationError);
    {
        std::lock_guard lock(held.mutex);
        // The first load is still held, so only the token can have ended both waits.
        EXPECT_FALSE(held.released);
    }
    held.release();
    first.join();
    // The held load finishes, and the manager ends up loaded after all.
    EXPECT_EQ(held.loads, 1);
    EXPECT_TRUE(manager.isLoaded());
}

TEST_F(NeuTtsSynthesizerTest, ManagerLogsReadinessOnceAndOneLinePerRequest) {
    auto sink = std::make_shared<testsupport::CapturingLogSink>();
    const auto previous = platform::SystemLog::setSink(sink);
    struct RestoreSink {
        std::shared_ptr<platform::SystemLogSink> previous;
        // Restores the previous sink on every exit, including a failed ASSERT that returns early.
        ~RestoreSink() { platform::SystemLog::setSink(previous); }
    } restore{previous};
    const auto s = shape();
    const auto set = models(s);
    double now = 0;
    // Each clock read adds 0.25, so phases timed by two reads report 250ms.
    NeuTtsManager manager([&](ProgressHandler, const platform::CancellationToken&) { return set; }, s, [&] { return now += 0.25; });
    manager.initialize();
    // A second initialize on a loaded manager logs nothing more.
    manager.initialize();
    manager.synthesize("ab");
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries()) {
        if (entry.category == "NeuTtsManager") lines.push_back(entry.message);
    }
    // One readiness line and one summary line for the request.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "NeuTTS-2E models ready");
    EXPECT_EQ(lines[1].rfind("Synthesized ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("prefill 250ms, decode "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("codec 250ms"), std::string::npos) << lines[1];
}

}  // namespace neutts_synthesizer_tests
