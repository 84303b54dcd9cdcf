// The synthesis text normalisers on 1 MB of mixed written English (numbers, money, dates, times,
// addresses, abbreviations, roman list markers, symbols, emoji), on one core. Goal: at least 5 MB/s each.
// The English normaliser's own passes are measured without the grammar library; with it, each call also
// crosses into the library's grammar normaliser once, which is measured sentence by sentence and on whole
// texts of 10 KB, 100 KB and 1 MB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"
#include "Murmel/TTS/SSML/SSMLProcessor.hpp"
#include "SynthesisTextSample.hpp"

namespace {

using synthesistext::mixedTextOf;
using synthesistext::sentences;

const std::string& mixedText() {
    static const std::string text = mixedTextOf(1u << 20);
    return text;
}

void BM_RuraduNormalizer(benchmark::State& state) {
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(murmel::RuraduTextNormalizer::normalize(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RuraduNormalizer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_EnglishNormalizerOwnPasses(benchmark::State& state) {
    static const murmel::TextNormalizer noGrammar("/nonexistent/libtext_processing.so.0");
    const std::string& text = mixedText();
    for (auto _ : state) benchmark::DoNotOptimize(murmel::EnglishTextNormalizer::normalizeForFrontend(text, noGrammar));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnglishNormalizerOwnPasses)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The whole text in one call through the grammar library: 10 KB, 100 KB and 1 MB of the mixed text.
void BM_EnglishNormalizerWithGrammar(benchmark::State& state) {
    static const murmel::TextNormalizer grammar(QUILLO_TEXT_PROCESSING_LIBRARY);
    if (!grammar.isNativeAvailable()) {
        state.SkipWithError("the text-processing library could not be opened");
        return;
    }
    const std::string text = mixedTextOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(murmel::EnglishTextNormalizer::normalizeForFrontend(text, grammar));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnglishNormalizerWithGrammar)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One sentence a call, as the engines call it, through the grammar library (64 KB of the mixed text).
void BM_EnglishNormalizerWithGrammarPerSentence(benchmark::State& state) {
    static const murmel::TextNormalizer grammar(QUILLO_TEXT_PROCESSING_LIBRARY);
    if (!grammar.isNativeAvailable()) {
        state.SkipWithError("the text-processing library could not be opened");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::size_t i = 0; bytes < (64u << 10); ++i) {
            const std::string& sentence = sentences()[i % sentences().size()];
            benchmark::DoNotOptimize(murmel::EnglishTextNormalizer::normalizeForFrontend(sentence, grammar));
            bytes += sentence.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EnglishNormalizerWithGrammarPerSentence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SSMLProcessor(benchmark::State& state) {
    static const std::string text = [] {
        std::string out;
        while (out.size() < (1u << 20))
            out += "Say <phoneme alphabet='ipa' ph='t ə m ɑ t o'>tomato</phoneme> on <say-as interpret-as='date' "
                   "format='dmy'>25.12.2024</say-as>, the <sub alias='World Wide Web'>WWW</sub> way. ";
        return out;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(murmel::SSMLProcessor::process(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SSMLProcessor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
