// The cache-aware streaming recognisers on the tiny models of Tests/Fixtures/asr/tiny_streaming.py: the
// end-of-utterance recogniser (160 ms and 1280 ms chunks), the English Nemotron one (560 ms chunks), the
// unified streaming one (10 left, 4 chunk, 2 right frames) and the unified offline one.
//
// Each run streams 20 s of audio in 100 ms pieces, processing after each piece, and finishes. Counters:
// chunk_ms, the processing time per chunk or window; rtf, processing seconds per audio second;
// model_share, the share of the processing time spent inside model predictions; mel_vs_model, the log-mel
// front end's time relative to the model time; overhead_vs_model, what remains (buffering, copying, cache
// and state hand-over, token bookkeeping, callbacks, locks) relative to the model time, and overhead_us,
// the same per chunk in microseconds. Goal: overhead_vs_model under 0.05. Every prediction and every
// log-mel computation runs behind a timing seam of the recogniser, so all three are measured in the same
// runs. The calling thread's CPU time is the measure (the models run with one thread), so the figures
// hold on a loaded machine. But reading it is a system call, which on the virtual machines we measure on
// costs 1.4 us in a loop of readings and leaves the code after it cold: with three readings a call, the
// stream took 6 to 12 us longer per model call, more than the pipeline's own time per call, part of it
// inside the timed calls and part outside, where a loop-calibrated 1.4 us a section did not take it all
// out (the pipeline was charged 3.4 to 4.7 us a call, against 1.9 to 2.3 measured as below). So the seams
// read the monotonic clock (no system call: tens of nanoseconds, its cost measured by an empty section
// right after each timed one and taken out of both sides), and the CPU time of the whole stream, read
// at its ends, turns the wall times into CPU time: the time the thread was not running is spread over
// the stream in proportion, which leaves overhead_vs_model as measured. The audio buffers handed to the
// recogniser are made before the clock starts.
#include "Murmel/ASR/Streaming/NemotronStreamingConfig.hpp"
#include "Murmel/ASR/Streaming/StreamingEouAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingNemotronAsrManager.hpp"
#include "Murmel/ASR/Streaming/StreamingUnifiedAsrManager.hpp"
#include "Murmel/ASR/Streaming/UnifiedAsrManager.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/TinyStreamingModels.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// CPU seconds of the calling thread.
double cpuNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Monotonic seconds, read without a system call.
double wallNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <class Manager>
class TimedModels : public Manager {
public:
    using Manager::Manager;
    // Wall seconds.
    double modelSeconds = 0;
    double melSeconds = 0;
    double modelClockSeconds = 0;  // the empty sections timed after the model calls
    double melClockSeconds = 0;    // and after the log-mel steps
    long predictions = 0;
    long melCalls = 0;
    long encoderRuns = 0;  // one per chunk or window

protected:
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model,
                                                         const platform::MLFeatureProvider& input) override {
        const double start = wallNow();
        auto output = Manager::predict(model, input);
        const double end = wallNow();
        modelSeconds += end - start;
        modelClockSeconds += wallNow() - end;
        ++predictions;
        if (isEncoder(model)) ++encoderRuns;
        return output;
    }
    // Whether `model` is the encoder, told by its file name once per model: building the name on every
    // call would be the harness's work counted as the pipeline's.
    bool isEncoder(const platform::MLModel& model) {
        for (const auto& [known, encoder] : kinds_) {
            if (known == &model) return encoder;
        }
        const bool encoder = model.url().filename().string().find("encoder") != std::string::npos;
        kinds_.emplace_back(&model, encoder);
        return encoder;
    }
    std::vector<std::pair<const platform::MLModel*, bool>> kinds_;
    // Times the recogniser's own log-mel step.
    template <class Step>
    auto timedMel(Step step) {
        const double start = wallNow();
        auto result = step();
        const double end = wallNow();
        melSeconds += end - start;
        melClockSeconds += wallNow() - end;
        ++melCalls;
        return result;
    }
};

// Each recogniser's log-mel seam, timed.
template <class Manager>
class Timed;

template <>
class Timed<murmel::StreamingEouAsrManager> : public TimedModels<murmel::StreamingEouAsrManager> {
public:
    using TimedModels::TimedModels;

protected:
    murmel::AudioMelSpectrogram::FlatResult melSpectrogram(std::span<const float> chunk) override {
        return timedMel([&] { return TimedModels::melSpectrogram(chunk); });
    }
};

template <>
class Timed<murmel::StreamingNemotronAsrManager> : public TimedModels<murmel::StreamingNemotronAsrManager> {
public:
    using TimedModels::TimedModels;

protected:
    std::shared_ptr<platform::MLMultiArray> melSpectrogram(std::span<const float> chunk) override {
        return timedMel([&] { return TimedModels::melSpectrogram(chunk); });
    }
};

template <class Unified>
class TimedUnified : public TimedModels<Unified> {
public:
    using TimedModels<Unified>::TimedModels;

protected:
    std::pair<std::shared_ptr<platform::MLMultiArray>, std::shared_ptr<platform::MLMultiArray>> melFeatures(
        std::span<const float> window, std::int64_t validCount) override {
        return this->timedMel([&] { return TimedModels<Unified>::melFeatures(window, validCount); });
    }
};

template <>
class Timed<murmel::StreamingUnifiedAsrManager> : public TimedUnified<murmel::StreamingUnifiedAsrManager> {
public:
    using TimedUnified::TimedUnified;
};

template <>
class Timed<murmel::UnifiedAsrManager> : public TimedUnified<murmel::UnifiedAsrManager> {
public:
    using TimedUnified::TimedUnified;
};

tinystreaming::Shared& models() { return tinystreaming::Shared::instance(); }

platform::MLModelConfiguration oneThread() {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    configuration.intraOpThreadCount = 1;
    return configuration;
}

constexpr double kAudioSeconds = 20.0;

// Streams the recording through `manager` and reports the counters.
template <class Manager>
void run(benchmark::State& state, Manager& manager) {
    const auto samples = tinystreaming::wordRecording(kAudioSeconds, 7).first;
    std::vector<std::unique_ptr<platform::AVAudioPCMBuffer>> pieces;
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
        pieces.push_back(slidingtest::monoBuffer(std::span<const float>(samples.data() + at, n)));
    }
    // One pass first, untimed: the first stream pays for buffers and caches that later ones reuse.
    manager.reset();
    for (const auto& piece : pieces) {
        manager.appendAudio(*piece);
        manager.processBufferedAudio();
    }
    benchmark::DoNotOptimize(manager.finish());
    double processing = 0, model = 0, mel = 0;
    long decoded = 0, calls = 0;
    for (auto _ : state) {
        manager.reset();
        manager.modelSeconds = manager.melSeconds = manager.modelClockSeconds = manager.melClockSeconds = 0;
        manager.predictions = manager.melCalls = manager.encoderRuns = 0;
        const double start = cpuNow();
        const double wallStart = wallNow();
        for (const auto& piece : pieces) {
            manager.appendAudio(*piece);
            manager.processBufferedAudio();
        }
        benchmark::DoNotOptimize(manager.finish());
        const double wall = wallNow() - wallStart;
        const double seconds = cpuNow() - start;
        // Each section reads the clock three times (start, end, the empty section's end), each reading as
        // long as an empty section: none of them is the pipeline's.
        const double clocks = manager.modelClockSeconds + manager.melClockSeconds;
        const double running = wall > 0 ? std::min(seconds / wall, 1.0) : 1.0;
        processing += running * (wall - 3 * clocks);
        model += running * (manager.modelSeconds - manager.modelClockSeconds);
        mel += running * (manager.melSeconds - manager.melClockSeconds);
        decoded += manager.encoderRuns;
        calls += manager.predictions;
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
    run(state, manager);
}
BENCHMARK(BM_EndOfUtterance)->Arg(160)->Arg(1280)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_Nemotron(benchmark::State& state) {
    if (!models().available()) return state.SkipWithError(models().whyNot().c_str());
    const bool fused = state.range(0) == 1;
    const auto folder = models().folder(fused ? "nemotron-fused" : "nemotron", [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeNemotronFolder(graphs, path, fused);
    });
    Timed<murmel::StreamingNemotronAsrManager> manager(oneThread(), murmel::NemotronChunkSize::ms560);
    manager.loadModels(folder);
    run(state, manager);
}
BENCHMARK(BM_Nemotron)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

murmel::UnifiedConfig tinyUnified() {
    auto config = murmel::UnifiedConfig::english(tinystreaming::unifiedChunk, tinystreaming::unifiedRight);
    config.leftFrames = tinystreaming::unifiedLeft;
    config.decoderHidden = 5;
    return config;
}

template <class Manager>
void unified(benchmark::State& state) {
    if (!models().available()) return state.SkipWithError(models().whyNot().c_str());
    const auto folder = models().folder("unified", [](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeUnifiedFolder(graphs, path);
    });
    Timed<Manager> manager(oneThread(), tinyUnified(), murmel::UnifiedEncoderPrecision::int8);
    manager.loadModels(folder);
    run(state, manager);
}

void BM_UnifiedStreaming(benchmark::State& state) {
    unified<murmel::StreamingUnifiedAsrManager>(state);
}
BENCHMARK(BM_UnifiedStreaming)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_UnifiedOffline(benchmark::State& state) { unified<murmel::UnifiedAsrManager>(state); }
BENCHMARK(BM_UnifiedOffline)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
