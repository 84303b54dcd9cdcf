// The Rodozaz engine: the time a synthesis spends outside the model calls per second of audio (goal at
// most 2 ms) beside the model calls' own time, and the heap allocations outside the model calls.
//
// The manager speaks a ready phoneme string (vocabulary encoding, chunking, the synthesizer's frame
// counts, expansion of the 224 prosody and 512 text channels over every frame, 600 noise values a frame,
// strided reads of the outputs, joining) on the tiny graphs of Tests/Fixtures/rodozaz, whose inputs and
// outputs have the released models' sizes. A short and a long chunk: the allocations outside the model
// calls stay the same per call whatever the number of frames (nothing is allocated per token or frame).
// Model-call time is taken around every prediction (testsupport::PredictionTap). Run it with
// QUILLO_FIXTURES set to Tests/Fixtures, or from the source tree.
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/Rodozaz/RodozazConstants.hpp"
#include "Murmel/TTS/Rodozaz/RodozazManager.hpp"
#include "Murmel/TTS/Rodozaz/TinyRodozaz.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>

#include "CountedAllocations.hpp"

namespace {

using namespace murmel;
namespace fs = std::filesystem;

// A phoneme string of about `scalars` symbols, words of five with a comma now and then.
std::string rodozazBenchPhonemes(int scalars) {
    static const std::vector<std::string> symbols{"h", "ə", "l", "ˈ", "O", "w", "ɜ", "ɹ", "d", "s", "k", "I", "b", "u"};
    std::string text;
    for (int k = 0; k < scalars; ++k) {
        if (k % 6 == 5) {
            text += (k % 42 == 41) ? "," : " ";
        } else {
            text += symbols[static_cast<std::size_t>(k * 7 + k / 3) % symbols.size()];
        }
    }
    return text;
}

void BM_RodozazPhonemesToAudio(benchmark::State& state) {
    std::string whyNot;
    const auto generated = tinyrodozaz::generated(whyNot);
    if (!generated) return state.SkipWithError(whyNot.c_str());
    HFClient::setOfflineMode(true);  // everything is on disk: a fetch would be a fault
    testsupport::PredictionTap tap;
    double modelSeconds = 0;
    long modelAllocations = 0, allocationsAtCallStart = 0;
    std::chrono::steady_clock::time_point callStart;
    tap.setBefore([&](long) {
        allocationsAtCallStart = benchalloc::allocations.load(std::memory_order_relaxed);
        callStart = std::chrono::steady_clock::now();
    });
    tap.setAfter([&](long) {
        modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - callStart).count();
        modelAllocations += benchalloc::allocations.load(std::memory_order_relaxed) - allocationsAtCallStart;
    });
    testsupport::TemporaryDirectory root;
    tinyrodozaz::writeModels(*generated, root / "rodozaz-8m-coreml" / "v1.2" / "int8", true);
    RodozazManager manager(RodozazVersion::v12, RodozazVariant::int8, root.path(), platform::MLComputeUnits::cpuOnly);
    try {
        manager.initialize();
    } catch (...) {
        // The front end's files are not needed for phonemes; the models are loaded by now.
    }
    if (!manager.isAvailable()) {
        HFClient::setOfflineMode(false);
        return state.SkipWithError("the tiny models did not load");
    }
    const std::string phonemes = rodozazBenchPhonemes(static_cast<int>(state.range(0)));
    manager.synthesizePhonemes(phonemes, RodozazVoice::amPuck, 1.0f, 1);  // warm-up, untimed
    modelSeconds = 0;
    modelAllocations = 0;
    long callAllocations = 0;
    double wallSeconds = 0, audioSeconds = 0;
    for (auto _ : state) {
        const long allocationsBefore = benchalloc::allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const auto samples = manager.synthesizePhonemes(phonemes, RodozazVoice::amPuck, 1.0f, 1);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        callAllocations += benchalloc::allocations.load(std::memory_order_relaxed) - allocationsBefore;
        audioSeconds += static_cast<double>(samples.size()) / RodozazConstants::sampleRate;
        benchmark::DoNotOptimize(samples.data());
    }
    HFClient::setOfflineMode(false);
    const auto calls = static_cast<double>(state.iterations());
    state.counters["outside_ms_per_audio_second"] = (wallSeconds - modelSeconds) * 1000.0 / audioSeconds;
    state.counters["model_ms_per_audio_second"] = modelSeconds * 1000.0 / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / calls;
    state.counters["frames_per_call"] = audioSeconds * RodozazConstants::sampleRate / RodozazConstants::samplesPerFrame / calls;
    state.counters["outside_allocs_per_call"] = static_cast<double>(callAllocations - modelAllocations) / calls;
}
BENCHMARK(BM_RodozazPhonemesToAudio)->ArgName("scalars")->Arg(60)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
