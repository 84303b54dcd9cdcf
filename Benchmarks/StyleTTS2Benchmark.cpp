// The StyleTTS2 engine: its reference mel per second of audio against NumPy's vectorised peer (processor
// time, goal at most half of NumPy's), and the chain's time outside the model calls per second of audio
// (goal at most 2 ms) beside the model calls' own time.
//
// The chain runs the tiny ONNX graphs of Tests/Fixtures/styletts2 made at the widths a released model hands
// over between its stages (text features 512, BERT 768, projection 512, prosody 640 channels, 50 duration
// classes, 512 decoder channels), so that the copies, the alignment products and the conversions are
// measured at full size; 20 and 50 ids on the 57-token models. Model-call time is taken around every
// prediction (testsupport::PredictionTap). The heap allocations outside the model calls are counted by the
// replaced global operator new: a call makes its stage inputs and intermediate arrays once, so their count
// stays the same whether the text gives 60 frames or 150 (nothing is allocated per token or per frame).
// Run it with QUILLO_FIXTURES set to Tests/Fixtures, or from the source tree.
#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2MelExtractor.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2ModelStore.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Synthesizer.hpp"
#include "Murmel/TTS/StyleTTS2/TinyStyleTTS2.hpp"
#include "Murmel/Shared/Download/HFClient.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "CountedAllocations.hpp"

namespace {

std::atomic<long>& styleBenchAllocations = benchalloc::allocations;

}  // namespace

namespace {

using namespace murmel;
namespace fs = std::filesystem;

double styleBenchThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void styleBenchWriteFloats(const fs::path& file, const std::vector<float>& values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::vector<float> styleBenchRecording(double seconds) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> samples(static_cast<std::size_t>(seconds * StyleTTS2Constants::sampleRate));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        samples[k] = 0.3f * std::sin(2.0f * 3.14159265f * 180.0f * static_cast<float>(k) / 24000.0f) + noise(random);
    }
    return samples;
}

// Each iteration: ours, the median of five calls in this thread's processor time, then NumPy's median of
// five in its process (BLAS on one thread), both on the same 10 s recording.
void BM_StyleTTS2ReferenceMel_OursOverNumPy(benchmark::State& state) {
    constexpr double seconds = 10.0;
    const auto audio = styleBenchRecording(seconds);
    const StyleTTS2MelExtractor extractor(StyleTTS2Constants::melNFFT, StyleTTS2Constants::melWinLength,
                                          StyleTTS2Constants::melHopLength, StyleTTS2Constants::melNMels,
                                          StyleTTS2Constants::melFilterSampleRate, StyleTTS2Constants::melLogMean,
                                          StyleTTS2Constants::melLogStd, StyleTTS2Constants::melLogEpsilon);
    testsupport::TemporaryDirectory directory;
    styleBenchWriteFloats(directory / "samples.f32", audio);
    styleBenchWriteFloats(directory / "window.f32", extractor.window());
    styleBenchWriteFloats(directory / "bank.f32", extractor.melFilterbankFlat());
    const auto script = fs::path(__FILE__).parent_path() / "styletts2_mel_numpy.py";
    double ours = 0, theirs = 0, worst = 0;
    for (auto _ : state) {
        std::vector<double> times;
        StyleTTS2MelExtractor::Result result;
        for (int call = 0; call < 5; ++call) {
            const double start = styleBenchThreadSeconds();
            result = extractor.compute(audio);
            times.push_back(styleBenchThreadSeconds() - start);
        }
        std::sort(times.begin(), times.end());
        ours = times[2] * 1000.0;
        const auto peer = testsupport::runCommand(
            {"env", "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3", script.string(),
             (directory / "samples.f32").string(), (directory / "window.f32").string(), (directory / "bank.f32").string(),
             "80", "2048", "300", "1e-5", "-4", "4", "5", (directory / "numpy.f32").string()});
        if (peer.status != 0) return state.SkipWithError("the NumPy peer failed (Debian's python3-numpy under /usr/bin/python3)");
        theirs = std::stod(peer.output);
        std::ifstream in(directory / "numpy.f32", std::ios::binary);
        std::vector<float> reference(result.mel.size() + 1);
        in.read(reinterpret_cast<char*>(reference.data()), static_cast<std::streamsize>(reference.size() * sizeof(float)));
        if (static_cast<std::size_t>(in.gcount()) != result.mel.size() * sizeof(float)) {
            return state.SkipWithError("NumPy made another number of frames");
        }
        for (std::size_t i = 0; i < result.mel.size(); ++i) worst = std::max(worst, static_cast<double>(std::abs(result.mel[i] - reference[i])));
    }
    state.counters["ours_ms_per_audio_s"] = ours / seconds;
    state.counters["numpy_ms_per_audio_s"] = theirs / seconds;
    state.counters["ratio"] = ours / theirs;
    state.counters["max_difference"] = worst;
}
BENCHMARK(BM_StyleTTS2ReferenceMel_OursOverNumPy)->Iterations(1)->Unit(benchmark::kMillisecond);

// The chain at full widths: wall time per call, split into the model calls and the rest.
void BM_StyleTTS2Chain(benchmark::State& state) {
    std::string whyNot;
    const auto generated = tinystyletts2::generated(whyNot, true);
    if (!generated) return state.SkipWithError(whyNot.c_str());
    HFClient::setOfflineMode(true);  // everything is on disk: a fetch would be a fault
    testsupport::PredictionTap tap;
    double modelSeconds = 0;
    long modelAllocations = 0, allocationsAtCallStart = 0;
    std::chrono::steady_clock::time_point callStart;
    tap.setBefore([&](long) {
        allocationsAtCallStart = styleBenchAllocations.load(std::memory_order_relaxed);
        callStart = std::chrono::steady_clock::now();
    });
    tap.setAfter([&](long) {
        modelSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - callStart).count();
        modelAllocations += styleBenchAllocations.load(std::memory_order_relaxed) - allocationsAtCallStart;
    });

    testsupport::TemporaryDirectory root;
    tinystyletts2::writeBundles(*generated, root / "styletts2", false);
    auto store = std::make_shared<StyleTTS2ModelStore>(root.path(), platform::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    const StyleTTS2Synthesizer synthesizer(store);
    std::vector<std::int32_t> ids{0};
    for (int k = 1; k < state.range(0); ++k) ids.push_back(1 + (k * 37) % 176);
    std::vector<float> mel(80 * 200);
    std::mt19937 random(5);
    std::normal_distribution<float> normal(-1.0f, 0.8f);
    for (auto& v : mel) v = normal(random);

    synthesizer.synthesize(ids, mel, 200, 0.3f, 0.7f, 1);  // warm-up, untimed
    modelSeconds = 0;
    modelAllocations = 0;
    long callAllocations = 0;
    double wallSeconds = 0, audioSeconds = 0, frames = 0;
    for (auto _ : state) {
        const long allocationsBefore = styleBenchAllocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        const auto samples = synthesizer.synthesize(ids, mel, 200, 0.3f, 0.7f, 1);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        callAllocations += styleBenchAllocations.load(std::memory_order_relaxed) - allocationsBefore;
        // The tiny decoder gives one hop of samples a frame, before the tail trim.
        frames += static_cast<double>(samples.size() + StyleTTS2Constants::tailTrimSamples) / StyleTTS2Constants::hopSamples;
        audioSeconds += static_cast<double>(samples.size()) / StyleTTS2Constants::sampleRate;
        benchmark::DoNotOptimize(samples.data());
    }
    HFClient::setOfflineMode(false);
    state.counters["outside_ms_per_audio_second"] = (wallSeconds - modelSeconds) * 1000.0 / audioSeconds;
    state.counters["model_ms_per_audio_second"] = modelSeconds * 1000.0 / audioSeconds;
    const auto calls = static_cast<double>(state.iterations());
    state.counters["audio_s_per_call"] = audioSeconds / calls;
    state.counters["frames_per_call"] = frames / calls;
    state.counters["outside_allocs_per_call"] = static_cast<double>(callAllocations - modelAllocations) / calls;
}
BENCHMARK(BM_StyleTTS2Chain)->ArgName("ids")->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
