// Vocabulary rescoring of one 15 s utterance (40 words, 188 CTC frames of 1,025 classes) against
// vocabularies of 10, 100 and 1,000 terms, with the debug lines off; and the whole boosting session
// (CTC inference on the small audio-steered ONNX set of Tests/Fixtures/vocabulary/make_rescoring_set.py,
// keyword spotting, rescoring) on its 15 s of audio.
#include "BlankHeavyLogProbs.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <random>

namespace {

using murmel::VocabularyRescorer;
using Matrix = VocabularyRescorer::Matrix;
// The blank is the last class index (1024 of 0..1024), so classes 0..1023 are free for token ids.
constexpr int frames = 188, classes = 1025, blank = 1024;
// 15 / 188 ≈ 0.0798 s per frame, so the 188 frames span the whole 15 s utterance.
constexpr double frameDuration = 15.0 / frames;

// Letters alternate: even positions take a consonant and odd positions a vowel, so length 5 gives
// the pattern consonant-vowel-consonant-vowel-consonant.
std::string randomWord(std::mt19937& rng, std::size_t length) {
    static const std::string consonants = "bcdfghklmnprstvz", vowels = "aeiou";
    std::string word;
    for (std::size_t i = 0; i < length; ++i) word += i % 2 ? vowels[rng() % vowels.size()] : consonants[rng() % consonants.size()];
    return word;
}

// The blank-heavy matrix is the starting point; utterance() then overwrites the frames where the
// real terms sit, so the audio favours their tokens there.
struct Utterance {
    rescorer_fixture::Tokens tokens = rescorer_fixture::tokens({});
    std::string transcript;
    std::vector<murmel::TokenTiming> timings;
    Matrix logProbs = benchmarks::blankHeavyLogProbs(frames, classes, blank);
};

// 40 words of 0.35 s: common words with two misheard terms planted ("cooper netties", "tide well"),
// whose term tokens the audio favours.
Utterance utterance() {
    Utterance u;
    const std::vector<std::string> common = {"we", "deploy", "the", "service", "on", "friday", "and", "check", "logs", "with",
                                             "team", "after", "release", "then", "update", "cluster", "config", "today"};
    std::vector<std::string> words;
    // The 18 common words repeat in order (i % 18) to fill 40 slots before four are replaced.
    for (int i = 0; i < 40; ++i) words.push_back(common[static_cast<std::size_t>(i) % common.size()]);
    words[6] = "cooper";
    words[7] = "netties";
    words[25] = "tide";
    words[26] = "well";
    for (std::size_t k = 0; k < words.size(); ++k) {
        u.transcript += (k ? " " : "") + words[k];
        // Word k starts at 0.35·k s and lasts 0.3 s with confidence 0.9, so the last word (k = 39)
        // runs from 13.65 to 13.95 s, inside the 15 s.
        u.timings.push_back({"\u2581" + words[k], 0, 0.35 * static_cast<double>(k), 0.35 * static_cast<double>(k) + 0.3, 0.9f});
    }
    auto plant = [&u](const std::string& term, double start) {
        const auto ids = u.tokens.tokenizer->encode(term);
        // The start frame is truncated: 2.1 s / 0.0798 ≈ 26.3 gives frame 26 for "kubernetes", and
        // 8.75 s gives frame 109 for "tidewell".
        auto f = static_cast<std::size_t>(start / frameDuration);
        // Each token id takes the next frame at −0.1, a probability of about 0.9, so those frames
        // outweigh the blank there.
        for (const auto id : ids) u.logProbs[f++][static_cast<std::size_t>(id)] = -0.1f;
    };
    plant("kubernetes", 0.35 * 6);
    plant("tidewell", 0.35 * 25);
    return u;
}

murmel::CustomVocabularyContext vocabularyOf(const Utterance& u, int count) {
    // A fixed seed gives the same filler terms on every run, so timings for one count compare
    // across runs.
    std::mt19937 rng(7);
    std::vector<murmel::CustomVocabularyTerm> terms;
    for (const char* text : {"Kubernetes", "Tidewell"})
        terms.push_back(rescorer_fixture::term(text, u.tokens.tokenizer->encode(text)));
    // The two real terms always come first; for a count of 10 this loop adds eight random fillers.
    while (static_cast<int>(terms.size()) < count) {
        // Fillers are 5–10 letters long, and one in four gains a second word of 4–7 letters.
        std::string text = randomWord(rng, 5 + rng() % 6);
        if (rng() % 4 == 0) text += " " + randomWord(rng, 4 + rng() % 4);
        terms.push_back(rescorer_fixture::term(text, u.tokens.tokenizer->encode(text)));
    }
    return rescorer_fixture::vocabulary(std::move(terms));
}

void VocabularyRescoring_15s(benchmark::State& state) {
    const auto u = utterance();
    const int count = static_cast<int>(state.range(0));
    const auto rescorer = murmel::VocabularyRescorer(murmel::CtcKeywordSpotter(murmel::CtcModels{}, blank), vocabularyOf(u, count),
                                                     u.tokens.tokenizer, VocabularyRescorer::Config::defaultConfig());
    // The similarity floor comes from the constants chosen for this vocabulary size, so each Arg
    // uses its own threshold.
    const float floor = murmel::ContextBiasingConstants::rescorerConfig(count).minSimilarity;
    std::size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescorer.ctcTokenRescore(u.transcript, u.timings, u.logProbs, frameDuration, 4.5f, 0.5, floor);
        // Only the last iteration's replacement count is kept and reported, since every iteration
        // rescores the same input.
        replacements = output.replacements.size();
        benchmark::DoNotOptimize(output);
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
// Process CPU time is measured, so work on any other thread of the process counts too.
BENCHMARK(VocabularyRescoring_15s)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void VocabularyBoostingSession_15s(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::string whyNot;
    const auto set = vocabtest::rescoringSet(whyNot);
    if (!set) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    const fs::path support = fs::temp_directory_path() / "quillo-rescoring-benchmark";
    // The variable is set before the cache directory is computed and stays set while `data` lives.
    platform::Environment::Scoped data{"XDG_DATA_HOME", support.string()};
    const fs::path folder = murmel::CtcModels::defaultCacheDirectory(murmel::CtcModelVariant::ctc110m);
    fs::create_directories(folder);
    for (const char* name : {"MelSpectrogram", "AudioEncoder"}) {
        const fs::path onnx = *set / "ctc" / (std::string(name) + ".onnx");
        // The encoder and spectrogram models are written as .mlmodelc folders, and the JSON files
        // are copied beside them, so loadDirect finds a complete set in one folder.
        platform::OnnxModelKind::writeCompiledFolder(folder / (std::string(name) + ".mlmodelc"), onnx, platform::OnnxModelKind::describe(onnx));
    }
    for (const char* name : {"vocab.json", "tokenizer.json"}) fs::copy_file(*set / "ctc" / name, folder / name, fs::copy_options::overwrite_existing);
    const auto models = murmel::CtcModels::loadDirect(folder, murmel::CtcModelVariant::ctc110m);
    const auto c = nlohmann::json::parse(std::ifstream(*set / "case.json"));
    std::vector<murmel::TokenTiming> timings;
    for (const auto& t : c["tokenTimings"]) timings.push_back({t["token"], t["tokenId"], t["startTime"], t["endTime"], t["confidence"].get<float>()});
    std::ifstream in(*set / "audio.f32", std::ios::binary);
    // 240,000 samples over 15 s is 16,000 samples per second.
    std::vector<float> samples(240000);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));

    auto vocabulary = murmel::CustomVocabularyContext::loadVocabularyFile(*set / "vocabulary.txt");
    std::mt19937 rng(9);
    while (static_cast<int>(vocabulary.terms.size()) < state.range(0)) vocabulary.terms.emplace_back(randomWord(rng, 5 + rng() % 6));
    // The session is built once, outside the timed loop, so only rescore is measured.
    murmel::CtcVocabularyBoostingSession session(vocabulary, models, std::nullopt, {});
    std::size_t replacements = 0;
    for (auto _ : state) {
        const auto output = session.rescore(c["transcript"], timings, samples);
        // rescore returns an optional; an empty result counts as zero replacements.
        replacements = output ? output->replacements.size() : 0;
        benchmark::DoNotOptimize(output);
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(VocabularyBoostingSession_15s)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
