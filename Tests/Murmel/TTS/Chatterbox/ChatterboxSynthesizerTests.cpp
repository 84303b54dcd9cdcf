// The Chatterbox multilingual synthesis loop. Scripted models trace its control flow exactly (budgets,
// the token loop's ends, the order of the random draws, the flow and vocoder inputs, the fade, the
// checks of every output); the tiny ONNX set decides the samples against a NumPy reference of the same
// graphs, guidance, analyzer, sampler and noise.
#include "Murmel/TTS/Chatterbox/ChatterboxError.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>

namespace chatterbox_synthesizer_tests {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

// ------------------------------------------------------------------------------------------ sampler

// The probabilities the sampler leaves behind, written from its formulas in double precision.
std::vector<double> synthExpected(std::vector<double> logits, const std::vector<int>& generated, double temperature, double penalty,
                                  double minP, double topP) {
    std::set<int> seen(generated.begin(), generated.end());
    if (penalty != 1) {
        for (const int id : seen) logits[static_cast<std::size_t>(id)] = logits[static_cast<std::size_t>(id)] < 0 ? logits[static_cast<std::size_t>(id)] * penalty
                                                                                                                   : logits[static_cast<std::size_t>(id)] / penalty;
    }
    if (temperature != 1) {
        for (double& v : logits) v /= std::max(temperature, 1e-6);
    }
    const double m = *std::max_element(logits.begin(), logits.end());
    double sum = 0;
    for (double& v : logits) sum += (v = std::exp(v - m));
    for (double& v : logits) v /= sum;
    if (minP > 0) {
        const double floor = *std::max_element(logits.begin(), logits.end()) * minP;
        double kept = 0;
        for (double& v : logits) kept += (v = v < floor ? 0 : v);
        for (double& v : logits) v /= kept;
    }
    if (topP < 1) {
        std::vector<int> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return logits[static_cast<std::size_t>(a)] > logits[static_cast<std::size_t>(b)]; });
        double running = 0;
        std::size_t k = 0;
        for (; k < order.size(); ++k) {
            running += logits[static_cast<std::size_t>(order[k])];
            if (running >= topP) break;
        }
        for (std::size_t j = k + 1; j < order.size(); ++j) logits[static_cast<std::size_t>(order[j])] = 0;
        for (double& v : logits) v /= running;
    }
    return logits;
}

TEST(ChatterboxSampler, FollowsItsFormulas) {
    struct Case {
        std::string label;
        std::vector<double> logits;
        std::vector<int> generated;
        double temperature, penalty, minP, topP;
    };
    const std::vector<Case> cases = {
        {"a plain softmax draw", {0.5, -1, 2, 0.25, 1.5}, {}, 1, 1, 0, 1},
        // 0 stays 0 under the penalty, a negative one becomes more negative, a positive one smaller; each id once.
        {"the repetition penalty", {0, -1, 2, 0.25, 1.5}, {0, 1, 2, 2, 2}, 1, 2, 0, 1},
        {"temperature", {0.5, -1, 2, 0.25, 1.5}, {}, 0.5, 1, 0, 1},
        // A temperature of 0 counts as 1e-6: the largest logit takes everything (not a division by zero).
        {"a temperature of 0", {0.5, 0.6, 0.2, 0.1, 0.0}, {}, 0, 1, 0, 1},
        {"min-p", {0.5, -1, 2, 0.25, 1.5}, {}, 1, 1, 0.3, 1},
        // Ties in top-p: the lower id first, so id 1 is kept and id 3 cut.
        {"top-p with ties", {1, 2, 0, 2, -3}, {}, 1, 1, 0, 0.5},
        {"everything at once", {1, 2, 0.5, 2, -3, 4}, {5, 1}, 0.8, 2, 0.05, 0.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto expected = synthExpected(c.logits, c.generated, c.temperature, c.penalty, c.minP, c.topP);
        for (const std::uint64_t seed : {1ULL, 2ULL, 3ULL, 4ULL}) {
            std::vector<float> logits(c.logits.begin(), c.logits.end());
            SplitMix64 rng(seed);
            const int id = ChatterboxSynthesizer::sample(logits, c.generated, static_cast<float>(c.temperature), static_cast<float>(c.penalty),
                                                         static_cast<float>(c.minP), static_cast<float>(c.topP), rng);
            for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(logits[i], expected[i], 2e-6) << i;
            // The draw walks the probabilities in id order with one unit.
            double u = static_cast<float>(SplitMix64(seed).nextUnit());
            int drawn = -1;
            for (std::size_t i = 0; i < expected.size() && drawn < 0; ++i) {
                if (expected[i] <= 0) continue;
                u -= expected[i];
                if (u <= 0) drawn = static_cast<int>(i);
            }
            EXPECT_EQ(id, drawn) << "seed " << seed;
            EXPECT_EQ(rng.state, SplitMix64(seed).state + 0x9E3779B97F4A7C15ULL) << "one draw per token";
        }
    }
    // No positive probability at all (a NaN logit): id 0.
    std::vector<float> broken = {NAN, NAN};
    SplitMix64 rng(1);
    EXPECT_EQ(ChatterboxSynthesizer::sample(broken, {}, 1, 1, 0, 1, rng), 0);
}

// Rows of the real width (8194 logits) against the sampler written out step by step in single precision
// with NumPy (Tests/Fixtures/chatterbox/sampler_reference.py): every probability the draw walks, bit for
// bit, and the id drawn for many seeds. A sum in another order than the ids' changes the last bits of the
// probabilities, and with them about one draw in a thousand.
TEST(ChatterboxSampler, RowsOfTheRealWidthFollowTheFormulaBitForBit) {
    if (testsupport::runCommand({"/usr/bin/python3", "-c", "import numpy"}).status != 0) {
        GTEST_SKIP() << "Debian's /usr/bin/python3 with numpy is needed for the sampler's reference";
    }
    constexpr std::size_t width = 8194;
    // Logit rows of several kinds: peaked as a language model's, nearly flat (draws fall between many close
    // boundaries), a few levels (ties in the top-p order), so wide that most exponentials underflow (to
    // subnormals and zero), and some removed ids (-inf).
    SplitMix64 values(2024);
    const auto gaussian = [&] {
        const double u1 = std::max(values.nextUnit(), 1e-12), u2 = values.nextUnit();
        return static_cast<float>(std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2));
    };
    const std::vector<std::function<float(std::size_t)>> kinds = {
        [&](std::size_t i) { return gaussian() * 3.0f + (i % 997 == 5 ? 12.0f : 0.0f); },
        [&](std::size_t) { return gaussian() * 0.05f; },
        [&](std::size_t) { return static_cast<float>(values.next() % 6) * 0.25f; },
        [&](std::size_t) { return gaussian() * 40.0f; },
        [&](std::size_t i) { return i % 3 == 0 ? -std::numeric_limits<float>::infinity() : gaussian() * 2.0f; },
    };
    struct Settings {
        float temperature, penalty, minP, topP;
    };
    const Settings settings[] = {{1, 1, 0, 1}, {0.8f, 2, 0.05f, 1}, {0.7f, 1.3f, 0.1f, 0.95f}, {1, 1, 0, 0.9f}, {1.2f, 1.5f, 0.02f, 0.8f}, {0, 1, 0, 1}};
    const std::vector<int> generated = {6561, 5, 17, 5, 4000, 8193};
    // Many seeds; the last rounds its unit to 1.0f, so that the walk may end with the last positive id.
    std::vector<std::uint64_t> seeds;
    for (std::uint64_t s = 0; s < 40; ++s) seeds.push_back(s * 7919 + 1);
    seeds.push_back(63433462);
    ASSERT_EQ(static_cast<float>(SplitMix64(63433462).nextUnit()), 1.0f);

    std::vector<float> rows;
    nlohmann::json cases = nlohmann::json::array();
    for (const auto& kind : kinds) {
        for (const auto& s : settings) {
            for (std::size_t i = 0; i < width; ++i) rows.push_back(kind(i));
            cases.push_back({{"temperature", s.temperature}, {"penalty", s.penalty}, {"min_p", s.minP}, {"top_p", s.topP}, {"generated", generated}});
        }
    }
    testsupport::TemporaryDirectory scratch;
    testsupport::writeFile(scratch.path() / "cases.json", nlohmann::json{{"width", width}, {"seeds", seeds}, {"cases", cases}}.dump());
    testsupport::writeFile(scratch.path() / "rows.f32", std::string(reinterpret_cast<const char*>(rows.data()), rows.size() * sizeof(float)));
    const auto script = testsupport::SileroVadPackage::fixturesFolder() / "chatterbox" / "sampler_reference.py";
    ASSERT_EQ(testsupport::runCommand({"/usr/bin/python3", script.string(), (scratch.path() / "cases.json").string(), (scratch.path() / "rows.f32").string(),
                                       (scratch.path() / "p.f32").string(), (scratch.path() / "draws.json").string()})
                  .status,
              0);
    const std::string probabilities = testsupport::readFile(scratch.path() / "p.f32");
    ASSERT_EQ(probabilities.size(), rows.size() * sizeof(float));
    const auto draws = nlohmann::json::parse(testsupport::readFile(scratch.path() / "draws.json"));

    ChatterboxSynthesizer::SampleScratch work;
    int differentDraws = 0;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("row " + std::to_string(c) + ": " + cases[c].dump());
        const Settings& s = settings[c % std::size(settings)];
        const std::vector<float> row(rows.begin() + static_cast<std::ptrdiff_t>(c * width), rows.begin() + static_cast<std::ptrdiff_t>((c + 1) * width));
        std::vector<float> expected(width);
        std::memcpy(expected.data(), probabilities.data() + c * width * sizeof(float), width * sizeof(float));
        for (std::size_t k = 0; k < seeds.size(); ++k) {
            std::vector<float> logits = row;
            SplitMix64 rng(seeds[k]);
            const int id = ChatterboxSynthesizer::sample(logits, generated, s.temperature, s.penalty, s.minP, s.topP, rng, &work);
            if (k == 0) {
                std::size_t differing = 0, first = width;
                for (std::size_t i = 0; i < width; ++i) {
                    if (std::memcmp(&logits[i], &expected[i], sizeof(float)) != 0) {
                        ++differing;
                        first = std::min(first, i);
                    }
                }
                EXPECT_EQ(differing, 0u) << "probabilities differ from the formula's, first at id " << first << ": " << logits[first] << " against "
                                         << expected[first];
            }
            if (id != draws[c][k].get<int>()) ++differentDraws;
            EXPECT_EQ(id, draws[c][k].get<int>()) << "seed " << seeds[k];
        }
    }
    EXPECT_EQ(differentDraws, 0);
}

TEST(ChatterboxSampler, GuidanceAndFade) {
    std::vector<float> logits(16388);
    for (std::size_t i = 0; i < logits.size(); ++i) logits[i] = static_cast<float>(i % 97) * 0.5f - static_cast<float>(i / 8194);
    std::vector<float> guided;
    ChatterboxSynthesizer::guidance(logits, 0.5f, guided);
    ASSERT_EQ(guided.size(), 8194u);
    for (std::size_t i = 0; i < 8194; i += 131) EXPECT_FLOAT_EQ(guided[i], logits[i] + 0.5f * (logits[i] - logits[8194 + i]));

    for (const std::size_t count : {300u, 700u, 2000u}) {
        std::vector<float> samples(count, 2.0f);
        ChatterboxSynthesizer::fadeIn(samples);
        for (std::size_t i = 0; i < count; ++i) {
            double expected = 2.0;
            if (i <= 480) expected = 0;
            else if (i < 960) expected = 2.0 * (std::cos((i - 480.0) * M_PI / -479.0 + M_PI) + 1) * 0.5;
            EXPECT_NEAR(samples[i], expected, 1e-5) << i;
        }
    }
}

// ------------------------------------------------------------------------------------------ scripted loop

// Scripted models over tables of width 4 and a one-layer state, playing a token plan: the k-th sampled
// token is plan[k - 1] (a logit of 50, everything else 0), the stop when the plan says 6562, and after the
// plan tokens that never repeat. The flow returns mel value b * 1000 + f, the vocoder all ones.
class ScriptedChatterbox {
public:
    // `decodeLogits`: whether the decode model has a "logits" output at all.
    explicit ScriptedChatterbox(int condRows = 2, int promptTokens = 6, bool decodeLogits = true) : decodeLogits_(decodeLogits) {
        dimensions_.hiddenSize = 4;
        dimensions_.layerCount = 1;
        dimensions_.kvHeads = 1;
        dimensions_.headDim = 1;
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        prefill_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("inputs_embeds", {2, 256, 4}, f32))
                .addInput(MLFeatureDescription::multiArray("input_len", {1}, i32))
                .addOutput(MLFeatureDescription::multiArray("logits", {2, 1, 8194}, f32))
                .addOutput(MLFeatureDescription::multiArray("align_attn", {3, 2, 1024}, f32))
                .addOutput(MLFeatureDescription::multiArray("kv_k", {1, 2, 1, 1024, 1}, f32))
                .addOutput(MLFeatureDescription::multiArray("kv_v", {1, 2, 1, 1024, 1}, f32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                contextLen_ = static_cast<int>(in.featureValue("input_len")->multiArrayValue()->value(0));
                prefillEmbeds_ = in.featureValue("inputs_embeds")->multiArrayValue()->floatValues();
                auto kv = MLMultiArray::make({1, 2, 1, 1024, 1}, MLMultiArrayDataType::float32);
                for (int i = 0; i < 2048; ++i) kv->data<float>()[i] = static_cast<float>(i % 11);
                return platform::MLFeatureDictionary{{"logits", MLFeatureValue::withMultiArray(logitsFor(1))},
                                                     {"align_attn", MLFeatureValue::withMultiArray(outputOverride("align_attn", {3, 2, 1024}))},
                                                     {"kv_k", MLFeatureValue::withMultiArray(kv)},
                                                     {"kv_v", MLFeatureValue::withMultiArray(kv)}};
            });
        MLModelDescription decodeDescription;
        decodeDescription.addInput(MLFeatureDescription::multiArray("inputs_embeds", {2, 1, 4}, f32))
            .addInput(MLFeatureDescription::multiArray("cur_len", {1}, i32))
            .addOutput(MLFeatureDescription::multiArray("align_attn", {3, 1024}, f32))
            .addState(MLFeatureDescription::state("kv_k_0", {2048}, MLMultiArrayDataType::float16))
            .addState(MLFeatureDescription::state("kv_v_0", {2048}, MLMultiArrayDataType::float16));
        if (decodeLogits) decodeDescription.addOutput(MLFeatureDescription::multiArray("logits", {2, 1, 8194}, f32));
        decode_ = std::make_unique<testsupport::ScriptedModel>(
            decodeDescription,
            [this](const platform::MLFeatureProvider& in, platform::MLState* state) {
                std::lock_guard lock(mutex_);
                const int position = static_cast<int>(in.featureValue("cur_len")->multiArrayValue()->value(0));
                positions_.push_back(position);
                stepEmbeds_.push_back(in.featureValue("inputs_embeds")->multiArrayValue()->floatValues());
                if (positions_.size() == 1) seeded_ = state->multiArrayLocked("kv_k_0")->floatValues();
                platform::MLFeatureDictionary out{{"logits", MLFeatureValue::withMultiArray(logitsFor(position - contextLen_ + 2))},
                                                  {"align_attn", MLFeatureValue::withMultiArray(outputOverride("align_attn", {3, 1024}))}};
                if (!decodeLogits_) out.erase("logits");
                return out;
            });
        flow_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("tokens", {1, 500}, i32))
                .addInput(MLFeatureDescription::multiArray("token_len", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("prompt_len", {1}, i32))
                .addInput(MLFeatureDescription::multiArray("prompt_feat", {1, 1000, 80}, f32))
                .addInput(MLFeatureDescription::multiArray("embedding", {1, 192}, f32))
                .addInput(MLFeatureDescription::multiArray("z", {1, 80, 1000}, f32))
                .addOutput(MLFeatureDescription::multiArray("mel", {1, 80, 1000}, f32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                flowInputs_.clear();
                for (const char* name : {"tokens", "token_len", "prompt_len", "prompt_feat", "embedding", "z"}) {
                    flowInputs_[name] = in.featureValue(name)->multiArrayValue()->floatValues();
                }
                auto mel = MLMultiArray::make({1, 80, 1000}, MLMultiArrayDataType::float32);
                for (int i = 0; i < 80000; ++i) mel->data<float>()[i] = static_cast<float>(i);
                return platform::MLFeatureDictionary{{"mel", MLFeatureValue::withMultiArray(mel)}};
            });
        vocoder_ = std::make_unique<testsupport::ScriptedModel>(
            MLModelDescription{}
                .addInput(MLFeatureDescription::multiArray("mel", {1, 80, 1000}, f32))
                .addInput(MLFeatureDescription::multiArray("phase_vec", {1, 9, 1}, f32))
                .addInput(MLFeatureDescription::multiArray("noise", {1, 9, 480000}, f32))
                .addOutput(MLFeatureDescription::multiArray("audio", {1, 480000}, f32)),
            [this](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::lock_guard lock(mutex_);
                for (const char* name : {"mel", "phase_vec", "noise"}) vocoderInputs_[name] = in.featureValue(name)->multiArrayValue()->floatValues();
                auto audio = MLMultiArray::make({1, 480000}, MLMultiArrayDataType::float32);
                std::fill_n(audio->data<float>(), 480000, 1.0f);
                if (overrides.count("audio")) audio = overrides["audio"];
                return platform::MLFeatureDictionary{{"audio", MLFeatureValue::withMultiArray(audio)}};
            });

        // The tokenizer: one id per letter, "[en]" and "[SPACE]" added.
        std::string vocab = R"("[UNK]": 1, "[en]": 3, "[SPACE]": 2, ".": 4)";
        for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(10 + (c - 'a'));
        testsupport::writeFile(folder_.path() / "tokenizer.json",
                               R"({"added_tokens": [{"id": 3, "content": "[en]"}, {"id": 2, "content": "[SPACE]"}], "model": {"vocab": {)" + vocab + "}}}");

        models_.prefill = prefill_->load(folder_.path(), "prefill.mlmodelc");
        models_.decode = decode_->load(folder_.path(), "decode.mlmodelc");
        models_.flow = flow_->load(folder_.path(), "flow.mlmodelc");
        models_.vocoder = vocoder_->load(folder_.path(), "vocoder.mlmodelc");
        models_.tokenizer = std::make_shared<ChatterboxTokenizer>(folder_.path() / "tokenizer.json");
        models_.dimensions = dimensions_;
        const auto table = [](int rows, float base) {
            ChatterboxTable t{rows, 4, std::vector<float>(static_cast<std::size_t>(rows) * 4)};
            for (std::size_t i = 0; i < t.values.size(); ++i) t.values[i] = base + static_cast<float>(i) * 0.001f;
            return t;
        };
        models_.tables = {table(2454, 0), table(8194, 10), table(256, 20), table(1024, 30)};
        models_.voice.condEmb = table(condRows, 40);
        for (int i = 0; i < promptTokens; ++i) models_.voice.promptTokens.push_back(1000 + i);
        models_.voice.promptFeat = ChatterboxTable{2 * promptTokens, 80, std::vector<float>(static_cast<std::size_t>(160 * promptTokens), 0.5f)};
        models_.voice.embedding.assign(192, 0.25f);
    }

    ChatterboxSynthesizer::Result run(const std::string& text = "hi", std::uint64_t seed = 9, const std::string& language = "en") {
        return ChatterboxSynthesizer(models_).synthesize(text, language, 0.5f, 1.0f, 2.0f, 0.05f, 1.0f, seed);
    }
    std::string failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const ChatterboxError& error) {
            return error.what();
        }
        return "(no error)";
    }

    // The plan of the tokens to sample (1-based by sample number).
    std::vector<int> plan;
    // Outputs replaced by arrays of another shape or type.
    std::map<std::string, std::shared_ptr<MLMultiArray>> overrides;
    bool decodeLogits_ = true;

    ChatterboxModels models_;
    ChatterboxModelDimensions dimensions_;
    std::mutex mutex_;
    int contextLen_ = 0;
    std::vector<int> positions_;
    std::vector<float> prefillEmbeds_;
    std::vector<std::vector<float>> stepEmbeds_;
    std::vector<float> seeded_;
    std::map<std::string, std::vector<float>> flowInputs_;
    std::map<std::string, std::vector<float>> vocoderInputs_;

    long decodeCalls() const { return decode_->predictionCount(); }

private:
    std::shared_ptr<MLMultiArray> logitsFor(int sample) {
        if (overrides.count("logits")) return overrides["logits"];
        auto logits = MLMultiArray::make({2, 1, 8194}, MLMultiArrayDataType::float32);
        const std::size_t index = static_cast<std::size_t>(sample - 1);
        // Beyond the plan: ids that never come twice in a row and are no speech tokens.
        const int token = index < plan.size() ? plan[index] : 7000 + sample % 5;
        logits->data<float>()[token] = 50.0f;
        logits->data<float>()[8194 + token] = 50.0f;
        return logits;
    }
    // Attention rising with the key position, so the analyzer sees it move on with the steps and never
    // lets it linger: the stop is suppressed only in the first S - 3 steps.
    std::shared_ptr<MLMultiArray> outputOverride(const std::string& name, MLMultiArray::Shape shape) {
        if (overrides.count(name)) return overrides[name];
        auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < array->count(); ++i) array->data<float>()[i] = 1e-4f * static_cast<float>(i % 1024 + 1);
        return array;
    }

    testsupport::TemporaryDirectory folder_;
    std::unique_ptr<testsupport::ScriptedModel> prefill_, decode_, flow_, vocoder_;
};

TEST(ChatterboxSynthesizer, TheLoopFeedsBackTokensAndBuildsTheFlowAndVocoderInputs) {
    ScriptedChatterbox s;
    s.plan = {100, 7000, 101, 6561, 102, 6562};
    const auto result = s.run("hi");
    // Text ids: 255, [en], h, i, ".", 0 -> T = 6; C = 2; contextLen = 10.
    EXPECT_EQ(s.contextLen_, 10);
    EXPECT_EQ(result.tokenCount, 6);
    EXPECT_EQ(result.speechTokenCount, 3);
    EXPECT_EQ(s.positions_, (std::vector<int>{10, 11, 12, 13, 14}));
    // Each fed-back token's embedding: speech row plus the speech position of its sample number, in both rows.
    const auto& tables = s.models_.tables;
    for (std::size_t k = 0; k < 5; ++k) {
        for (int d = 0; d < 4; ++d) {
            const float x = tables.speechEmb.row(s.plan[k])[d] + tables.speechPos.row(static_cast<int>(k) + 1)[d];
            EXPECT_EQ(s.stepEmbeds_[k][static_cast<std::size_t>(d)], x);
            EXPECT_EQ(s.stepEmbeds_[k][static_cast<std::size_t>(4 + d)], x);
        }
    }
    // The prefill embeddings: conditioning, text (its positions alone in the unconditional row), twice the start.
    const auto& e = s.prefillEmbeds_;
    EXPECT_EQ(e[0], s.models_.voice.condEmb.values[0]);
    EXPECT_EQ(e[2 * 4 + 1], tables.textEmb.row(255)[1] + tables.textPos.row(0)[1]);
    EXPECT_EQ(e[1024 + 2 * 4 + 1], tables.textPos.row(0)[1]);
    EXPECT_EQ(e[1024 + 2 * 4 + 5 * 4], tables.textPos.row(5)[0]);
    EXPECT_EQ(e[8 * 4 + 3], tables.speechEmb.row(6561)[3] + tables.speechPos.row(0)[3]);
    EXPECT_EQ(e[9 * 4 + 3], e[8 * 4 + 3]);
    EXPECT_EQ(e[10 * 4], 0.0f);
    // The state holds the prefill's key cache, converted to half precision.
    ASSERT_EQ(s.seeded_.size(), 2048u);
    EXPECT_EQ(s.seeded_[13], 2.0f);

    // Flow: the prompt tokens, then the speech tokens, then zeros; noise in the first 2 (P + G) frames.
    const auto& tokens = s.flowInputs_["tokens"];
    EXPECT_EQ(std::vector<float>(tokens.begin(), tokens.begin() + 10), (std::vector<float>{1000, 1001, 1002, 1003, 1004, 1005, 100, 101, 102, 0}));
    EXPECT_EQ(s.flowInputs_["token_len"][0], 9.0f);
    EXPECT_EQ(s.flowInputs_["prompt_len"][0], 6.0f);
    EXPECT_EQ(s.flowInputs_["prompt_feat"][959], 0.5f);
    EXPECT_EQ(s.flowInputs_["prompt_feat"][960], 0.0f);
    const auto z = s.flowInputs_["z"];
    for (int b : {0, 79}) {
        EXPECT_NE(z[static_cast<std::size_t>(b * 1000 + 17)], 0.0f);
        EXPECT_EQ(z[static_cast<std::size_t>(b * 1000 + 18)], 0.0f);
    }
    // The draws: six tokens, then 80 x 18 Gaussians band by band, eight phases, 9 x 480000 Gaussians.
    SplitMix64 rng(9);
    for (int i = 0; i < 6; ++i) rng.next();
    EXPECT_EQ(z[0], splitMix64Gaussian(rng));
    EXPECT_EQ(z[1], splitMix64Gaussian(rng));
    for (int i = 0; i < 80 * 18 - 2; ++i) splitMix64Gaussian(rng);
    const auto& phases = s.vocoderInputs_["phase_vec"];
    EXPECT_EQ(phases[0], 0.0f);
    for (int h = 1; h < 9; ++h) {
        const float u = static_cast<float>(rng.nextUnit());
        EXPECT_EQ(phases[static_cast<std::size_t>(h)], (u + u) * 3.1415925f - 3.1415925f);
    }
    EXPECT_EQ(s.vocoderInputs_["noise"][0], splitMix64Gaussian(rng));
    // Vocoder mel: the flow's frames after the prompt's 2P, for 2G frames.
    const auto& mel = s.vocoderInputs_["mel"];
    EXPECT_EQ(mel[0], 12.0f);
    EXPECT_EQ(mel[79 * 1000 + 5], 79 * 1000 + 12 + 5.0f);
    EXPECT_EQ(mel[79 * 1000 + 6], 0.0f);
    // 480 samples per mel frame, the first 481 silent.
    ASSERT_EQ(result.samples.size(), 960u * 3);
    for (int i = 0; i <= 480; ++i) EXPECT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_EQ(result.samples[960], 1.0f);

    // The same seed gives the same inputs; another seed changes every random draw.
    const auto firstNoise = s.vocoderInputs_["noise"];
    const auto firstPhases = s.vocoderInputs_["phase_vec"];
    EXPECT_EQ(s.run("hi").samples, result.samples);
    EXPECT_EQ(s.flowInputs_["z"], z);
    EXPECT_EQ(s.vocoderInputs_["noise"], firstNoise);
    s.run("hi", 10);
    EXPECT_NE(s.flowInputs_["z"][0], z[0]);
    EXPECT_NE(s.vocoderInputs_["phase_vec"][1], firstPhases[1]);
    EXPECT_NE(s.vocoderInputs_["noise"][0], firstNoise[0]);
}

TEST(ChatterboxSynthesizer, BudgetsAndEnds) {
    // 34 conditioning rows: 220 text ids fill the prefill window, 221 do not.
    {
        ScriptedChatterbox s(34);
        s.plan = {100, 6562};
        EXPECT_NO_THROW(s.run(std::string(216, 'a')));
        EXPECT_EQ(s.contextLen_, 256);
        EXPECT_EQ(s.failure([&] { s.run(std::string(217, 'a')); }), ChatterboxError::textTooLong(221, 220).what());
    }
    // A voice whose conditioning leaves no room for any text is named as such, not as a text over a
    // negative budget.
    for (const int rows : {252, 600}) {
        ScriptedChatterbox s(rows);
        EXPECT_EQ(s.failure([&] { s.run("hi"); }), "Chatterbox asset is malformed: the voice's conditioning has " + std::to_string(rows) +
                                                       " rows, longer than the model's context allows (at most 251 of its 256 prefill positions)");
        EXPECT_EQ(s.decodeCalls(), 0);
    }
    // A stop first (a text of five ids, too short for the stop to be held back): no speech.
    {
        ScriptedChatterbox s;
        s.plan = {6562};
        EXPECT_EQ(s.failure([&] { s.run("h"); }), "Chatterbox synthesis failed: no speech tokens generated");
        EXPECT_EQ(s.decodeCalls(), 0);
    }
    // P + G = 500 passes; 501 does not.
    for (const int G : {494, 495}) {
        ScriptedChatterbox s;
        for (int k = 0; k < G; ++k) s.plan.push_back(k % 6000);
        s.plan.push_back(6562);
        if (G == 494) {
            EXPECT_EQ(s.run().speechTokenCount, 494);
        } else {
            EXPECT_EQ(s.failure([&] { s.run(); }), ChatterboxError::generationTooLong(495, 494).what());
        }
    }
    // Without a stop: maxNew = min(1023 - contextLen, 1000) samples, as many decode calls, the last output unused.
    {
        ScriptedChatterbox s;
        s.plan = {100, 101};
        const auto result = s.run();
        EXPECT_EQ(result.tokenCount, 1000);  // min(1023 - 10, 1000)
        EXPECT_EQ(s.decodeCalls(), 1000);
        EXPECT_EQ(result.speechTokenCount, 2);
    }
    // Languages: upper case is accepted, the unsupported ones are refused like unknown codes.
    {
        ScriptedChatterbox s;
        s.plan = {100, 6562};
        EXPECT_NO_THROW(s.run("hi", 1, "EN"));
        for (const std::string code : {"zh", "ja", "he", "ko", "ru", "xx", ""}) {
            EXPECT_EQ(s.failure([&] { s.run("hi", 1, code); }), ChatterboxError::unsupportedLanguage(code).what());
        }
        EXPECT_EQ(s.failure([&] { s.run("hi", 1, "ZH"); }), ChatterboxError::unsupportedLanguage("zh").what());
    }
    // Empty text is spoken as the engine's sentence.
    {
        ScriptedChatterbox s;
        s.plan = {100, 6562};
        s.run("");
        EXPECT_EQ(s.contextLen_, 2 + 2 + 1 + 41 + 2);  // [en] plus the 41 characters of the sentence (blanks as [SPACE])
    }
}

TEST(ChatterboxSynthesizer, SettingsTextsAndAudioThatCannotWorkAreRefused) {
    ScriptedChatterbox s;
    s.plan = {100, 6562};
    testsupport::PredictionTap tap;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float cfgWeight, temperature, repetitionPenalty, minP, topP;
        std::string message;
    };
    const Case cases[] = {
        // A penalty of 0 divides by zero (0.08 s of token 0), a negative one flips the scores.
        {0.5f, 1.0f, 0.0f, 0.05f, 1.0f, "repetitionPenalty: must be > 0, got 0.0"},
        {0.5f, 1.0f, -2.0f, 0.05f, 1.0f, "repetitionPenalty: must be > 0, got -2.0"},
        {0.5f, 1.0f, nan, 0.05f, 1.0f, "repetitionPenalty: must be > 0, got nan"},
        // At min-p 1 or more only the likeliest token survives: about 1,000 draws and no stop.
        {0.5f, 1.0f, 2.0f, 1.0f, 1.0f, "minP: must be < 1, got 1.0"},
        {0.5f, 1.0f, 2.0f, 7.5f, 1.0f, "minP: must be < 1, got 7.5"},
        {nan, 1.0f, 2.0f, 0.05f, 1.0f, "cfgWeight: must be finite, got nan"},
        {0.5f, -inf, 2.0f, 0.05f, 1.0f, "temperature: must be finite, got -inf"},
        {0.5f, 1.0f, 2.0f, 0.05f, nan, "topP: must be finite, got nan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(s.failure([&] {
            ChatterboxSynthesizer(s.models_).synthesize("hi", "en", c.cfgWeight, c.temperature, c.repetitionPenalty, c.minP, c.topP, 9);
        }),
                  "Chatterbox invalid argument " + c.message);
    }
    // Settings the engine defines stay accepted: a temperature at or below 1e-6, min-p at or below 0, top-p
    // beyond 1.
    EXPECT_NO_THROW(ChatterboxSynthesizer(s.models_).synthesize("hi", "en", 0.0f, -1.0f, 1.0f, -0.5f, 3.0f, 9));
    tap.reset();

    // A megabyte of text cannot fit the window however it merges: refused before any merging or model.
    try {
        ChatterboxSynthesizer(s.models_).synthesize(std::string(1 << 20, 'a'), "en", 0.5f, 1.0f, 2.0f, 0.05f, 1.0f, 9);
        ADD_FAILURE() << "a megabyte of text fit the window";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.code(), ChatterboxError::Code::textTooLong);
        EXPECT_TRUE(std::string(error.what()).starts_with("Text tokenizes to at least ")) << error.what();
        // "[en]", the letters and the full stop, no token longer than "[SPACE]", and the two framing ids.
        EXPECT_EQ(error.tokens(), static_cast<int>(((1 << 20) + 5 - 1) / 7 + 1 + 2));
    }
    EXPECT_EQ(tap.predictions(), 0);

    // A vocoder sample that is not a number is an error naming the vocoder, not silence.
    auto audio = MLMultiArray::make({1, 480000}, MLMultiArrayDataType::float32);
    std::fill_n(audio->data<float>(), 480000, 0.5f);
    audio->data<float>()[700] = nan;
    s.overrides["audio"] = audio;
    EXPECT_EQ(s.failure([&] { s.run(); }), "Chatterbox synthesis failed: vocoder returned a non-finite sample (nan at 700 of 1920 samples)");
    // Beyond the frames it keeps, the vocoder's output is not audio.
    audio->data<float>()[700] = 0.5f;
    audio->data<float>()[1920] = nan;
    EXPECT_EQ(s.run().samples.size(), 1920u);
}

TEST(ChatterboxSynthesizer, OutputsAreCheckedBeforeTheyAreRead) {
    struct Case {
        std::string label;
        std::string name;
        std::shared_ptr<MLMultiArray> array;
        std::string message;
    };
    auto transposed = std::make_shared<std::vector<float>>(3 * 2 * 1024);
    const std::vector<Case> cases = {
        {"short logits", "logits", MLMultiArray::make({2, 8193}, MLMultiArrayDataType::float32), "prefill output logits holds 16386 values, 16388 needed"},
        {"short alignment", "align_attn", MLMultiArray::make({3, 2, 1000}, MLMultiArrayDataType::float32),
         "prefill output align_attn holds 6000 values, 6144 needed"},
        {"transposed alignment", "align_attn",
         MLMultiArray::make(transposed->data(), {1024, 2, 3}, MLMultiArrayDataType::float32, {1, 1024, 2048}, {}, transposed, 6144),
         "innermost stride [1, 1024, 2048] unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedChatterbox s;
        s.plan = {100, 6562};
        s.overrides[c.name] = c.array;
        EXPECT_EQ(s.failure([&] { s.run(); }), "Chatterbox synthesis failed: " + c.message);
        EXPECT_EQ(s.decodeCalls(), 0);
    }
    ScriptedChatterbox s(2, 6, false);
    s.plan = {100, 6562};
    EXPECT_EQ(s.failure([&] { s.run(); }), "Chatterbox synthesis failed: decode outputs missing");
}

// ------------------------------------------------------------------------------------------ tiny ONNX set

TEST(ChatterboxSynthesizer, TokensAndAudioMatchTheReference) {
    std::string whyNot;
    const auto graphs = tinychatterbox::generated(whyNot);
    if (!graphs) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory root;
    tinychatterbox::writeRepository(*graphs, root.path() / "chatterbox-multilingual");
    const auto models = ChatterboxModels::load(root.path(), {}, tinychatterbox::dimensions());
    const ChatterboxSynthesizer synthesizer(models);

    struct Case {
        std::string text;
        std::string language;
        float cfg, temperature, penalty, minP, topP;
        std::uint64_t seed;
    };
    const std::vector<Case> cases = {
        {"Hello there, world.", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7},
        {"the other hell: or wor", "FR", 1.0f, 1.0f, 1.0f, 0.0f, 0.9f, 12345},
        {"", "de", 0.0f, 0.7f, 1.3f, 0.1f, 0.95f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const nlohmann::json request = {{"text", c.text}, {"language", c.language}, {"cfg", c.cfg}, {"temperature", c.temperature},
                                        {"penalty", c.penalty}, {"min_p", c.minP}, {"top_p", c.topP}, {"seed", c.seed}};
        const auto reference = tinychatterbox::reference(*graphs, root.path(), request);
        ASSERT_TRUE(reference);
        ASSERT_FALSE(reference->contains("error")) << reference->dump();
        const auto result = synthesizer.synthesize(c.text, c.language, c.cfg, c.temperature, c.penalty, c.minP, c.topP, c.seed);
        EXPECT_EQ(result.tokenCount, (*reference)["token_count"].get<int>());
        EXPECT_EQ(result.speechTokenCount, static_cast<int>((*reference)["speech"].size()));
        const auto expected = (*reference)["samples"].get<std::vector<double>>();
        ASSERT_EQ(result.samples.size(), expected.size());
        double worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.samples[i] - expected[i]));
        EXPECT_LT(worst, 2e-4);
        for (int i = 0; i <= 480; ++i) EXPECT_EQ(result.samples[static_cast<std::size_t>(i)], 0.0f);
        EXPECT_EQ(synthesizer.synthesize(c.text, c.language, c.cfg, c.temperature, c.penalty, c.minP, c.topP, c.seed).samples, result.samples);
    }
}

}  // namespace chatterbox_synthesizer_tests
