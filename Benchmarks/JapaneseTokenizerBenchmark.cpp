// The Japanese lattice tokenizer beside the reference analyser's library on the same dictionary (Debian's
// compiled IPADIC) and the same text (3000 sentences of Debian's Japanese manual pages), in one process:
// dictionary load time, and tokenizing throughput in thread CPU time, rounds of ours and the peer's
// alternating so that the machine's load falls on both alike. Ours returns words with their surface
// and feature fields decoded; the peer's words are walked and their surfaces and features touched.
// Without the peer's library (libmecab-dev, scripts/bootstrap-benchmarks) only our figures are shown.
#include "BenchmarkFigures.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Murmel/TTS/Japanese/JapaneseTestDictionaries.hpp"

#ifdef QUILLO_HAVE_MECAB
#include <mecab.h>
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// Counts only the CPU time of the calling thread, so waiting and other threads do not enter the
// figures.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Takes the vector by value and sorts the copy. For an even count it picks the upper middle value,
// for example index 2 of 4. With 7 rounds it picks index 3. `rounds` is at least 1, so every
// vector passed here holds a value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timed(const std::function<void()>& work) {
    const double start = threadSeconds();
    work();
    return threadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    // `atoi` gives 0 for a non-numeric argument, which is clamped to 1 round. Without an argument,
    // 7 rounds run.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string whyNot;
    const auto dictionary = japanesetest::debianIPADIC(whyNot);
    // Sentences are loaded only once the dictionary is found, so `whyNot` holds the first failure.
    const auto sentences = dictionary ? japanesetest::manualSentences(whyNot) : std::nullopt;
    if (!dictionary || !sentences) {
        std::fprintf(stderr, "JapaneseTokenizerBenchmark: %s\n", whyNot.c_str());
        return 1;
    }
    // The total UTF-8 byte count of the text is the numerator of every MB/s figure.
    std::size_t bytes = 0;
    for (const auto& sentence : *sentences) bytes += sentence.size();
    std::printf("text: %zu sentences, %.1f KB; dictionary %s; %d rounds\n", sentences->size(), bytes / 1024.0,
                dictionary->c_str(), rounds);

    std::vector<double> oursLoad, oursRun;
    // `sink` collects sizes from both tokenizers, so their results are used and the tokenizing
    // work cannot be dropped.
    std::size_t oursWords = 0, sink = 0;
    // Held in an optional so each round's emplace destroys the previous tokenizer and builds a new
    // one. That destruction falls inside the timed load, as the peer's does.
    std::optional<murmel::JapaneseTokenizer> tokenizer;
#ifdef QUILLO_HAVE_MECAB
    std::vector<double> peerLoad, peerRun;
    std::size_t peerWords = 0;
    const std::string arguments = "-d " + dictionary->string();
    mecab_t* peer = nullptr;
#endif
    for (int round = 0; round < rounds; ++round) {
        oursLoad.push_back(timed([&] {
            tokenizer.emplace(std::make_shared<const murmel::JapaneseMecabDictionary>(*dictionary));
        }));
        oursRun.push_back(timed([&] {
            // Reset each round, so the printed count is that of one round.
            oursWords = 0;
            for (const auto& sentence : *sentences) {
                const auto words = tokenizer->tokenize(sentence);
                oursWords += words.size();
                for (const auto& word : words) sink += word.surface.size() + word.pron.size() + word.kana.size();
            }
        }));
#ifdef QUILLO_HAVE_MECAB
        peerLoad.push_back(timed([&] {
            // The previous instance is destroyed inside the timed region, matching our tokenizer's
            // replacement.
            if (peer) mecab_destroy(peer);
            peer = mecab_new2(arguments.c_str());
        }));
        // `mecab_new2` returns null when the dictionary cannot be opened, and the benchmark stops
        // with exit code 1.
        if (!peer) {
            std::fprintf(stderr, "the peer cannot open %s\n", dictionary->c_str());
            return 1;
        }
        peerRun.push_back(timed([&] {
            peerWords = 0;
            for (const auto& sentence : *sentences) {
                for (const mecab_node_t* node = mecab_sparse_tonode(peer, sentence.c_str()); node; node = node->next) {
                    // Sentence begin and end markers are skipped, so the peer's word count is
                    // comparable with ours.
                    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
                    ++peerWords;
                    // Reads the first byte of the feature string so that its features are touched,
                    // as the file's comment says.
                    sink += node->length + (node->feature ? static_cast<std::size_t>(node->feature[0]) : 0);
                }
            }
        }));
#endif
    }
    const double ours = median(oursRun);
    std::printf("%-28s %10s %14s %12s\n", "", "load (ms)", "tokenize (ms)", "MB/s");
    std::printf("%-28s %10.2f %14.1f %12.2f   (%zu words)\n", "ours", median(oursLoad) * 1e3, ours * 1e3,
                bytes / ours / 1e6, oursWords);
    const auto milliseconds = [](const std::vector<double>& seconds) { return benchfigures::each(seconds, [](double v) { return v * 1e3; }); };
    benchfigures::record("ours_load_ms", "ms", milliseconds(oursLoad));
    // The throughput is recorded per round, not only as the printed median.
    benchfigures::record("ours_tokenize_mb_per_s", "MB/s", benchfigures::each(oursRun, [&](double v) { return bytes / v / 1e6; }));
#ifdef QUILLO_HAVE_MECAB
    const double theirs = median(peerRun);
    std::printf("%-28s %10.2f %14.1f %12.2f   (%zu words)\n", "reference analyser", median(peerLoad) * 1e3,
                theirs * 1e3, bytes / theirs / 1e6, peerWords);
    // A ratio above 1 means ours used more CPU time than the peer.
    std::printf("ours takes %.2f× the reference analyser's CPU time\n", ours / theirs);
    benchfigures::record("peer_load_ms", "ms", milliseconds(peerLoad));
    benchfigures::record("ours_over_peer_tokenize", "", benchfigures::ratios(oursRun, peerRun));
    benchfigures::record("ours_over_peer_load", "", benchfigures::ratios(oursLoad, peerLoad));
    mecab_destroy(peer);
#endif
    // The exit status is 1 when `sink` stayed zero, that is, when no tokenizer produced any
    // output.
    return sink == 0;
}
