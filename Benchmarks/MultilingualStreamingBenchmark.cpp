// The multilingual Nemotron streaming recogniser on the tiny models of Tests/Fixtures/asr/tiny_streaming.py,
// with and without speculative blank decoding (MURMEL_ENABLE_SMART_SPECULATIVE), on two kinds of speech:
// "sparse", the hand-set words model hearing a word every 8 encoder frames (most frames decode to the
// blank, as in real speech), and "dense", the random-weight model emitting a token on most frames (the
// worst case for speculation).
//
// Each run streams 20 s of audio in 100 ms pieces, processing after each piece, and finishes. Counters:
// chunk_ms, the wall time per 560 ms chunk from the call that completes the chunk to its return (the next
// chunk's encoder runs on a helper thread meanwhile); decode_ms, the decode stage per chunk; rtf, the
// process's CPU seconds (all threads) per audio second; calls_per_chunk, decoder-side predictions per
// chunk. Models run with one thread; the blank-span rescue and the energy gate are off. An untimed pass
// comes first.
#include "Murmel/ASR/Streaming/Multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Murmel/SlidingWindowFixtures.hpp"
#include "Murmel/TinyStreamingModels.hpp"
#include "Platform/Environment.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>

namespace {

namespace fs = std::filesystem;
using Manager = murmel::StreamingNemotronMultilingualAsrManager;

double processCpuNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Counted : public Manager {
public:
    explicit Counted(const platform::MLModelConfiguration& configuration) : Manager(configuration) {
        Settings settings;
        settings.vadRmsThreshold = 0;
        settings.blankRescueEnabled = false;
        useSettings(settings);
    }
    std::atomic<long> decoderCalls{0};

protected:
    std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLModel& model, const platform::MLFeatureProvider& input,
                                                         const platform::MLPredictionOptions& options,
                                                         platform::MLState* state) override {
        if (model.url().filename().string() != "encoder.mlmodelc") ++decoderCalls;
        return Manager::predict(model, input, options, state);
    }
};

constexpr double kAudioSeconds = 20.0;

void BM_Multilingual(benchmark::State& state) {
    auto& models = tinystreaming::Shared::instance();
    if (!models.available()) return state.SkipWithError(models.whyNot().c_str());
    const bool sparse = state.range(0) == 1;
    const bool speculative = state.range(1) == 1;
    const std::string family = sparse ? "multilingual-words" : "multilingual";
    const std::vector<std::string> stems{"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                         "decoder_joint_noencproj", "joint_noencproj_batched"};
    std::string name = family;
    for (const auto& stem : stems) name += "-" + stem;
    const auto folder = models.folder(name, [&](const fs::path& graphs, const fs::path& path) {
        tinystreaming::writeMultilingualFolder(graphs, family, path, stems);
    });
    platform::Environment::Scoped smart("MURMEL_ENABLE_SMART_SPECULATIVE", speculative ? "1" : "0");
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    configuration.intraOpThreadCount = 1;
    Counted manager(configuration);
    manager.loadModels(folder);
    const auto samples = sparse ? tinystreaming::wordRecording(kAudioSeconds, 8).first : tinystreaming::burstRecording(kAudioSeconds, 7);

    // One untimed pass: the engine's first predictions prepare kernels once per process.
    manager.process(std::span<const float>(samples));
    manager.finish();

    double cpu = 0, chunkWall = 0;
    long chunks = 0, calls = 0;
    std::uint64_t decodeNanos = 0;
    std::string text;
    for (auto _ : state) {
        manager.reset();
        manager.decoderCalls = 0;
        const auto decodeBefore = manager.decNanos();
        const double cpuStart = processCpuNow();
        for (std::size_t at = 0; at < samples.size(); at += 1600) {
            const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
            const auto before = manager.processedChunks();
            const double start = wallNow();
            manager.process(std::span<const float>(samples.data() + at, n));
            if (manager.processedChunks() > before) {
                chunkWall += wallNow() - start;
                chunks += manager.processedChunks() - before;
            }
        }
        text = manager.finish();
        cpu += processCpuNow() - cpuStart;
        calls += manager.decoderCalls;
        decodeNanos += manager.decNanos() - decodeBefore;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["chunk_ms"] = 1000.0 * chunkWall / static_cast<double>(std::max<long>(chunks, 1));
    state.counters["decode_ms"] = 1e-6 * static_cast<double>(decodeNanos) / static_cast<double>(std::max<long>(chunks, 1));
    state.counters["rtf"] = cpu / (kAudioSeconds * iterations);
    state.counters["calls_per_chunk"] = static_cast<double>(calls) / static_cast<double>(std::max<long>(chunks, 1));
    state.counters["words"] = static_cast<double>(std::count(text.begin(), text.end(), ' ') + (text.empty() ? 0 : 1));
}
BENCHMARK(BM_Multilingual)
    ->ArgNames({"sparse", "speculative"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
