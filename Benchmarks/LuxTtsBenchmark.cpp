// The LuxTTS engine: per second of audio, the time spent outside the model calls (prompt loading and mel,
// tensors in and out, the noise, the Euler updates, pause measurement, joins; goal at most 2 ms) beside the
// model calls' own time; the heap allocations outside the model calls between consecutive flow-matching
// steps (goal: none of the engine's own); and the English front end's words per second.
//
// The models are the tiny ONNX graphs of Tests/Fixtures/luxtts (real numerics at the real shapes: 256
// token slots, 1024 frames of 100 values, the 282- and 555-frame vocoders), written straight into the
// models root. Model time is taken around each prediction by testsupport::PredictionTap, and allocations
// by the replaced global operator new. Run it with QUILLO_FIXTURES set to Tests/Fixtures.
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Murmel/TTS/LuxTts/G2p/LuxTtsG2pResources.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsG2pBundle.hpp"
#include "Murmel/TTS/LuxTts/LuxTtsManager.hpp"
#include "Murmel/TTS/LuxTts/TinyLuxTts.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <new>
#include <sstream>

#include "CountedAllocations.hpp"

namespace {
std::atomic<long>& luxBenchAllocations = benchalloc::allocations;
}  // namespace

namespace {

using namespace murmel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double luxBenchThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

void BM_LuxTtsTinyOnnx(benchmark::State& state) {
    std::string whyNot;
    const auto tiny = tinyluxtts::generated(whyNot);
    if (!tiny) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    tinyluxtts::writeRepository(*tiny, directory / "Models" / "luxtts", {"gpu"});
    HFClient::setOfflineMode(true);
    // The tap watches only models loaded after it is made: it comes before the manager loads any.
    testsupport::PredictionTap tap;
    LuxTtsManager manager(directory / "Models", "gpu");
    manager.initialize();
    const auto prompt = directory / "prompt.wav";
    tinyluxtts::writeWav(prompt, tinyluxtts::promptSamples(3.0), 24000);
    const std::vector<std::int64_t> promptIds(60, 10);
    std::vector<std::int64_t> ids;
    for (int k = 0; k < 90; ++k) ids.push_back(k % 7 == 6 ? 1 : 9 + k % 20);

    // The hooks capture one pointer, so that the tap's copies of them allocate nothing that the step
    // count would pick up.
    struct Watch {
        Clock::time_point started;
        double modelMs = 0;
        double startedCpuMs = 0, modelCpuMs = 0;  // the calling thread's processor time
        long allocationsAtAfter = 0, stepGapAllocations = 0, stepGaps = 0;
        long threadAllocationsAtAfter = 0, stepGapThreadAllocations = 0;
    } watch;
    // Calls of one pass: 1 text encoder, 2-5 the decoder steps, 6 the vocoder.
    tap.setBefore([w = &watch](long call) {
        if (call >= 3 && call <= 5) {
            w->stepGapAllocations += luxBenchAllocations.load() - w->allocationsAtAfter;
            w->stepGapThreadAllocations += benchalloc::threadAllocations - w->threadAllocationsAtAfter;
            ++w->stepGaps;
        }
        w->started = Clock::now();
        w->startedCpuMs = luxBenchThreadCpuMs();
    });
    tap.setAfter([w = &watch](long) {
        w->modelMs += std::chrono::duration<double, std::milli>(Clock::now() - w->started).count();
        w->modelCpuMs += luxBenchThreadCpuMs() - w->startedCpuMs;
        w->allocationsAtAfter = luxBenchAllocations.load();
        w->threadAllocationsAtAfter = benchalloc::threadAllocations;
    });
    double wallMs = 0, cpuMs = 0, audioSeconds = 0;
    long predictions = 0;
    for (auto _ : state) {
        tap.reset();  // numbers each call's predictions from 1
        const auto start = Clock::now();
        const double startCpu = luxBenchThreadCpuMs();
        const auto result = manager.synthesize(ids, prompt, promptIds, 1.0f, 42, 0, 0);
        cpuMs += luxBenchThreadCpuMs() - startCpu;
        predictions += tap.predictions();
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        audioSeconds += static_cast<double>(result.samples.size()) / result.sampleRate;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - watch.modelMs) / audioSeconds;
    // Everything outside the model calls runs on the calling thread: its processor time there is the
    // engine's own work, whatever else the machine is doing (the wall figure above also holds waiting).
    state.counters["outside_models_cpu_ms_per_audio_s"] = (cpuMs - watch.modelCpuMs) / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = watch.modelMs / audioSeconds;
    state.counters["predictions_per_call"] = static_cast<double>(predictions) / static_cast<double>(state.iterations());
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["allocs_between_steps"] =
        watch.stepGaps > 0 ? static_cast<double>(watch.stepGapThreadAllocations) / static_cast<double>(watch.stepGaps) : -1;
    state.counters["allocs_between_steps_all_threads"] =
        watch.stepGaps > 0 ? static_cast<double>(watch.stepGapAllocations) / static_cast<double>(watch.stepGaps) : -1;
}
BENCHMARK(BM_LuxTtsTinyOnnx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// `real`: the build tree's bundle (the whole converted dictionary); otherwise the small test lexicon.
void BM_LuxTtsFrontEnd(benchmark::State& state, bool real) {
    testsupport::TemporaryDirectory directory;
    if (!real) {
        luxttsbundle::write(directory.path());
        LuxTtsG2pResources::setSearchFoldersForTesting({directory.path()});
    } else if (!LuxTtsG2pResources::url(LuxTtsG2pResources::lexiconName, LuxTtsG2pResources::lexiconExtension)) {
        state.SkipWithError("the build tree holds no G2P bundle (see Murmel_LuxTtsG2pResources.unavailable.txt)");
        return;
    }
    const LuxTtsG2p g2p;
    // Known words, spelled unknown ones, numbers, punctuation and a compound.
    const std::string sentence =
        "Hello world, this is a test of the blue sky and the green grass. Dr. Smith paid $1,500 on the 21st; "
        "the iPhone costs 3.5% more (well-known) — a test. ";
    std::string text;
    for (int k = 0; k < 20; ++k) text += sentence;
    std::istringstream words(text);
    std::string word;
    long count = 0;
    while (words >> word) ++count;
    for (auto _ : state) benchmark::DoNotOptimize(g2p.phonemize(text));
    state.counters["words_per_s"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    LuxTtsG2pResources::setSearchFoldersForTesting({});
}
BENCHMARK_CAPTURE(BM_LuxTtsFrontEnd, TestLexicon, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LuxTtsFrontEnd, BuiltBundle, true)->Unit(benchmark::kMillisecond);

}  // namespace
