// SentencePieceTokenizer.encode over the same 10,000 generated English and Russian sentences that
// Debian's python3-sentencepiece encodes with the same byte-fallback unigram model. The library is timed
// inside Python (interpreter start-up does not count) through its batch call, `encode(list, out_type=int,
// num_threads=1)`, one call for the whole list. That call runs the list on a worker thread, so its figure
// is the process's CPU time; ours is this thread's CPU time over a loop of `encode` calls (each returning its
// ids, as the batch call returns a list per sentence). Both run pinned to the one core this benchmark starts
// on (the Python process inherits the pinning), alternate within one benchmark, take the best of five
// passes each, and must give the same ids (count and sum). The machine is shared, so wall time would
// measure the neighbours. Goal: ours at least 5x faster.
#include "Murmel/SentencePieceModels.hpp"
#include "Murmel/Shared/SentencePieceTokenizer.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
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

struct Pass {
    double seconds = 1e9;
    std::int64_t ids = 0, idSum = 0;
};

Pass oursBest(const murmel::SentencePieceTokenizer& tokenizer, const std::vector<std::string>& sentences) {
    Pass best;
    for (int pass = 0; pass < 5; ++pass) {
        Pass now;
        const double start = threadSeconds();
        for (const auto& s : sentences) {
            const std::vector<int> ids = tokenizer.encode(s);
            now.ids += static_cast<std::int64_t>(ids.size());
            for (const int id : ids) now.idSum += id;
        }
        now.seconds = threadSeconds() - start;
        if (now.seconds < best.seconds) best = now;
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
    cpu_set_t oneCore;
    CPU_ZERO(&oneCore);
    CPU_SET(sched_getcpu(), &oneCore);
    if (sched_setaffinity(0, sizeof oneCore, &oneCore) != 0) {
        state.SkipWithError("cannot pin the benchmark to one core");
        return;
    }
    std::vector<double> ratios;
    double ours = 1e9, python = 1e9;
    for (auto _ : state) {
        const Pass mine = oursBest(tokenizer, c.sentences);
        const auto peer = testsupport::runCommand({"/usr/bin/python3", sptest::generatorScript().string(), "time",
                                                   (c.models / "bytes.model").string(), c.sentencesFile.string()});
        std::istringstream figures(peer.output);
        Pass theirs;
        if (peer.status != 0 || !(figures >> theirs.seconds >> theirs.ids >> theirs.idSum)) {
            state.SkipWithError("python3-sentencepiece timing failed");
            return;
        }
        if (theirs.ids != mine.ids || theirs.idSum != mine.idSum) {
            state.SkipWithError("the library's ids differ from ours");
            return;
        }
        ours = std::min(ours, mine.seconds);
        python = std::min(python, theirs.seconds);
        ratios.push_back(theirs.seconds / mine.seconds);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ours_ms"] = ours * 1000;
    state.counters["python_ms"] = python * 1000;
    state.counters["speedup_median"] = ratios[ratios.size() / 2];
    state.counters["speedup_min"] = ratios.front();
}
BENCHMARK(BM_SentencePieceVsPython10k)->Iterations(7)->Unit(benchmark::kSecond);

}  // namespace
