// The CTC vocabulary boosting session: creation, the thresholds it hands the rescorer, the results it
// gives back, its failures, and the whole path on a small ONNX CTC model set served by the test hub.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CtcVocabularyBoostingSession.hpp"
#include "Murmel/HubTestEnvironment.hpp"
#include "Murmel/RescorerFixture.hpp"
#include "Murmel/ScriptedCtcModels.hpp"
#include "Murmel/VocabularyReferences.hpp"
#include "Platform/Environment.hpp"
#include "Platform/ML/Onnx/OnnxModelKind.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using murmel::CtcVocabularyBoostingSession;
using murmel::VocabularyBoostingSession;
using murmel::VocabularyRescorer;
namespace fs = std::filesystem;

namespace rescorer_fixture::vocabulary_boosting_session_tests {
// The scripted CTC set with "Kubernetes" as "▁kuber" "netes".
struct ScriptedSet : ScriptedCtcModels {
    ScriptedSet() : ScriptedCtcModels({"\u2581kuber", "netes", "\u2581cooper", "\u2581netties", "\u2581we", "\u2581use", "\u2581daily"}) {}
    // "Kubernetes" from 0.9 to 1.4 s, under "cooper netties" (0.8 to 1.52 s).
    void sayKubernetes() {
        // "▁kuber" and "netes" are placed in frames that do not overlap, so the term can only be
        // heard as the two pieces in a row.
        say("\u2581kuber", 9, 11);
        say("netes", 12, 14);
    }
};

TEST(VocabularyBoostingSession, ReplacesMisheardWordsAndReportsTheTermsItHeard) {
    ScriptedSet set;
    set.sayKubernetes();
    CtcVocabularyBoostingSession session(vocabulary({term("Kubernetes")}), set.models, std::nullopt, {});
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, (Ids{set.t["\u2581kuber"], set.t["netes"]}));
    EXPECT_EQ(session.termCount(), 1u);
    const auto timings = wordTokens({"we", "use", "cooper", "netties", "daily"});
    // The probe needs no audio; a true answer here is what lets the caller go on and run the
    // models in `rescore`.
    EXPECT_TRUE(session.hasCTCRescoringCandidates("we use cooper netties daily", timings));

    // The span "cooper netties" is replaced as one unit, and the output text is rebuilt from the
    // words with single spaces.
    const auto output = session.rescore("we use cooper netties daily", timings, fifteenSeconds());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "we use Kubernetes daily");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "cooper netties");
    EXPECT_EQ(output->replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Kubernetes"}));

    // The term already said: nothing to replace, but it was heard, so the caller's text comes back as
    // it was given.
    const auto said = session.rescore("we  use Kubernetes daily", wordTokens({"we", "use", "Kubernetes", "daily"}), fifteenSeconds());
    ASSERT_TRUE(said);
    // The double space survives because an unmodified result hands back the caller's string
    // untouched, rather than one rebuilt from words.
    EXPECT_EQ(said->text, "we  use Kubernetes daily");
    EXPECT_FALSE(said->wasModified);
    EXPECT_TRUE(said->replacements.empty());
    EXPECT_EQ(said->detectedTerms, (std::vector<std::string>{"Kubernetes"}));

    // Neither heard nor replaced: nothing.
    set.say("\u2581we", 9, 14);
    // "▁we" now fills frames 9 to 14, where the term's pieces were, so the term is neither
    // detected nor able to win; `rescore` then returns no result rather than an unmodified one.
    set.say("\u2581use", 14, 15);
    EXPECT_FALSE(session.rescore("we use cooper netties daily", timings, fifteenSeconds()));
}

TEST(VocabularyBoostingSession, NeverFailsAndRunsNoModelWithoutInput) {
    ScriptedSet set;
    set.sayKubernetes();
    CtcVocabularyBoostingSession session(vocabulary({term("Kubernetes")}), set.models, std::nullopt, {});
    const auto timings = wordTokens({"we", "use", "cooper", "netties", "daily"});
    EXPECT_FALSE(session.rescore("we use cooper netties daily", {}, fifteenSeconds()));
    EXPECT_FALSE(session.rescore("we use cooper netties daily", timings, {}));
    EXPECT_EQ(*set.encoderCalls, 0);

    *set.failing = true;  // "Vocabulary rescoring failed: the encoder is out of order", and the caller keeps its text
    // The encoder error is caught inside `rescore` and turned into an empty result, so it never
    // escapes to the caller; the call count shows the model was reached once.
    EXPECT_FALSE(session.rescore("we use cooper netties daily", timings, fifteenSeconds()));
    EXPECT_EQ(*set.encoderCalls, 1);
    *set.failing = false;

    // A vocabulary with no usable term still runs the model, and gives nothing.
    CtcVocabularyBoostingSession empty(vocabulary({}), set.models, std::nullopt, {});
    // An empty vocabulary still builds a session, but it runs the encoder on `rescore` (the count
    // goes to 2) and its probe reports no candidates.
    EXPECT_EQ(empty.termCount(), 0u);
    EXPECT_FALSE(empty.rescore("we use cooper netties daily", timings, fifteenSeconds()));
    EXPECT_EQ(*set.encoderCalls, 2);
    EXPECT_FALSE(empty.hasCTCRescoringCandidates("we use cooper netties daily", timings));
}

TEST(VocabularyBoostingSession, CreationTokenisesOnlyTermsWithoutCtcIdsAndDropsTheUnspeakable) {
    ScriptedSet set;
    // A tokenizer that knows only letters: "123" encodes to nothing.
    const fs::path cache = murmel::CtcModels::defaultCacheDirectory(murmel::CtcModelVariant::ctc110m);
    // This builds a JSON map from each letter to its alphabet index, "a":0 through "z":25, with
    // commas only between entries; so "abc" encodes to ids 0, 1 and 2.
    std::string vocab;
    for (char c = 'a'; c <= 'z'; ++c) vocab += std::string(vocab.empty() ? "" : ",") + "\"" + c + "\":" + std::to_string(c - 'a');
    // The tokenizer is written into the ctc110m cache folder, because these scripted models carry
    // no folder of their own.
    std::ofstream(cache / "tokenizer.json") << R"({"model":{"type":"BPE","vocab":{)" << vocab << R"(},"merges":[]}})";
    // A term that already has CTC ids is kept exactly as given, with no tokenising.
    auto given = term("Given", Ids{7, 7});
    // "123" has no CTC ids and encodes to nothing, so it is dropped. "abc" is tokenised, and its
    // weight, aliases, token ids and floor are carried over unchanged.
    const auto session = CtcVocabularyBoostingSession(
        vocabulary({term("123", std::nullopt, std::vector<std::string>{"one two three"}), given,
                    murmel::CustomVocabularyTerm("abc", 2.0f, std::vector<std::string>{"a b c"}, Ids{1}, std::nullopt, 0.7f)}),
        set.models, std::nullopt, {});
    // Two of the three terms survive, in their original order.
    ASSERT_EQ(session.vocabulary().terms.size(), 2u);
    EXPECT_EQ(session.vocabulary().terms[0], given);
    const auto& abc = session.vocabulary().terms[1];
    EXPECT_EQ(abc.ctcTokenIds, (Ids{0, 1, 2}));
    EXPECT_EQ(abc.weight, 2.0f);
    EXPECT_EQ(abc.aliases, (std::vector<std::string>{"a b c"}));
    EXPECT_EQ(abc.tokenIds, (Ids{1}));
    EXPECT_EQ(abc.minSimilarity, 0.7f);
    EXPECT_FLOAT_EQ(session.vocabulary().minSimilarity, 0.52f);  // the vocabulary's own settings stay

    // Without a tokenizer the session cannot be made.
    fs::remove(cache / "tokenizer.json");
    // The constructor must throw; `ADD_FAILURE` records a failed test if it returns normally.
    try {
        CtcVocabularyBoostingSession(vocabulary({term("Kubernetes")}), set.models, std::nullopt, {});
        ADD_FAILURE();
    } catch (const murmel::CtcTokenizer::Error& error) {
        // The error message names the variant's cache folder as the place that was searched.
        EXPECT_EQ(error.what(), "tokenizer.json not found at " + cache.string());
    }
}

// Models loaded from a folder of the caller's choosing bring their own tokenizer: the session takes it from
// there, not from the variant's cache folder (which may hold another variant's files, or none).
TEST(VocabularyBoostingSession, TheTokenizerComesFromTheFolderTheModelsWereLoadedFrom) {
    ScriptedSet set;
    const fs::path cache = murmel::CtcModels::defaultCacheDirectory(murmel::CtcModelVariant::ctc110m);
    fs::remove(cache / "tokenizer.json");
    // A tokenizer built from the set's own token table is written to a separate folder, and
    // `models.directory` is pointed at it; the cache copy was removed first, so only this
    // tokenizer can supply the ids.
    const fs::path own = set.directory.path() / "own-models";
    writeTokenizer(set.t, own);
    set.models.directory = own;
    const CtcVocabularyBoostingSession session(vocabulary({term("Kubernetes")}), set.models, std::nullopt, {});
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, (Ids{set.t["\u2581kuber"], set.t["netes"]}));

    // A tokenizer in the cache folder that knows only letters is not the models' one.
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c) letters += std::string(letters.empty() ? "" : ",") + "\"" + c + "\":" + std::to_string(c - 'a');
    std::ofstream(cache / "tokenizer.json") << R"({"model":{"type":"BPE","vocab":{)" << letters << R"(},"merges":[]}})";
    // A cache tokenizer that knows only letters would give letter ids. Getting the model pieces'
    // ids again shows that a models folder takes precedence over the cache.
    const CtcVocabularyBoostingSession again(vocabulary({term("Kubernetes")}), set.models, std::nullopt, {});
    EXPECT_EQ(again.vocabulary().terms[0].ctcTokenIds, (Ids{set.t["\u2581kuber"], set.t["netes"]}));
}

TEST(VocabularyBoostingSession, ThresholdsFollowTheVocabularySizeUnlessTheCallerSetsThem) {
    ScriptedSet set;
    auto terms = [](int count) {
        std::vector<murmel::CustomVocabularyTerm> out;
        for (int i = 0; i < count; ++i) out.push_back(term("term" + std::to_string(i), Ids{1}));
        return out;
    };
    struct Size { int terms; float floor; };
    // The size floor steps up past 10 terms and again past 100: 0 and 10 terms give 0.5, 11 and
    // 100 give 0.55, and 101 gives 0.6. The boost weight stays at 4.5 for every size.
    for (const auto& c : {Size{0, 0.5f}, {10, 0.5f}, {11, 0.55f}, {100, 0.55f}, {101, 0.6f}}) {
        const CtcVocabularyBoostingSession session(vocabulary(terms(c.terms)), set.models, std::nullopt, {});
        EXPECT_FLOAT_EQ(session.vocabSizeConfig().minSimilarity, c.floor) << c.terms;
        EXPECT_FLOAT_EQ(session.vocabSizeConfig().cbw, 4.5f) << c.terms;
        EXPECT_FLOAT_EQ(session.effectiveBoostWeight(), 4.5f);
    }
    struct Floor { std::optional<float> given; float vocabularyFloor; float expected; };
    // Each case agrees with the largest of the given floor, the vocabulary's floor and the size
    // floor for three terms (0.5). For example, given 0.3 with a vocabulary floor of 0.52 yields
    // 0.52, and no given floor with a vocabulary floor of 0.3 yields 0.5.
    for (const auto& c : {Floor{0.3f, 0.52f, 0.52f}, {0.7f, 0.52f, 0.7f}, {std::nullopt, 0.52f, 0.52f}, {std::nullopt, 0.3f, 0.5f},
                          {std::nanf(""), 0.52f, 0.52f}}) {  // NaN: the vocabulary's floor
        auto vocab = vocabulary(terms(3));
        vocab.minSimilarity = c.vocabularyFloor;
        VocabularyBoostingSession::Thresholds thresholds;
        thresholds.minSimilarity = c.given;
        thresholds.cbw = 2.0f;
        const CtcVocabularyBoostingSession session(vocab, set.models, std::nullopt, thresholds);
        EXPECT_FLOAT_EQ(session.effectiveMinSimilarity(), c.expected);
        EXPECT_FLOAT_EQ(session.effectiveBoostWeight(), 2.0f);
        // The NaN case is skipped, since a NaN member never compares equal to itself.
        if (!c.given || !std::isnan(*c.given)) {
            EXPECT_EQ(session.thresholds(), thresholds);
        }
    }

    // The rescorer's configuration: the one given, else the preset; the unified recognisers' preset.
    VocabularyRescorer::Config given;
    given.confidentWordBiasGate = false;
    EXPECT_EQ(CtcVocabularyBoostingSession(vocabulary(terms(1)), set.models, given, {}).rescorer().config, given);
    EXPECT_EQ(CtcVocabularyBoostingSession(vocabulary(terms(1)), set.models, std::nullopt, {}).rescorer().config,
              VocabularyRescorer::Config::defaultConfig());
    // The ITN preset differs from the default in the fields checked here, and keeps the default's
    // choice on spotter rescue.
    const auto& itn = CtcVocabularyBoostingSession::itnDefaultConfig();
    EXPECT_TRUE(itn.useAdaptiveThresholds);
    EXPECT_EQ(itn.referenceTokenCount, 3);
    EXPECT_FLOAT_EQ(itn.spotterRescueMinSimilarity, 0.3f);
    EXPECT_FLOAT_EQ(itn.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_FALSE(itn.confidentWordBiasGate);
    EXPECT_EQ(itn.spotterRescueEnabled, VocabularyRescorer::Config::defaultConfig().spotterRescueEnabled);

    // The defaults leave the weight and floor to the vocabulary size, and fix a margin of 0.5 s
    // and a detection score floor of −6.5.
    const VocabularyBoostingSession::Thresholds defaults = VocabularyBoostingSession::Thresholds::defaultThresholds();
    EXPECT_FALSE(defaults.cbw);
    EXPECT_FALSE(defaults.minSimilarity);
    EXPECT_EQ(defaults.marginSeconds, 0.5);
    EXPECT_EQ(defaults.detectionMinScore, -6.5f);
}

TEST(VocabularyBoostingSession, DetectedTermsComeOnceEachInTimeOrderFromTheMinimumScoreOn) {
    using Detection = murmel::CtcKeywordSpotter::KeywordDetection;
    auto detection = [](const std::string& text, float score, double start) {
        // Each detection spans 0.5 s from its start; its score is what the floor argument is
        // compared against.
        return Detection{term(text), score, 100, 0, 0, start, start + 0.5};
    };
    const std::vector<Detection> detections = {detection("Zed", -1.0f, 2.0), detection("GitHub", -6.5f, 1.0),
                                               detection("github", -1.0f, 0.5), detection("Alpha", -6.51f, 0.1),
                                               detection("Beta", -2.0f, 2.0)};
    // "github" (0.5 s) before "GitHub" (1.0 s); "Alpha" is just below −6.5; "Zed" and "Beta" tie at 2.0 s.
    EXPECT_EQ(CtcVocabularyBoostingSession::detectedTermTexts(detections, -6.5f), (std::vector<std::string>{"github", "Zed", "Beta"}));
    // A floor of −1.0 drops "Beta" (−2.0) and "GitHub" (−6.5), while −1.0 itself passes, so the
    // floor is inclusive.
    EXPECT_EQ(CtcVocabularyBoostingSession::detectedTermTexts(detections, -1.0f), (std::vector<std::string>{"github", "Zed"}));
    EXPECT_TRUE(CtcVocabularyBoostingSession::detectedTermTexts({}, -6.5f).empty());
}

// ---------------------------------------------------------------- end to end

std::vector<float> readFloats(const fs::path& file) {
    // The file is read as raw floats in the machine's byte order; the count is the file size
    // divided by `sizeof(float)`, so any trailing partial float is ignored.
    std::ifstream in(file, std::ios::binary);
    std::vector<float> out(fs::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

TEST(VocabularyBoostingEndToEnd, ASessionFromAVocabularyFileReplacesExactlyThePlantedTerms) {
    std::string whyNot;
    const auto folder = vocabtest::rescoringSet(whyNot);
    // The test is skipped, not failed, when the Python fixture cannot be made, and `whyNot` gives
    // the reason.
    if (!folder) GTEST_SKIP() << whyNot;
    testsupport::TemporaryDirectory directory;
    // `XDG_DATA_HOME` is pointed at the temporary folder for the test's duration, so the model
    // download below lands there.
    platform::Environment::Scoped data{"XDG_DATA_HOME", directory.path().string()};
    testsupport::TestHub hub;
    testsupport::HubTestEnvironment environment{&hub};
    const auto repo = murmel::repo(murmel::CtcModelVariant::ctc110m).remotePath();
    // Each ONNX model is wrapped as a compiled model folder, and every file inside is published to
    // the hub under its path relative to "published".
    for (const char* name : {"MelSpectrogram", "AudioEncoder"}) {
        const fs::path onnx = *folder / "ctc" / (std::string(name) + ".onnx");
        const fs::path compiled = directory.path() / "published" / (std::string(name) + ".mlmodelc");
        platform::OnnxModelKind::writeCompiledFolder(compiled, onnx, platform::OnnxModelKind::describe(onnx));
        for (const auto& entry : fs::recursive_directory_iterator(compiled))
            if (entry.is_regular_file())
                hub.addFile(repo, fs::relative(entry.path(), directory.path() / "published").generic_string(), testsupport::readFile(entry.path()));
    }
    // The vocabulary and tokenizer files sit at the repo's root, beside the model folders.
    for (const char* name : {"vocab.json", "tokenizer.json"}) hub.addFile(repo, name, testsupport::readFile(*folder / "ctc" / name));

    const auto c = nlohmann::json::parse(testsupport::readFile(*folder / "case.json"));
    std::vector<murmel::TokenTiming> timings;
    for (const auto& t : c["tokenTimings"])
        timings.push_back({t["token"], t["tokenId"], t["startTime"], t["endTime"], t["confidence"].get<float>()});
    const auto samples = readFloats(*folder / "audio.f32");

    // This downloads from the test hub and loads the ctc110m variant.
    const auto models = murmel::CtcModels::downloadAndLoad(std::nullopt, murmel::CtcModelVariant::ctc110m);
    const auto vocabulary = murmel::CustomVocabularyContext::loadVocabularyFile(*folder / c["vocabulary"].get<std::string>());
    CtcVocabularyBoostingSession session(vocabulary, models, std::nullopt, {});
    ASSERT_EQ(session.termCount(), 4u);

    // The CTC frames the session scores against are NumPy's.
    const auto spotted = session.rescorer().spotter.spotKeywordsWithLogProbs(samples, session.vocabulary(), std::nullopt);
    ASSERT_EQ(spotted.totalFrames, c["frames"].get<int>());
    EXPECT_NEAR(spotted.frameDuration, c["frameDuration"].get<double>(), 1e-12);
    // The reference is stored row-major, so class k of frame f sits at f × classes + k; the
    // largest absolute difference must stay under 1e-2.
    const auto reference = readFloats(*folder / "logprobs.f32");
    const int classes = c["classes"];
    double worst = 0;
    for (std::size_t f = 0; f < spotted.logProbs.size(); ++f)
        for (int k = 0; k < classes; ++k)
            worst = std::max(worst, std::fabs(static_cast<double>(spotted.logProbs[f][static_cast<std::size_t>(k)]) -
                                              reference[f * static_cast<std::size_t>(classes) + static_cast<std::size_t>(k)]));
    EXPECT_LT(worst, 1e-2);

    const std::string transcript = c["transcript"];
    // The same timings and samples are given to the full path, so the output must match the
    // fixture's expected text, detections and replacements in order.
    const auto output = session.rescore(transcript, timings, samples);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, c["text"].get<std::string>());
    EXPECT_TRUE(output->wasModified);
    EXPECT_EQ(output->detectedTerms, c["detected"].get<std::vector<std::string>>());
    const auto& expected = c["replacements"];
    ASSERT_EQ(output->replacements.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& got = output->replacements[i];
        EXPECT_EQ(got.originalWord, expected[i]["originalWord"].get<std::string>());
        EXPECT_EQ(got.replacementWord, expected[i]["replacementWord"].get<std::string>());
        EXPECT_NEAR(got.originalScore, expected[i]["originalScore"].get<double>(), 1e-2) << got.originalWord;
        EXPECT_NEAR(*got.replacementScore, expected[i]["replacementScore"].get<double>(), 1e-2) << got.originalWord;
        EXPECT_TRUE(got.shouldReplace);
    }

    // Every other word keeps its place and its time: the applied candidates cover exactly the planted
    // words, at the times the recogniser gave them.
    const auto evidence = session.rescorer().ctcTokenEvaluateCandidates(transcript, timings, spotted.logProbs, spotted.frameDuration,
                                                                         session.effectiveBoostWeight(), 0.5, session.effectiveMinSimilarity());
    std::vector<std::pair<std::int64_t, std::int64_t>> applied;
    for (const auto& candidate : evidence.candidates) {
        if (candidate.legacyOutcome != VocabularyRescorer::LegacyApplicationOutcome::applied) continue;
        applied.emplace_back(candidate.wordRange.lower, candidate.wordRange.upper);
        // A candidate's times must be exactly those of its first word's start and its last word's
        // end; `upper` is exclusive, hence `upper - 1`.
        EXPECT_DOUBLE_EQ(*candidate.startTime, timings[static_cast<std::size_t>(candidate.wordRange.lower)].startTime);
        EXPECT_DOUBLE_EQ(*candidate.endTime, timings[static_cast<std::size_t>(candidate.wordRange.upper - 1)].endTime);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> planted;
    // The fixture gives each planted span as inclusive word indices, so 1 is added to the end to
    // match the half-open `wordRange`.
    for (const auto& r : expected) planted.emplace_back(r["words"][0].get<std::int64_t>(), r["words"][1].get<std::int64_t>() + 1);
    EXPECT_EQ(applied, planted);
    // The rescorer splits the transcript into as many words as there are timings, so no word is
    // merged or lost.
    EXPECT_EQ(evidence.baseWords.size(), timings.size());
}

}  // namespace rescorer_fixture::vocabulary_boosting_session_tests
