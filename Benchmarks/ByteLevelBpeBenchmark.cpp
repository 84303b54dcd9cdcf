// Byte-pair encoding through a tokenizer.json of a byte-level model (the NeuTTS tokenizer: the file's
// split pattern, then the shared merging), on a vocabulary of 3,000 merges learned here from ordinary
// English text with the textbook procedure (the most frequent pair, merged everywhere, again and again).
//
// BM_ByteLevelBpe_OneLongWord encodes one word of 65,536 letters (ordinary words run together: a single
// piece for the split pattern, merged whole) and BM_ByteLevelBpe_OrdinaryText one megabyte of ordinary
// text. Goal for both: within a second (merging was quadratic in a word's length: 56 s for the word).
// Counters: ms_per_text, tokens, mb_per_second.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>

#include "BpeLearning.hpp"
#include "SynthesisTextSample.hpp"

namespace {

using namespace murmel;

// The merges of `count` rounds of the textbook procedure over the words of `corpus` (split by the
// tokenizer's default pattern, in byte characters).
std::vector<std::pair<std::string, std::string>> bpeBenchmarkLearn(const std::string& corpus, int count) {
    const ByteLevelSplitter splitter(NeuTtsBpeTokenizer::defaultPattern());
    std::map<std::vector<std::string>, long> words;
    for (const auto& piece : splitter.split(corpus)) ++words[ByteLevelBpe::mapBytes(piece, {})];
    return bpelearning::learn(words, count);
}

struct BpeBenchmarkTokenizer {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<NeuTtsBpeTokenizer> tokenizer;
};

const NeuTtsBpeTokenizer& bpeBenchmarkTokenizer() {
    static BpeBenchmarkTokenizer made;
    static const bool ready = [] {
        const auto merges = bpeBenchmarkLearn(synthesistext::mixedTextOf(64 * 1024), 3000);
        nlohmann::json vocab = nlohmann::json::object();
        std::int64_t next = 0;
        for (const auto& symbol : ByteLevelBpe::byteChars()) vocab[symbol] = next++;
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [left, right] : merges) {
            if (!vocab.contains(left + right)) vocab[left + right] = next++;
            list.push_back(left + " " + right);
        }
        const auto file = made.directory / "tokenizer.json";
        std::ofstream(file) << nlohmann::json{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", list}}}}.dump();
        made.tokenizer = std::make_unique<NeuTtsBpeTokenizer>(file);
        return true;
    }();
    (void)ready;
    return *made.tokenizer;
}

void bpeBenchmarkEncode(benchmark::State& state, const std::string& text) {
    const auto& tokenizer = bpeBenchmarkTokenizer();
    std::size_t tokens = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto ids = tokenizer.encode(text);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tokens = ids.size();
        benchmark::DoNotOptimize(ids.data());
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ms_per_text"] = seconds * 1e3 / runs;
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["mb_per_second"] = static_cast<double>(text.size()) / (1 << 20) * runs / seconds;
}

void oneLongWord(benchmark::State& state) {
    // Ordinary words run together: letters only, so the split pattern leaves one piece of 65,536 letters.
    std::string word;
    for (const char c : synthesistext::mixedTextOf(256 * 1024)) {
        if (word.size() == 65536) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) word += c;
    }
    bpeBenchmarkEncode(state, word);
}

void ordinaryText(benchmark::State& state) { bpeBenchmarkEncode(state, synthesistext::mixedTextOf(1 << 20)); }

}  // namespace

BENCHMARK(oneLongWord)->Name("BM_ByteLevelBpe_OneLongWord")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(ordinaryText)->Name("BM_ByteLevelBpe_OrdinaryText")->Unit(benchmark::kMillisecond)->MinTime(1.0);
