// Chatterbox multilingual synthesis.
//
// BM_ChatterboxSynthesis_TinyGraphs runs whole syntheses on the tiny set of Tests/Fixtures/chatterbox (two
// T3 layers over the 1024-position context, the flow and vocoder graphs at their full buckets; made once
// with Debian's /usr/bin/python3) and reports the stages the result times: prefill_ms,
// decode_ms_per_token, flow_ms, vocoder_ms.
// BM_ChatterboxSynthesis_Overhead runs the same loop on scripted models that do no work (they hand back
// arrays made once), once to 100 and once to 400 sampled tokens, and times the decode model's call made
// bare on prepared inputs beside it: the decode stage's time per token less that call is the time a token
// costs outside its model calls (guidance, analyzer, sampler, step embedding, output reads; goal at most
// 50 µs), and the extra allocations of the longer run per extra token less the call's are its heap
// allocations (counted by the replaced global operator new). The token's share of the flow noise is
// reported beside it (flow_noise_us_per_token).
// BM_ChatterboxSeedState_RealLayers copies two layers of the shipped size (2 x 16 x 1024 x 64 values) from
// prefill caches into decode states, the state copy counted apart (a call copies 30 layers).
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.hpp"
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.hpp"
#include "Murmel/TTS/Chatterbox/TinyChatterbox.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Support/FileContents.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& chatterboxAllocations = benchalloc::allocations;

}  // namespace

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using Clock = std::chrono::steady_clock;
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto f16 = platform::MLMultiArrayDataType::float16;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;

// ---- The tiny set's graphs.

struct TinySet {
    testsupport::TemporaryDirectory directory;
    std::optional<ChatterboxModels> models;
    std::string whyNot;
};

TinySet& tinySet() {
    static TinySet tiny;
    static const bool made = [] {
        const auto graphs = tinychatterbox::generated(tiny.whyNot);
        if (!graphs) return false;
        tinychatterbox::writeRepository(*graphs, tiny.directory.path() / "chatterbox-multilingual");
        tiny.models = ChatterboxModels::load(tiny.directory.path(), {}, tinychatterbox::dimensions());
        return true;
    }();
    (void)made;
    return tiny;
}

void tinyGraphSynthesis(benchmark::State& state) {
    auto& tiny = tinySet();
    if (!tiny.models) {
        state.SkipWithError(tiny.whyNot.c_str());
        return;
    }
    const ChatterboxSynthesizer synthesizer(*tiny.models);
    double prefill = 0, decode = 0, flow = 0, vocoder = 0;
    long tokens = 0;
    for (auto _ : state) {
        const auto result = synthesizer.synthesize("Hello there, world.", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 7);
        prefill += result.prefillSeconds;
        decode += result.decodeSeconds;
        flow += result.flowSeconds;
        vocoder += result.vocoderSeconds;
        tokens += result.tokenCount;
        benchmark::DoNotOptimize(result.samples.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["prefill_ms"] = prefill * 1e3 / n;
    state.counters["decode_ms_per_token"] = decode * 1e3 / static_cast<double>(tokens);
    state.counters["flow_ms"] = flow * 1e3 / n;
    state.counters["vocoder_ms"] = vocoder * 1e3 / n;
    state.counters["tokens"] = static_cast<double>(tokens) / n;
}
BENCHMARK(tinyGraphSynthesis)->Name("BM_ChatterboxSynthesis_TinyGraphs")->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Scripted models that do no work, with the engine's names and shapes (rows of 4, one state layer).

struct IdleSet {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds;
    ChatterboxModels models;
    int stopAfter = 100;  // the sampled token after which the stop comes
    int contextLen = 10;  // "hi": 2 conditioning rows, 6 text ids, 2 start rows
    std::shared_ptr<MLMultiArray> decodeLogits;
    int lastToken = 0;
    std::shared_ptr<platform::MLDictionaryFeatureProvider> bareInput;
    std::shared_ptr<platform::MLState> bareState;
};

MLModelDescription idleDeclare(MLModelDescription description, const MLFeatureDictionary& outputs) {
    for (const auto& [name, value] : outputs) {
        description.addOutput(MLFeatureDescription::multiArray(name, value.multiArrayValue()->shape(), value.multiArrayValue()->dataType()));
    }
    return description;
}

std::unique_ptr<IdleSet> idleSet() {
    auto idle = std::make_unique<IdleSet>();
    IdleSet* set = idle.get();
    auto rising = [](MLMultiArray::Shape shape) {
        auto array = MLMultiArray::make(std::move(shape), f32);
        for (std::int64_t i = 0; i < array->count(); ++i) array->data<float>()[i] = 1e-4f * static_cast<float>(i % 1024 + 1);
        return array;
    };
    // The k-th token (from the prefill's logits for k = 1, the decode's after) is speech token 100 + k % 3000,
    // never the same twice in a row; the stop follows the last planned one.
    auto prefillLogits = MLMultiArray::make({2, 1, 8194}, f32);
    prefillLogits->data<float>()[101] = 50.0f;
    prefillLogits->data<float>()[8194 + 101] = 50.0f;
    MLFeatureDictionary prefillOut{{"logits", MLFeatureValue::withMultiArray(prefillLogits)},
                                   {"align_attn", MLFeatureValue::withMultiArray(rising({3, 2, 1024}))},
                                   {"kv_k", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 2, 1, 1024, 1}, f16))},
                                   {"kv_v", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 2, 1, 1024, 1}, f16))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        idleDeclare(MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("inputs_embeds", {2, 256, 4}, f32))
                        .addInput(MLFeatureDescription::multiArray("input_len", {1}, i32)),
                    prefillOut),
        [prefillOut](const platform::MLFeatureProvider&, platform::MLState*) { return prefillOut; }));
    idle->models.prefill = idle->kinds.back()->load(idle->directory.path(), "Prefill.mlmodelc");

    idle->decodeLogits = MLMultiArray::make({2, 1, 8194}, f32);
    MLFeatureDictionary decodeOut{{"logits", MLFeatureValue::withMultiArray(idle->decodeLogits)},
                                  {"align_attn", MLFeatureValue::withMultiArray(rising({3, 1024}))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        idleDeclare(MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("inputs_embeds", {2, 1, 4}, f32))
                        .addInput(MLFeatureDescription::multiArray("cur_len", {1}, i32))
                        .addState(MLFeatureDescription::state("kv_k_0", {2048}, f16))
                        .addState(MLFeatureDescription::state("kv_v_0", {2048}, f16)),
                    decodeOut),
        [decodeOut, set](const platform::MLFeatureProvider& in, platform::MLState*) {
            // The logits for the next sample, written into the one array handed back every time.
            // cur_len is contextLen + k - 1 for the k-th token fed back; these logits are for sample k + 1.
            const int sample = static_cast<int>(in.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0]) - set->contextLen + 2;
            float* logits = set->decodeLogits->data<float>();
            logits[set->lastToken] = 0.0f;
            logits[8194 + set->lastToken] = 0.0f;
            set->lastToken = sample > set->stopAfter ? 6562 : 100 + sample % 3000;
            logits[set->lastToken] = 50.0f;
            logits[8194 + set->lastToken] = 50.0f;
            return decodeOut;
        }));
    idle->models.decode = idle->kinds.back()->load(idle->directory.path(), "Decode.mlmodelc");

    MLFeatureDictionary flowOut{{"mel", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 80, 1000}, f32))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        idleDeclare(MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("tokens", {1, 500}, i32))
                        .addInput(MLFeatureDescription::multiArray("token_len", {1}, i32))
                        .addInput(MLFeatureDescription::multiArray("prompt_len", {1}, i32))
                        .addInput(MLFeatureDescription::multiArray("prompt_feat", {1, 1000, 80}, f32))
                        .addInput(MLFeatureDescription::multiArray("embedding", {1, 192}, f32))
                        .addInput(MLFeatureDescription::multiArray("z", {1, 80, 1000}, f32)),
                    flowOut),
        [flowOut](const platform::MLFeatureProvider&, platform::MLState*) { return flowOut; }));
    idle->models.flow = idle->kinds.back()->load(idle->directory.path(), "Flow.mlmodelc");

    MLFeatureDictionary vocoderOut{{"audio", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 480000}, f32))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        idleDeclare(MLModelDescription{}
                        .addInput(MLFeatureDescription::multiArray("mel", {1, 80, 1000}, f32))
                        .addInput(MLFeatureDescription::multiArray("phase_vec", {1, 9, 1}, f32))
                        .addInput(MLFeatureDescription::multiArray("noise", {1, 9, 480000}, f32)),
                    vocoderOut),
        [vocoderOut](const platform::MLFeatureProvider&, platform::MLState*) { return vocoderOut; }));
    idle->models.vocoder = idle->kinds.back()->load(idle->directory.path(), "Vocoder.mlmodelc");

    // A tokenizer of letters, the shipped-size tables at rows of 4 and a voice of 2 rows and 6 prompt tokens.
    std::string vocab = R"("[UNK]": 1, "[en]": 3, "[SPACE]": 2, ".": 4)";
    for (char c = 'a'; c <= 'z'; ++c) vocab += ", \"" + std::string(1, c) + "\": " + std::to_string(10 + (c - 'a'));
    testsupport::writeFile(idle->directory.path() / "tokenizer.json",
                           R"({"added_tokens": [{"id": 3, "content": "[en]"}, {"id": 2, "content": "[SPACE]"}], "model": {"vocab": {)" + vocab + "}}}");
    idle->models.tokenizer = std::make_shared<ChatterboxTokenizer>(idle->directory.path() / "tokenizer.json");
    idle->models.dimensions.hiddenSize = 4;
    idle->models.dimensions.layerCount = 1;
    idle->models.dimensions.kvHeads = 1;
    idle->models.dimensions.headDim = 1;
    const auto table = [](int rows) { return ChatterboxTable{rows, 4, std::vector<float>(static_cast<std::size_t>(rows) * 4, 0.01f)}; };
    idle->models.tables = {table(2454), table(8194), table(256), table(1024)};
    idle->models.voice.condEmb = table(2);
    idle->models.voice.promptTokens.assign(6, 1000);
    idle->models.voice.promptFeat = ChatterboxTable{12, 80, std::vector<float>(960, 0.5f)};
    idle->models.voice.embedding.assign(192, 0.25f);

    idle->bareInput = std::make_shared<platform::MLDictionaryFeatureProvider>(
        MLFeatureDictionary{{"inputs_embeds", MLFeatureValue::withMultiArray(MLMultiArray::make({2, 1, 4}, f32))},
                            {"cur_len", MLFeatureValue::withMultiArray(MLMultiArray::make({1}, i32, {10.0}))}});
    idle->bareState = idle->models.decode->makeState();
    return idle;
}

void synthesisOverhead(benchmark::State& state) {
    const auto idle = idleSet();
    const ChatterboxSynthesizer synthesizer(idle->models);
    // "hi": [en], h, i, "." and the two framing ids: 6 text ids after 2 conditioning rows.
    const auto run = [&](int tokens, long& allocations) {
        idle->stopAfter = tokens;
        const long before = chatterboxAllocations.load();
        auto result = synthesizer.synthesize("hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 5);
        allocations = chatterboxAllocations.load() - before;
        if (result.tokenCount != tokens + 1) state.SkipWithError("the scripted plan did not hold");
        return result;
    };
    double decodeSeconds = 0, flowSeconds = 0, bareSeconds = 0;
    long shortAllocations = 0, longAllocations = 0, bareAllocations = 0, tokens = 0, speechTokens = 0;
    constexpr int shortRun = 100, longRun = 400;
    for (auto _ : state) {
        long a = 0;
        run(shortRun, a);
        shortAllocations += a;
        // The decode stage's clock covers the token loop: the decode calls and everything around them.
        const auto result = run(longRun, a);
        longAllocations += a;
        decodeSeconds += result.decodeSeconds;
        flowSeconds += result.flowSeconds;
        tokens += result.tokenCount;
        speechTokens += result.speechTokenCount;
        const long before = chatterboxAllocations.load();
        const auto start = Clock::now();
        for (int i = 0; i < longRun - shortRun; ++i) benchmark::DoNotOptimize(idle->models.decode->prediction(*idle->bareInput, *idle->bareState));
        bareSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        bareAllocations += chatterboxAllocations.load() - before;
    }
    const double calls = static_cast<double>(state.iterations()) * (longRun - shortRun);
    const double modelUs = bareSeconds * 1e6 / calls;
    state.counters["us_per_token"] = decodeSeconds * 1e6 / static_cast<double>(tokens);
    state.counters["model_us_per_token"] = modelUs;
    state.counters["overhead_us_per_token"] = decodeSeconds * 1e6 / static_cast<double>(tokens) - modelUs;
    // The flow's noise grows with the tokens (160 Gaussian values each); the scripted flow does no work.
    state.counters["flow_noise_us_per_token"] = flowSeconds * 1e6 / static_cast<double>(speechTokens);
    state.counters["allocs_per_token"] = static_cast<double>(longAllocations - shortAllocations) / calls;
    state.counters["model_allocs_per_token"] = static_cast<double>(bareAllocations) / calls;
    state.counters["overhead_allocs_per_token"] = static_cast<double>(longAllocations - shortAllocations - bareAllocations) / calls;
}
BENCHMARK(synthesisOverhead)->Name("BM_ChatterboxSynthesis_Overhead")->Unit(benchmark::kMillisecond)->Iterations(5);

// The sampler alone on one token's 8194 guided logits, with the loop's settings (temperature 0.8, penalty 2,
// min-p 0.05, no top-p): the overhead benchmark's logits (one at 50, the rest 0) and logits spread as a
// language model's are (normal, deviation 3). Its softmax and sums follow the formula exactly: each
// exponential the nearest float, every sum in index order.
void sampleOneToken(benchmark::State& state) {
    const bool spread = state.range(0) != 0;
    std::vector<float> logits(8194, 0.0f);
    SplitMix64 values(11);
    for (float& v : logits) {
        const double u1 = std::max(values.nextUnit(), 1e-12), u2 = values.nextUnit();
        v = spread ? static_cast<float>(3.0 * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2)) : 0.0f;
    }
    logits[101] = spread ? logits[101] + 6.0f : 62.5f;
    const std::vector<int> generated = {6561, 100, 101, 102};
    ChatterboxSynthesizer::SampleScratch scratch;
    std::vector<float> work;
    SplitMix64 rng(5);
    for (auto _ : state) {
        work = logits;
        benchmark::DoNotOptimize(ChatterboxSynthesizer::sample(work, generated, 0.8f, 2.0f, 0.05f, 1.0f, rng, &scratch));
    }
}
BENCHMARK(sampleOneToken)->Name("BM_ChatterboxSample")->ArgName("spread")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void seedStateRealLayers(benchmark::State& state) {
    constexpr int layers = 2;
    const ChatterboxModelDimensions shipped;
    const std::int64_t elements = shipped.layerElements();
    auto kvK = MLMultiArray::make({layers, 2, shipped.kvHeads, 1024, shipped.headDim}, f16);
    auto kvV = MLMultiArray::make({layers, 2, shipped.kvHeads, 1024, shipped.headDim}, f16);
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (int i = 0; i < layers; ++i) {
        buffers["kv_k_" + std::to_string(i)] = MLMultiArray::make({2, shipped.kvHeads, 1024, shipped.headDim}, f16);
        buffers["kv_v_" + std::to_string(i)] = MLMultiArray::make({2, shipped.kvHeads, 1024, shipped.headDim}, f16);
    }
    platform::MLState decodeState(buffers);
    for (auto _ : state) ChatterboxMLSupport::seedState(decodeState, *kvK, *kvV, layers, elements);
    state.counters["ms_per_layer"] = benchmark::Counter(static_cast<double>(state.iterations()) * layers * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(seedStateRealLayers)->Name("BM_ChatterboxSeedState_RealLayers")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
