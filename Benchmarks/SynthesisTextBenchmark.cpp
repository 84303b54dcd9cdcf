// The synthesis text normalisers on 1 MB of mixed written English (numbers, money, dates, times,
// addresses, abbreviations, roman list markers, symbols, emoji), on one core. Goal: at least 5 MB/s each.
// The English normaliser's own passes are measured without the grammar library; with it, each call also
// crosses into the library's grammar normaliser once, which is measured sentence by sentence and on whole
// texts of 10 KB, 100 KB and 1 MB.
//
// The grammar library keeps, per thread, what it found for pieces of text it has met before, so a text
// it has seen costs almost nothing the second time. Every call with the grammar therefore runs on a
// thread of its own, which starts with nothing kept, and the headline rows read text that does not repeat
// itself: the varied mixed text (its amounts, dates and numbers differ from sentence to sentence) and the
// licence texts every Debian system has (real prose). The ten sentences repeated over and over show what
// the kept pieces give a text that does repeat itself.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Murmel/ITN/TextNormalizer.hpp"
#include "Murmel/TTS/Text/EnglishTextNormalizer.hpp"
#include "Murmel/TTS/PocketTts/RuraduTextNormalizer.hpp"
#include "Murmel/TTS/SSML/SSMLProcessor.hpp"
#include "SynthesisTextSample.hpp"

namespace {

using synthesistext::mixedTextOf;
using synthesistext::sentences;
using synthesistext::variedTextOf;

const murmel::TextNormalizer& grammarLibrary() {
    static const murmel::TextNormalizer grammar(QUILLO_TEXT_PROCESSING_LIBRARY);
    return grammar;
}

// `texts` through the English normaliser with the grammar, one call each, on a fresh thread.
void normaliseOnAFreshThread(const std::vector<std::string>& texts) {
    std::thread([&] {
        for (const auto& text : texts) benchmark::DoNotOptimize(murmel::EnglishTextNormalizer::normalizeForFrontend(text, grammarLibrary()));
    }).join();
}

// Runs `texts` once per iteration and counts their bytes; skipped without the grammar library.
void measureWithGrammar(benchmark::State& state, const std::vector<std::string>& texts) {
    if (!grammarLibrary().isNativeAvailable()) {
        state.SkipWithError("the text-processing library could not be opened");
        return;
    }
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.size();
    for (auto _ : state) normaliseOnAFreshThread(texts);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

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

// The whole text in one call through the grammar library: 10 KB, 100 KB and 1 MB of the varied mixed text.
void BM_EnglishNormalizerWithGrammar(benchmark::State& state) {
    measureWithGrammar(state, {variedTextOf(static_cast<std::size_t>(state.range(0)), 1)});
}
BENCHMARK(BM_EnglishNormalizerWithGrammar)
    ->Arg(10 << 10)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// One sentence a call, as the engines call it, through the grammar library (64 KB of the varied text).
void BM_EnglishNormalizerWithGrammarPerSentence(benchmark::State& state) {
    measureWithGrammar(state, synthesistext::variedSentences(64u << 10, 2));
}
BENCHMARK(BM_EnglishNormalizerWithGrammarPerSentence)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Real prose: the licence texts of the system's base files, 145 KB, in one call.
void BM_EnglishNormalizerWithGrammarLicenceTexts(benchmark::State& state) {
    std::string text;
    for (const char* name : {"Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.3", "GPL-2", "GPL-3", "LGPL-2.1", "MPL-2.0"}) {
        std::ifstream in(std::filesystem::path("/usr/share/common-licenses") / name, std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty()) {
        state.SkipWithError("no licence texts in /usr/share/common-licenses");
        return;
    }
    measureWithGrammar(state, {text});
}
BENCHMARK(BM_EnglishNormalizerWithGrammarLicenceTexts)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The ten sentences repeated to 1 MB: what the kept pieces give a text that repeats itself.
void BM_EnglishNormalizerWithGrammarRepeatedSentences(benchmark::State& state) {
    measureWithGrammar(state, {mixedTextOf(1u << 20)});
}
BENCHMARK(BM_EnglishNormalizerWithGrammarRepeatedSentences)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
