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
    LuxTtsManager manager(directory / "Models", "gpu");
    manager.initialize();
    const auto prompt = directory / "prompt.wav";
    tinyluxtts::writeWav(prompt, tinyluxtts::promptSamples(3.0), 24000);
    const std::vector<std::int64_t> promptIds(60, 10);
    std::vector<std::int64_t> ids;
    for (int k = 0; k < 90; ++k) ids.push_back(k % 7 == 6 ? 1 : 9 + k % 20);

    testsupport::PredictionTap tap;
    Clock::time_point started;
    double modelMs = 0;
    long allocationsAtAfter = 0, stepGapAllocations = 0, stepGaps = 0;
    // Calls of one pass: 1 text encoder, 2-5 the decoder steps, 6 the vocoder.
    tap.setBefore([&](long call) {
        const long inPass = (call - 1) % 6 + 1;
        if (inPass >= 3 && inPass <= 5) {
            stepGapAllocations += luxBenchAllocations.load() - allocationsAtAfter;
            ++stepGaps;
        }
        started = Clock::now();
    });
    tap.setAfter([&](long) {
        modelMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        allocationsAtAfter = luxBenchAllocations.load();
    });
    double wallMs = 0, audioSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto result = manager.synthesize(ids, prompt, promptIds, 1.0f, 42, 0, 0);
        wallMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        audioSeconds += static_cast<double>(result.samples.size()) / result.sampleRate;
        benchmark::DoNotOptimize(result.samples.data());
    }
    state.counters["outside_models_ms_per_audio_s"] = (wallMs - modelMs) / audioSeconds;
    state.counters["model_calls_ms_per_audio_s"] = modelMs / audioSeconds;
    state.counters["audio_s_per_call"] = audioSeconds / static_cast<double>(state.iterations());
    state.counters["allocs_between_steps"] = stepGaps > 0 ? static_cast<double>(stepGapAllocations) / static_cast<double>(stepGaps) : -1;
}
BENCHMARK(BM_LuxTtsTinyOnnx)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LuxTtsFrontEnd(benchmark::State& state) {
    testsupport::TemporaryDirectory directory;
    luxttsbundle::write(directory.path());
    LuxTtsG2pResources::setSearchFoldersForTesting({directory.path()});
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
BENCHMARK(BM_LuxTtsFrontEnd)->Unit(benchmark::kMillisecond);

}  // namespace
