// SentencePieceTokenizer.encode over the same 10,000 generated English and Russian sentences that
// Debian's python3-sentencepiece encodes with the same byte-fallback unigram model (its batch call on one
// thread, timed inside Python so interpreter start-up does not count). The two are alternated within one
// benchmark, best of five passes each, timed by the thread's CPU clock on both sides (the machine is
// shared, so wall time measures the neighbours), and the median ratio is reported. Goal: ours at least 5x
// faster.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <sstream>

namespace {

struct Corpus {
    std::filesystem::path models, sentencesFile;
    std::vector<std::string> sentences;
};

const Corpus& corpus() {
    static const Corpus made = [] {
        Corpus c;
        std::string whyNot;
        const auto folder = sptest::trainedModels(whyNot);
        if (!folder) throw std::runtime_error(whyNot);
        c.models = *folder;
        c.sentencesFile = *folder / "benchmark-sentences.txt";
        const auto generated = testsupport::runCommand({"/usr/bin/python3", sptest::generatorScript().string(), "sentences", "10000", "11"});
        if (generated.status != 0) throw std::runtime_error("generating the sentences failed");
        testsupport::writeFile(c.sentencesFile, generated.output);
        std::istringstream lines(generated.output);
        for (std::string line; std::getline(lines, line);) c.sentences.push_back(line);
        return c;
    }();
    return made;
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double oursBestSeconds(const murmel::SentencePieceTokenizer& tokenizer, const std::vector<std::string>& sentences) {
    double best = 1e9;
    for (int pass = 0; pass < 5; ++pass) {
        const double start = threadSeconds();
        std::size_t ids = 0;
        for (const auto& s : sentences) ids += tokenizer.encode(s).size();
        benchmark::DoNotOptimize(ids);
        best = std::min(best, threadSeconds() - start);
    }
    return best;
}

void BM_SentencePieceEncode10k(benchmark::State& state) {
    const Corpus& c = corpus();
    const murmel::SentencePieceTokenizer tokenizer(testsupport::readFile(c.models / "bytes.model"));
    for (auto _ : state) {
        for (const auto& s : c.sentences) benchmark::DoNotOptimize(tokenizer.encode(s));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.sentences.size()));
}
BENCHMARK(BM_SentencePieceEncode10k)->Unit(benchmark::kMillisecond);

void BM_SentencePieceVsPython10k(benchmark::State& state) {
    const Corpus& c = corpus();
    const murmel::SentencePieceTokenizer tokenizer(testsupport::readFile(c.models / "bytes.model"));
    std::vector<double> ratios;
    double ours = 0, python = 0;
    for (auto _ : state) {
        ours = oursBestSeconds(tokenizer, c.sentences);
        const auto peer = testsupport::runCommand({"/usr/bin/python3", sptest::generatorScript().string(), "time",
                                                   (c.models / "bytes.model").string(), c.sentencesFile.string()});
        if (peer.status != 0) {
            state.SkipWithError("python3-sentencepiece timing failed");
            return;
        }
        python = std::stod(peer.output);
        ratios.push_back(python / ours);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ours_ms"] = ours * 1000;
    state.counters["python_ms"] = python * 1000;
    state.counters["speedup_median"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_SentencePieceVsPython10k)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
