// Chatterbox Nano synthesis.
//
// BM_ChatterboxNanoSynthesis_TinyGraphs runs whole syntheses on the tiny set of Tests/Fixtures/chatterbox_nano
// (two T3 layers over the 1536-position cache, the flow and vocoder graphs at the standard buckets; made
// once with Debian's /usr/bin/python3) and reports the stages the result times: prefill_ms,
// decode_ms_per_token, flow_ms, vocoder_ms.
// BM_ChatterboxNanoSynthesis_Overhead runs the same loop on scripted models that do no work (they hand back
// arrays made once; the decode's scores put the planned token on top of 6563), once to 100 and once to 400
// drawn tokens with the engine's recommended sampling settings, and times the decode model's call made bare
// on prepared inputs beside it: the decode stage's time per token less that call is the time a token costs
// outside its model calls (sampler, step embedding, score reads; goal at most 50 µs), and the extra
// allocations of the longer run per extra token less the call's are its heap allocations (counted by the
// replaced global operator new). overhead_cpu_us_per_token is the same from the thread's processor time
// (read at the decode calls that open and close a run's loop, less the bare calls), which a machine busy with
// other work does not inflate.
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSynthesizer.hpp"
#include "Murmel/TTS/ChatterboxNano/TinyChatterboxNano.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Support/FileContents.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& nanoBenchAllocations = benchalloc::allocations;

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLFeatureValue;
using platform::MLModelDescription;
using platform::MLMultiArray;
using NanoBenchClock = std::chrono::steady_clock;
constexpr auto nanoBenchF32 = platform::MLMultiArrayDataType::float32;
constexpr auto nanoBenchF16 = platform::MLMultiArrayDataType::float16;
constexpr auto nanoBenchI32 = platform::MLMultiArrayDataType::int32;

// Processor time of the calling thread: on a machine shared with other work, wall time also counts the
// time this thread waited for a core.
double nanoBenchCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct NanoBenchTinySet {
    testsupport::TemporaryDirectory directory;
    std::optional<ChatterboxNanoModels> models;
    std::string whyNot;
};

NanoBenchTinySet& nanoBenchTinySet() {
    static NanoBenchTinySet tiny;
    static const bool made = [] {
        const auto graphs = tinynano::generated(tiny.whyNot);
        if (!graphs) return false;
        tinynano::writeRepository(*graphs, tiny.directory.path() / "chatterbox-nano");
        tiny.models = ChatterboxNanoModels::load(tiny.directory.path(), ChatterboxNanoOutputCapacity::standard, {}, tinynano::dimensions());
        return true;
    }();
    (void)made;
    return tiny;
}

void nanoBenchTinyGraphs(benchmark::State& state) {
    auto& tiny = nanoBenchTinySet();
    if (!tiny.models) {
        state.SkipWithError(tiny.whyNot.c_str());
        return;
    }
    const ChatterboxNanoSynthesizer synthesizer(*tiny.models);
    double prefill = 0, decode = 0, flow = 0, vocoder = 0;
    long tokens = 0;
    for (auto _ : state) {
        const auto result = synthesizer.synthesize("Hello there, world.", 0.8f, 1000, 0.95f, 1.2f, 7);
        prefill += result.prefillSeconds;
        decode += result.decodeSeconds;
        flow += result.flowSeconds;
        vocoder += result.vocoderSeconds;
        tokens += result.decodeSteps;
        benchmark::DoNotOptimize(result.samples.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["prefill_ms"] = prefill * 1e3 / n;
    state.counters["decode_ms_per_token"] = decode * 1e3 / static_cast<double>(tokens);
    state.counters["flow_ms"] = flow * 1e3 / n;
    state.counters["vocoder_ms"] = vocoder * 1e3 / n;
    state.counters["tokens"] = static_cast<double>(tokens) / n;
}
BENCHMARK(nanoBenchTinyGraphs)->Name("BM_ChatterboxNanoSynthesis_TinyGraphs")->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Scripted models that do no work, with the engine's names and shapes (rows of 4, one state layer).

struct NanoBenchIdleSet {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds;
    ChatterboxNanoModels models;
    int stopAfter = 100;  // the drawn token after which the stop comes
    int contextLen = 0;   // conditioning rows + text ids + 1
    std::shared_ptr<MLMultiArray> decodeLogits;
    int lastToken = 0;
    // The thread's processor time at the decode call of the first drawn token's scores and at the call
    // that plans the stop: between them lie stopAfter - 1 whole steps of the loop and nothing else.
    double loopCpuFirst = 0, loopCpuLast = 0;
    std::shared_ptr<platform::MLDictionaryFeatureProvider> bareInput;
    std::shared_ptr<platform::MLState> bareState;
};

MLModelDescription nanoBenchDeclare(MLModelDescription description, const MLFeatureDictionary& outputs) {
    for (const auto& [name, value] : outputs) {
        description.addOutput(MLFeatureDescription::multiArray(name, value.multiArrayValue()->shape(), value.multiArrayValue()->dataType()));
    }
    return description;
}

// Scores as a language model's are spread: a fixed pseudo-random sum of uniforms, roughly normal.
void nanoBenchSpread(float* scores, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
        std::uint64_t h = static_cast<std::uint64_t>(i + 1) * 0x9E3779B97F4A7C15ULL;
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ULL;
            sum += static_cast<double>(h >> 11) * 0x1.0p-53;
        }
        scores[i] = static_cast<float>((sum - 2.0) * 2.0);
    }
}

std::unique_ptr<NanoBenchIdleSet> nanoBenchIdleSet() {
    auto idle = std::make_unique<NanoBenchIdleSet>();
    NanoBenchIdleSet* set = idle.get();
    constexpr std::int64_t scores = ChatterboxNanoConstants::outputVocabSize;
    auto prefillLogits = MLMultiArray::make({1, 1, scores}, nanoBenchF32);
    nanoBenchSpread(prefillLogits->data<float>(), scores);
    prefillLogits->data<float>()[101] = 30.0f;
    MLFeatureDictionary prefillOut{{"logits", MLFeatureValue::withMultiArray(prefillLogits)},
                                   {"kv_k", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 1, 1536, 1}, nanoBenchF32))},
                                   {"kv_v", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 1, 1536, 1}, nanoBenchF32))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        nanoBenchDeclare(MLModelDescription{}
                             .addInput(MLFeatureDescription::multiArray("inputs_embeds", {1, 512, 4}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("input_len", {1}, nanoBenchI32)),
                         prefillOut),
        [prefillOut](const platform::MLFeatureProvider&, platform::MLState*) { return prefillOut; }));
    idle->models.prefill = idle->kinds.back()->load(idle->directory.path(), "Prefill.mlmodelc");

    idle->decodeLogits = MLMultiArray::make({1, 1, scores}, nanoBenchF32);
    nanoBenchSpread(idle->decodeLogits->data<float>(), scores);
    MLFeatureDictionary decodeOut{{"logits", MLFeatureValue::withMultiArray(idle->decodeLogits)}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        nanoBenchDeclare(MLModelDescription{}
                             .addInput(MLFeatureDescription::multiArray("inputs_embeds", {1, 1, 4}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("cur_len", {1}, nanoBenchI32))
                             .addState(MLFeatureDescription::state("kv_k_0", {1536}, nanoBenchF16))
                             .addState(MLFeatureDescription::state("kv_v_0", {1536}, nanoBenchF16)),
                         decodeOut),
        [decodeOut, set](const platform::MLFeatureProvider& in, platform::MLState*) {
            // cur_len is contextLen + i for the i-th token fed (from 0); these scores are for draw i + 2.
            const int draw = static_cast<int>(in.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0]) - set->contextLen + 2;
            if (draw == 2) set->loopCpuFirst = nanoBenchCpuSeconds();
            if (draw == set->stopAfter + 1) set->loopCpuLast = nanoBenchCpuSeconds();
            float* logits = set->decodeLogits->data<float>();
            logits[set->lastToken] = 0.0f;
            set->lastToken = draw > set->stopAfter ? static_cast<int>(ChatterboxNanoConstants::stopSpeechToken) : 100 + draw % 3000;
            logits[set->lastToken] = 30.0f;
            return decodeOut;
        }));
    idle->models.decode = idle->kinds.back()->load(idle->directory.path(), "Decode.mlmodelc");

    MLFeatureDictionary flowOut{{"mel", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 80, 1000}, nanoBenchF32))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        nanoBenchDeclare(MLModelDescription{}
                             .addInput(MLFeatureDescription::multiArray("tokens", {1, 500}, nanoBenchI32))
                             .addInput(MLFeatureDescription::multiArray("token_len", {1}, nanoBenchI32))
                             .addInput(MLFeatureDescription::multiArray("prompt_len", {1}, nanoBenchI32))
                             .addInput(MLFeatureDescription::multiArray("prompt_feat", {1, 1000, 80}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("embedding", {1, 192}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("z", {1, 80, 1000}, nanoBenchF32)),
                         flowOut),
        [flowOut](const platform::MLFeatureProvider&, platform::MLState*) { return flowOut; }));
    idle->models.flow = idle->kinds.back()->load(idle->directory.path(), "Flow.mlmodelc");

    MLFeatureDictionary vocoderOut{{"audio", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 480000}, nanoBenchF32))}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        nanoBenchDeclare(MLModelDescription{}
                             .addInput(MLFeatureDescription::multiArray("mel", {1, 80, 1000}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("phase_vec", {1, 9, 1}, nanoBenchF32))
                             .addInput(MLFeatureDescription::multiArray("noise", {1, 9, 480000}, nanoBenchF32)),
                         vocoderOut),
        [vocoderOut](const platform::MLFeatureProvider&, platform::MLState*) { return vocoderOut; }));
    idle->models.vocoder = idle->kinds.back()->load(idle->directory.path(), "Vocoder.mlmodelc");

    // Bytes and no merges: "hi." is three ids.
    std::string vocab = "{";
    for (int byte = 0; byte < 256; ++byte) {
        const std::string symbol = ByteLevelBpe::byteChars()[static_cast<std::size_t>(byte)];
        std::string escaped;
        for (const char c : symbol) escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
        vocab += (byte ? ", \"" : "\"") + escaped + "\": " + std::to_string(byte);
    }
    testsupport::writeFile(idle->directory.path() / "vocab.json", vocab + "}");
    testsupport::writeFile(idle->directory.path() / "merges.txt", "#version: 0.2\n");
    testsupport::writeFile(idle->directory.path() / "added_tokens.json", "{}");
    idle->models.tokenizer = std::make_shared<ChatterboxNanoTokenizer>(idle->directory.path() / "vocab.json", idle->directory.path() / "merges.txt",
                                                                       idle->directory.path() / "added_tokens.json");
    auto& d = idle->models.dimensions;
    d.hiddenSize = 4;
    d.layerCount = 1;
    d.kvHeads = 1;
    d.headDim = 1;
    const auto table = [](int rows, int cols) { return ChatterboxTable{rows, cols, std::vector<float>(static_cast<std::size_t>(rows) * cols, 0.01f)}; };
    idle->models.tables = {table(256, 4), table(static_cast<int>(scores), 4)};
    idle->models.voice.condEmb = table(2, 4);
    idle->models.voice.promptTokens.assign(6, 1000);
    idle->models.voice.promptFeat = table(12, 80);
    idle->models.voice.embedding.assign(192, 0.25f);
    idle->contextLen = 2 + 3 + 1;

    idle->bareInput = std::make_shared<platform::MLDictionaryFeatureProvider>(
        MLFeatureDictionary{{"inputs_embeds", MLFeatureValue::withMultiArray(MLMultiArray::make({1, 1, 4}, nanoBenchF32))},
                            {"cur_len", MLFeatureValue::withMultiArray(MLMultiArray::make({1}, nanoBenchI32, {10.0}))}});
    idle->bareState = idle->models.decode->makeState();
    return idle;
}

void nanoBenchOverhead(benchmark::State& state) {
    const auto idle = nanoBenchIdleSet();
    const ChatterboxNanoSynthesizer synthesizer(idle->models);
    // Processor time is read inside the loop (see loopCpuFirst): a run's fixed cost (its prefill, flow and
    // vocoder noise, the state it makes) is tens of times a token's and varies from run to run by more
    // than the extra tokens cost, so whole runs told apart gave figures from near zero to twice the wall
    // time's.
    double loopCpu = 0, cpuBare = 0;
    long loopSteps = 0;
    const auto run = [&](int tokens, long& allocations) {
        idle->stopAfter = tokens;
        const long before = nanoBenchAllocations.load();
        auto result = synthesizer.synthesize("hi", ChatterboxNanoConstants::temperature, ChatterboxNanoConstants::topK,
                                             ChatterboxNanoConstants::topP, ChatterboxNanoConstants::repetitionPenalty, 5);
        allocations = nanoBenchAllocations.load() - before;
        if (result.decodeSteps != tokens + 1) state.SkipWithError("the scripted plan did not hold");
        loopCpu += idle->loopCpuLast - idle->loopCpuFirst;
        loopSteps += tokens - 1;
        return result;
    };
    double decodeSeconds = 0, bareSeconds = 0;
    long shortAllocations = 0, longAllocations = 0, bareAllocations = 0, tokens = 0;
    constexpr int shortRun = 100, longRun = 400;
    for (auto _ : state) {
        long a = 0;
        run(shortRun, a);
        shortAllocations += a;
        const auto result = run(longRun, a);
        longAllocations += a;
        decodeSeconds += result.decodeSeconds;
        tokens += result.decodeSteps;
        const long before = nanoBenchAllocations.load();
        const auto start = NanoBenchClock::now();
        const double cpuStart = nanoBenchCpuSeconds();
        for (int i = 0; i < longRun - shortRun; ++i) benchmark::DoNotOptimize(idle->models.decode->prediction(*idle->bareInput, *idle->bareState));
        cpuBare += nanoBenchCpuSeconds() - cpuStart;
        bareSeconds += std::chrono::duration<double>(NanoBenchClock::now() - start).count();
        bareAllocations += nanoBenchAllocations.load() - before;
    }
    const double calls = static_cast<double>(state.iterations()) * (longRun - shortRun);
    const double modelUs = bareSeconds * 1e6 / calls;
    state.counters["us_per_token"] = decodeSeconds * 1e6 / static_cast<double>(tokens);
    state.counters["model_us_per_token"] = modelUs;
    state.counters["overhead_us_per_token"] = decodeSeconds * 1e6 / static_cast<double>(tokens) - modelUs;
    // The same from processor time: a whole step of the loop less a bare call.
    state.counters["overhead_cpu_us_per_token"] = loopCpu * 1e6 / static_cast<double>(loopSteps) - cpuBare * 1e6 / calls;
    state.counters["allocs_per_token"] = static_cast<double>(longAllocations - shortAllocations) / calls;
    state.counters["model_allocs_per_token"] = static_cast<double>(bareAllocations) / calls;
    state.counters["overhead_allocs_per_token"] = static_cast<double>(longAllocations - shortAllocations - bareAllocations) / calls;
}
BENCHMARK(nanoBenchOverhead)->Name("BM_ChatterboxNanoSynthesis_Overhead")->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
