// The LS-EEND and Nemotron 3 streaming diarizers on the tiny models of the tests, 60 s of audio fed in
// 20 ms pieces with a processing call after each piece. Reported as the process's CPU time (the engine's
// operator threads included): "rtf" is CPU seconds per second of audio; "chunk_ms_mean"/"chunk_ms_max"
// the CPU time of a call that ran a chunk (front end, model call, state update and, for LS-EEND, the
// timeline); "first_chunk_ms" is the very first such call, which also starts the engine's threads.
// - LS-EEND: chunks of 3 output frames (0.3 s) over 35 feature frames of 23 mel bands, a stateful model
//   of width 16 with its six recurrent state tensors.
// - Nemotron 3: the monolithic graph at the tests' geometry (cores of 4 encoder frames, 0.32 s, with 1 + 2
//   frames of context; FIFO 6, speaker cache 24 of 512-float rows, 8 speakers, 128 mel bands), and a whole
//   recording through processComplete ("complete_rtf").
// The models are tiny, so this measures each diarizer's own per-chunk cost and the engine's per-call
// overhead more than any network.
#include "Murmel/Diarizer/LSEEND/LSEENDDiarizer.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Murmel/Diarizer/TinyLSEEND.hpp"
#include "Murmel/Diarizer/TinyNemotron3.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

namespace {

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::vector<float> minute() {
    std::vector<int> slots;
    for (int i = 0; i < 60; ++i) slots.push_back(i % 5 - 1);
    return lseendtest::voices(slots);
}

struct ChunkTimes {
    double total = 0, max = 0, first = -1;
    long count = 0;
    void add(double spent) {
        if (first < 0) {
            first = spent;
            return;
        }
        total += spent;
        max = std::max(max, spent);
        ++count;
    }
    void report(benchmark::State& state, double cpu) const {
        state.counters["rtf"] = cpu / (static_cast<double>(state.iterations()) * 60.0);
        state.counters["chunk_ms_mean"] = count ? 1000.0 * total / static_cast<double>(count) : 0.0;
        state.counters["chunk_ms_max"] = 1000.0 * max;
        state.counters["first_chunk_ms"] = 1000.0 * first;
    }
};

void BM_LSEENDStreaming(benchmark::State& state) {
    std::string whyNot;
    const auto graphs = lseendtest::graphs(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    murmel::LSEENDDiarizer diarizer(std::make_shared<murmel::LSEENDModel>(lseendtest::writeModel(*graphs, directory.path()),
                                                                          platform::MLComputeUnits::cpuOnly));
    const auto audio = minute();
    const std::size_t piece = 320;
    ChunkTimes times;
    double cpu = 0;
    for (auto _ : state) {
        diarizer.reset();
        const double start = cpuSeconds();
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            const auto fed = diarizer.framesFedToModel();
            const double before = cpuSeconds();
            diarizer.process(std::span<const float>(audio.data() + at, std::min(piece, audio.size() - at)), std::nullopt);
            if (diarizer.framesFedToModel() != fed) times.add(cpuSeconds() - before);
        }
        diarizer.finalizeSession();
        cpu += cpuSeconds() - start;
    }
    times.report(state, cpu);
}
BENCHMARK(BM_LSEENDStreaming)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Nemotron3Streaming(benchmark::State& state) {
    std::string whyNot;
    const auto graphs = nemotron3test::graphs(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    const auto config = nemotron3test::config();
    const auto folder = nemotron3test::writeModel(*graphs, directory.path(), config);
    murmel::Nemotron3Diarizer diarizer(config,
                                       murmel::Nemotron3Models::load(config, folder, platform::MLComputeUnits::cpuOnly));
    const auto audio = minute();
    const std::size_t piece = 320;
    ChunkTimes times;
    double cpu = 0, complete = 0;
    for (auto _ : state) {
        diarizer.reset();
        const double start = cpuSeconds();
        for (std::size_t at = 0; at < audio.size(); at += piece) {
            diarizer.appendAudio(std::span<const float>(audio.data() + at, std::min(piece, audio.size() - at)));
            const double before = cpuSeconds();
            if (!diarizer.processBufferedAudio().empty()) times.add(cpuSeconds() - before);
        }
        diarizer.finishStream();
        cpu += cpuSeconds() - start;
        const double wholeStart = cpuSeconds();
        benchmark::DoNotOptimize(diarizer.processComplete(audio).frameCount);
        complete += cpuSeconds() - wholeStart;
    }
    times.report(state, cpu);
    state.counters["complete_rtf"] = complete / (static_cast<double>(state.iterations()) * 60.0);
}
BENCHMARK(BM_Nemotron3Streaming)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
