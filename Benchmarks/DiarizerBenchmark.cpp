// The online diarizer's speed: the real-time factor of the whole chunked pipeline on the tiny ONNX models
// of the tests (segmentation and embedding graphs of the real tensor shapes, one engine thread), and the
// speaker database's assignment time with 1,000 known speakers (goal: under 1 ms per embedding).
// Reported as CPU seconds (thread or process) since wall time on the shared machine measures the
// neighbours too.
#include "Murmel/Diarization/ConstructedEmbeddings.hpp"
#include "Murmel/Diarization/TinyDiarizer.hpp"
#include "Murmel/Diarizer/DiarizerManager.hpp"
#include "Murmel/Speaker/SpeakerManager.hpp"
#include "Support/GeneratedAudio.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>

namespace {

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// espeak speech with a second of silence after each sentence, or noise bursts without the audio tools.
std::vector<float> speechLike(std::size_t count) {
    if (testsupport::missingAudioTools().empty()) {
        const auto sentence = testsupport::SharedAudio::decodeWithFfmpeg(testsupport::SharedAudio::speech(), 16000);
        std::vector<float> samples;
        while (samples.size() < count) {
            samples.insert(samples.end(), sentence.begin(), sentence.end());
            samples.resize(samples.size() + 16000, 0.0f);
        }
        samples.resize(count);
        return samples;
    }
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0, 0.2f);
    std::vector<float> samples(count);
    float low = 0;
    for (std::size_t i = 0; i < count; ++i) {
        low = 0.9f * low + 0.1f * normal(generator);
        samples[i] = (i / 16000) % 4 == 3 ? 0.0f : low * 3 + 0.3f * std::sin(float(i) * 0.05f * float(1 + (i / 48000) % 3));
    }
    return samples;
}

void BM_OnlineDiarizationRealTimeFactor(benchmark::State& state) {
    if (const auto why = tinydiarizer::missingTools(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    testsupport::TemporaryDirectory directory;
    tinydiarizer::writeDiarizerModels(directory.path());
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    configuration.intraOpThreadCount = static_cast<int>(state.range(0));
    const double seconds = 60;
    const auto audio = speechLike(static_cast<std::size_t>(seconds * 16000));
    double processCpu = 0, wall = 0;
    std::size_t segments = 0, embedded = 0;
    for (auto _ : state) {
        murmel::DiarizerConfig config;
        config.exposeChunkEmbeddings = true;
        murmel::DiarizerManager manager(config);
        manager.initialize(murmel::DiarizerModels::load(directory / murmel::ModelNames::Diarizer::segmentationFile,
                                                        directory / murmel::ModelNames::Diarizer::embeddingFile,
                                                        configuration));
        const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const auto wallStart = std::chrono::steady_clock::now();
        const auto result = manager.performCompleteDiarization(audio);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        processCpu += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
        segments = result.segments.size();
        embedded = result.chunkEmbeddings->size();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["rtf_cpu"] = processCpu / (runs * seconds);
    state.counters["rtf_wall"] = wall / (runs * seconds);
    state.counters["segments"] = static_cast<double>(segments);
    state.counters["speakers_embedded"] = static_cast<double>(embedded);  // local speakers attributed, all chunks
}

void BM_AssignSpeakerAmongKnownSpeakers(benchmark::State& state) {
    const auto known = static_cast<std::uint32_t>(state.range(0));
    murmel::SpeakerManager manager(0.84f, 0.56f, 1.0f, 2.0f);
    std::vector<std::vector<float>> directions;
    for (std::uint32_t i = 0; i < known; ++i) {
        directions.push_back(constructed::direction(i + 1));
        manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, directions.back(), 5.0f, {}, 1, std::nullopt,
                              std::nullopt, false);
    }
    // Embeddings near a known speaker: half close enough to update it, half matching only.
    std::vector<std::vector<float>> queries;
    for (std::uint32_t i = 0; i < 256; ++i) {
        queries.push_back(constructed::atDistance(directions[(i * 37) % known], i % 2 ? 0.1 : 0.6, 100000 + i, 3.0));
    }
    std::size_t next = 0, matched = 0;
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) {
        const auto speaker = manager.assignSpeaker(queries[next++ % queries.size()], 2.0f);
        matched += speaker.has_value();
    }
    const double cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
    state.counters["us_per_embedding_cpu"] = cpu * 1e6 / static_cast<double>(state.iterations());
    state.counters["speakers_after"] = static_cast<double>(manager.speakerCount());
    benchmark::DoNotOptimize(matched);
}

BENCHMARK(BM_OnlineDiarizationRealTimeFactor)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssignSpeakerAmongKnownSpeakers)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
