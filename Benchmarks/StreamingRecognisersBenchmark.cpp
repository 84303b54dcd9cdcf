// The cache-aware streaming recognisers on the tiny models of Tests/Fixtures/asr/tiny_streaming.py: the
// end-of-utterance recogniser (160 ms and 1280 ms chunks), the English Nemotron one (560 ms chunks), the
// unified streaming one (10 left, 4 chunk, 2 right frames) and the unified offline one.
//
// Each run streams 20 s of audio in 100 ms pieces, processing after each piece, and finishes. Counters:
// chunk_ms, the processing time per chunk or window; rtf, processing seconds per audio second;
// model_share, the share of the processing time spent inside model predictions; mel_vs_model, the log-mel
// front end's time relative to the model time (measured apart, on as many chunks as the run decoded);
// overhead_vs_model, what remains (buffering, copying, cache and state hand-over, token bookkeeping,
// callbacks, locks) relative to the model time, and overhead_us, the same per chunk in microseconds.
// Goal: overhead_vs_model under 0.05. Every prediction runs behind a timing seam, so both sides are
// measured in the same runs. All times are the calling thread's CPU time (the models run with one
// thread), so the figures hold on a loaded machine.
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/TinyStreamingModels.hpp"

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

namespace fs = std::filesystem;

// CPU seconds of the calling thread.
double cpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <class Manager>
class Timed : public Manager {
public:
    using Manager::Manager;
    double modelSeconds = 0;
    long predictions = 0;
    long encoderRuns = 0;  // one per chunk or window

protected:
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                         const platform::MLFeatureProvider& input) override {
        const double start = cpuNow();
        auto output = Manager::predict(model, input);
        modelSeconds += cpuNow() - start;
        ++predictions;
        if (model.url().filename().string().find("encoder") != std::string::npos) ++encoderRuns;
        return output;
    }
};

tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

platform::MLModelConfiguration oneThread() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    configuration.intraOpThreadCount = 1;
    return configuration;
}

constexpr double kAudioSeconds = 20.0;

// Streams the recording through `manager` and reports the counters; `melSeconds` gives the front end's
// time for as many chunks or windows as the run decoded.
template <class Manager, class Mel>
void run(benchmark::State& state, Manager& manager, Mel melSeconds) {
    const auto samples = tinystreaming::wordRecording(kAudioSeconds, 7).first;
    double processing = 0, model = 0, mel = 0;
    long decoded = 0, calls = 0;
    for (auto _ : state) {
        manager.reset();
        manager.modelSeconds = 0;
        manager.predictions = 0;
        manager.encoderRuns = 0;
        const double start = cpuNow();
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
            manager.appendAudio(*slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
            manager.processBufferedAudio();
        }
        benchmark::DoNotOptimize(manager.finish());
        processing += cpuNow() - start;
        model += manager.modelSeconds;
        const long count = manager.encoderRuns;
        decoded += count;
        calls += manager.predictions;
        state.PauseTiming();
        mel += melSeconds(count);
        state.ResumeTiming();
    }
    state.counters["chunk_ms"] = 1000.0 * processing / static_cast<double>(std::max<long>(decoded, 1));
    state.counters["rtf"] = processing / (kAudioSeconds * static_cast<double>(state.iterations()));
    state.counters["model_share"] = model / processing;
    state.counters["mel_vs_model"] = mel / model;
    state.counters["overhead_vs_model"] = (processing - model - mel) / model;
    state.counters["overhead_us"] = 1e6 * (processing - model - mel) / static_cast<double>(std::max<long>(decoded, 1));
    state.counters["overhead_us_per_call"] = 1e6 * (processing - model - mel) / static_cast<double>(std::max<long>(calls, 1));
    state.counters["model_us_per_call"] = 1e6 * model / static_cast<double>(std::max<long>(calls, 1));
}

// The front end's time on `count` chunks of `chunkSamples` samples.
template <class Front>
double timeFrontEnd(long count, std::size_t chunkSamples, Front front) {
    const auto samples = tinystreaming::wordRecording(2.0, 7).first;
    std::vector<float> chunk(chunkSamples);
    for (std::size_t i = 0; i < chunkSamples; ++i) chunk[i] = samples[i % samples.size()];
    const double start = cpuNow();
    for (long i = 0; i < count; ++i) benchmark::DoNotOptimize(front(chunk));
    return cpuNow() - start;
}

void BM_EndOfUtterance(benchmark::State& state) {
    if (!models().available()) return state.SkipWithError(models().whyNot().c_str());
    const bool small = state.range(0) == 160;
    const std::string family = small ? "eou160" : "eou1280";
    const auto folder = models().folder(family, [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeEouFolder(graphs, family, path);
    });
    const auto size = small ? murmel::StreamingChunkSize::ms160 : murmel::StreamingChunkSize::ms1280;
    Timed<murmel::StreamingEouAsrManager> manager(oneThread(), size);
    manager.loadModels(folder);
    murmel::AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 0, std::pow(2.0f, -24.0f),
                                    murmel::AudioMelSpectrogram::LogFloorMode::additive, false);
    run(state, manager, [&](long count) {
        return timeFrontEnd(count, static_cast<std::size_t>(murmel::geometry(size).chunkSamples),
                            [&](const std::vector<float>& chunk) { return mel.computeFlat(chunk, 0.0f).melLength; });
    });
}
BENCHMARK(BM_EndOfUtterance)->Arg(160)->Arg(1280)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Nemotron(benchmark::State& state) {
    if (!models().available()) return state.SkipWithError(models().whyNot().c_str());
    const bool fused = state.range(0) == 1;
    const auto folder = models().folder(fused ? "nemotron-fused" : "nemotron", [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeNemotronFolder(graphs, path, fused);
    });
    Timed<murmel::StreamingNemotronAsrManager> manager(oneThread(), murmel::NemotronChunkSize::ms560);
    manager.loadModels(folder);
    const auto extractor = murmel::NemotronMelExtractor::make(128);
    run(state, manager, [&](long count) {
        return timeFrontEnd(count, 8960, [&](const std::vector<float>& chunk) { return extractor.melSpectrogram(chunk); });
    });
}
BENCHMARK(BM_Nemotron)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

murmel::UnifiedConfig tinyUnified() {
    auto config = murmel::UnifiedConfig::english(tinystreaming::unifiedChunk, tinystreaming::unifiedRight);
    config.leftFrames = tinystreaming::unifiedLeft;
    config.decoderHidden = 5;
    return config;
}

template <class Manager>
void unified(benchmark::State& state, std::int64_t windowSamples) {
    if (!models().available()) return state.SkipWithError(models().whyNot().c_str());
    const auto folder = models().folder("unified", [](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeUnifiedFolder(graphs, path);
    });
    Timed<Manager> manager(oneThread(), tinyUnified(), murmel::UnifiedEncoderPrecision::int8);
    manager.loadModels(folder);
    const auto extractor = murmel::UnifiedMelExtractor::make(128, windowSamples);
    run(state, manager,
        [&](long count) {
            return timeFrontEnd(count, static_cast<std::size_t>(windowSamples), [&](const std::vector<float>& window) {
                return extractor.features(window, static_cast<std::int64_t>(window.size())).first;
            });
        });
}

void BM_UnifiedStreaming(benchmark::State& state) {
    unified<murmel::StreamingUnifiedAsrManager>(state, tinyUnified().windowSamples());
}
BENCHMARK(BM_UnifiedStreaming)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UnifiedOffline(benchmark::State& state) { unified<murmel::UnifiedAsrManager>(state, 240000); }
BENCHMARK(BM_UnifiedOffline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
