// The Supertonic-3 engine: per second of audio, the time spent outside the model calls (the text front
// end, tensors in and out, the noise, padding and trimming, joins; goal at most 2 ms) beside the model
// calls' own time, and the text front end (chunking, normalising, encoding) per 1,000 characters.
//
// Two model sets, both with eight flow-matching steps over a text of four chunks: the tiny ONNX graphs
// of Tests/Fixtures/supertonic3 (real numerics on a small latent grid), and scripted models at the real
// sizes (a text embedding of [1, 256, 128], a latent of 144 channels padded to the 128-step bucket, 3072
// samples per latent step at 44100 Hz) whose vector estimator hands its input back and whose vocoder
// gives zeros, so that the engine's own copies and conversions are measured at the sizes a released
// model hands over. Model time is taken around each prediction by testsupport::PredictionTap. Heap
// allocations are counted by the replaced global operator new: those made outside the model calls per
// flow-matching step (overhead_allocs_per_step) come from one synthesis with eight steps against one
// with four, over the same chunks. The tap sits inside the runtime's prediction, so the one result
// object the runtime makes around every model call counts as outside: one per step is the floor. Run it with QUILLO_FIXTURES set to Tests/Fixtures (the
// generator script of the tiny graphs lives there).
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3Synthesizer.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3TextChunker.hpp"
#include "Murmel/TTS/Supertonic3/Supertonic3UnicodeProcessor.hpp"
#include "Murmel/TTS/TinySupertonic3.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& supertonic3Allocations = benchalloc::allocations;

}  // namespace

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string& benchmarkText() {
    static const std::string text =
        "The committee met on Tuesday to discuss the new budget, which had been delayed for weeks.\n\n"
        "Everyone agreed that the proposal, e.g., the part about schools, needed more work before the vote.\n\n"
        "Dr. Smith said she would write a summary by Friday. Nobody objected.\n\n"
        "The meeting ended at noon, and the members went back to their offices.";
    return text;
}

// Model time and allocations measured around every prediction of the process.
struct ModelClock {
    testsupport::PredictionTap tap;
    Clock::time_point started;
    long allocationsBefore = 0;
    double modelMs = 0;
    long modelAllocations = 0;
    ModelClock() {
        tap.setBefore([this](long) {
            allocationsBefore = supertonic3Allocations.load();
            started = Clock::now();
        });
        tap.setAfter([this](long) {
            modelMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            modelAllocations += supertonic3Allocations.load() - allocationsBefore;
        });
    }
};

// Heap allocations one synthesis makes outside its model calls.
long allocationsOutsideModels(Supertonic3Manager& manager, const Supertonic3VoiceStyle& style, ModelClock& clock,
                              std::int64_t steps) {
    clock.modelAllocations = 0;
    const long before = supertonic3Allocations.load();
    benchmark::DoNotOptimize(manager.synthesize(benchmarkText(), "en", style, steps).samples.data());
    return supertonic3Allocations.load() - before - clock.modelAllocations;
}

void runSynthesis(benchmark::State& state, Supertonic3Manager& manager, const Supertonic3VoiceStyle& style, ModelClock& clock) {
    double wallMs = 0, audioSeconds = 0;
    clock.modelMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = manager.synthesize(benchmarkText(), "en", style, 8);
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        audioSeconds += result.duration;  // the length of the samples returned
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - clock.modelMs) / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = clock.modelMs / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());

    // What a flow-matching step adds: eight steps per chunk against four, over the same chunks (what a
    // chunk sets up once for its steps is in both).
    const auto chunks = static_cast<double>(Supertonic3Synthesizer::chunks(benchmarkText(), "en").size());
    const long eightSteps = allocationsOutsideModels(manager, style, clock, 8);
    const long fourSteps = allocationsOutsideModels(manager, style, clock, 4);
    state.counters["overhead_allocs_per_step"] = static_cast<double>(eightSteps - fourSteps) / (4.0 * chunks);
    state.counters["overhead_allocs_per_call"] = static_cast<double>(eightSteps);
}

Supertonic3VoiceStyle benchmarkStyle() {
    Supertonic3VoiceStyle style;
    style.name = "bench";
    style.ttlValues.assign(12800, 0.1f);
    style.ttlDims = {1, 50, 256};
    style.dpValues.assign(128, 0.1f);
    style.dpDims = {1, 8, 16};
    return style;
}

struct TinySet {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<ModelClock> clock = std::make_unique<ModelClock>();
    std::unique_ptr<Supertonic3Manager> manager;
    std::optional<Supertonic3VoiceStyle> style;

    TinySet() {
        std::string whyNot;
        const auto generated = tinysupertonic3::generated(whyNot);
        if (!generated) {
            std::fprintf(stderr, "%s\n", whyNot.c_str());
            return;
        }
        tinysupertonic3::writeRepository(*generated, directory / "Models" / "supertonic-3");
        HFClient::setOfflineMode(true);
        manager = std::make_unique<Supertonic3Manager>(directory / "Models", platform::MLComputeUnits::cpuOnly,
                                                       Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8),
                                                       tinysupertonic3::lcgFactory(3));
        manager->initialize();
        style = Supertonic3VoiceStyle::load(directory / "Models" / "supertonic-3" / "voice_styles" / "M1.json");
    }
};

void BM_Supertonic3TinyOnnx(benchmark::State& state) {
    static TinySet set;
    if (!set.manager) return state.SkipWithError("the tiny Supertonic-3 graphs cannot be made here");
    runSynthesis(state, *set.manager, *set.style, *set.clock);
}
BENCHMARK(BM_Supertonic3TinyOnnx)->Unit(benchmark::kMillisecond);

MLFeatureDescription wideArray(const std::string& name) { return MLFeatureDescription::multiArray(name, {}, MLMultiArrayDataType::float32); }

// Scripted models at the released sizes, every output free but for its allocation.
struct WideSet {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<ModelClock> clock;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> models;
    std::unique_ptr<Supertonic3Manager> manager;

    WideSet() {
        const fs::path repo = directory / "Models" / "supertonic-3";
        testsupport::writeFile(repo / "tts.json", Supertonic3Config::defaults().encode());
        std::vector<int> identity(0x3000);
        for (int k = 0; k < 0x3000; ++k) identity[static_cast<std::size_t>(k)] = k;
        testsupport::writeFile(repo / "unicode_indexer.json", nlohmann::json(identity).dump());
        const auto add = [&](MLModelDescription description, testsupport::ScriptedBody body, const fs::path& folder,
                             const std::string& name) {
            models.push_back(std::make_unique<testsupport::ScriptedModel>(std::move(description), std::move(body)));
            models.back()->writeCompiled(folder, name);
        };
        add(MLModelDescription{}.addInput(wideArray("text_ids")).addInput(wideArray("text_mask")).addInput(wideArray("style_dp")).addOutput(wideArray("duration")),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                // About 60 ms of speech per character, as a released model says.
                const auto mask = in.featureValue("text_mask")->multiArrayValue()->floatValues();
                double characters = 0;
                for (const float m : mask) characters += m;
                return platform::MLFeatureDictionary{{"duration", MLMultiArray::make({1}, MLMultiArrayDataType::float32, {0.06 * characters})}};
            },
            repo, "DurationPredictor_v2.mlmodelc");
        add(MLModelDescription{}.addInput(wideArray("text_ids")).addInput(wideArray("text_mask")).addInput(wideArray("style_ttl")).addOutput(wideArray("text_emb")),
            [](const platform::MLFeatureProvider&, platform::MLState*) {
                return platform::MLFeatureDictionary{{"text_emb", MLMultiArray::make({1, 256, 128}, MLMultiArrayDataType::float32)}};
            },
            repo, "TextEncoder_v2.mlmodelc");
        add(MLModelDescription{}.addInput(wideArray("latent")).addOutput(wideArray("wav")),
            [](const platform::MLFeatureProvider& in, platform::MLState*) {
                const auto steps = in.featureValue("latent")->multiArrayValue()->shape()[2];
                return platform::MLFeatureDictionary{{"wav", MLMultiArray::make({1, steps * 3072}, MLMultiArrayDataType::float32)}};
            },
            repo, "Vocoder.mlmodelc");
        for (const int bucket : {128, 256, 512}) {
            add(MLModelDescription{}
                    .addInput(wideArray("noisy_latent")).addInput(wideArray("text_emb")).addInput(wideArray("style_ttl"))
                    .addInput(wideArray("latent_mask")).addInput(wideArray("text_mask")).addInput(wideArray("current_step"))
                    .addInput(wideArray("total_step")).addOutput(wideArray("denoised_latent")),
                [](const platform::MLFeatureProvider& in, platform::MLState*) {
                    return platform::MLFeatureDictionary{{"denoised_latent", in.featureValue("noisy_latent")->multiArrayValue()}};
                },
                repo / "VectorEstimatorVariants", "VectorEstimator_v2_L" + std::to_string(bucket) + "_int4.mlmodelc");
        }
        clock = std::make_unique<ModelClock>();  // after the kinds are registered, so that it wraps them
        HFClient::setOfflineMode(true);
        manager = std::make_unique<Supertonic3Manager>(directory / "Models", platform::MLComputeUnits::cpuOnly,
                                                       Supertonic3VectorEstimator::defaultOption(), tinysupertonic3::lcgFactory(3));
        manager->initialize();
    }
};

void BM_Supertonic3WideScripted(benchmark::State& state) {
    static WideSet set;
    runSynthesis(state, *set.manager, benchmarkStyle(), *set.clock);
}
BENCHMARK(BM_Supertonic3WideScripted)->Unit(benchmark::kMillisecond);

// Chunking, normalising and encoding: what the engine does with the text before any model runs.
void BM_Supertonic3TextFrontEnd(benchmark::State& state) {
    std::vector<std::int64_t> identity(0x3000);
    for (std::size_t k = 0; k < identity.size(); ++k) identity[k] = static_cast<std::int64_t>(k);
    const Supertonic3UnicodeProcessor processor(identity);
    std::string text;
    while (text.size() < 10000) text += benchmarkText() + "\n\n";
    const auto characters = static_cast<double>(Supertonic3TextChunker::characterCount(text));
    double wallMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& chunk : Supertonic3Synthesizer::chunks(text, "en")) {
            benchmark::DoNotOptimize(processor.encode({chunk}, {"en"}).ids.data());
        }
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    state.counters["ms_per_1000_chars"] = wallMs / static_cast<double>(state.iterations()) / (characters / 1000.0);
}
BENCHMARK(BM_Supertonic3TextFrontEnd)->Unit(benchmark::kMillisecond);

}  // namespace
