// How soon the synthesis engines' BPE tokenizers stop once their request is cancelled, on the worst text
// for it: one word of a megabyte (ordinary words run together, letters only), a single piece for every
// pre-tokenizer, merged whole.
//
// BM_TokenizerCancellation_ChatterboxMultilingual, _ChatterboxNano and _NeuTts each encode the word once
// to its end (ms_uncancelled), then five times more, cancelling from another thread at 5, 25, 50, 75 and
// 95 % of that time, and report the longest wait from the cancellation to the end of the call
// (ms_after_cancel_worst; goal: within a second) and how many of the five ended as cancelled
// (cancelled_of_5; on a busy machine a call may end before its late moment comes). The vocabularies are 400 merges learned here from ordinary English text with the textbook
// procedure (the most frequent adjacent pair, merged everywhere, again and again): over Unicode scalars
// for the multilingual tokenizer, over byte characters (the same letters) for the byte-level ones.
#include "Murmel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"
#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoTokenizer.hpp"
#include "Murmel/TTS/NeuTts/NeuTtsBpeTokenizer.hpp"
#include "Platform/Net/CancellationToken.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BpeLearning.hpp"
#include "SynthesisTextSample.hpp"

namespace {

using namespace murmel;
using Clock = std::chrono::steady_clock;

// Lower-case letters of ordinary text, `size` of them, in one word.
std::string cancelBenchmarkWord(std::size_t size) {
    std::string word;
    const std::string text = synthesistext::mixedTextOf(size * 2);
    for (const char c : text) {
        if (word.size() == size) break;
        if (c >= 'a' && c <= 'z') word += c;
        if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
    }
    while (word.size() < size) word += word.substr(0, std::min(word.size(), size - word.size()));
    return word;
}

// `count` rounds of the textbook procedure over the lower-case words of ordinary text, in letters.
std::vector<std::pair<std::string, std::string>> cancelBenchmarkMerges(int count) {
    std::map<std::vector<std::string>, long> words;
    std::vector<std::string> word;
    for (const char c : synthesistext::mixedTextOf(32 * 1024)) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower >= 'a' && lower <= 'z') {
            word.emplace_back(1, lower);
        } else if (!word.empty()) {
            ++words[word];
            word.clear();
        }
    }
    return bpelearning::learn(words, count);
}

// The letters and every merge's result, numbered from `first`.
nlohmann::json cancelBenchmarkVocab(const std::vector<std::pair<std::string, std::string>>& merges, std::int64_t first) {
    nlohmann::json vocab = nlohmann::json::object();
    std::int64_t next = first;
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = next++;
    for (const auto& [left, right] : merges) {
        if (!vocab.contains(left + right)) vocab[left + right] = next++;
    }
    return vocab;
}

struct CancelBenchmarkTokenizers {
    testsupport::TemporaryDirectory directory;
    std::unique_ptr<ChatterboxTokenizer> multilingual;
    std::unique_ptr<ChatterboxNanoTokenizer> nano;
    std::unique_ptr<NeuTtsBpeTokenizer> neutts;
};

const CancelBenchmarkTokenizers& cancelBenchmarkTokenizers() {
    static const auto made = [] {
        auto tokenizers = std::make_unique<CancelBenchmarkTokenizers>();
        const auto merges = cancelBenchmarkMerges(400);
        nlohmann::json list = nlohmann::json::array();
        for (const auto& [left, right] : merges) list.push_back(left + " " + right);
        const auto& folder = tokenizers->directory.path();

        auto multilingualVocab = cancelBenchmarkVocab(merges, 3);
        multilingualVocab["[UNK]"] = 0;
        const nlohmann::json multilingual{
            {"added_tokens", {{{"id", 0}, {"content", "[UNK]"}}, {{"id", 1}, {"content", "[SPACE]"}}, {{"id", 2}, {"content", "[en]"}}}},
            {"model", {{"vocab", multilingualVocab}, {"merges", list}}}};
        std::ofstream(folder / "multilingual.json") << multilingual.dump();
        tokenizers->multilingual = std::make_unique<ChatterboxTokenizer>(folder / "multilingual.json");

        std::ofstream(folder / "vocab.json") << cancelBenchmarkVocab(merges, 0).dump();
        {
            std::ofstream out(folder / "merges.txt");
            out << "#version: 0.2\n";
            for (const auto& [left, right] : merges) out << left << ' ' << right << '\n';
        }
        std::ofstream(folder / "added_tokens.json") << "{}";
        tokenizers->nano = std::make_unique<ChatterboxNanoTokenizer>(folder / "vocab.json", folder / "merges.txt", folder / "added_tokens.json");

        const nlohmann::json byteLevel{{"model", {{"type", "BPE"}, {"vocab", cancelBenchmarkVocab(merges, 0)}, {"merges", list}}}};
        std::ofstream(folder / "tokenizer.json") << byteLevel.dump();
        tokenizers->neutts = std::make_unique<NeuTtsBpeTokenizer>(folder / "tokenizer.json");
        return tokenizers;
    }();
    return *made;
}

// Runs `encode` to its end, then cancelled at fractions of that time; the figures of the header.
void cancelBenchmarkRun(benchmark::State& state, const std::function<void(const platform::CancellationToken&)>& encode) {
    double uncancelled = 0;
    double worst = 0;
    int cancelled = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        encode({});
        uncancelled = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worst = 0;
        cancelled = 0;
        for (const double fraction : {0.05, 0.25, 0.5, 0.75, 0.95}) {
            const platform::CancellationToken cancellation;
            auto running = std::async(std::launch::async, [&] {
                try {
                    encode(cancellation);
                } catch (const platform::CancellationError&) {
                    return true;
                }
                return false;
            });
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(uncancelled * fraction));
            const auto cancelledAt = Clock::now();
            cancellation.cancel();
            const bool stopped = running.get();
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - cancelledAt).count());
            cancelled += stopped ? 1 : 0;
        }
    }
    state.counters["ms_uncancelled"] = uncancelled;
    state.counters["ms_after_cancel_worst"] = worst;
    state.counters["cancelled_of_5"] = cancelled;
}

void chatterboxMultilingual(benchmark::State& state) {
    const auto& tokenizer = *cancelBenchmarkTokenizers().multilingual;
    const std::string word = cancelBenchmarkWord(1 << 20);
    cancelBenchmarkRun(state, [&](const platform::CancellationToken& cancellation) {
        benchmark::DoNotOptimize(tokenizer.encode(word, "en", cancellation).data());
    });
}

void chatterboxNano(benchmark::State& state) {
    const auto& tokenizer = *cancelBenchmarkTokenizers().nano;
    const std::string word = cancelBenchmarkWord(1 << 20);
    cancelBenchmarkRun(state, [&](const platform::CancellationToken& cancellation) {
        benchmark::DoNotOptimize(tokenizer.encode(word, cancellation).data());
    });
}

void neutts(benchmark::State& state) {
    const auto& tokenizer = *cancelBenchmarkTokenizers().neutts;
    const std::string word = cancelBenchmarkWord(1 << 20);
    cancelBenchmarkRun(state, [&](const platform::CancellationToken& cancellation) {
        benchmark::DoNotOptimize(tokenizer.encode(word, cancellation).data());
    });
}

}  // namespace

BENCHMARK(chatterboxMultilingual)->Name("BM_TokenizerCancellation_ChatterboxMultilingual")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(chatterboxNano)->Name("BM_TokenizerCancellation_ChatterboxNano")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(neutts)->Name("BM_TokenizerCancellation_NeuTts")->Unit(benchmark::kMillisecond)->Iterations(1);
