// Live transcription with the sliding-window recogniser over the tiny ONNX transducer (the batch
// recogniser's models, run by the graph engine; the preprocessor is the real mel front end).
//
// BM_WindowLatency: the audio of a stream's first window arrives in 100 ms pieces; the clock runs from
// handing over the piece that completes the window to the window's text update. Counters: the latency,
// the model time inside it, and the share of it that is not model time (scheduling, copying, token
// reconciliation, transcript assembly, publishing).
// BM_StreamingRealTimeFactor: 40 s in 100 ms pieces, finished; rtf = processing seconds per audio
// second, and overhead_share = the time outside the models relative to the model time.
// streaming_overhead_share_of_model leaves out the whole batch window call (models, the batch
// recogniser's decoding loop and seam reconciliation), so it is the streaming layer's own share.
// Goal: scheduling and assembly overhead under 5 % of model time. Every model runs behind a timing
// wrapper, so both sides are measured in the same runs (the machine's load affects both alike).
#include "Murmel/ASR/AsrManager.hpp"
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"
#include "Murmel/OnnxAsrSet.hpp"
#include "Platform/AudioIO/AVAudioPCMBuffer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> modelNanoseconds{0};
std::atomic<long long> batchNanoseconds{0};

// Times the batch recogniser's whole window call (its models, its decoding loop and seam work), so that
// what remains of the latency is the streaming layer's own: scheduling, copying, token reconciliation,
// transcript assembly and publishing.
class TimedManager : public murmel::SlidingWindowAsrManager {
public:
    using SlidingWindowAsrManager::SlidingWindowAsrManager;
    ~TimedManager() override { cancel(); }

protected:
    murmel::AsrManager::ChunkResult decodeWindow(murmel::AsrManager& asr, const std::vector<float>& samples,
                                                 murmel::TdtDecoderState& state, const std::vector<int>& previous,
                                                 const std::vector<int>& previousFrames, int offset, bool isLast,
                                                 std::optional<murmel::Language> language, int floor,
                                                 const platform::CancellationToken& cancellation) override {
        const auto start = Clock::now();
        auto result = SlidingWindowAsrManager::decodeWindow(asr, samples, state, previous, previousFrames, offset, isLast,
                                                            language, floor, cancellation);
        batchNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return result;
    }
};

std::unique_ptr<testsupport::ScriptedModel> timed(std::shared_ptr<platform::MLModel> inner) {
    return std::make_unique<testsupport::ScriptedModel>(
        inner->modelDescription(), [inner](const platform::MLFeatureProvider& in, platform::MLState*) {
            const auto start = Clock::now();
            const auto out = inner->prediction(in);
            platform::MLFeatureDictionary dictionary;
            for (const auto& name : out->featureNames()) dictionary[name] = *out->featureValue(name);
            modelNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            return dictionary;
        });
}

struct Fixture {
    testsupport::TemporaryDirectory directory;
    std::vector<std::unique_ptr<testsupport::ScriptedModel>> wrappers;
    std::optional<murmel::AsrModels> models;
    std::string whyNot;

    Fixture() {
        const auto graphs = asrtest::tinyTdtGraphs(whyNot);
        if (!graphs) return;
        asrtest::ScriptedAsrSet front({});
        asrtest::writeOnnxSet(*graphs, directory / "parakeet", front);
        auto loaded = murmel::AsrModels::loadLocal(directory / "parakeet", murmel::AsrModelVersion::ultra);
        for (auto* model : {&loaded.preprocessor, &loaded.encoder, &loaded.decoder, &loaded.joint}) {
            wrappers.push_back(timed(*model));
            *model = wrappers.back()->load(directory.path(), "M" + std::to_string(wrappers.size()) + ".mlmodelc");
        }
        models = loaded;
    }
};

Fixture& fixture() {
    static Fixture shared;
    return shared;
}

std::vector<float> speechLike(std::size_t count) {
    std::vector<float> samples(count);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float t = static_cast<float>(i % 64000) / 16000.0f;
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * (300.0f + 40.0f * t) * t) + noise(random);
    }
    return samples;
}

std::unique_ptr<platform::AVAudioPCMBuffer> piece(const std::vector<float>& samples, std::size_t at, std::size_t n) {
    auto buffer = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(16000, 1), static_cast<std::uint32_t>(n));
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(at + n),
              buffer->floatChannelData()[0]);
    buffer->setFrameLength(static_cast<std::uint32_t>(n));
    return buffer;
}

void BM_WindowLatency(benchmark::State& state) {
    auto& f = fixture();
    if (!f.models) {
        state.SkipWithError(f.whyNot.c_str());
        return;
    }
    const auto samples = speechLike(208000);
    double latency = 0, model = 0, batch = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = std::make_shared<TimedManager>();
        manager->loadModels(*f.models);
        auto updates = manager->transcriptionUpdates();
        manager->startStreaming();
        for (std::size_t at = 0; at + 1600 < samples.size(); at += 1600) manager->streamAudio(*piece(samples, at, 1600));
        manager->waitForQueuedAudio();
        auto last = piece(samples, samples.size() - 1600, 1600);
        modelNanoseconds = 0;
        batchNanoseconds = 0;
        state.ResumeTiming();
        const auto start = Clock::now();
        manager->streamAudio(*last);
        const auto update = updates.next();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        benchmark::DoNotOptimize(update);
        latency += elapsed;
        model += static_cast<double>(modelNanoseconds.load()) * 1e-9;
        batch += static_cast<double>(batchNanoseconds.load()) * 1e-9;
        manager->cancel();
        state.ResumeTiming();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["latency_ms"] = latency / runs * 1e3;
    state.counters["model_ms"] = model / runs * 1e3;
    state.counters["batch_window_ms"] = batch / runs * 1e3;
    state.counters["streaming_overhead_share_of_model"] = (latency - batch) / model;
    state.counters["overhead_share_of_model"] = (latency - model) / model;
}
BENCHMARK(BM_WindowLatency)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_StreamingRealTimeFactor(benchmark::State& state) {
    auto& f = fixture();
    if (!f.models) {
        state.SkipWithError(f.whyNot.c_str());
        return;
    }
    const auto samples = speechLike(640000);
    double total = 0, model = 0, batch = 0;
    for (auto _ : state) {
        auto manager = std::make_shared<TimedManager>();
        manager->loadModels(*f.models);
        manager->startStreaming();
        // The pieces are made before the clock starts: making them is the caller's work, not the layer's.
        std::vector<std::unique_ptr<platform::AVAudioPCMBuffer>> pieces;
        for (std::size_t at = 0; at < samples.size(); at += 1600) pieces.push_back(piece(samples, at, 1600));
        modelNanoseconds = 0;
        batchNanoseconds = 0;
        const auto start = Clock::now();
        for (const auto& each : pieces) manager->streamAudio(*each);
        const auto text = manager->finish();
        total += std::chrono::duration<double>(Clock::now() - start).count();
        model += static_cast<double>(modelNanoseconds.load()) * 1e-9;
        batch += static_cast<double>(batchNanoseconds.load()) * 1e-9;
        benchmark::DoNotOptimize(text);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["rtf"] = total / runs / 40.0;
    state.counters["model_seconds"] = model / runs;
    state.counters["streaming_overhead_share_of_model"] = (total - batch) / model;
    state.counters["overhead_share_of_model"] = (total - model) / model;
}
BENCHMARK(BM_StreamingRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
