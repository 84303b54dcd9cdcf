// The streaming Sortformer diarizer on the tiny model of the tests (the default geometry: chunks of
// 6 + 1 + 7 model frames, FIFO 40, speaker cache 188, 512-float embeddings): 60 s of audio fed in 20 ms
// pieces with process() after each piece. Reported as the process's CPU time (the engine's operator
// threads included): "rtf" is CPU seconds per second of audio, "chunk_ms_mean"/"chunk_ms_max" the CPU
// time of a process() call that ran a chunk (front end, model call, cache/FIFO update and timeline);
// "first_chunk_ms" is the very first call, which also starts the engine's threads. The model is tiny, so this measures the
// diarizer's own per-chunk cost and the engine's per-call overhead more than any network.
//
// The timeline's update cost: one hour of frames (45,000 frames of 4 speakers) fed in chunks of 6
// finalized and 7 tentative frames, as the diarizer feeds them; "first_us"/"last_us" are the mean CPU
// microseconds per chunk over the first and the last 500 chunks (no growth per chunk beyond filing the
// finalized segments).
#include "Murmel/Diarizer/DiarizerTimeline.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Murmel/Diarizer/TinySortformer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SortformerStreaming(benchmark::State& state) {
    std::string whyNot;
    const auto graphs = sortformertest::graphs(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    const auto folder = sortformertest::writeModel(*graphs, directory.path(), "sortformer-default");
    murmel::SortformerDiarizer diarizer;
    diarizer.initialize(folder, platform::MLComputeUnits::cpuOnly);
    std::vector<int> slots;
    for (int i = 0; i < 60; ++i) slots.push_back(i % 5);
    const auto audio = sortformertest::voices(slots);
    const std::size_t piece = 320;
    double cpu = 0, chunkTotal = 0, chunkMax = 0, firstChunk = -1;
    long chunks = 0;
    for (auto _ : state) {
        diarizer.reset();
        const double start = threadSeconds();
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            const double before = threadSeconds();
            const auto update = diarizer.process(std::span<const float>(audio.data() + at, std::min(piece, audio.size() - at)),
                                                 std::nullopt);
            if (update) {
                const double spent = threadSeconds() - before;
                if (firstChunk < 0) {
                    firstChunk = spent;
                    continue;
                }
                chunkTotal += spent;
                chunkMax = std::max(chunkMax, spent);
                ++chunks;
            }
        }
        diarizer.finalizeSession();
        cpu += threadSeconds() - start;
    }
    state.counters["rtf"] = cpu / (static_cast<double>(state.iterations()) * 60.0);
    state.counters["chunk_ms_mean"] = chunks ? 1000.0 * chunkTotal / static_cast<double>(chunks) : 0.0;
    state.counters["chunk_ms_max"] = 1000.0 * chunkMax;
    state.counters["first_chunk_ms"] = 1000.0 * firstChunk;
}
BENCHMARK(BM_SortformerStreaming)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<float> predictions(std::int64_t frames, unsigned seed) {
    std::vector<float> values(static_cast<std::size_t>(frames * 4));
    unsigned s = seed;
    std::vector<bool> on(4, false);
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int k = 0; k < 4; ++k) {
            s = s * 1664525u + 1013904223u;
            if ((s >> 24) < 20) on[static_cast<std::size_t>(k)] = !on[static_cast<std::size_t>(k)];
            s = s * 1664525u + 1013904223u;
            const float noise = static_cast<float>(s >> 8) / 16777216.0f * 0.3f;
            values[static_cast<std::size_t>(f * 4 + k)] = on[static_cast<std::size_t>(k)] ? 0.65f + noise : noise;
        }
    }
    return values;
}

void BM_TimelineHourOfChunks(benchmark::State& state) {
    const std::int64_t chunks = 45000 / 6;
    const auto finalized = predictions(45000, 3);
    const auto tentative = predictions(7, 5);
    double first = 0, last = 0, total = 0;
    for (auto _ : state) {
        murmel::DiarizerTimeline timeline(murmel::DiarizerTimelineConfig::sortformerDefault());
        for (std::int64_t c = 0; c < chunks; ++c) {
            const double before = threadSeconds();
            timeline.addPredictions(std::span<const float>(finalized.data() + c * 24, 24), tentative);
            const double spent = threadSeconds() - before;
            total += spent;
            if (c < 500) first += spent;
            if (c >= chunks - 500) last += spent;
        }
        benchmark::DoNotOptimize(timeline.numFinalizedFrames());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_us"] = 1e6 * first / (500.0 * n);
    state.counters["last_us"] = 1e6 * last / (500.0 * n);
    state.counters["mean_us"] = 1e6 * total / (static_cast<double>(chunks) * n);
}
BENCHMARK(BM_TimelineHourOfChunks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
