// The greedy TDT decoder's own cost per encoder frame, beyond its model calls. Ten minutes of encoder
// frames (7500 frames of 1024 channels, [1, 1024, T] as the encoder writes them) are decoded with a
// prediction network and a joint that do no work, either in one call or as the recogniser does it, in
// 40 windows of 15 s (188 frames, a fresh state each, as the long-audio workers use); the same model
// calls made bare on reusable inputs and backings are timed beside it. Goal: under 1 µs per frame
// beyond the model calls, and no heap allocation per frame (a window's set-up allocates a fixed few).
//
// Counters, per encoder frame: ns_per_frame (whole decode), model_ns_per_frame (the same model calls
// made bare), overhead_ns_per_frame (the difference), and the same for heap allocations counted by the
// replaced global operator new (allocs_, model_allocs_, overhead_allocs_per_frame).
#include "Murmel/ASR/TDT/ReusableJointInputProvider.hpp"
#include "Murmel/ASR/TDT/TdtDecoderV3.hpp"
#include "Platform/ML/MLDictionaryFeatureProvider.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& allocations = benchalloc::allocations;

}  // namespace

namespace {

using platform::MLFeatureDescription;
using platform::MLFeatureDictionary;
using platform::MLModelDescription;
using platform::MLMultiArray;
using Clock = std::chrono::steady_clock;

constexpr auto f32 = platform::MLMultiArrayDataType::float32;
constexpr auto i32 = platform::MLMultiArrayDataType::int32;
constexpr int hidden = 1024;
constexpr int frames = 7500;  // 600 s at 0.08 s per frame
constexpr int windowFrames = 188;  // 15 s
constexpr int blank = 8192;

struct Models {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<testsupport::ScriptedModel> decoderKind;
    std::unique_ptr<testsupport::ScriptedModel> jointKind;
    std::shared_ptr<platform::MLModel> decoder;
    std::shared_ptr<platform::MLModel> joint;
    std::shared_ptr<MLMultiArray> encoder;
};

// `tokenEvery`: the joint answers a token at every frame divisible by it (0: blanks only).
// `framesPerCall`: the encoder output holds this many frames.
std::unique_ptr<Models> makeModels(int tokenEvery, int framesPerCall) {
    auto models = std::make_unique<Models>();
    const std::vector<std::int64_t> stateShape{2, 1, 640};
    auto projection = MLMultiArray::make({1, 640, 1}, f32);
    auto stateOut = MLMultiArray::make(stateShape, f32);
    models->decoderKind = std::make_unique<testsupport::ScriptedModel>(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("targets", {1, 1}, i32))
            .addInput(MLFeatureDescription::multiArray("target_length", {1}, i32))
            .addInput(MLFeatureDescription::multiArray("h_in", stateShape, f32))
            .addInput(MLFeatureDescription::multiArray("c_in", stateShape, f32))
            .addOutput(MLFeatureDescription::multiArray("decoder", {1, 640, 1}, f32))
            .addOutput(MLFeatureDescription::multiArray("h_out", stateShape, f32))
            .addOutput(MLFeatureDescription::multiArray("c_out", stateShape, f32)),
        [projection, stateOut](const platform::MLFeatureProvider&, platform::MLState*) {
            return MLFeatureDictionary{{"decoder", projection}, {"h_out", stateOut}, {"c_out", stateOut}};
        });
    auto blankId = MLMultiArray::make({1, 1, 1}, i32, {blank});
    auto tokenId = MLMultiArray::make({1, 1, 1}, i32, {5});
    auto probability = MLMultiArray::make({1, 1, 1}, f32, {0.9});
    auto durationClass = MLMultiArray::make({1, 1, 1}, i32, {1});
    models->jointKind = std::make_unique<testsupport::ScriptedModel>(
        MLModelDescription{}
            .addInput(MLFeatureDescription::multiArray("encoder_step", {1, hidden, 1}, f32))
            .addInput(MLFeatureDescription::multiArray("decoder_step", {1, 640, 1}, f32))
            .addOutput(MLFeatureDescription::multiArray("token_id", {1, 1, 1}, i32))
            .addOutput(MLFeatureDescription::multiArray("token_prob", {1, 1, 1}, f32))
            .addOutput(MLFeatureDescription::multiArray("duration", {1, 1, 1}, i32)),
        [=](const platform::MLFeatureProvider& in, platform::MLState*) {
            bool token = false;
            if (tokenEvery > 0) {
                const int frame = static_cast<int>(in.featureValue("encoder_step")->multiArrayValue()->data<float>()[0]);
                token = frame % tokenEvery == 0;
            }
            return MLFeatureDictionary{
                {"token_id", token ? tokenId : blankId}, {"token_prob", probability}, {"duration", durationClass}};
        });
    models->decoder = models->decoderKind->load(models->directory.path(), "Decoder.mlmodelc");
    models->joint = models->jointKind->load(models->directory.path(), "Joint.mlmodelc");
    models->encoder = MLMultiArray::make({1, hidden, framesPerCall}, f32);
    for (int f = 0; f < framesPerCall; ++f) models->encoder->data<float>()[f] = static_cast<float>(f);  // channel 0 holds the frame
    return models;
}

void decodeTenMinutes(benchmark::State& state) {
    const int framesPerCall = static_cast<int>(state.range(0));
    const int tokenEvery = static_cast<int>(state.range(1));
    const int calls = (frames + framesPerCall - 1) / framesPerCall;
    auto models = makeModels(tokenEvery, framesPerCall);
    murmel::ASRConfig config;
    // One call decodes the whole ten minutes here; the recogniser's windows are 15 s.
    config.tdtConfig.maxTokensPerChunk = frames;
    std::vector<murmel::TdtDecoderState> decoderStates;
    for (int call = 0; call < calls; ++call) decoderStates.push_back(murmel::TdtDecoderState::make(2));

    // The bare model calls: one joint prediction per decoding step and one prediction-network run per
    // token (and the priming run), on reusable inputs and backings.
    auto hiddenState = MLMultiArray::make({2, 1, 640}, f32);
    auto cellState = MLMultiArray::make({2, 1, 640}, f32);
    const platform::MLDictionaryFeatureProvider decoderInput(MLFeatureDictionary{
        {"targets", MLMultiArray::make({1, 1}, i32, {5})}, {"target_length", MLMultiArray::make({1}, i32, {1})},
        {"h_in", hiddenState}, {"c_in", cellState}});
    platform::MLPredictionOptions decoderOptions;
    decoderOptions.outputBackings = {{"h_out", hiddenState}, {"c_out", cellState}};
    auto encoderStep = MLMultiArray::make({1, hidden, 1}, f32);
    auto decoderStep = MLMultiArray::make({1, 640, 1}, f32);
    const murmel::ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    platform::MLPredictionOptions options;
    options.outputBackings = {{"token_id", MLMultiArray::make({1, 1, 1}, i32)},
                              {"token_prob", MLMultiArray::make({1, 1, 1}, f32)},
                              {"duration", MLMultiArray::make({1, 1, 1}, i32)}};

    double decodeSeconds = 0;
    double jointSeconds = 0;
    long decodeAllocations = 0;
    long jointAllocations = 0;
    std::size_t tokens = 0;
    for (auto _ : state) {
        const long jointRunsBefore = models->jointKind->predictionCount();
        const long decoderRunsBefore = models->decoderKind->predictionCount();
        long before = allocations.load();
        auto start = Clock::now();
        tokens = 0;
        for (int call = 0; call < calls; ++call) {
            murmel::TdtDecoderV3 decoder(config);
            auto result = decoder.decodeWithTimings(models->encoder, framesPerCall, framesPerCall, *models->decoder,
                                                    *models->joint, decoderStates[static_cast<std::size_t>(call)], 0,
                                                    false, call * framesPerCall, std::nullopt, nullptr, nullptr,
                                                    std::nullopt, std::nullopt);
            tokens += result.tokenIds.size();
            benchmark::DoNotOptimize(result);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        decodeAllocations += allocations.load() - before;
        decodeSeconds += elapsed;
        const long calls = models->jointKind->predictionCount() - jointRunsBefore;
        const long decoderRuns = models->decoderKind->predictionCount() - decoderRunsBefore;
        state.PauseTiming();
        for (auto& fresh : decoderStates) fresh = murmel::TdtDecoderState::make(2);
        state.ResumeTiming();

        before = allocations.load();
        start = Clock::now();
        for (long i = 0; i < calls; ++i) benchmark::DoNotOptimize(models->joint->prediction(jointInput, options));
        for (long i = 0; i < decoderRuns; ++i) {
            benchmark::DoNotOptimize(models->decoder->prediction(decoderInput, decoderOptions));
        }
        jointSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        jointAllocations += allocations.load() - before;
        state.SetIterationTime(elapsed);
    }
    const double iterations = static_cast<double>(state.iterations());
    const double framesDecoded = iterations * calls * framesPerCall;
    state.counters["frames"] = calls * framesPerCall;
    state.counters["allocs_per_call"] = static_cast<double>(decodeAllocations - jointAllocations) / (iterations * calls);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["ns_per_frame"] = decodeSeconds * 1e9 / framesDecoded;
    state.counters["model_ns_per_frame"] = jointSeconds * 1e9 / framesDecoded;
    state.counters["overhead_ns_per_frame"] = (decodeSeconds - jointSeconds) * 1e9 / framesDecoded;
    state.counters["allocs_per_frame"] = static_cast<double>(decodeAllocations) / framesDecoded;
    state.counters["model_allocs_per_frame"] = static_cast<double>(jointAllocations) / framesDecoded;
    state.counters["overhead_allocs_per_frame"] = static_cast<double>(decodeAllocations - jointAllocations) / framesDecoded;
}

}  // namespace

// Arguments: frames per call (all 7500 at once, or 15 s windows), and a token every n-th frame (0:
// blanks only; 3: about four tokens a second, as in fast speech, each adding one decoder run).
BENCHMARK(decodeTenMinutes)
    ->Name("BM_TdtDecode_TenMinutes")
    ->ArgNames({"framesPerCall", "tokenEvery"})
    ->Args({frames, 0})
    ->Args({frames, 3})
    ->Args({windowFrames, 0})
    ->Args({windowFrames, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
