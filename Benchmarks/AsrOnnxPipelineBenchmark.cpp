// End-to-end speed of the batch recogniser on one full window (15 s of audio) with the tiny ONNX
// transducer (Tests/Fixtures/asr/tiny_tdt.py: encoder of 1024 channels, two LSTM layers of 640, a joint
// over 8193 tokens), run by the graph engine; the preprocessor is the real mel front end.
//
// Every model runs behind a timing wrapper, so the counters split the wall time of one transcription:
// rtfx (seconds of audio per second of processing), and the shares of preprocessor, encoder,
// prediction network, joint and the decoding loop itself (decode time not spent in the two models).
// Goal: the decoding loop's share stays small (a few percent).
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/OnnxAsrSet.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    std::atomic<long long> nanoseconds{0};
    std::atomic<long> calls{0};
};

// A scripted kind that runs `inner` and adds its time to `timer`.
std::unique_ptr<testsupport::ScriptedModel> timed(std::shared_ptr<platform::MLModel> inner, Timer& timer) {
    return std::make_unique<testsupport::ScriptedModel>(
        inner->modelDescription(), [inner, &timer](const platform::MLFeatureProvider& in, platform::MLState*) {
            const auto start = Clock::now();
            const auto out = inner->prediction(in);
            platform::MLFeatureDictionary dictionary;
            for (const auto& name : out->featureNames()) dictionary[name] = *out->featureValue(name);
            timer.nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            ++timer.calls;
            return dictionary;
        });
}

void BM_OnnxTranscriptionOf15Seconds(benchmark::State& state) {
    std::string whyNot;
    const auto graphs = asrtest::tinyTdtGraphs(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    asrtest::ScriptedAsrSet front({});
    asrtest::writeOnnxSet(*graphs, directory / "parakeet-ultra", front);
    auto models = murmel::AsrModels::loadLocal(directory / "parakeet-ultra", murmel::AsrModelVersion::ultra);

    Timer preprocessor, encoder, decoder, joint;
    auto wrappedPreprocessor = timed(models.preprocessor, preprocessor);
    auto wrappedEncoder = timed(models.encoder, encoder);
    auto wrappedDecoder = timed(models.decoder, decoder);
    auto wrappedJoint = timed(models.joint, joint);
    models.preprocessor = wrappedPreprocessor->load(directory.path(), "P.mlmodelc");
    models.encoder = wrappedEncoder->load(directory.path(), "E.mlmodelc");
    models.decoder = wrappedDecoder->load(directory.path(), "D.mlmodelc");
    models.joint = wrappedJoint->load(directory.path(), "J.mlmodelc");
    murmel::AsrManager manager(murmel::ASRConfig::defaultConfig(), models);

    std::vector<float> samples(240000);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * (300.0f + 40.0f * t) * t) + noise(random);
    }

    double total = 0;
    long tokens = 0;
    for (auto _ : state) {
        auto decoderState = murmel::TdtDecoderState::make(2);
        const auto start = Clock::now();
        const auto result = manager.transcribe(samples, decoderState);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        tokens += static_cast<long>(result.tokenTimings ? result.tokenTimings->size() : 0);
        benchmark::DoNotOptimize(result);
    }
    const double runs = static_cast<double>(state.iterations());
    const auto seconds = [](const Timer& t) { return static_cast<double>(t.nanoseconds.load()) * 1e-9; };
    const double loop = total - seconds(preprocessor) - seconds(encoder) - seconds(decoder) - seconds(joint);
    state.counters["rtfx"] = 15.0 * runs / total;
    state.counters["preprocessor_share"] = seconds(preprocessor) / total;
    state.counters["encoder_share"] = seconds(encoder) / total;
    state.counters["prediction_network_share"] = seconds(decoder) / total;
    state.counters["joint_share"] = seconds(joint) / total;
    state.counters["decoding_loop_share"] = loop / total;
    state.counters["joint_calls"] = static_cast<double>(joint.calls.load()) / runs;
    state.counters["tokens"] = static_cast<double>(tokens) / runs;
}
BENCHMARK(BM_OnnxTranscriptionOf15Seconds)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
