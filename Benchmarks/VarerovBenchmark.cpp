// The Varerov engine: the time a synthesis spends outside its model calls per second of audio (goal at
// most 2 ms), beside the model calls' own time, and the heap allocations outside the model calls.
//
// The manager runs the tiny ONNX graphs of Tests/Fixtures/varerov at the micro size's 192 channels (the
// larger prior, so the frame sampling — one logarithm, one square root and one sine-cosine pair per two
// channels of every frame — is measured at full size) on IPA strings of one chunk and of two chunks. The
// outside time is everything else a call does: chunking, symbol ids, durations, the sampled frames, the
// pads, the cut, fades and clip, and joining the chunks. Model-call time is taken around every prediction
// (testsupport::PredictionTap). A call makes its inputs and outputs once per chunk, so its allocation
// count does not grow with the number of frames. Run it with QUILLO_FIXTURES set to Tests/Fixtures, or
// from the source tree.
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Varerov/TinyVarerov.hpp"
#include "Murmel/TTS/Varerov/VarerovManager.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "CountedAllocations.hpp"

namespace {

using namespace murmel;
namespace fs = std::filesystem;

std::atomic<long>& varerovBenchAllocations = benchalloc::allocations;

// `symbols` phoneme symbols without spaces, with a full stop every 120 so that long strings make chunks.
std::string varerovBenchPhonemes(int symbols) {
    const char* cycle[] = {"h", "ə", "l", "ˈ", "o", "ʊ", "w", "ɜ", "ɹ", "d", "æ", "ŋ", "ɪ", "s", "t"};
    std::string text;
    for (int i = 0; i < symbols; ++i) text += (i % 120 == 119) ? "." : cycle[i % 15];
    return text;
}

void BM_VarerovSynthesis(benchmark::State& state) {
    std::string whyNot;
    const auto generated = tinyvarerov::generated(whyNot, VarerovConstants::interChannels(VarerovVariant::micro));
    if (!generated) return state.SkipWithError(whyNot.c_str());
    testsupport::TemporaryDirectory root;
    tinyvarerov::writeModels(*generated, root / "varerov-v2-coreml" / "micro");
    HFClient::setOfflineMode(true);  // the models are on disk; the front end is not set up and not needed
    VarerovManager manager(VarerovVariant::micro, root.path(), platform::MLComputeUnits::cpuOnly);
    manager.initialize();

    testsupport::PredictionTap tap;
    double modelSeconds = 0;
    long modelAllocations = 0, allocationsAtCallStart = 0;
    std::chrono::steady_clock::time_point callStart;
    tap.setBefore([&](long) {
        allocationsAtCallStart = varerovBenchAllocations.load(std::memory_order_relaxed);
        callStart = std::chrono::steady_clock::now();
    });
    tap.setAfter([&](long) {
        modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - callStart).count();
        modelAllocations += varerovBenchAllocations.load(std::memory_order_relaxed) - allocationsAtCallStart;
    });
    const std::string ipa = varerovBenchPhonemes(static_cast<int>(state.range(0)));
    // Warm-up, untimed: the first call loads the buckets; the graph engine plans its memory from a model's
    // first run and settles into that plan in the second, so a one-off allocation there is no cost per call.
    manager.synthesizeIPA(ipa, 1);
    manager.synthesizeIPA(ipa, 1);
    modelSeconds = 0;
    modelAllocations = 0;
    long callAllocations = 0;
    double wallSeconds = 0, audioSeconds = 0;
    std::uint64_t seed = 1;
    for (auto _ : state) {
        const long allocationsBefore = varerovBenchAllocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const auto samples = manager.synthesizeIPA(ipa, seed++);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        callAllocations += varerovBenchAllocations.load(std::memory_order_relaxed) - allocationsBefore;
        audioSeconds += static_cast<double>(samples.size()) / VarerovConstants::sampleRate;
        benchmark::DoNotOptimize(samples.data());
    }
    tap.setBefore({});
    tap.setAfter({});
    manager.cleanup();
    HFClient::setOfflineMode(false);
    const auto calls = static_cast<double>(state.iterations());
    state.counters["outside_ms_per_audio_second"] = (wallSeconds - modelSeconds) * 1000.0 / audioSeconds;
    state.counters["model_ms_per_audio_second"] = modelSeconds * 1000.0 / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / calls;
    state.counters["outside_allocs_per_call"] = static_cast<double>(callAllocations - modelAllocations) / calls;
}
BENCHMARK(BM_VarerovSynthesis)->ArgName("symbols")->Arg(60)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
