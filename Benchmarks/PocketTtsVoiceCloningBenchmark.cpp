// PocketTts voice cloning from a 10 s recording, on the tiny encoder graph of Tests/Fixtures/pockettts
// ("audio" [1, 1, 240000] to "conditioning" [1, 125, 1024]; made once with Debian's /usr/bin/python3) with
// the speaker projection applied.
//
// BM_PocketTtsCloneVoice_TenSeconds/fromFile:0 clones 240000 samples in memory, /fromFile:1 a 24 kHz WAV
// file of them (reading and converting included). Counters: model_ms (the encoder prediction, timed
// where it is made), outside_model_ms (everything else: loading the audio, the window, reading the
// conditioning, the projection), and peak_MiB, the peak resident memory one clone adds to a process
// forked to run it alone (its peak less that of a child that does nothing).
#include "Murmel/Shared/Audio/AudioWAV.hpp"
#include "Murmel/TTS/PocketTts/Pipeline/PocketTtsVoiceCloner.hpp"
#include "Murmel/TTS/PocketTts/TinyPocketTts.hpp"
#include "Support/FileContents.hpp"
#include "Support/PredictionTap.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace {

using namespace murmel;
namespace fs = std::filesystem;
using CloneClock = std::chrono::steady_clock;

double clonePeakMiB(const std::function<void()>& work) {
    const auto peakOf = [](const std::function<void()>& task) -> double {
        const pid_t child = fork();
        if (child == 0) {
            try {
                task();
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    const double idle = peakOf([] {});
    const double busy = peakOf(work);
    return busy < 0 || idle < 0 ? -1 : busy - idle;
}

void BM_PocketTtsCloneVoice_TenSeconds(benchmark::State& state) {
    const bool fromFile = state.range(0) != 0;
    std::string whyNot;
    const auto graphs = tinypockettts::generated(whyNot);
    if (!graphs) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    tinypockettts::writePack(*graphs, directory / "pack");
    testsupport::PredictionTap tap;
    const auto encoder = tinypockettts::load(directory / "pack", "mimi_encoder");
    const PocketTtsVoiceCloner::SpeakerProjection projection{
        tinypockettts::readFloats(*graphs / "encoder_recover_pinv.bin"),
        tinypockettts::readFloats(*graphs / "pack" / "constants_bin" / "speaker_proj_weight.bin")};
    std::vector<float> samples(240000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.4f * static_cast<float>(std::sin(0.013 * static_cast<double>(i)));
    const fs::path recording = directory / "recording.wav";
    const auto wav = AudioWAV::data(samples, 24000, false);
    testsupport::writeFile(recording, std::string(wav.begin(), wav.end()));
    const auto cloneOnce = [&] {
        const auto voice = fromFile ? PocketTtsVoiceCloner::cloneVoice(recording, *encoder, projection)
                                    : PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
        benchmark::DoNotOptimize(voice.audioPrompt.data());
    };

    CloneClock::time_point started;
    CloneClock::duration inModel{};
    tap.setBefore([&](long) { started = CloneClock::now(); });
    tap.setAfter([&](long) { inModel += CloneClock::now() - started; });
    CloneClock::duration total{};
    for (auto _ : state) {
        const auto begin = CloneClock::now();
        cloneOnce();
        total += CloneClock::now() - begin;
    }
    const double iterations = static_cast<double>(state.iterations());
    const double modelMs = std::chrono::duration<double, std::milli>(inModel).count() / iterations;
    state.counters["model_ms"] = modelMs;
    state.counters["outside_model_ms"] = std::chrono::duration<double, std::milli>(total).count() / iterations - modelMs;
    tap.setBefore({});
    tap.setAfter({});
    state.counters["peak_MiB"] = clonePeakMiB(cloneOnce);
}

BENCHMARK(BM_PocketTtsCloneVoice_TenSeconds)->ArgName("fromFile")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
