// The bucketed Kokoro pipeline: per second of audio, the time spent outside the model calls and outside
// the harmonic source (building inputs, padding to the buckets, re-packing and resizing every
// intermediate, checking durations and audio; goal at most 2 ms), beside the harmonic source's time and
// the model calls' own time; and the harmonic source (waveform and spectrum) against a vectorised NumPy
// implementation of the same formula (goal: ours at most half of NumPy's processor time).
//
// Two chains: the tiny ONNX graphs of Tests/Fixtures/kokoro/tiny_kokoro_v3.py (real numerics, narrow
// intermediates), and scripted models that return zero-filled outputs at assumed full widths (encoder 768,
// "d" 640, "t_en" and "asr" 512, "en" 640 channels per token or frame, decoder features 512 channels at
// two steps per frame), so that the chain's copies, padding and resizes are measured at the sizes a
// released model hands over. Both run 40 tokens, 120 frames (the decoder bucket path) and, for the tiny
// chain, 240 frames (the fallback path). Allocations per call are counted to show they do not grow with
// the frames. Run it with QUILLO_FIXTURES set to Tests/Fixtures.
#include "CountedAllocations.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3NativeSource.hpp"
#include "Murmel/TTS/KokoroAne/V3/KokoroAneV3Pipeline.hpp"
#include "Murmel/TTS/TinyKokoroV3.hpp"
#include "Support/FileContents.hpp"
#include "Support/RunCommand.hpp"
#include "Support/ScriptedModel.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numbers>
#include <sstream>

namespace {

using namespace murmel;
using platform::MLFeatureDescription;
using platform::MLModelDescription;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace fs = std::filesystem;

// 40 ordinary ids of the tiny duration model whose frames add up to `frames` (40 to 200).
std::vector<std::int32_t> v3BenchIds(int frames) {
    std::vector<std::int32_t> ids;
    int extra = frames - 40;
    for (int i = 0; i < 40; ++i) {
        const int e = std::min(4, extra);
        extra -= e;
        ids.push_back(5 * (1 + (i * 7) % 30) + e);
    }
    return ids;
}

// Runs `ids` once per iteration and reports, per second of audio, the milliseconds outside the models and
// the harmonic source, in the harmonic source, and in the model calls, and the allocations of one call.
void runV3(benchmark::State& state, KokoroAneV3Pipeline& pipeline, const std::vector<std::int32_t>& ids) {
    const auto style = tinykokorov3::style(1);
    double wallMs = 0, modelMs = 0, sourceMs = 0, audioSeconds = 0;
    long allocations = 0;
    for (auto _ : state) {
        const long before = benchalloc::allocations.load();
        const auto start = std::chrono::steady_clock::now();
        const auto result = pipeline.synthesize(ids, style, 1.0f);
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        allocations = benchalloc::allocations.load() - before;
        for (const auto& [key, ms] : result.timings) (key == "NativeSource" ? sourceMs : modelMs) += ms;
        audioSeconds += static_cast<double>(result.samples.size()) / 24000.0;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - modelMs - sourceMs) / audioSeconds;
    state.counters["native_source_ms_per_audio_s"] = sourceMs / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = modelMs / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["allocations_per_call"] = static_cast<double>(allocations);
}

struct TinyV3 {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<KokoroAneV3Pipeline> pipeline;

    TinyV3() {
        std::string whyNot;
        const auto generated = tinykokorov3::generated(whyNot);
        if (!generated) {
            std::fprintf(stderr, "%s\n", whyNot.c_str());
            return;
        }
        tinykokorov3::writeRoot(*generated, directory.path());
        pipeline = std::make_unique<KokoroAneV3Pipeline>(directory / "base", directory / "fast", directory / "decoder");
    }
};

TinyV3& tinyV3() {
    static TinyV3 set;
    return set;
}

void BM_V3TinyOnnxChain(benchmark::State& state) {
    auto& set = tinyV3();
    if (!set.pipeline) return state.SkipWithError("the tiny Kokoro v3 models cannot be made here");
    runV3(state, *set.pipeline, v3BenchIds(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_V3TinyOnnxChain)->Arg(120)->Arg(60)->Arg(200)->Unit(benchmark::kMillisecond);

// The fallback path (more frames than the largest decoder bucket): 48 tokens, 240 frames.
void BM_V3TinyOnnxChainFallback(benchmark::State& state) {
    auto& set = tinyV3();
    if (!set.pipeline) return state.SkipWithError("the tiny Kokoro v3 models cannot be made here");
    const std::vector<std::int32_t> ids(48, 9);  // 5 frames each
    runV3(state, *set.pipeline, ids);
}
BENCHMARK(BM_V3TinyOnnxChainFallback)->Unit(benchmark::kMillisecond);

// A Hann-windowed 20-point DFT basis and fixed mix weights, as "native-source.json".
std::string v3BenchSourceJson() {
    std::ostringstream out;
    out.precision(9);
    out << "{\"linear_weights\":[0.9,-0.4,0.3,0.25,-0.2,0.15,0.1,-0.05,0.02],\"linear_bias\":0.01";
    for (const char* key : {"real_basis", "imag_basis"}) {
        out << ",\"" << key << "\":[";
        for (int k = 0; k < 11; ++k) {
            for (int n = 0; n < 20; ++n) {
                const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / 20);
                const double angle = 2 * std::numbers::pi * k * n / 20;
                out << (k + n ? "," : "") << static_cast<float>(key[0] == 'r' ? window * std::cos(angle) : -window * std::sin(angle));
            }
        }
        out << "]";
    }
    out << "}";
    return out.str();
}

// Scripted models at full widths: every output zero-filled (durations 3, F0 120 Hz), its lengths from
// the inputs.
class WideV3 {
public:
    WideV3() {
        const auto f16 = MLMultiArrayDataType::float16;
        const auto f32 = MLMultiArrayDataType::float32;
        const auto i32 = MLMultiArrayDataType::int32;
        const fs::path base = directory_ / "base", fast = directory_ / "fast", decoder = directory_ / "decoder";
        for (const auto& folder : {base, fast, decoder}) fs::create_directories(folder);
        testsupport::writeFile(fast / "native-source.json", v3BenchSourceJson());
        const auto encoder = [](const Lengths& l) { return outputs({{"bert_dur", {1, l.n, 768}, f16Type, 0}}); };
        add(base, "KokoroAlbert", {{"input_ids", i32}, {"attention_mask", i32}}, encoder);
        add(fast, "KokoroAlbert_32", {{"input_ids", i32}, {"attention_mask", i32}}, encoder);
        add(fast, "KokoroAlbert_64", {{"input_ids", i32}, {"attention_mask", i32}}, encoder);
        add(base, "KokoroPostAlbert", {{"bert_dur", f16}, {"input_ids", i32}, {"style_s", f16}, {"speed", f16}, {"attention_mask", i32}},
            [](const Lengths& l) {
                return outputs({{"duration", {1, l.n}, f32Type, 3}, {"d", {1, l.n, 640}, f32Type, 0}, {"t_en", {1, 512, l.n}, f32Type, 0}});
            });
        add(base, "KokoroAlignment", {{"pred_dur", i32}, {"d", f16}, {"t_en", f16}},
            [](const Lengths& l) { return outputs({{"en", {1, 640, l.t}, f32Type, 0}, {"asr", {1, 512, l.t}, f16Type, 0}}); });
        add(base, "KokoroProsody_v2", {{"en", f16}, {"style_s", f16}},
            [](const Lengths& l) { return outputs({{"F0", {1, 2 * l.t}, f16Type, 120}, {"N", {1, 2 * l.t}, f32Type, 0}}); });
        add(base, "KokoroNoise_v2", {{"F0_curve", f32}, {"style_timbre", f32}}, [](const Lengths& l) {
            return outputs({{"x_source_0", {1, 22, 120 * l.t}, f32Type, 0}, {"x_source_1", {1, 22, 120 * l.t}, f32Type, 0}});
        });
        add(base, "KokoroVocoder",
            {{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"x_source_0", f16}, {"x_source_1", f16}, {"style_timbre", f16}},
            [](const Lengths& l) { return outputs({{"x_pre", {1, 22, 300 * l.t}, f32Type, 0}}); });
        add(base, "KokoroTail_v2", {{"x_pre", f32}}, [](const Lengths& l) { return outputs({{"audio", {1, 600 * l.t}, f32Type, 0}}); });
        for (const int steps : {120, 200}) {
            add(decoder, "KokoroDecoderPre_" + std::to_string(steps),
                {{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"style_timbre", f16}, {"mask", f16}},
                [](const Lengths& l) { return outputs({{"features", {1, 512, 2 * l.d}, f16Type, 0}}); });
        }
        add(fast, "KokoroSourceGenerator", {{"features", f16}, {"har", f32}, {"style_timbre", f16}},
            [](const Lengths& l) { return outputs({{"audio", {1, 600 * l.t}, f32Type, 0}}); });
        pipeline = std::make_unique<KokoroAneV3Pipeline>(base, fast, decoder);
    }

    std::unique_ptr<KokoroAneV3Pipeline> pipeline;

private:
    struct Lengths {
        std::int64_t n = 1, t = 1, d = 1;
    };
    struct Output {
        std::string name;
        MLMultiArray::Shape shape;
        MLMultiArrayDataType type;
        double value;
    };
    static constexpr MLMultiArrayDataType f16Type = MLMultiArrayDataType::float16;
    static constexpr MLMultiArrayDataType f32Type = MLMultiArrayDataType::float32;
    using Body = std::function<std::vector<Output>(const Lengths&)>;

    static std::vector<Output> outputs(std::vector<Output> list) { return list; }

    void add(const fs::path& folder, const std::string& stem, const std::vector<std::pair<std::string, MLMultiArrayDataType>>& inputs,
             Body body) {
        MLModelDescription description;
        for (const auto& [name, type] : inputs) description.addInput(MLFeatureDescription::multiArray(name, {}, type));
        for (const auto& output : body(Lengths{})) description.addOutput(MLFeatureDescription::multiArray(output.name, {}, output.type));
        auto kind = std::make_unique<testsupport::ScriptedModel>(
            description, [body](const platform::MLFeatureProvider& in, platform::MLState*) {
                Lengths l;
                if (const auto ids = in.featureValue("input_ids")) l.n = ids->multiArrayValue()->count();
                if (const auto d = in.featureValue("pred_dur")) {
                    l.t = 0;
                    const auto& array = *d->multiArrayValue();
                    for (std::int64_t k = 0; k < array.count(); ++k) l.t += static_cast<std::int64_t>(array.value(k));
                }
                if (const auto en = in.featureValue("en")) l.t = en->multiArrayValue()->shape()[2];
                if (const auto f0 = in.featureValue("F0_curve")) l.t = f0->multiArrayValue()->count() / 2;
                if (const auto asr = in.featureValue("asr")) l.t = asr->multiArrayValue()->shape()[2];
                if (const auto mask = in.featureValue("mask")) l.d = mask->multiArrayValue()->count();
                if (const auto har = in.featureValue("har")) l.t = (har->multiArrayValue()->shape()[2] - 1) / 120;
                if (const auto x = in.featureValue("x_pre")) l.t = x->multiArrayValue()->shape()[2] / 300;
                platform::MLFeatureDictionary out;
                for (const auto& output : body(l)) {
                    auto array = MLMultiArray::make(output.shape, output.type);
                    if (output.value != 0) {
                        for (std::int64_t k = 0; k < array->count(); ++k) array->setValue(k, output.value);
                    }
                    out.emplace(output.name, platform::MLFeatureValue::withMultiArray(std::move(array)));
                }
                return out;
            });
        kind->writeCompiled(folder, stem + ".mlmodelc");
        kinds_.push_back(std::move(kind));
    }

    testsupport::TemporaryDirectory directory_;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> kinds_;
};

void BM_V3FullWidthScriptedChain(benchmark::State& state) {
    static WideV3 chain;
    // 40 tokens of 3 frames: 120 frames, the decoder bucket 120.
    runV3(state, *chain.pipeline, std::vector<std::int32_t>(40, 5));
}
BENCHMARK(BM_V3FullWidthScriptedChain)->Unit(benchmark::kMillisecond);

double v3ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<float> v3BenchF0() {
    std::vector<float> f0(400);
    for (std::size_t k = 0; k < f0.size(); ++k) f0[k] = (k / 40) % 4 == 3 ? 0.0f : 110.0f + 60.0f * std::sin(static_cast<float>(k) * 0.05f);
    return f0;
}

// The harmonic source alone for 5 s of audio, many calls: processor milliseconds per second of audio.
void BM_V3HarmonicSource(benchmark::State& state) {
    openblas_set_num_threads(1);
    testsupport::TemporaryDirectory directory;
    testsupport::writeFile(directory / "native-source.json", v3BenchSourceJson());
    const KokoroAneV3NativeSource source(directory / "native-source.json");
    const auto f0 = v3BenchF0();
    for (auto _ : state) benchmark::DoNotOptimize(source.spectrum(source.waveform(f0)).data());
    state.counters["audio_s_per_call"] = static_cast<double>(f0.size() * 300) / 24000.0;
}
BENCHMARK(BM_V3HarmonicSource)->Unit(benchmark::kMillisecond);

// The harmonic source for 5 s of audio (200 frames, 400 F0 values with a glide and unvoiced stretches):
// ours, the median of five calls in this thread's processor time, then NumPy's median of five in its
// process (BLAS on one thread), and the largest difference of the magnitude rows.
void BM_V3HarmonicSource_OursOverNumPy(benchmark::State& state) {
    // The matrix library on one thread, as the model engine sets it for the process once a model loads
    // (and as the peer runs).
    openblas_set_num_threads(1);
    testsupport::TemporaryDirectory directory;
    testsupport::writeFile(directory / "native-source.json", v3BenchSourceJson());
    const KokoroAneV3NativeSource source(directory / "native-source.json");
    const auto f0 = v3BenchF0();
    std::ofstream(directory / "f0.f32", std::ios::binary)
        .write(reinterpret_cast<const char*>(f0.data()), static_cast<std::streamsize>(f0.size() * sizeof(float)));
    const auto script = fs::path(__FILE__).parent_path() / "kokoro_v3_source_numpy.py";
    const double audioSeconds = static_cast<double>(f0.size() * 300) / 24000.0;
    double ours = 0, theirs = 0, worst = 0;
    for (auto _ : state) {
        std::vector<double> times;
        std::vector<float> spectrum;
        for (int call = 0; call < 5; ++call) {
            const double start = v3ThreadSeconds();
            spectrum = source.spectrum(source.waveform(f0));
            times.push_back(v3ThreadSeconds() - start);
        }
        std::sort(times.begin(), times.end());
        ours = times[2] * 1000.0;
        const auto peer = testsupport::runCommand({"env", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3",
                                                   script.string(), (directory / "native-source.json").string(),
                                                   (directory / "f0.f32").string(), "5", (directory / "numpy.f32").string()});
        if (peer.status != 0) return state.SkipWithError("the NumPy peer failed (Debian's python3-numpy under /usr/bin/python3)");
        theirs = std::stod(peer.output);
        std::ifstream in(directory / "numpy.f32", std::ios::binary);
        std::vector<float> reference(spectrum.size() + 1);
        in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(float)));
        if (static_cast<std::size_t>(in.gcount()) != spectrum.size() * sizeof(float)) {
            return state.SkipWithError("NumPy made another number of spectrum values");
        }
        const std::size_t magnitudes = spectrum.size() / 2;
        for (std::size_t i = 0; i < magnitudes; ++i) worst = std::max(worst, static_cast<double>(std::abs(spectrum[i] - reference[i])));
    }
    state.counters["ours_ms_per_audio_s"] = ours / audioSeconds;
    state.counters["numpy_ms_per_audio_s"] = theirs / audioSeconds;
    state.counters["ratio"] = ours / theirs;
    state.counters["max_magnitude_difference"] = worst;
}
BENCHMARK(BM_V3HarmonicSource_OursOverNumPy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
