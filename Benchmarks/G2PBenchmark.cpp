// Speed and agreement of the grapheme-to-phoneme front ends. A plain program:
//  - words per second of each phonemiser on one thread (thread CPU time): the English lexicon phonemiser
//    over the CMU Pronouncing Dictionary (npm "cmu-pronouncing-dictionary", converted by
//    Tests/Fixtures/g2p/cmu_lexicon.py; goal ≥ 100,000 words/s), the French and Spanish front ends, and
//    the two neural G2P models on the tiny test graphs (their figure is the decoding loop's cost with a
//    toy network, not a real model's); espeak-ng on the same French and Spanish words as the peer
//    (CPU time of its processes, start-up included);
//  - agreement with espeak-ng on 500 common French and 500 common Spanish words (Benchmarks/G2P), both
//    mapped to one broad phoneme set: words that match exactly, words within one phoneme, and the phoneme
//    error rate (edit distance over espeak's phoneme count). Spanish runs on its rules alone (empty
//    lexicon). French pronounces from its lexicon; with no French pronunciation dictionary in Debian or
//    npm, the lexicon is espeak-ng's own citation form of each word, so the French figure measures what
//    the pipeline changes (overrides, stress, mapping), not a lexicon's quality.
// Run from the build folder: Benchmarks/G2PBenchmark [--list-differences]
#include "BenchmarkFigures.hpp"
#include "Murmel/Shared/StringUtils.hpp"
#include "Murmel/TTS/G2P/G2PModel.hpp"
#include "Murmel/TTS/G2P/MultilingualG2PModel.hpp"
#include "Murmel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "Murmel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"
#include "Murmel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "Murmel/TTS/TinyG2P.hpp"
#include "Platform/Environment.hpp"
#include "Support/CmuLexicon.hpp"
#include "Support/RunCommand.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace murmel;

double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double childSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The words per second of each pass of the last wordsPerSecond call, for the figures file.
std::vector<double> g2pBenchmarkPassRates;

// Runs `pass` (which phonemises `words` words) until `minimum` CPU seconds have passed; words per second.
double wordsPerSecond(const std::function<void()>& pass, std::size_t words, double minimum = 1.5) {
    pass();  // warm-up: tables built, caches filled
    g2pBenchmarkPassRates.clear();
    const double start = threadSeconds();
    std::size_t done = 0;
    while (threadSeconds() - start < minimum) {
        const double passStart = threadSeconds();
        pass();
        g2pBenchmarkPassRates.push_back(static_cast<double>(words) / (threadSeconds() - passStart));
        done += words;
    }
    return static_cast<double>(done) / (threadSeconds() - start);
}

// Sentences of 16 words, a comma after the eighth, a full stop at the end.
std::vector<std::string> sentences(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t k = 0; k < words.size(); ++k) {
        current += words[k];
        if (k % 16 == 15 || k + 1 == words.size()) {
            out.push_back(current + ".");
            current.clear();
        } else {
            current += k % 16 == 7 ? ", " : " ";
        }
    }
    return out;
}

std::vector<std::string> lines(const fs::path& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

std::string trim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t begin = 0;
    while (begin < text.size() && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    return text.substr(begin);
}

// espeak-ng's phonemes of each word ("word." a line, one output line each), language switches removed.
std::vector<std::string> espeak(const std::string& voice, const std::vector<std::string>& words, const fs::path& scratch) {
    const fs::path input = scratch / ("espeak-" + voice + ".txt");
    {
        std::ofstream out(input);
        for (const auto& word : words) out << word << ".\n";
    }
    const auto result = testsupport::runCommand({"espeak-ng", "-q", "--ipa", "-v", voice, "-f", input.string()});
    std::vector<std::string> out;
    std::stringstream stream(result.output);
    for (std::string line; std::getline(stream, line);) {
        std::string cleaned;
        bool inSwitch = false;
        for (const char c : line) {
            if (c == '(') inSwitch = true;
            if (!inSwitch) cleaned += c;
            if (c == ')') inSwitch = false;
        }
        cleaned = trim(cleaned);
        if (!cleaned.empty()) out.push_back(cleaned);
    }
    return out;
}

// Phoneme units (a base with its combining marks) of the broad set shared by both sides.
std::vector<std::string> broad(const std::string& phonemes, bool french) {
    std::u32string mapped;
    for (char32_t c : g2ptext::nfd(g2ptext::decode(phonemes))) {
        switch (c) {
            case U'ˈ': case U'ˌ': case U'ː': case U'‿': case U'\u0361': case U' ': case U'-': case U'.': case U',': continue;
            case U'ɡ': c = U'g'; break;
            case U'ʧ': mapped += U"tʃ"; continue;
            case U'ʤ': mapped += U"dʒ"; continue;
            case U'ɥ': c = U'y'; break;
            default: break;
        }
        if (french) {
            switch (c) {
                case U'ɛ': c = U'e'; break;
                case U'ɔ': c = U'o'; break;
                case U'œ': c = U'ø'; break;
                case U'ɑ': c = U'a'; break;
                case U'ɜ': c = U'ə'; break;
                default: break;
            }
        } else {
            switch (c) {
                case U'β': c = U'b'; break;
                case U'ð': c = U'd'; break;
                case U'ɣ': c = U'g'; break;
                case U'ʝ': c = U'j'; break;
                case U'ŋ': c = U'n'; break;
                case U'ɛ': c = U'e'; break;
                case U'ɪ': c = U'i'; break;
                case U'ʊ': c = U'u'; break;
                case U'ɔ': c = U'o'; break;
                case U'I': mapped += U"ai"; continue;
                case U'A': mapped += U"ei"; continue;
                case U'W': mapped += U"au"; continue;
                case U'O': mapped += U"ou"; continue;
                case U'Y': mapped += U"oi"; continue;
                default: break;
            }
        }
        mapped.push_back(c);
    }
    std::vector<std::string> units;
    for (const char32_t c : mapped) {
        if (g2ptext::isMark(c) && !units.empty()) {
            g2ptext::append(units.back(), c);
        } else {
            units.push_back(g2ptext::encode(std::u32string(1, c)));
        }
    }
    // Nasal vowels: ɛ̃ and œ̃ are one phoneme in most speech; so are the e/ø bases they map to.
    for (auto& unit : units) {
        if (unit == "ø\u0303") unit = "e\u0303";
    }
    return units;
}

// The phoneme error rate of whole sentences: running text exercises liaison, elision, stress classes and
// the cross-word rules of both sides.
void sentenceAgreement(const char* language, const std::string& voice, const std::vector<std::string>& text,
                       const std::function<std::string(const std::string&)>& ours, bool french, const fs::path& scratch) {
    std::size_t errors = 0, reference = 0;
    for (const auto& sentence : text) {
        std::string theirs;
        for (const auto& line : espeak(voice, {sentence.substr(0, sentence.size() - 1)}, scratch)) theirs += line + " ";
        const auto a = broad(ours(sentence), french);
        const auto b = broad(theirs, french);
        errors += static_cast<std::size_t>(StringUtils::levenshteinDistance(a, b));
        reference += b.size();
    }
    std::printf("  %-8s %zu sentences of 16 words: phoneme error rate %.2f %%\n", language, text.size(),
                100.0 * static_cast<double>(errors) / static_cast<double>(reference));
    benchfigures::record(std::string(voice) + "_sentence_phoneme_error_rate", "%",
                         100.0 * static_cast<double>(errors) / static_cast<double>(reference));
}

void agreement(const char* language, const std::vector<std::string>& words, const std::vector<std::string>& ours,
               const std::vector<std::string>& theirs, bool french, bool listDifferences) {
    std::size_t exact = 0, withinOne = 0, errors = 0, reference = 0;
    std::vector<std::string> differences;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const auto a = broad(ours[k], french);
        const auto b = broad(theirs[k], french);
        const int distance = StringUtils::levenshteinDistance(a, b);
        exact += distance == 0;
        withinOne += distance <= 1;
        errors += static_cast<std::size_t>(distance);
        reference += b.size();
        if (distance > 0) differences.push_back(words[k] + ": " + ours[k] + " / " + theirs[k] + " (" + std::to_string(distance) + ")");
    }
    std::printf("  %-8s %zu words: exact %.1f %%, within one phoneme %.1f %%, phoneme error rate %.2f %%\n", language, words.size(),
                100.0 * static_cast<double>(exact) / static_cast<double>(words.size()),
                100.0 * static_cast<double>(withinOne) / static_cast<double>(words.size()),
                100.0 * static_cast<double>(errors) / static_cast<double>(reference));
    const std::string figure = french ? "fr" : "es";
    benchfigures::record(figure + "_words_exact", "%", 100.0 * static_cast<double>(exact) / static_cast<double>(words.size()));
    benchfigures::record(figure + "_words_within_one_phoneme", "%",
                         100.0 * static_cast<double>(withinOne) / static_cast<double>(words.size()));
    benchfigures::record(figure + "_word_phoneme_error_rate", "%", 100.0 * static_cast<double>(errors) / static_cast<double>(reference));
    if (listDifferences) {
        for (const auto& line : differences) std::printf("      %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool listDifferences = argc > 1 && std::strcmp(argv[1], "--list-differences") == 0;
    platform::Environment::Scoped ci("CI", std::nullopt);
    testsupport::TemporaryDirectory scratch;
    const fs::path here = fs::path(__FILE__).parent_path() / "G2P";
    const auto french = lines(here / "common_words_fr.txt");
    const auto spanish = lines(here / "common_words_es.txt");
    std::printf("Grapheme-to-phoneme front ends: words per second on one thread (CPU time)\n");

    std::string whyNot;
    if (const auto cmu = testsupport::CmuLexicon::folder(whyNot)) {
        auto [lower, caseSensitive] = testsupport::CmuLexicon::tables(*cmu / "us_lexicon_cache.json");
        std::vector<std::string> words;
        for (const auto& [word, phonemes] : testsupport::CmuLexicon::expected(*cmu)) words.push_back(word);
        const KokoroAneEnglishPhonemizer phonemizer{std::move(lower), std::move(caseSensitive), {}, {",", ".", "!", "?"}, false};
        const auto text = sentences(words);
        const KokoroAneEnglishPhonemizer::Fallback none = [](const std::string&) { return std::nullopt; };
        const double rate = wordsPerSecond([&] { for (const auto& s : text) (void)phonemizer.phonemize(s, none); }, words.size());
        std::printf("  English lexicon phonemiser, CMU dictionary (%zu entries), %zu words in 16-word sentences: %.0f words/s\n",
                    phonemizer.wordToPhonemes.size(), words.size(), rate);
        benchfigures::record("en_lexicon_words_per_s", "words/s", g2pBenchmarkPassRates);
    } else {
        std::printf("  English lexicon phonemiser: skipped (%s)\n", whyNot.c_str());
    }

    const auto frenchEspeak = espeak("fr", french, scratch.path());
    const auto spanishEspeak = espeak("es", spanish, scratch.path());
    if (frenchEspeak.size() != french.size() || spanishEspeak.size() != spanish.size()) {
        std::printf("  espeak-ng gave %zu French and %zu Spanish lines for 500 words each; stopping\n", frenchEspeak.size(),
                    spanishEspeak.size());
        return 1;
    }
    KokoroAneLexicon frenchLexicon;
    for (std::size_t k = 0; k < french.size(); ++k) frenchLexicon.lower[g2ptext::lowerUTF8(french[k])] = frenchEspeak[k];
    FrenchG2P frenchG2P(frenchLexicon, [](const std::string&) { return std::nullopt; });
    const auto frenchText = sentences(french);
    const auto spanishText = sentences(spanish);
    const double frenchRate = wordsPerSecond([&] { for (const auto& s : frenchText) (void)frenchG2P.phonemize(s); }, french.size());
    benchfigures::record("fr_words_per_s", "words/s", g2pBenchmarkPassRates);
    const double spanishRate =
        wordsPerSecond([&] { for (const auto& s : spanishText) (void)SpanishG2P::phonemize(s, KokoroAneLexicon::empty()); }, spanish.size());
    benchfigures::record("es_words_per_s", "words/s", g2pBenchmarkPassRates);
    double espeakRate[2];
    for (int k = 0; k < 2; ++k) {
        const double start = childSeconds();
        std::vector<double> roundRates;
        for (int round = 0; round < 3; ++round) {
            const double roundStart = childSeconds();
            (void)espeak(k == 0 ? "fr" : "es", k == 0 ? french : spanish, scratch.path());
            roundRates.push_back(500.0 / (childSeconds() - roundStart));
        }
        espeakRate[k] = 1500.0 / (childSeconds() - start);
        benchfigures::record(k == 0 ? "fr_espeak_words_per_s" : "es_espeak_words_per_s", "words/s", roundRates);
    }
    std::printf("  French front end (lexicon of the 500 words), 500 words in sentences: %.0f words/s (espeak-ng: %.0f words/s)\n",
                frenchRate, espeakRate[0]);
    std::printf("  Spanish front end (rules), 500 words in sentences: %.0f words/s (espeak-ng: %.0f words/s)\n", spanishRate,
                espeakRate[1]);

    if (const auto graphs = tinyg2p::graphs(whyNot)) {
        tinyg2p::install(*graphs, scratch.path() / "kokoro", true, true);
        G2PModel english(scratch.path());
        MultilingualG2PModel multilingual(scratch.path());
        const std::vector<std::string> sample(spanish.begin(), spanish.begin() + 50);
        std::size_t englishSteps = 0, multilingualSteps = 0;
        for (const auto& word : sample) {
            if (const auto tokens = english.phonemize(word)) englishSteps += tokens->size();
            if (const auto tokens = multilingual.phonemize(word, MultilingualG2PLanguage::spanish)) multilingualSteps += tokens->size();
        }
        const double englishRate = wordsPerSecond([&] { for (const auto& w : sample) (void)english.phonemize(w); }, sample.size());
        benchfigures::record("neural_en_words_per_s", "words/s", g2pBenchmarkPassRates);
        const double multilingualRate = wordsPerSecond(
            [&] { for (const auto& w : sample) (void)multilingual.phonemize(w, MultilingualG2PLanguage::spanish); }, sample.size());
        benchfigures::record("neural_multilingual_words_per_s", "words/s", g2pBenchmarkPassRates);
        std::printf("  neural English G2P, tiny graph (about %zu decoder runs a word): %.0f words/s\n", englishSteps / sample.size() + 1,
                    englishRate);
        std::printf("  multilingual G2P, tiny graph (about %zu decoder runs a word): %.0f words/s\n",
                    multilingualSteps / sample.size() + 1, multilingualRate);
    } else {
        std::printf("  neural G2P models: skipped (%s)\n", whyNot.c_str());
    }

    std::printf("Agreement with espeak-ng on 500 common words (broad phonemes)\n");
    std::vector<std::string> frenchOurs, spanishOurs;
    for (const auto& word : french) frenchOurs.push_back(frenchG2P.phonemize(word));
    for (const auto& word : spanish) spanishOurs.push_back(SpanishG2P::phonemize(word, KokoroAneLexicon::empty()));
    agreement("French", french, frenchOurs, frenchEspeak, true, listDifferences);
    agreement("Spanish", spanish, spanishOurs, spanishEspeak, false, listDifferences);
    sentenceAgreement("French", "fr", frenchText, [&](const std::string& s) { return frenchG2P.phonemize(s); }, true, scratch.path());
    sentenceAgreement("Spanish", "es", spanishText,
                      [](const std::string& s) { return SpanishG2P::phonemize(s, KokoroAneLexicon::empty()); }, false, scratch.path());
    return 0;
}
