// The Kokoro seven-model chain: per second of audio, the time spent outside the model calls (building
// inputs, re-packing every intermediate, reading durations and audio; goal at most 2 ms) beside the model
// calls' own time, and the time to load a voice pack from its raw and its JSON form.
//
// Two chains: the tiny ONNX graphs of Tests/Fixtures/kokoro (real numerics, narrow intermediates), and
// scripted stages that return zero-filled intermediates at assumed full widths (Albert 768, "d" 640,
// "t_en" and "asr" 512, "en" 640 channels per token or frame; harmonic sources of 22 channels at 120
// values per frame; "x_pre" of 22 channels at 300 values per frame), so that the chain's copies and
// conversions are measured at the sizes a released model hands over. Both run 40 tokens. Run it with
// QUILLO_FIXTURES set to Tests/Fixtures (the generator script of the tiny chain lives there).
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.hpp"
#include "Murmel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "Murmel/TTS/TinyKokoro.hpp"
#include "Support/FileContents.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

std::vector<std::int32_t> benchmarkIds() {
    std::vector<std::int32_t> ids{0};
    for (int k = 0; k < 38; ++k) ids.push_back(1 + (k * 7) % 40);
    ids.push_back(0);
    return ids;
}

// Runs the chain once per iteration and reports, per second of audio, the milliseconds outside and inside
// the model calls.
void runChain(benchmark::State& state, KokoroAneStageModelProvider& models, const KokoroAneVoicePack& voice) {
    const auto ids = benchmarkIds();
    const auto style = voice.slice(static_cast<std::int64_t>(ids.size()) - 2);
    double wallMs = 0, modelMs = 0, audioSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = KokoroAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, 1.0f, models);
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        modelMs += result.timings.totalMs();
        audioSeconds += result.durationSeconds();
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - modelMs) / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = modelMs / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
}

struct TinySet {
    testsupport::TemporaryDirectory directory;
    std::optional<fs::path> generated;
    std::unique_ptr<tinykokoro::StageModelSet> models;
    std::optional<KokoroAneVoicePack> voice;

    TinySet() {
        std::string whyNot;
        generated = tinykokoro::generated(whyNot);
        if (!generated) {
            std::fprintf(stderr, "%s\n", whyNot.c_str());
            return;
        }
        tinykokoro::writeBundles(*generated, directory.path());
        models = std::make_unique<tinykokoro::StageModelSet>(tinykokoro::StageModelSet::load(directory.path()));
        voice = KokoroAneVoicePack::load(*generated / "voice.bin");
    }
};

TinySet& tinySet() {
    static TinySet set;
    return set;
}

void BM_TinyOnnxChain(benchmark::State& state) {
    auto& set = tinySet();
    if (!set.models) return state.SkipWithError("the tiny Kokoro chain cannot be made here");
    runChain(state, *set.models, *set.voice);
}
BENCHMARK(BM_TinyOnnxChain)->Unit(benchmark::kMillisecond);

// Scripted stages at full widths: every output zero-filled, its frame count from the durations.
class WideChain {
public:
    WideChain() {
        const auto f16 = MLMultiArrayDataType::float16;
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        add(KokoroAneStage::albert, {{"input_ids", i32}, {"attention_mask", i32}}, [](std::int64_t n, std::int64_t) {
            return outputs({{"bert_dur", {1, n, 768}}});
        });
        add(KokoroAneStage::postAlbert,
            {{"bert_dur", f16}, {"input_ids", i32}, {"style_s", f16}, {"speed", f16}, {"attention_mask", i32}},
            [](std::int64_t n, std::int64_t) {
                auto out = outputs({{"d", {1, n, 640}}, {"t_en", {1, 512, n}}});
                out.emplace("duration", platform::MLFeatureValue::withMultiArray(
                                            MLMultiArray::make({1, n}, MLMultiArrayDataType::float32,
                                                               std::vector<double>(static_cast<std::size_t>(n), 4.0))));
                return out;
            });
        add(KokoroAneStage::alignment, {{"pred_dur", i32}, {"d", f16}, {"t_en", f16}}, [](std::int64_t, std::int64_t t) {
            return outputs({{"en", {1, 640, t}}, {"asr", {1, 512, t}}});
        });
        add(KokoroAneStage::prosody, {{"en", f16}, {"style_s", f16}},
            [](std::int64_t, std::int64_t t) { return outputs({{"F0", {1, 2 * t}}, {"N", {1, 2 * t}}}); });
        add(KokoroAneStage::noise, {{"F0_curve", f32}, {"style_timbre", f32}}, [](std::int64_t, std::int64_t t) {
            return outputs({{"x_source_0", {1, 22, 120 * t}}, {"x_source_1", {1, 22, 120 * t}}});
        });
        add(KokoroAneStage::vocoder,
            {{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"x_source_0", f16}, {"x_source_1", f16}, {"style_timbre", f16}},
            [](std::int64_t, std::int64_t t) { return outputs({{"x_pre", {1, 22, 300 * t}}}); });
        add(KokoroAneStage::tail, {{"x_pre", f32}}, [](std::int64_t, std::int64_t t) { return outputs({{"audio", {1, 600 * t}}}); });
    }

    tinykokoro::StageModelSet models;

private:
    using Body = std::function<platform::MLFeatureDictionary(std::int64_t n, std::int64_t t)>;

    static platform::MLFeatureDictionary outputs(const std::vector<std::pair<std::string, MLMultiArray::Shape>>& shapes) {
        platform::MLFeatureDictionary out;
        for (const auto& [name, shape] : shapes) {
            out.emplace(name, platform::MLFeatureValue::withMultiArray(MLMultiArray::make(shape, MLMultiArrayDataType::float32)));
        }
        return out;
    }

    void add(KokoroAneStage stage, const std::vector<std::pair<std::string, MLMultiArrayDataType>>& inputs, Body body) {
        MLModelDescription description;
        for (const auto& [name, type] : inputs) description.addInput(MLFeatureDescription::multiArray(name, {}, type));
        for (const auto& [name, value] : body(1, 1)) {
            description.addOutput(MLFeatureDescription::multiArray(name, {}, MLMultiArrayDataType::float32));
        }
        auto kind = std::make_unique<testsupport::ScriptedModel>(
            description, [body](const platform::MLFeatureProvider& in, platform::MLState*) {
                std::int64_t n = 1, t = 1;
                if (const auto ids = in.featureValue("input_ids")) n = ids->multiArrayValue()->count();
                if (const auto d = in.featureValue("pred_dur")) {
                    t = 0;
                    for (const float v : d->multiArrayValue()->floatValues()) t += static_cast<std::int64_t>(v);
                }
                if (const auto f0 = in.featureValue("F0_curve")) t = f0->multiArrayValue()->count() / 2;
                if (const auto en = in.featureValue("en")) t = en->multiArrayValue()->shape()[2];
                if (const auto x = in.featureValue("x_pre")) t = x->multiArrayValue()->shape()[2] / 300;
                return body(n, t);
            });
        models.models[stage] = kind->load(directory_.path(), std::string(bundleName(stage)));
        kinds_.push_back(std::move(kind));
    }

    testsupport::TemporaryDirectory directory_;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds_;
};

void BM_FullWidthScriptedChain(benchmark::State& state) {
    static WideChain chain;
    static const KokoroAneVoicePack voice(std::vector<float>(130560, 0.25f));
    runChain(state, chain.models, voice);
}
BENCHMARK(BM_FullWidthScriptedChain)->Unit(benchmark::kMillisecond);

void BM_VoicePackLoadRaw(benchmark::State& state) {
    auto& set = tinySet();
    if (!set.generated) return state.SkipWithError("the tiny Kokoro fixture cannot be made here");
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneVoicePack::load(*set.generated / "index_voice.bin"));
}
BENCHMARK(BM_VoicePackLoadRaw)->Unit(benchmark::kMicrosecond);

void BM_VoicePackLoadJson(benchmark::State& state) {
    auto& set = tinySet();
    if (!set.generated) return state.SkipWithError("the tiny Kokoro fixture cannot be made here");
    const std::string json = testsupport::readFile(*set.generated / "index_voice.json");
    for (auto _ : state) benchmark::DoNotOptimize(KokoroAneVoicePack::fromJSON(json));
    state.counters["json_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_VoicePackLoadJson)->Unit(benchmark::kMillisecond);

}  // namespace
