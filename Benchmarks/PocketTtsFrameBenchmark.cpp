// One PocketTts frame: a flow-LM step, flow decoding with seeded noise and a Mimi decoder step.
//
// BM_PocketTtsFrame_TinyGraphs times whole frames on the tiny pack of Tests/Fixtures/pockettts (two-layer
// flow LM over the 512-position cache, the fused flow decoder, the toy Mimi decoder; made once with
// Debian's /usr/bin/python3), on the explicit-cache path ("stateless") and the state engine ("state").
// BM_PocketTtsFrame_Overhead runs the same frame code on scripted models that do no work (they hand back
// arrays made once) and times the same model calls made bare on prepared inputs beside it: the
// difference is the time and the heap allocations the frame spends outside its model calls (goal: at
// most 20 µs, counted by the replaced global operator new).
//
// Counters, per frame: us_per_frame, model_us_per_frame, overhead_us_per_frame, allocs_per_frame,
// model_allocs_per_frame, overhead_allocs_per_frame.
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsStateEngine.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsSynthesizer.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

#include "CountedAllocations.hpp"

namespace {

// A reference to the shared counter that the replaced global operator new increments. Reading it
// before and after a block gives that block's heap allocations.
std::atomic<long>& pocketAllocations = benchalloc::allocations;

}  // namespace

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLModelDescription;
using platform::MLMultiArray;
using Clock = std::chrono::steady_clock;
constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto f16 = platform::MLMultiArrayDataType::float16;

// The models of one frame on either path.
struct FrameModels {
    // flowLM, flowDecoder and mimi serve the explicit-cache path; `state` serves the state-engine
    // path. The key sets name the models' cache and state features, and `pack` is where the Mimi
    // initial state is read from.
    std::shared_ptr<platform::MLModel> flowLM, flowDecoder, mimi;
    PocketTtsStateModels state;
    PocketTtsLayerKeys flowKeys;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path pack;
};

// Runs frames from a cache (or state) at position 20, put back there before every frame so the cache
// never fills; returns the frame's audio sample 0 so nothing is optimised away.
class FrameRunner {
public:
    // The generator is seeded with 42, so the noise sequence repeats from run to run. The cache
    // and engine are both built with 2, the layer count used throughout this benchmark, and the
    // cache gets separate V arrays only when the flow keys found V cache keys.
    FrameRunner(const FrameModels& models, bool stateEngine) : models_(models), stateEngine_(stateEngine), rng_(42) {
        bos_ = PocketTtsSynthesizer::createBosEmbedding(std::vector<float>(32, 0.1f));
        sequence_ = PocketTtsSynthesizer::createNaNSequence();
        mimi_ = PocketTtsSynthesizer::loadMimiInitialState(models.pack, models.mimiKeys);
        if (stateEngine) {
            engine_ = std::make_unique<PocketTtsStateEngine>(models.state, 2);
            engine_->resetToZero();
        } else {
            cache_ = PocketTtsSynthesizer::emptyKVCacheState(2, models.flowKeys.vCacheKeys.has_value());
        }
    }

    // Both branches produce a 32-value latent, which Mimi then decodes. Only the state engine
    // reads `previous_` back as its input, but both branches copy into it so the work matches.
    float frame() {
        std::vector<float> latent;
        if (stateEngine_) {
            // Resetting to position 20 on every frame keeps the 512-position cache from filling,
            // however many iterations run.
            engine_->setPosition(20);
            float noise[32];
            // Uses the same 0.7 that `flowDecode` receives on the other path.
            rng_.fillGaussian(noise, 32, 0.7f);
            const auto result = engine_->generateFrame(previous_.data(), previous_.size(), noise, 32);
            latent.assign(result.latent.begin(), result.latent.end());
        } else {
            // Resets every layer's position counter to 20 before the step.
            for (auto& counter : cache_.positions) counter->setValue(0, 20);
            const auto step = PocketTtsSynthesizer::runFlowLMStep(sequence_, bos_, cache_, *models_.flowLM, models_.flowKeys);
            latent = PocketTtsSynthesizer::flowDecode(*step.transformerOut, 0.7f, *models_.flowDecoder, rng_);
            // This frame's latent becomes the next frame's input sequence.
            sequence_ = PocketTtsSynthesizer::createSequenceFromLatent(latent);
        }
        const auto audio = PocketTtsSynthesizer::runMimiDecoder(latent, mimi_, *models_.mimi, models_.mimiKeys);
        std::copy(latent.begin(), latent.end(), previous_.begin());
        return audio[0];
    }

private:
    // Held by reference, so the owner of the models (`tinyPack`'s static or the `IdleModels`) must
    // outlive the runner.
    const FrameModels& models_;
    bool stateEngine_;
    SeededRNG rng_;
    PocketTtsSynthesizer::Array bos_, sequence_;
    PocketTtsSynthesizer::KVCacheState cache_;
    PocketTtsSynthesizer::MimiState mimi_;
    std::unique_ptr<PocketTtsStateEngine> engine_;
    std::array<float, 32> previous_{};
};

// ---- The tiny pack's graphs.

struct TinyPack {
    testsupport::TemporaryDirectory directory;
    FrameModels models;
    std::string whyNot;
    bool ready = false;
};

// Builds the pack once, on first use, through a static lambda. If generation fails, `whyNot` holds
// the reason and `ready` stays false. Every later call sees that same outcome without retrying.
TinyPack& tinyPack() {
    static TinyPack tiny;
    static const bool made = [] {
        const auto graphs = tinypockettts::generated(tiny.whyNot);
        if (!graphs) return false;
        const auto folder = tiny.directory / "pack";
        tinypockettts::writePack(*graphs, folder);
        tiny.models.pack = folder;
        tiny.models.flowLM = tinypockettts::load(folder, "flowlm_step");
        tiny.models.flowDecoder = tinypockettts::load(folder, "flow_decoder_fused");
        tiny.models.mimi = tinypockettts::load(folder, "mimi_decoder");
        // Both state models load from the same pocket_state graph, one for the prefill function
        // and one for generate.
        tiny.models.state = {tinypockettts::load(folder, "pocket_state", "prefill"), tinypockettts::load(folder, "pocket_state", "generate")};
        tiny.models.flowKeys = PocketTtsLayerKeys::discover(*tiny.models.flowLM, PocketTtsLayerKeys::ModelKind::flowLM, 2, "flowlm_step");
        tiny.models.mimiKeys = PocketTtsMimiKeys::discover(*tiny.models.mimi);
        tiny.ready = true;
        return true;
    }();
    (void)made;
    return tiny;
}

void tinyGraphFrame(benchmark::State& state) {
    auto& pack = tinyPack();
    if (!pack.ready) {
        state.SkipWithError(pack.whyNot.c_str());
        return;
    }
    // Argument 0 selects the explicit-cache path; 1 selects the state engine.
    FrameRunner runner(pack.models, state.range(0) == 1);
    for (auto _ : state) benchmark::DoNotOptimize(runner.frame());
    // An inverted rate of iterations over elapsed time, so the counter reports time per frame
    // rather than frames per second.
    state.counters["us_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- Scripted models that do no work, with the pack's names and shapes.

struct IdleModels {
    // Holds the compiled scripted models in `directory`. `kinds` keeps each ScriptedModel object
    // owned for as long as the IdleModels lives.
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds;
    FrameModels models;
    // Prepared inputs for the bare calls.
    std::shared_ptr<platform::MLDictionaryFeatureProvider> flowInput, decoderInput, mimiInput, generateInput;
    std::shared_ptr<platform::MLState> generateState;
};

// Declares every output of `outputs` as the array it is.
MLModelDescription declareOutputs(MLModelDescription description, const MLFeatureDictionary& outputs) {
    for (const auto& [name, value] : outputs) {
        description.addOutput(MLFeatureDescription::multiArray(name, value.multiArrayValue()->shape(), value.multiArrayValue()->dataType()));
    }
    return description;
}

// Each scripted model hands back a fixed dictionary captured by value, so a call does no work
// beyond the call path itself. The prepared inputs share arrays with those outputs where the names
// match.
std::unique_ptr<IdleModels> idleModels() {
    auto idle = std::make_unique<IdleModels>();
    // The cache shape includes the 512 positions that the frame runner's position 20 never fills.
    const std::vector<std::int64_t> cacheShape{2, 1, 512, 16, 64};
    MLModelDescription flow;
    flow.addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 32}, f32))
        .addInput(MLFeatureDescription::multiArray("bos_emb", {32}, f32));
    MLFeatureDictionary flowOut{{"linear_33", MLMultiArray::make({1, 1, 1024}, f32)}, {"logit_eos", MLMultiArray::make({1, 1, 1}, f32)}};
    MLFeatureDictionary flowIn{{"sequence", MLMultiArray::make({1, 1, 32}, f32)}, {"bos_emb", MLMultiArray::make({32}, f32)}};
    // Layer l reads `cache<l>` and writes `new_cache_<2l+1>_a`, so layer 0 gives new_cache_1_a and
    // layer 1 gives new_cache_3_a. The same array object serves as input and output, and pos_<l>
    // holds 20.
    for (int l = 0; l < 2; ++l) {
        const std::string i = std::to_string(l);
        auto cache = MLMultiArray::make(cacheShape, f32);
        flow.addInput(MLFeatureDescription::multiArray("cache" + i, cacheShape, f32))
            .addInput(MLFeatureDescription::multiArray("position" + i, {1}, f32));
        flowOut["new_cache_" + std::to_string(2 * l + 1) + "_a"] = cache;
        flowOut["pos_" + i] = MLMultiArray::make({1}, f32, {20.0});
        flowIn["cache" + i] = cache;
        flowIn["position" + i] = MLMultiArray::make({1}, f32, {20.0});
    }
    flow = declareOutputs(flow, flowOut);
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        flow, [flowOut](const platform::MLFeatureProvider&, platform::MLState*) { return flowOut; }));
    idle->models.flowLM = idle->kinds.back()->load(idle->directory.path(), "Flow.mlmodelc");
    // The keys are discovered from a description with only these outputs, named as the flow
    // model's real outputs are.
    idle->models.flowKeys = PocketTtsLayerKeys::discover(
        MLModelDescription{}
            .addOutput(MLFeatureDescription::multiArray("new_cache_1_a", cacheShape, f32))
            .addOutput(MLFeatureDescription::multiArray("new_cache_3_a", cacheShape, f32))
            .addOutput(MLFeatureDescription::multiArray("pos_0", {1}, f32))
            .addOutput(MLFeatureDescription::multiArray("pos_1", {1}, f32))
            .addOutput(MLFeatureDescription::multiArray("linear_33", {1, 1, 1024}, f32))
            .addOutput(MLFeatureDescription::multiArray("logit_eos", {1, 1, 1}, f32)),
        PocketTtsLayerKeys::ModelKind::flowLM, 2, "flowlm_step");
    idle->flowInput = std::make_shared<platform::MLDictionaryFeatureProvider>(flowIn);

    MLFeatureDictionary decoderOut{{"latent_final", MLMultiArray::make({1, 32}, f32)}};
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        declareOutputs(MLModelDescription{}
                           .addInput(MLFeatureDescription::multiArray("transformer_out", {1, 1024}, f32))
                           .addInput(MLFeatureDescription::multiArray("latent_init", {1, 32}, f32)),
                       decoderOut),
        [decoderOut](const platform::MLFeatureProvider&, platform::MLState*) { return decoderOut; }));
    idle->models.flowDecoder = idle->kinds.back()->load(idle->directory.path(), "Decoder.mlmodelc");
    idle->decoderInput = std::make_shared<platform::MLDictionaryFeatureProvider>(
        MLFeatureDictionary{{"transformer_out", MLMultiArray::make({1, 1024}, f32)}, {"latent_init", MLMultiArray::make({1, 32}, f32)}});

    MLModelDescription mimi;
    mimi.addInput(MLFeatureDescription::multiArray("latent", {1, 32}, f32));
    MLFeatureDictionary mimiOut{{"audio", MLMultiArray::make({1, 1, 1920}, f32)}};
    MLFeatureDictionary mimiIn{{"latent", MLMultiArray::make({1, 32}, f32)}};
    // Each of these five Mimi streaming states is both an input and an output, backed by one
    // shared array.
    for (const char* name : {"upsample_partial", "attn0_cache", "attn1_cache", "conv0_prev", "conv_final_prev"}) {
        auto array = MLMultiArray::make({1, 64, 4}, f32);
        mimi.addInput(MLFeatureDescription::multiArray(name, {1, 64, 4}, f32));
        mimi.addOutput(MLFeatureDescription::multiArray(name, {1, 64, 4}, f32));
        mimiOut[name] = array;
        mimiIn[name] = array;
    }
    mimi.addOutput(MLFeatureDescription::multiArray("audio", {1, 1, 1920}, f32));
    idle->kinds.push_back(std::make_unique<testsupport::ScriptedModel>(
        mimi, [mimiOut](const platform::MLFeatureProvider&, platform::MLState*) { return mimiOut; }));
    idle->models.mimi = idle->kinds.back()->load(idle->directory.path(), "Mimi.mlmodelc");
    idle->models.mimiKeys = PocketTtsMimiKeys::discover(*idle->models.mimi);
    idle->mimiInput = std::make_shared<platform::MLDictionaryFeatureProvider>(mimiIn);
    idle->models.pack = idle->directory / "no-pack";

    // Adds four float16 states, k_cache0, v_cache0, k_cache1 and v_cache1, each of shape {1, 512,
    // 16, 64}.
    auto states = [](MLModelDescription description) {
        for (int l = 0; l < 2; ++l) {
            for (const char* kv : {"k_cache", "v_cache"}) {
                description.addState(MLFeatureDescription::state(kv + std::to_string(l), {1, 512, 16, 64}, f16));
            }
        }
        return description;
    };
    MLFeatureDictionary generateOut{{"latent_final", MLMultiArray::make({1, 32}, f32)}, {"is_eos", MLMultiArray::make({1, 1, 1}, f32)}};
    auto scripted = std::make_unique<testsupport::ScriptedModel>();
    // Prefill returns an empty dictionary; only its description is needed.
    scripted->addFunction("prefill",
                          states(MLModelDescription{}.addInput(MLFeatureDescription::multiArray("conditioning", {1, 256, 1024}, f32))),
                          [](const platform::MLFeatureProvider&, platform::MLState*) { return MLFeatureDictionary{}; });
    scripted->addFunction("generate",
                          declareOutputs(states(MLModelDescription{}
                                                    .addInput(MLFeatureDescription::multiArray("sequence", {1, 1, 32}, f32))
                                                    .addInput(MLFeatureDescription::multiArray("latent_init", {1, 32}, f32))
                                                    .addInput(MLFeatureDescription::multiArray("position", {1}, f32))),
                                         generateOut),
                          [generateOut](const platform::MLFeatureProvider&, platform::MLState*) { return generateOut; });
    // Writes both functions into one compiled folder, which is then loaded twice, once per
    // `functionName`.
    const auto folder = scripted->writeCompiled(idle->directory.path(), "State.mlmodelc");
    idle->kinds.push_back(std::move(scripted));
    platform::MLModelConfiguration prefill, generate;
    prefill.functionName = "prefill";
    generate.functionName = "generate";
    idle->models.state = {platform::MLModel::load(folder, prefill), platform::MLModel::load(folder, generate)};
    // A separate state for the bare calls, so they never touch the runner's own engine.
    idle->generateState = idle->models.state.generate->makeState();
    idle->generateInput = std::make_shared<platform::MLDictionaryFeatureProvider>(MLFeatureDictionary{
        {"sequence", MLMultiArray::make({1, 1, 32}, f32)}, {"latent_init", MLMultiArray::make({1, 32}, f32)},
        {"position", MLMultiArray::make({1}, f32)}});
    return idle;
}

// Each iteration times 100 whole frames and then the same 100 sets of bare model calls. The
// difference between the two is the overhead.
void frameOverhead(benchmark::State& state) {
    const bool stateEngine = state.range(0) == 1;
    auto idle = idleModels();
    FrameRunner runner(idle->models, stateEngine);
    SeededRNG rng(1);
    double frameSeconds = 0, modelSeconds = 0;
    long frameAllocations = 0, modelAllocations = 0;
    constexpr int framesPerIteration = 100;
    for (auto _ : state) {
        // Counting allocations is a subtraction on the shared counter, so anything that allocates
        // during the block is included.
        long before = pocketAllocations.load();
        auto start = Clock::now();
        for (int i = 0; i < framesPerIteration; ++i) benchmark::DoNotOptimize(runner.frame());
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        frameSeconds += elapsed;
        frameAllocations += pocketAllocations.load() - before;

        // The same model calls made bare; the noise is part of the model-free work and stays out.
        before = pocketAllocations.load();
        start = Clock::now();
        for (int i = 0; i < framesPerIteration; ++i) {
            if (stateEngine) {
                benchmark::DoNotOptimize(idle->models.state.generate->prediction(*idle->generateInput, *idle->generateState));
            } else {
                benchmark::DoNotOptimize(idle->models.flowLM->prediction(*idle->flowInput));
                benchmark::DoNotOptimize(idle->models.flowDecoder->prediction(*idle->decoderInput));
            }
            benchmark::DoNotOptimize(idle->models.mimi->prediction(*idle->mimiInput));
        }
        modelSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        modelAllocations += pocketAllocations.load() - before;
        // Manual time reports only the 100 frames as the iteration time; the bare calls stay out
        // of it.
        state.SetIterationTime(elapsed);
    }
    // For example, 50 iterations make 5000 frames, and 0.1 s of frame time gives 20 µs per frame.
    const double frames = static_cast<double>(state.iterations()) * framesPerIteration;
    state.counters["us_per_frame"] = frameSeconds * 1e6 / frames;
    state.counters["model_us_per_frame"] = modelSeconds * 1e6 / frames;
    // A plain difference of two measurements, so timing noise can make it slightly negative.
    state.counters["overhead_us_per_frame"] = (frameSeconds - modelSeconds) * 1e6 / frames;
    state.counters["allocs_per_frame"] = static_cast<double>(frameAllocations) / frames;
    state.counters["model_allocs_per_frame"] = static_cast<double>(modelAllocations) / frames;
    state.counters["overhead_allocs_per_frame"] = static_cast<double>(frameAllocations - modelAllocations) / frames;
}

}  // namespace

// Argument: 0 the explicit-cache path (flow-LM step, flow decoder, Mimi), 1 the state engine (generate, Mimi).
BENCHMARK(tinyGraphFrame)->Name("BM_PocketTtsFrame_TinyGraphs")->ArgNames({"stateEngine"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
// `UseManualTime` makes the `SetIterationTime` values the reported time.
BENCHMARK(frameOverhead)
    ->Name("BM_PocketTtsFrame_Overhead")
    ->ArgNames({"stateEngine"})
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
