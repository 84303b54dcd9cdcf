// The NeuTTS synthesis loop on scripted models whose bodies cost next to nothing, so that what is timed is
// the loop itself: per generated token, the decode wall time and the part of it spent outside the model
// bodies (sampling over the full-width logits, reading them, feeding the next step), and the heap
// allocations per step (from two runs of different lengths, counted by the replaced global operator new);
// outside_models_cpu_us_per_token is the outside time from the thread's processor time over the same two runs,
// which a machine busy with other work does not inflate; outside_model_calls_cpu_us_per_token counts the
// runtime's work around each call (feature checks, state handling) as the call's, from a bare call on
// prepared inputs.
// The tokenizers' encoding speed is measured on a real byte-level BPE file where the npm peer is at hand.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSampler.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Platform/ML/MLFeatureDescription.hpp"
#include "Platform/ML/Float16.hpp"
#include "Platform/ML/MLFeatureValue.hpp"
#include "Support/ScriptedModel.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TtsBytePairPeer.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <new>
#include <span>
#include <sstream>

#include "CountedAllocations.hpp"

namespace {
std::atomic<long>& neuTtsBenchAllocations = benchalloc::allocations;
}  // namespace

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using T = platform::MLMultiArrayDataType;
using BenchClock = std::chrono::steady_clock;

constexpr std::int64_t neuTtsBenchVocabulary = 70000;  // the speech codes and the text vocabulary
constexpr std::int64_t neuTtsBenchSpeechBase = 4000;
constexpr std::int64_t neuTtsBenchEnd = 3999;

// Processor time of the calling thread in nanoseconds: on a machine shared with other work, wall time also
// counts the time this thread waited for a core.
long long neuTtsBenchCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Score i of a step: spread as a language model's are, a few high, most far below (a fixed pseudo-random
// sum of uniforms, roughly normal, over the speech codes; the text ids low).
double neuTtsBenchScore(std::int64_t i) {
    std::uint64_t h = static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL;
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ULL;
        sum += static_cast<double>(h >> 11) * 0x1.0p-53;
    }
    return i >= neuTtsBenchSpeechBase ? (sum - 2.0) * 3.0 : -8.0;
}

struct NeuTtsBenchSetup {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> scripted;
    NeuTtsModels models;
    NeuTtsModelShape shape;
    std::atomic<long long> modelNs{0};
    std::atomic<long long> modelCpuNs{0};
    std::int64_t stopAfter = 100;  // tokens before the end token wins
};

std::unique_ptr<NeuTtsBenchSetup> neuTtsBenchMake() {
    auto setup = std::make_unique<NeuTtsBenchSetup>();
    auto& s = setup->shape;
    s.maxContext = 1024;
    s.layerCount = 28;
    s.kvHeads = 4;
    s.headDim = 16;
    const auto dir = setup->directory.path();
    nlohmann::json vocab = nlohmann::json::object();
    for (int byte = 0; byte < 256; ++byte) vocab[ByteLevelBpe::byteChars()[byte]] = byte;
    nlohmann::json added = nlohmann::json::array();
    const std::pair<const char*, std::int64_t> specials[] = {{"<|TEXT_PROMPT_START|>", 3990}, {"<|TEXT_PROMPT_END|>", 3991},
                                                             {"<|SPEECH_GENERATION_START|>", 3992}, {"<|SPEECH_GENERATION_END|>", neuTtsBenchEnd},
                                                             {"<|speech_0|>", neuTtsBenchSpeechBase}};
    for (const auto& [content, id] : specials) added.push_back({{"content", content}, {"id", id}});
    std::ofstream(dir / "tokenizer.json") << nlohmann::json{{"model", {{"vocab", vocab}, {"merges", nlohmann::json::array()}}}, {"added_tokens", added}}.dump();
    std::filesystem::create_directories(dir / "samples");
    std::ofstream(dir / "samples" / "emily.json") << R"({"codes":[1,2,3,4,5,6,7,8],"text":"Reference words."})";

    NeuTtsBenchSetup* raw = setup.get();
    const auto timed = [raw](auto&& body) {
        const auto start = BenchClock::now();
        const long long cpuStart = neuTtsBenchCpuNs();
        auto out = body();
        raw->modelCpuNs += neuTtsBenchCpuNs() - cpuStart;
        raw->modelNs += std::chrono::duration_cast<std::chrono::nanoseconds>(BenchClock::now() - start).count();
        return out;
    };
    // Scores: a spread over the speech codes, the end token on top once `stopAfter` tokens are out.
    auto logits = MLMultiArray::make({1, neuTtsBenchVocabulary}, T::float16);
    auto endLogits = MLMultiArray::make({1, neuTtsBenchVocabulary}, T::float16);
    for (std::int64_t i = 0; i < neuTtsBenchVocabulary; ++i) {
        const double v = neuTtsBenchScore(i);
        logits->setValue(i, v);
        endLogits->setValue(i, i == neuTtsBenchEnd ? 50.0 : v);
    }
    const std::int64_t cacheCount = s.layerCount * s.layerElements();
    auto cache = MLMultiArray::make({cacheCount}, T::float32);
    const auto prefillDescription = MLModelDescription{}
                                        .addInput(MLFeatureDescription::multiArray("input_ids", {1, s.prefillLength}, T::int32))
                                        .addInput(MLFeatureDescription::multiArray("input_len", {1}, T::int32))
                                        .addOutput(MLFeatureDescription::multiArray("logits_last", {}, T::float16))
                                        .addOutput(MLFeatureDescription::multiArray("kv_k", {}, T::float32))
                                        .addOutput(MLFeatureDescription::multiArray("kv_v", {}, T::float32));
    setup->scripted.push_back(std::make_unique<testsupport::ScriptedModel>(prefillDescription, [=](const platform::MLFeatureProvider&, platform::MLState*) {
        return timed([&] {
            return platform::MLFeatureDictionary{{"logits_last", platform::MLFeatureValue::withMultiArray(logits)},
                                                 {"kv_k", platform::MLFeatureValue::withMultiArray(cache)},
                                                 {"kv_v", platform::MLFeatureValue::withMultiArray(cache)}};
        });
    }));
    MLModelDescription decodeDescription;
    decodeDescription.addInput(MLFeatureDescription::multiArray("input_ids", {1, 1}, T::int32))
        .addInput(MLFeatureDescription::multiArray("cur_len", {1}, T::int32))
        .addOutput(MLFeatureDescription::multiArray("logits", {}, T::float16));
    for (std::int64_t layer = 0; layer < s.layerCount; ++layer) {
        for (const char* prefix : {"kv_k_", "kv_v_"}) {
            decodeDescription.addState(MLFeatureDescription::state(prefix + std::to_string(layer), {1, s.kvHeads, s.maxContext, s.headDim}, T::float16));
        }
    }
    setup->scripted.push_back(std::make_unique<testsupport::ScriptedModel>(decodeDescription, [=](const platform::MLFeatureProvider& in, platform::MLState*) {
        return timed([&] {
            const auto position = in.featureValue("cur_len")->multiArrayValue()->data<std::int32_t>()[0];
            const bool stop = position >= 40 + raw->stopAfter;
            return platform::MLFeatureDictionary{{"logits", platform::MLFeatureValue::withMultiArray(stop ? endLogits : logits)}};
        });
    }));
    auto audio = MLMultiArray::make({1, 480}, T::float16);
    setup->scripted.push_back(std::make_unique<testsupport::ScriptedModel>(
        MLModelDescription{}.addInput(MLFeatureDescription::multiArray("codes", {}, T::int32)).addOutput(MLFeatureDescription::multiArray("audio", {}, T::float16)),
        [=](const platform::MLFeatureProvider&, platform::MLState*) {
            return timed([&] { return platform::MLFeatureDictionary{{"audio", platform::MLFeatureValue::withMultiArray(audio)}}; });
        }));
    setup->models.prefill = setup->scripted[0]->load(dir, "prefill.mlmodelc");
    setup->models.decode = setup->scripted[1]->load(dir, "decode.mlmodelc");
    setup->models.codec = setup->scripted[2]->load(dir, "codec.mlmodelc");
    setup->models.tokenizer = std::make_shared<NeuTtsBpeTokenizer>(dir / "tokenizer.json");
    setup->models.repoDir = dir;
    return setup;
}

void BM_NeuTtsDecodeLoop(benchmark::State& state) {
    auto setup = neuTtsBenchMake();
    const NeuTtsSynthesizer synthesizer(setup->models, setup->shape);
    const std::string text = "A short sentence.";
    double decodeSeconds = 0;
    double modelSeconds = 0;
    double tokens = 0;
    for (auto _ : state) {
        setup->stopAfter = 200;
        setup->modelNs = 0;
        const auto result = synthesizer.synthesize(text, "emily", "neutral", 1.0f, 50, 7);
        decodeSeconds += result.decodeSeconds;
        tokens += static_cast<double>(result.tokenCount);
        modelSeconds += static_cast<double>(setup->modelNs.load()) * 1e-9;
    }
    // Allocations per decode step: two runs that differ only in their number of tokens.
    // The same two lengths give the processor time per extra token outside the model bodies. A run's fixed
    // cost (making and seeding its state) varies by more than what the extra tokens cost, and only ever
    // upwards, so each length's time is the least of several runs: one pair alone could give a difference
    // below zero, a figure that holds whatever the loop costs.
    constexpr int cpuRuns = 7;
    long long cpuOutside[2] = {LLONG_MAX, LLONG_MAX};
    long long cpuRun[2] = {LLONG_MAX, LLONG_MAX};
    const auto countFor = [&](std::int64_t stopAfter) {
        const int slot = stopAfter == 100 ? 0 : 1;
        long allocations = 0;
        std::int64_t tokenCount = 0;
        for (int run = 0; run < cpuRuns; ++run) {
            setup->stopAfter = stopAfter;
            setup->modelCpuNs = 0;
            const long long cpuStart = neuTtsBenchCpuNs();
            const long before = neuTtsBenchAllocations.load();
            const auto result = synthesizer.synthesize(text, "emily", "neutral", 1.0f, 50, 7);
            const long long spent = neuTtsBenchCpuNs() - cpuStart;
            if (run == 0) allocations = neuTtsBenchAllocations.load() - before;
            tokenCount = result.tokenCount;
            cpuOutside[slot] = std::min(cpuOutside[slot], spent - setup->modelCpuNs.load());
            cpuRun[slot] = std::min(cpuRun[slot], spent);
        }
        return std::pair{allocations, tokenCount};
    };
    const auto [shortAllocations, shortTokens] = countFor(100);
    const auto [longAllocations, longTokens] = countFor(200);
    state.counters["outside_models_cpu_us_per_token"] = static_cast<double>(cpuOutside[1] - cpuOutside[0]) * 1e-3 / static_cast<double>(longTokens - shortTokens);
    // A model call made bare on prepared inputs (the runtime's own work around the idle body included):
    // the extra tokens' processor time less that call's is what a token costs outside its model calls.
    const auto bareState = setup->models.decode->makeState();
    const platform::MLDictionaryFeatureProvider bareInput(
        {{"input_ids", platform::MLFeatureValue::withMultiArray(MLMultiArray::make({1, 1}, T::int32, {4100.0}))},
         {"cur_len", platform::MLFeatureValue::withMultiArray(MLMultiArray::make({1}, T::int32, {60.0}))}});
    const std::int64_t extra = longTokens - shortTokens;
    long long bareNs = LLONG_MAX;
    for (int run = 0; run < cpuRuns; ++run) {
        const long long bareStart = neuTtsBenchCpuNs();
        for (std::int64_t i = 0; i < extra; ++i) benchmark::DoNotOptimize(setup->models.decode->prediction(bareInput, *bareState));
        bareNs = std::min(bareNs, neuTtsBenchCpuNs() - bareStart);
    }
    const double bareUs = static_cast<double>(bareNs) * 1e-3 / static_cast<double>(extra);
    state.counters["model_call_cpu_us_per_token"] = bareUs;
    state.counters["outside_model_calls_cpu_us_per_token"] = static_cast<double>(cpuRun[1] - cpuRun[0]) * 1e-3 / static_cast<double>(extra) - bareUs;
    state.counters["decode_ms_per_token"] = decodeSeconds * 1000.0 / tokens;
    state.counters["outside_models_us_per_token"] = (decodeSeconds - modelSeconds) * 1e6 / tokens;
    state.counters["allocs_per_step"] = static_cast<double>(longAllocations - shortAllocations) / static_cast<double>(longTokens - shortTokens);
}
BENCHMARK(BM_NeuTtsDecodeLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

// One token's top-k draw over the 70,000 half-precision scores of a step, for k from the engine's 50 to
// beyond the number of scores: the decode loop's scores, and rising scores, each of which beats the smallest
// slot (the most replacements a row can make). A k at or beyond the scores took 0.7-0.8 s a token while
// every replacement scanned all k slots for the next smallest.
void BM_NeuTtsSampleTopK(benchmark::State& state) {
    const std::int64_t k = state.range(0);
    const bool rising = state.range(1) != 0;
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(neuTtsBenchVocabulary));
    for (std::int64_t i = 0; i < neuTtsBenchVocabulary; ++i) {
        const double v = rising ? -20.0 + 40.0 * static_cast<double>(i) / neuTtsBenchVocabulary : neuTtsBenchScore(i);
        halves[static_cast<std::size_t>(i)] = platform::Float16::fromFloat(static_cast<float>(v));
    }
    SplitMix64 rng(7);
    for (auto _ : state) benchmark::DoNotOptimize(NeuTtsSampler::sampleTopK(std::span<const std::uint16_t>(halves), k, 1.0f, neuTtsBenchEnd, rng));
}
BENCHMARK(BM_NeuTtsSampleTopK)
    ->ArgNames({"k", "rising"})
    ->Args({50, 0})
    ->Args({1000, 0})
    ->Args({35000, 0})
    ->Args({69999, 0})
    ->Args({70000, 0})
    ->Args({1000000, 0})
    ->Args({50, 1})
    ->Args({35000, 1})
    ->Args({70000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Encoding speed of both synthesis tokenizers on the peer's real files and texts, beside the pure-JavaScript
// peer's speed on the same texts (measured by the peer script; UTF-16 units per second, as JavaScript counts).
void neuTtsBenchTokenizer(benchmark::State& state, bool nano) {
    std::string whyNot;
    const auto folder = testsupport::ttsBytePairPeer(whyNot);
    if (!folder) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    std::ifstream in(*folder / "peer.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto peer = nlohmann::json::parse(text.str())[nano ? "classic" : "digit"];
    std::vector<std::string> texts;
    double units = 0;
    for (const auto& entry : peer["texts"]) {
        texts.push_back(entry.get<std::string>());
        std::u32string points;
        platform::utf8::decode(texts.back(), false, points);
        for (const char32_t point : points) units += point > 0xFFFF ? 2 : 1;
    }
    std::unique_ptr<ChatterboxNanoTokenizer> nanoTokenizer;
    std::unique_ptr<NeuTtsBpeTokenizer> neuTokenizer;
    if (nano) {
        nanoTokenizer = std::make_unique<ChatterboxNanoTokenizer>(*folder / "vocab.json", *folder / "merges.txt", *folder / "added_tokens.json");
    } else {
        neuTokenizer = std::make_unique<NeuTtsBpeTokenizer>(*folder / "tokenizer.json");
    }
    double passes = 0;
    for (auto _ : state) {
        for (const auto& t : texts) benchmark::DoNotOptimize(nano ? nanoTokenizer->encode(t) : neuTokenizer->encode(t));
        ++passes;
    }
    state.counters["chars_per_second"] = benchmark::Counter(units * passes, benchmark::Counter::kIsRate);
    state.counters["peer_chars_per_second"] = peer["peerCharsPerSecond"].get<double>();
}

// A prompt whose text is one word of a megabyte, on the real tokenizer.json: refused as too long before the
// word is merged (merging it whole took 2 s and 142 MB); the time is what the refusal costs.
void BM_NeuTtsPromptOfAWordOfAMegabyte(benchmark::State& state) {
    std::string whyNot;
    const auto folder = testsupport::ttsBytePairPeer(whyNot);
    if (!folder) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    // The real file with the prompt's special tokens added beside its own.
    std::ifstream in(*folder / "tokenizer.json");
    std::stringstream text;
    text << in.rdbuf();
    auto file = nlohmann::json::parse(text.str());
    std::int64_t next = static_cast<std::int64_t>(file["model"]["vocab"].size()) + 1000;
    for (const char* special : {"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>", "<|SPEECH_GENERATION_START|>", "<|SPEECH_GENERATION_END|>", "<|speech_0|>"}) {
        file["added_tokens"].push_back({{"content", special}, {"id", next++}});
    }
    const testsupport::TemporaryDirectory directory;
    std::ofstream(directory.path() / "tokenizer.json") << file.dump();
    const NeuTtsBpeTokenizer tokenizer(directory.path() / "tokenizer.json");
    const std::string word(1 << 20, 'x');
    const NeuTtsPrompt::SpeakerReference reference{std::vector<std::int64_t>(200, 7), "Reference words."};
    const long before = neuTtsBenchAllocations.load();
    for (auto _ : state) {
        try {
            NeuTtsPrompt::buildIds(tokenizer, word, reference, "neutral");
            state.SkipWithError("a megabyte fit the window");
        } catch (const NeuTtsPrompt::PromptError& error) {
            if (error.code() != NeuTtsPrompt::PromptError::Code::promptTooLong) state.SkipWithError(error.what());
        }
    }
    state.counters["allocations"] = static_cast<double>(neuTtsBenchAllocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NeuTtsPromptOfAWordOfAMegabyte)->Unit(benchmark::kMillisecond);

void BM_ChatterboxNanoTokenizerEncode(benchmark::State& state) { neuTtsBenchTokenizer(state, true); }
void BM_NeuTtsTokenizerEncode(benchmark::State& state) { neuTtsBenchTokenizer(state, false); }
BENCHMARK(BM_ChatterboxNanoTokenizerEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NeuTtsTokenizerEncode)->Unit(benchmark::kMillisecond);

}  // namespace
