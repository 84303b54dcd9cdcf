// PocketTts streaming synthesis of whole texts, through the model store and the synthesis entry points.
//
// BM_PocketTtsStreaming_TinyPack speaks a short text on the tiny pack of Tests/Fixtures/pockettts (two-layer
// flow LM over the 512-position cache, the fused flow decoder, the toy Mimi decoder; made once with
// Debian's /usr/bin/python3) for the explicit-cache placement ("gpu") and the state placement: counters
// first_audio_ms (from the call to the first frame in hand) and frames_per_second (the frames after the first, over
// the time after it), with frames (per text).
// BM_PocketTtsStreaming_Overhead speaks a long chunk (400 frames) on scripted models that do no work (they
// hand back arrays made once) and times every model call where the generation thread makes it: what is
// left is the time and the heap allocations the generation spends outside its model calls, per frame
// (goal: at most 20 µs; allocations are counted by the replaced global operator new).
//
// BM_PocketTtsRefusedForCapacity asks for 200 KB of text without spaces on the tiny pack, which the KV cache
// cannot hold: refusal_ms and peak_rss_mb (the process's peak resident memory).
//
// Counters of the overhead run, per frame: us_per_frame, model_us_per_frame, overhead_us_per_frame,
// allocs_per_frame, model_allocs_per_frame, overhead_allocs_per_frame.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/SystemInfo.hpp"
#include "Murmel/TTS/PocketTts/PocketTTSError.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsModelStore.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& streamingAllocations = benchalloc::allocations;

}  // namespace

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLModelDescription;
using platform::MLMultiArray;
using StreamClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr auto streamF32 = platform::MLMultiArrayDataType::float32;

// The tiny pack with the trained SentencePiece tokenizer, written once.
struct StreamingPack {
    testsupport::TemporaryDirectory directory;
    fs::path folder;
    std::string whyNot;
    bool ready = false;
};

StreamingPack& streamingPack() {
    static StreamingPack pack;
    static const bool made = [] {
        const auto graphs = tinypockettts::generated(pack.whyNot);
        if (!graphs) return false;
        const auto models = sptest::trainedModels(pack.whyNot);
        if (!models) return false;
        pack.folder = pack.directory / "pack";
        tinypockettts::writePackWithTokenizer(*graphs, pack.folder, *models / "plain.model");
        pack.ready = true;
        return true;
    }();
    (void)made;
    return pack;
}

std::shared_ptr<PocketTtsModelStore> streamingStore(const fs::path& folder, PocketTtsModelPlacement placement) {
    auto store = std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt, PocketTtsPrecision::fp16, placement,
                                                       PocketTtsComputeUnits{}, 2);
    store->loadFromLanguageRoot(folder);
    return store;
}

void tinyPackStreaming(benchmark::State& state) {
    auto& pack = streamingPack();
    if (!pack.ready) {
        state.SkipWithError(pack.whyNot.c_str());
        return;
    }
    const auto placement = state.range(0) == 1 ? PocketTtsModelPlacement::aneState : PocketTtsModelPlacement::gpu;
    const auto store = streamingStore(pack.folder, placement);
    double firstAudioSeconds = 0, totalSeconds = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto start = StreamClock::now();
        auto stream = PocketTtsSynthesizer::withModelStore(store, [&] {
            return PocketTtsSynthesizer::synthesizeStreaming("Hello there. This is a test of the tiny pack, which speaks several chunks one after another.", std::string("alba"), 0.7f, 42, 16,
                                                             PocketTtsLanguage::english);
        });
        auto first = stream.next();
        const auto firstAt = StreamClock::now();
        firstAudioSeconds += std::chrono::duration<double>(firstAt - start).count();
        while (auto frame = stream.next()) {
            benchmark::DoNotOptimize(frame->samples.data());
            ++frames;
        }
        totalSeconds += std::chrono::duration<double>(StreamClock::now() - firstAt).count();
        if (first) ++frames;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_audio_ms"] = firstAudioSeconds * 1e3 / runs;
    // After the first frame: the rate at which frames follow (later chunks' set-up included).
    state.counters["frames_per_second"] = (static_cast<double>(frames) - runs) / totalSeconds;
    state.counters["frames"] = static_cast<double>(frames) / runs;
}

// A request the KV cache cannot hold, refused: 200 KB of text without spaces, one word the chunker cannot
// cut (it was embedded twice over before the capacity was checked: 1.66 GB and 17 s). Counters:
// refusal_ms, peak_rss_mb (the process's peak resident memory after the refusals; run the benchmark on
// its own for the figure of a process doing nothing else).
void refusedForCapacity(benchmark::State& state) {
    auto& pack = streamingPack();
    if (!pack.ready) {
        state.SkipWithError(pack.whyNot.c_str());
        return;
    }
    const auto store = streamingStore(pack.folder, PocketTtsModelPlacement::gpu);
    const std::string word(200 * 1024, 'x');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = StreamClock::now();
        try {
            PocketTtsSynthesizer::withModelStore(store, [&] {
                return PocketTtsSynthesizer::synthesize(word, std::string("alba"), 0.7f, 42, false, 50, PocketTtsLanguage::english);
            });
            state.SkipWithError("the request was not refused");
            return;
        } catch (const PocketTTSError&) {
        }
        seconds += std::chrono::duration<double>(StreamClock::now() - start).count();
    }
    state.counters["refusal_ms"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["peak_rss_mb"] = static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0)) / (1 << 20);
}

// ---- Scripted models that do no work, with the Neural Engine names and the pack's shapes.

MLModelDescription streamingCaches(MLModelDescription description) {
    for (int l = 0; l < 2; ++l) {
        const std::string i = std::to_string(l);
        description.addInput(MLFeatureDescription::multiArray("k_cache" + i, {1, 512, 16, 64}, streamF32))
            .addInput(MLFeatureDescription::multiArray("v_cache" + i, {1, 512, 16, 64}, streamF32))
            .addInput(MLFeatureDescription::multiArray("position" + i, {1}, streamF32))
            .addOutput(MLFeatureDescription::multiArray("new_k_cache" + i, {1, 512, 16, 64}, streamF32))
            .addOutput(MLFeatureDescription::multiArray("new_v_cache" + i, {1, 512, 16, 64}, streamF32))
            .addOutput(MLFeatureDescription::multiArray("new_position" + i, {1}, streamF32));
    }
    return description;
}

// The caches pass through; the counters advance by `rows` (the input "valid_len", or 1).
MLFeatureDictionary streamingAdvance(const platform::MLFeatureProvider& in, bool prefill) {
    const float rows = prefill ? in.featureValue("valid_len")->multiArrayValue()->data<float>()[0] : 1.0f;
    MLFeatureDictionary out;
    for (int l = 0; l < 2; ++l) {
        const std::string i = std::to_string(l);
        out["new_k_cache" + i] = in.featureValue("k_cache" + i)->multiArrayValue();
        out["new_v_cache" + i] = in.featureValue("v_cache" + i)->multiArrayValue();
        out["new_position" + i] = MLMultiArray::make({1}, streamF32, {in.featureValue("position" + i)->multiArrayValue()->data<float>()[0] + rows});
    }
    return out;
}

struct IdlePack {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds;
    fs::path folder;
};

std::unique_ptr<IdlePack> idlePack(const fs::path& tinyFolder) {
    auto idle = std::make_unique<IdlePack>();
    idle->folder = idle->directory / "pack";
    fs::create_directories(idle->folder);
    fs::copy(tinyFolder / "constants_bin", idle->folder / "constants_bin", fs::copy_options::recursive);
    // The idle decoder's states start at zero.
    fs::remove_all(idle->folder / "constants_bin" / "mimi_init_state");
    const auto add = [&](MLModelDescription description, testsupport::ScriptedBody body, const std::string& name) {
        idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(std::move(description), std::move(body)));
        idle->kinds.back()->writeCompiled(idle->folder, name);
    };
    add(streamingCaches(MLModelDescription{}
                            .addInput(MLFeatureDescription::multiArray("conditioning", {1, 256, 1024}, streamF32))
                            .addInput(MLFeatureDescription::multiArray("valid_len", {1}, streamF32))),
        [](const platform::MLFeatureProvider& in, platform::MLState*) { return streamingAdvance(in, true); }, "cond_prefill_ane.mlmodelc");
    const auto hidden = MLMultiArray::make({1, 1, 1024}, streamF32);
    const auto quiet = MLMultiArray::make({1, 1, 1}, streamF32, {-9.0});
    add(streamingCaches(MLModelDescription{}.addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 32}, streamF32)))
            .addOutput(MLFeatureDescription::multiArray("transformer_out", {1, 1, 1024}, streamF32))
            .addOutput(MLFeatureDescription::multiArray("is_eos", {1, 1, 1}, streamF32)),
        [hidden, quiet](const platform::MLFeatureProvider& in, platform::MLState*) {
            auto out = streamingAdvance(in, false);
            out["transformer_out"] = hidden;
            out["is_eos"] = quiet;
            return out;
        },
        "flowlm_step_ane.mlmodelc");
    const MLFeatureDictionary decoded{{"latent_final", MLMultiArray::make({1, 32}, streamF32)}};
    add(MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("transformer_out", {1, 1024}, streamF32))
            .addInput(MLFeatureDescription::multiArray("latent_init", {1, 32}, streamF32))
            .addOutput(MLFeatureDescription::multiArray("latent_final", {1, 32}, streamF32)),
        [decoded](const platform::MLFeatureProvider&, platform::MLState*) { return decoded; }, "flow_decoder_fused.mlmodelc");
    MLModelDescription mimi;
    mimi.addInput(MLFeatureDescription::multiArray("latent", {1, 32}, streamF32))
        .addOutput(MLFeatureDescription::multiArray("audio", {1, 1, 1920}, streamF32));
    MLFeatureDictionary mimiOut{{"audio", MLMultiArray::make({1, 1, 1920}, streamF32)}};
    for (const char* name : {"upsample_partial", "attn0_cache", "attn1_cache", "conv0_prev"}) {
        mimi.addInput(MLFeatureDescription::multiArray(name, {1, 64, 4}, streamF32))
            .addOutput(MLFeatureDescription::multiArray(name, {1, 64, 4}, streamF32));
        mimiOut[name] = MLMultiArray::make({1, 64, 4}, streamF32);
    }
    add(mimi, [mimiOut](const platform::MLFeatureProvider&, platform::MLState*) { return mimiOut; }, "mimi_decoder.mlmodelc");
    return idle;
}

void streamingOverhead(benchmark::State& state) {
    auto& pack = streamingPack();
    if (!pack.ready) {
        state.SkipWithError(pack.whyNot.c_str());
        return;
    }
    auto idle = idlePack(pack.folder);
    // The model calls are timed on the thread that makes them; the tap exists before the models load.
    testsupport::PredictionTap tap;
    thread_local StreamClock::time_point callStart;
    thread_local long callAllocations = 0;
    std::atomic<long> modelNanoseconds{0}, modelAllocations{0};
    tap.setBefore([](long) {
        callAllocations = streamingAllocations.load(std::memory_order_relaxed);
        callStart = StreamClock::now();
    });
    tap.setAfter([&](long) {
        const auto end = StreamClock::now();
        modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(end - callStart).count();
        modelAllocations += streamingAllocations.load(std::memory_order_relaxed) - callAllocations;
    });
    const auto store = streamingStore(idle->folder, PocketTtsModelPlacement::ane);
    // 30 words: (30 + 2) x 12.5 = 400 frames of one chunk, no end of speech.
    std::string text;
    for (int i = 0; i < 30; ++i) text += i == 0 ? "we" : " we";

    double seconds = 0;
    long frames = 0, allocations = 0;
    modelNanoseconds = 0;
    modelAllocations = 0;
    for (auto _ : state) {
        const long before = streamingAllocations.load();
        const auto start = StreamClock::now();
        auto stream = PocketTtsSynthesizer::withModelStore(store, [&] {
            return PocketTtsSynthesizer::synthesizeStreaming(text, PocketTtsVoiceData{}, 0.7f, 42, 512, PocketTtsLanguage::english);
        });
        while (auto frame = stream.next()) {
            benchmark::DoNotOptimize(frame->samples.data());
            ++frames;
        }
        const double elapsed = std::chrono::duration<double>(StreamClock::now() - start).count();
        seconds += elapsed;
        allocations += streamingAllocations.load() - before;
        state.SetIterationTime(elapsed);
    }
    const double perFrame = 1.0 / static_cast<double>(frames);
    const double modelSeconds = static_cast<double>(modelNanoseconds.load()) * 1e-9;
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = seconds * 1e6 * perFrame;
    state.counters["model_us_per_frame"] = modelSeconds * 1e6 * perFrame;
    state.counters["overhead_us_per_frame"] = (seconds - modelSeconds) * 1e6 * perFrame;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) * perFrame;
    state.counters["model_allocs_per_frame"] = static_cast<double>(modelAllocations.load()) * perFrame;
    state.counters["overhead_allocs_per_frame"] = static_cast<double>(allocations - modelAllocations.load()) * perFrame;
}

}  // namespace

// Argument: 0 the explicit-cache placement (gpu), 1 the state placement (aneState).
BENCHMARK(tinyPackStreaming)->Name("BM_PocketTtsStreaming_TinyPack")->ArgNames({"statePlacement"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(refusedForCapacity)->Name("BM_PocketTtsRefusedForCapacity")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(streamingOverhead)->Name("BM_PocketTtsStreaming_Overhead")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
