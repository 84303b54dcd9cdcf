// Speed of the LFM3-Audio manager on the small models of Tests/Fixtures/lfm3: the latency of a live
// append that completes one 0.96 s chunk (log-mel of the new samples, one 12-row call of the tiny ONNX
// audio encoder, the 13-row prefill and one decode call per word of the backbone), and the real-time
// factor and first-audio latency of speech synthesis (per 80 ms frame the tiny ONNX depth decoder's four
// calls and the 24,204-value noise draw, the codebook embedding, and the tiny ONNX codec decoder with the
// codec head's matrix products and overlap-add on the decoding thread). The backbone is the tests'
// scripted model (it costs next to nothing), so the figures are the manager's own work around it plus
// the small ONNX models. A plain program; skips with a message when the models cannot be made.
//   LFM3AudioManagerBenchmark [ROUNDS]   (run from the repository's Tests folder, or set QUILLO_FIXTURES)
#include "BenchmarkFigures.hpp"
#include "Murmel/LFM3Audio/LFM3AudioManager.hpp"
#include "Murmel/LFM3/TinyLFM3Manager.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechRuntime.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

using namespace murmel;

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    testsupport::TemporaryDirectory directory;
    tinylfm3::ManagerPack pack;
    std::string whyNot;
    if (!pack.write(directory.path(), true, whyNot)) {
        std::printf("skipped: %s\n", whyNot.c_str());
        return 0;
    }
    LFM3AudioSpeechModels::installLoader();
    LFM3AudioManager manager(LFM3AudioModels::load(directory.path(), LFM3AudioBackend::coreML, std::nullopt, true, {}));

    // 30 chunks a round (no context restart inside a round): a tone sweep with some noise.
    std::vector<float> samples(15600 + 29 * 15360);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (300 + 50 * t) * t) + 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5));
    }
    std::vector<double> chunkWall, chunkCpu;
    for (int round = 0; round < rounds; ++round) {
        manager.startLiveTranscription();
        std::size_t at = 0;
        for (int chunk = 0; chunk < 30; ++chunk) {
            const std::size_t size = chunk == 0 ? 15600 : 15360;
            const double wall = wallSeconds(), cpu = cpuSeconds();
            manager.appendLiveAudio(std::span<const float>(samples.data() + at, size));
            chunkWall.push_back(wallSeconds() - wall);
            chunkCpu.push_back(cpuSeconds() - cpu);
            at += size;
        }
        manager.cancelLiveTranscription();
    }

    pack.spanFrames = 1000;
    pack.spans = 1;
    constexpr int frames = 50;
    std::vector<double> rtfx, firstAudio, cpuPerAudioSecond;
    for (int round = 0; round < rounds; ++round) {
        const double cpu = cpuSeconds();
        const auto result = manager.synthesize("hello world", LFM3AudioVoice::female, "English", 7 + round, frames);
        cpuPerAudioSecond.push_back((cpuSeconds() - cpu) / result.duration());
        rtfx.push_back(result.rtfx());
        firstAudio.push_back(result.firstAudioLatency.value_or(NAN));
    }
    std::printf("LFM3-Audio manager on the small models, %d rounds\n", rounds);
    std::printf("live append completing one 0.96 s chunk (12 audio rows, 12 words): median %7.2f ms wall, p90 %7.2f ms, "
                "median %7.2f ms CPU\n",
                percentile(chunkWall, 0.5) * 1e3, percentile(chunkWall, 0.9) * 1e3, percentile(chunkCpu, 0.5) * 1e3);
    std::printf("synthesis of %d frames (%.2f s at 24 kHz): median RTFx %6.1f (RTF %.3f), first audio %6.1f ms, "
                "CPU %.3f s per audio second\n",
                frames, frames * 0.08, percentile(rtfx, 0.5), 1 / percentile(rtfx, 0.5), percentile(firstAudio, 0.5) * 1e3,
                percentile(cpuPerAudioSecond, 0.5));
    const auto milliseconds = [](const std::vector<double>& seconds) { return benchfigures::each(seconds, [](double v) { return v * 1e3; }); };
    benchfigures::record("live_chunk_ms", "ms", milliseconds(chunkWall));
    benchfigures::record("synthesis_rtf", "", benchfigures::each(rtfx, [](double v) { return 1 / v; }));
    benchfigures::record("synthesis_first_audio_ms", "ms", milliseconds(firstAudio));
    return 0;
}
