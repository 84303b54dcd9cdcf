// The small PocketTts family: sessions of the manager over the tiny packs, and the time a frame spends
// outside its model calls.
//
// BM_PocketTtsSmall_TinyPack speaks a short text on the tiny 64-position pack of
// Tests/Fixtures/pockettts/tiny_pockettts_small.py (made once with Debian's /usr/bin/python3) with the fused
// Mimi decoder (fp16Fused:1) or the separate float32 one (fp16Fused:0): counters first_audio_ms (from the
// call to the first frame in hand) and frames_per_second (the frames after the first, over the time after
// it), with frames (per text).
// BM_PocketTtsSmall_Overhead speaks one chunk of 400 frames on a scripted three-function state model that
// does no work (it hands back arrays made once, and never ends speech), timing every model call where the
// generation thread makes it: what is left is the time and the heap allocations the session and engine
// spend outside the model calls, per frame (goal: at most 20 µs; allocations are counted by the replaced
// global operator new).
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/TTS/PocketTts/Small/PocketTtsSmallManager.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTtsSmall.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

#include "CountedAllocations.hpp"

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLModelDescription;
using platform::MLMultiArray;
using SmallClock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr auto smallF32 = platform::MLMultiArrayDataType::float32;
constexpr auto smallF16 = platform::MLMultiArrayDataType::float16;

std::atomic<long>& smallAllocations = benchalloc::allocations;

struct SmallPacks {
    testsupport::TemporaryDirectory directory;
    fs::path graphs, tokenizer;
    std::string whyNot;
    bool ready = false;
};

SmallPacks& smallPacks() {
    static SmallPacks packs;
    static const bool made = [] {
        const auto graphs = tinysmall::generated(packs.whyNot);
        if (!graphs) return false;
        const auto models = sptest::trainedModels(packs.whyNot);
        if (!models) return false;
        packs.graphs = *graphs;
        packs.tokenizer = *models / "plain.model";
        tinysmall::writePack(packs.graphs, 64, packs.directory / "pack64", packs.tokenizer);
        packs.ready = true;
        return true;
    }();
    (void)made;
    return packs;
}

void smallTinyPack(benchmark::State& state) {
    auto& packs = smallPacks();
    if (!packs.ready) {
        state.SkipWithError(packs.whyNot.c_str());
        return;
    }
    const auto precision = state.range(0) == 1 ? PocketTtsSmallMimiPrecision::fp16Fused : PocketTtsSmallMimiPrecision::fp32;
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly, precision);
    manager.load(packs.directory / "pack64");
    double firstAudioSeconds = 0, totalSeconds = 0;
    long frames = 0;
    for (auto _ : state) {
        const auto start = SmallClock::now();
        auto stream = manager.synthesizeStreaming("Hello there, how are you today? I am fine, thank you. Good morning, friend.", "alba",
                                                  std::nullopt, 42);
        auto first = stream.next();
        const auto firstAt = SmallClock::now();
        firstAudioSeconds += std::chrono::duration<double>(firstAt - start).count();
        while (auto frame = stream.next()) {
            benchmark::DoNotOptimize(frame->samples.data());
            ++frames;
        }
        totalSeconds += std::chrono::duration<double>(SmallClock::now() - firstAt).count();
        if (first) ++frames;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["first_audio_ms"] = firstAudioSeconds * 1e3 / runs;
    state.counters["frames_per_second"] = (static_cast<double>(frames) - runs) / totalSeconds;
    state.counters["frames"] = static_cast<double>(frames) / runs;
}

// ---- A state model that does no work, with the tiny pack's names and shapes over a 512-position cache.

struct IdleSmallPack {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> kind;
    fs::path folder;
};

std::unique_ptr<IdleSmallPack> idleSmallPack(const fs::path& tinyPack) {
    auto idle = std::make_unique<IdleSmallPack>();
    idle->folder = idle->directory / "pack";
    fs::create_directories(idle->folder);
    for (const char* item : {"constants_bin", "voices", "arch.json"}) fs::copy(tinyPack / item, idle->folder / item, fs::copy_options::recursive);
    auto stateJson = nlohmann::json::parse(testsupport::readFile(tinyPack / "pocket_state.json"));
    stateJson["kv_cache_len"] = 512;
    testsupport::writeFile(idle->folder / "pocket_state.json", stateJson.dump());

    const auto states = [](MLModelDescription description, bool mimi) {
        for (int l = 0; l < 2; ++l) {
            for (const char* kv : {"k_cache", "v_cache"}) description.addState(MLFeatureDescription::state(kv + std::to_string(l), {1, 512, 2, 2}, smallF16));
        }
        if (mimi) description.addState(MLFeatureDescription::state("mimi_hist", {1, 2, 3}, smallF16));
        return description;
    };
    idle->kind = std::make_unique<testsupport::ScriptedModel>();
    idle->kind->addFunction("prefill",
                            states(MLModelDescription{}
                                       .addInput(MLFeatureDescription::multiArray("conditioning", {1, 3, 8}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("valid_len", {1}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("position", {1}, smallF32)),
                                   false),
                            [](const platform::MLFeatureProvider&, platform::MLState*) { return MLFeatureDictionary{}; });
    const MLFeatureDictionary out{{"latent_final", MLMultiArray::make({1, 4}, smallF32)},
                                  {"is_eos", MLMultiArray::make({1, 1, 1}, smallF32, {-9.0})},
                                  {"audio", MLMultiArray::make({1, 1, 16}, smallF32)},
                                  {"conv_a_out", MLMultiArray::make({1, 4, 2}, smallF32)},
                                  {"conv_b_out", MLMultiArray::make({1, 3}, smallF32)}};
    idle->kind->addFunction("generate_decode",
                            states(MLModelDescription{}
                                       .addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 4}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("latent_init", {1, 4}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("position", {1}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("phase", {1, 8}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("conv_a", {1, 4, 2}, smallF32))
                                       .addInput(MLFeatureDescription::multiArray("conv_b", {1, 3}, smallF32))
                                       .addOutput(MLFeatureDescription::multiArray("latent_final", {1, 4}, smallF32))
                                       .addOutput(MLFeatureDescription::multiArray("is_eos", {1, 1, 1}, smallF32))
                                       .addOutput(MLFeatureDescription::multiArray("audio", {1, 1, 16}, smallF32))
                                       .addOutput(MLFeatureDescription::multiArray("conv_a_out", {1, 4, 2}, smallF32))
                                       .addOutput(MLFeatureDescription::multiArray("conv_b_out", {1, 3}, smallF32)),
                                   true),
                            [out](const platform::MLFeatureProvider&, platform::MLState*) { return out; });
    idle->kind->writeCompiled(idle->folder, "pocket_state.mlmodelc");
    return idle;
}

void smallOverhead(benchmark::State& state) {
    auto& packs = smallPacks();
    if (!packs.ready) {
        state.SkipWithError(packs.whyNot.c_str());
        return;
    }
    auto idle = idleSmallPack(packs.directory / "pack64");
    // The model calls are timed on the thread that makes them; the tap exists before the models load.
    testsupport::PredictionTap tap;
    thread_local SmallClock::time_point callStart;
    thread_local long callAllocations = 0;
    std::atomic<long> modelNanoseconds{0}, modelAllocations{0};
    tap.setBefore([](long) {
        callAllocations = smallAllocations.load(std::memory_order_relaxed);
        callStart = SmallClock::now();
    });
    tap.setAfter([&](long) {
        const auto end = SmallClock::now();
        modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(end - callStart).count();
        modelAllocations += smallAllocations.load(std::memory_order_relaxed) - callAllocations;
    });
    PocketTtsSmallManager manager(PocketTtsSmallModel::english2m, std::nullopt, platform::MLComputeUnits::cpuOnly);
    manager.load(idle->folder);
    manager.makeSession("alba", std::nullopt, 1)->cancel();  // the voice snapshot, made once
    // 30 words past the short-text rule: (30 + 2) x 12.5 = 400 frames of one chunk, no end of speech.
    std::string text;
    for (int i = 0; i < 30; ++i) text += i == 0 ? "we" : " we";

    double seconds = 0;
    long frames = 0, allocations = 0;
    modelNanoseconds = 0;
    modelAllocations = 0;
    for (auto _ : state) {
        auto session = manager.makeSession("alba", std::nullopt, 42);
        const long before = smallAllocations.load();
        const auto start = SmallClock::now();
        session->enqueue(text);
        session->finish();
        while (auto frame = session->frames().next()) {
            benchmark::DoNotOptimize(frame->samples.data());
            ++frames;
        }
        const double elapsed = std::chrono::duration<double>(SmallClock::now() - start).count();
        seconds += elapsed;
        allocations += smallAllocations.load() - before;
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

// Argument: 1 the fused Mimi decoder (fp16Fused), 0 the separate float32 one.
BENCHMARK(smallTinyPack)->Name("BM_PocketTtsSmall_TinyPack")->ArgNames({"fp16Fused"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(smallOverhead)->Name("BM_PocketTtsSmall_Overhead")->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
