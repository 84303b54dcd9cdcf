// Keyword spotting: the keyword DP over one 15 s window (188 frames of 1,025 classes) for a vocabulary of
// 1,000 terms, with the allocations it makes per term; and the real-time factor of CTC inference on the
// small generated ONNX encoder (Tests/Fixtures/vocabulary/make_references.py).
#include "BlankHeavyLogProbs.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

namespace {

std::atomic<long> allocations{0};
// Through pointers, so the compiler does not pair the replaced operators with malloc and free.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

}  // namespace

// Every allocation of the process is counted, to show what the keyword DP allocates per term.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = allocate(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

using murmel::CtcDPAlgorithm;

constexpr int frames = 188, classes = 1025, blank = 1024;

CtcDPAlgorithm::Matrix window() { return benchmarks::blankHeavyLogProbs(frames, classes, blank); }

std::vector<std::vector<std::int64_t>> terms() {
    std::mt19937 rng(2);
    std::vector<std::vector<std::int64_t>> out(1000);
    for (auto& t : out) {
        t.resize(2 + rng() % 7);
        for (auto& id : t) id = static_cast<std::int64_t>(rng() % blank);
    }
    return out;
}

void KeywordDP_1000Terms_188Frames(benchmark::State& state) {
    const auto m = window();
    const auto vocabulary = terms();
    long detections = 0;
    // Warm the per-thread buffers once, as the spotter's first term does.
    benchmark::DoNotOptimize(CtcDPAlgorithm::ctcWordSpotMultiple(m, vocabulary[0], -15.0f, true, blank));
    long allocated = 0;
    for (auto _ : state) {
        const long before = allocations.load();
        for (const auto& tokens : vocabulary) {
            auto found = CtcDPAlgorithm::ctcWordSpotMultiple(m, tokens, -15.0f, true, blank);
            detections += static_cast<long>(found.size());
            benchmark::DoNotOptimize(found);
        }
        allocated += allocations.load() - before;
    }
    state.counters["allocations_per_term"] = benchmark::Counter(static_cast<double>(allocated) / (state.iterations() * 1000.0));
    state.counters["detections"] = benchmark::Counter(static_cast<double>(detections) / state.iterations());
}
BENCHMARK(KeywordDP_1000Terms_188Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

void CtcInference_SmallEncoder_15s(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::string whyNot;
    const auto references = vocabtest::references(whyNot);
    if (!references) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    const fs::path folder = fs::temp_directory_path() / "quillo-ctc-benchmark-models";
    fs::create_directories(folder);
    for (const char* name : {"MelSpectrogram", "AudioEncoder"}) {
        const fs::path onnx = *references / "ctc" / (std::string(name) + ".onnx");
        platform::OnnxModelKind::writeCompiledFolder(folder / (std::string(name) + ".mlmodelc"), onnx, platform::OnnxModelKind::describe(onnx));
    }
    fs::copy_file(*references / "ctc" / "vocab.json", folder / "vocab.json", fs::copy_options::overwrite_existing);
    const auto models = murmel::CtcModels::loadDirect(folder, murmel::CtcModelVariant::ctc110m);
    const murmel::CtcKeywordSpotter spotter(models, static_cast<int>(models.vocabulary.size()));
    std::vector<float> audio(240000);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    for (auto _ : state) benchmark::DoNotOptimize(spotter.computeWithStagedModels(audio.data(), audio.size()));
    state.counters["RTF"] = benchmark::Counter(15.0 * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CtcInference_SmallEncoder_15s)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
