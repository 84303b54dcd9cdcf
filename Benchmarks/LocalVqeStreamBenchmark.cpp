// The enhancement stream's real-time factor on the tiny stateful model of the tests (one graph per chunk
// size): 30 s of audio fed in 20 ms pieces, then flushed. Reported as the thread's CPU seconds per second
// of audio ("rtf"; below 1 is faster than real time), since wall time on the shared machine measures the
// neighbours too. The model is tiny, so this measures the stream's own overhead (block cutting, state
// hand-over, delay removal) and the engine's per-call cost more than any network.
#include "Murmel/Enhancement/LocalVqeStream.hpp"
#include "Murmel/TinyLocalVqe.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>

namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_LocalVqeStream(benchmark::State& state, murmel::LocalVqeChunk chunk) {
    std::string whyNot;
    const auto graphs = vqetest::graphs(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    const auto model = platform::MLModel::load(
        vqetest::writeModel(*graphs, directory.path(), murmel::LocalVqeVariant::v13, chunk));
    murmel::LocalVqeStream stream(model, murmel::samplesPerCall(chunk));
    const std::size_t total = 30 * 16000, piece = 320;
    std::vector<float> mic(total), ref(total);
    for (std::size_t i = 0; i < total; ++i) {
        mic[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        ref[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    }
    double cpu = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        std::size_t produced = 0;
        for (std::size_t at = 0; at < total; at += piece) {
            produced += stream.enhance(std::span(mic).subspan(at, piece), std::span(ref).subspan(at, piece)).size();
        }
        produced += stream.flush().size();
        benchmark::DoNotOptimize(produced);
        cpu += threadSeconds() - start;
    }
    state.counters["rtf"] = cpu / (static_cast<double>(state.iterations()) * 30.0);
}

BENCHMARK_CAPTURE(BM_LocalVqeStream, realtime16ms, murmel::LocalVqeChunk::realtime16ms)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LocalVqeStream, batch256ms, murmel::LocalVqeChunk::batch256ms)->Unit(benchmark::kMillisecond);

}  // namespace
