// The constrained-CTC comparison of one candidate, its gates, the word-level rules and the evidence.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using murmel::VocabularyRescorer;

namespace rescorer_fixture::ctc_match_evaluation_tests {
using Candidate = VocabularyRescorer::CTCMatchCandidate;
using Range = VocabularyRescorer::IndexRange;

// "we use cooper netties": the term's pieces "▁kuber" and "netes" at frames 10 and 12 (−2.10), the
// recognised "▁cooper" and "▁netties" at frames 11 and 13 (−3.45).
struct Scene {
    Tokens t = tokens({"\u2581kuber", "netes", "\u2581cooper", "\u2581netties", "\u2581kube", "kube"});
    // Built in a lambda so it can read t, which must stay declared above logProbs so that member
    // initialisation makes t ready first.
    Matrix logProbs = [this] {
        // 25 frames; the four cells below are set on purpose, at the frames named in the scene's
        // comment.
        Matrix m = matrix(t, 25);
        m[10][static_cast<std::size_t>(t["\u2581kuber"])] = -2.10f;
        m[12][static_cast<std::size_t>(t["netes"])] = -2.10f;
        m[11][static_cast<std::size_t>(t["\u2581cooper"])] = -3.45f;
        m[13][static_cast<std::size_t>(t["\u2581netties"])] = -3.45f;
        return m;
    }();
    // Indices 2 and 3, "cooper" and "netties", form the span most candidates here replace.
    std::vector<VocabularyRescorer::WordTiming> words = wordTimings({"we", "use", "cooper", "netties"});

    // The indices must be non-empty and within words, because the span times are read from the
    // first and last entry.
    Candidate candidate(std::vector<std::int64_t> indices, const std::string& phrase, float similarity = 0.54f,
                        const std::string& termText = "Kubernetes") const {
        Candidate c;
        c.vocabTerm = termText;
        // The term's tokens stay "▁kuber" "netes" whatever termText is; tests that need other
        // tokens overwrite them.
        c.vocabTokens = {t["\u2581kuber"], t["netes"]};
        c.originalPhrase = phrase;
        c.similarity = similarity;
        c.spanIndices = std::move(indices);
        c.spanLength = static_cast<std::int64_t>(c.spanIndices.size());
        c.spanStartTime = words[static_cast<std::size_t>(c.spanIndices.front())].startTime;
        c.spanEndTime = words[static_cast<std::size_t>(c.spanIndices.back())].endTime;
        return c;
    }
};

TEST(CtcMatchEvaluation, TheBoostedTermBeatsTheRecognisedWordsOnlyWhenStrictlyBetter) {
    const Scene scene;
    const auto r = rescorer(scene.t, vocabulary({term("Kubernetes")}));
    const VocabularyRescorer::RecognizedVocabularySpans none;
    const auto result = r.evaluateCTCMatch(scene.candidate({2, 3}, "cooper netties"), scene.words, none, scene.logProbs, 0.08, 1.0f, 0.5);
    EXPECT_TRUE(result.shouldReplace);
    EXPECT_TRUE(result.comparisonWasPerformed);
    // Each side has both of its tokens at one value, so its score comes out as that value: −3.45
    // and −2.10.
    EXPECT_FLOAT_EQ(result.originalScore, -3.45f);
    EXPECT_FLOAT_EQ(*result.rawVocabularyCTCScore, -2.10f);
    EXPECT_FLOAT_EQ(*result.effectiveBoost, 1.0f);
    // The boost is added to the raw score: −2.10 + 1.0 = −1.10, which beats −3.45.
    EXPECT_FLOAT_EQ(result.boostedVocabScore, -2.10f + 1.0f);
    EXPECT_EQ(result.replacement, "Kubernetes");
    // A two-word span gets the "(multi-word)" label; scores are printed with two decimals.
    EXPECT_EQ(result.reason, "CTC-vs-CTC (multi-word): 'Kubernetes'=-1.10 > 'cooper netties'=-3.45");
    // From the first term token at frame 10 to one past the last at frame 12.
    EXPECT_EQ(result.acousticFrameRange, (Range{10, 13}));
    EXPECT_EQ(result.sourceFrameRange, (Range{10, 19}));  // ⌊0.801 ÷ 0.08⌋ ..< ⌈1.519 ÷ 0.08⌉
    // Called directly, the label is used as given, and the final true selects ">".
    EXPECT_EQ(VocabularyRescorer::ctcComparisonReason("CTC-vs-CTC", "Kubernetes", -1.1f, "cooper netties", -3.45f, true),
              "CTC-vs-CTC: 'Kubernetes'=-1.10 > 'cooper netties'=-3.45");

    // A boost of 0: −2.10 is still better than −3.45; a boost of −2: −4.10 loses.
    EXPECT_TRUE(r.evaluateCTCMatch(scene.candidate({2, 3}, "cooper netties"), scene.words, none, scene.logProbs, 0.08, 0.0f, 0.5).shouldReplace);
    const auto lost = r.evaluateCTCMatch(scene.candidate({2, 3}, "cooper netties"), scene.words, none, scene.logProbs, 0.08, -2.0f, 0.5);
    EXPECT_FALSE(lost.shouldReplace);
    // A failed comparison still reports the boosted score it was judged on, with "<=".
    EXPECT_EQ(lost.reason, "CTC-vs-CTC (multi-word): 'Kubernetes'=-4.10 <= 'cooper netties'=-3.45");
}

TEST(CtcMatchEvaluation, TheBetterOfTheTermsTwoSpellingsIsScored) {
    // "Kube" with the word boundary is "▁kube" (−5), without it "kube" (−1): the second counts.
    Scene scene;
    // The boundary spelling is weak at frame 10, the bare spelling strong at frame 11.
    scene.logProbs[10][static_cast<std::size_t>(scene.t["\u2581kube"])] = -5.0f;
    scene.logProbs[11][static_cast<std::size_t>(scene.t["kube"])] = -1.0f;
    auto candidate = scene.candidate({2}, "cooper's", 0.3f, "Kube");
    // The candidate's own tokens are the boundary spelling, so a score of −1.0 can only come from
    // the other spelling being tried.
    candidate.vocabTokens = {scene.t["\u2581kube"]};
    const auto r = rescorer(scene.t, vocabulary({term("Kube")}));
    const auto result = r.evaluateCTCMatch(candidate, scene.words, {}, scene.logProbs, 0.08, 0.0f, 0.5);
    // The possessive carries over, so the term is encoded from "Kube's", whose "'s" the audio does not
    // hold; without the possessive the better spelling wins.
    EXPECT_EQ(result.replacement, "Kube's");
    EXPECT_LT(*result.rawVocabularyCTCScore, -20.0f);
    candidate.originalPhrase = "cooper";
    const auto plain = r.evaluateCTCMatch(candidate, scene.words, {}, scene.logProbs, 0.08, 0.0f, 0.5);
    EXPECT_FLOAT_EQ(*plain.rawVocabularyCTCScore, -1.0f);
    // The score comes from the single frame 11 where "kube" peaks, so the range is 11 ..< 12.
    EXPECT_EQ(plain.acousticFrameRange, (Range{11, 12}));
}

TEST(CtcMatchEvaluation, ConfidentWordsAndAdjacentRepeatsLoseTheirBoost) {
    const Scene scene;
    const auto r = rescorer(scene.t, vocabulary({term("Kubernetes")}));
    // Returns the boost left after the gates for span 2..3, under a rescorer built with the given
    // config; the recognised term spans come from the words, and the acoustic matrix stays the
    // shared one.
    auto boostFor = [&](std::vector<VocabularyRescorer::WordTiming> words, float similarity, float cbw,
                        VocabularyRescorer::Config config = {}) {
        const auto gated = rescorer(scene.t, vocabulary({term("Kubernetes")}), config);
        Scene local;
        local.words = std::move(words);
        const auto spans = VocabularyRescorer::recognizedVocabularySpans(local.words, {term("Kubernetes")});
        return *gated.evaluateCTCMatch(local.candidate({2, 3}, local.words[2].word + " " + local.words[3].word, similarity), local.words,
                                       spans, scene.logProbs, 0.08, cbw, 0.5)
                    .effectiveBoost;
    };
    // All four words at confidence 0.995; each copy below breaks one condition of the
    // confident-word gate.
    const auto sure = wordTimings({"we", "use", "cooper", "netties"}, 0.4, 0.32, 0.995f);
    auto oneUnsure = sure;
    oneUnsure[3].minConfidence.reset();
    auto oneBelow = sure;
    oneBelow[2].minConfidence = 0.98f;
    VocabularyRescorer::Config off;
    off.confidentWordBiasGate = false;
    struct Case { const char* what; std::vector<VocabularyRescorer::WordTiming> words; float similarity; float cbw; VocabularyRescorer::Config config; float boost; };
    // Only the first case clamps: all words confident, similarity 0.6, a positive boost and the
    // gate on. Changing any one of these keeps the boost, and a negative boost is not raised to 0.
    const std::vector<Case> cases = {
        {"all words at 0.995, far spelling: clamped", sure, 0.6f, 1.0f, {}, 0.0f},
        {"a negative boost stays", sure, 0.6f, -1.0f, {}, -1.0f},
        {"similarity 0.85 counts as a close spelling", sure, 0.85f, 1.0f, {}, 1.0f},
        {"a word without confidence", oneUnsure, 0.6f, 1.0f, {}, 1.0f},
        {"a word at 0.98", oneBelow, 0.6f, 1.0f, {}, 1.0f},
        {"gate switched off", sure, 0.6f, 1.0f, off, 1.0f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(boostFor(c.words, c.similarity, c.cbw, c.config), c.boost) << c.what;

    // "Kubernetes cooper netties": the candidate touches the term said just before it.
    auto repeated = wordTimings({"we", "Kubernetes", "cooper", "netties"});
    // Word 1 is the term itself, just before the span, so the boost falls to 0 even at similarity
    // 0.54.
    EXPECT_FLOAT_EQ(boostFor(repeated, 0.54f, 1.0f), 0.0f);
    // "Kubernetes kubernetis": within one edit of the term, the repeat is what the words say.
    Scene close;
    close.words = wordTimings({"we", "use", "Kubernetes", "kubernetis"});
    // The spans mark word 2 as the term already recognised next to the candidate.
    const auto spans = VocabularyRescorer::recognizedVocabularySpans(close.words, {term("Kubernetes")});
    // The candidate is word 3 alone; "kubernetis" is one substitution from "kubernetes", so the
    // adjacent repeat keeps its full boost.
    const auto result = r.evaluateCTCMatch(close.candidate({3}, "kubernetis", 0.9f), close.words, spans, scene.logProbs, 0.08, 1.0f, 0.5);
    EXPECT_FLOAT_EQ(*result.effectiveBoost, 1.0f);
}

TEST(CtcMatchEvaluation, CapitalisationFollowsTheTranscriptButTheReasonQuotesTheTerm) {
    Scene scene;
    const auto r = rescorer(scene.t, vocabulary({term("macy")}));
    // The transcript's "Macy's" is capitalised and possessive, while the term is "macy".
    auto candidate = scene.candidate({2}, "Macy's", 0.5f, "macy");
    const auto result = r.evaluateCTCMatch(candidate, scene.words, {}, scene.logProbs, 0.08, 1.0f, 0.5);
    // The replacement takes the transcript's capital and keeps the possessive.
    EXPECT_EQ(result.replacement, "Macy's");
    // The reason instead quotes the lower-case term with the possessive attached.
    EXPECT_NE(result.reason.find("'macy's'="), std::string::npos) << result.reason;
}

TEST(CtcMatchEvaluation, WithoutTokensForEitherSideNoComparisonIsMade) {
    const Scene scene;
    auto r = rescorer(scene.t, vocabulary({term("Kubernetes")}));
    // Without a CTC tokenizer the recognised phrase cannot be turned into tokens.
    r.ctcTokenizer.reset();
    const auto untokenized = r.evaluateCTCMatch(scene.candidate({2, 3}, "cooper netties"), scene.words, {}, scene.logProbs, 0.08, 1.0f, 0.5);
    EXPECT_FALSE(untokenized.shouldReplace);
    EXPECT_FALSE(untokenized.comparisonWasPerformed);
    // The original side stays at −inf and no comparison is made.
    EXPECT_EQ(untokenized.originalScore, -std::numeric_limits<float>::infinity());
    // The term's side needs no tokenizer, because the candidate carries vocabTokens, so its score
    // is still measured.
    EXPECT_FLOAT_EQ(*untokenized.rawVocabularyCTCScore, -2.10f);
    EXPECT_EQ(untokenized.reason, "No tokenizer available");

    // A tokenizer that knows none of the phrase's characters (and no "<unk>") gives it no tokens.
    r.ctcTokenizer = std::make_shared<const murmel::CtcTokenizer>(std::make_shared<const murmel::BpeTokenizer>(
        std::unordered_map<std::string, std::int64_t>{{"z", 0}}, std::vector<std::pair<std::string, std::string>>{},
        std::unordered_map<std::string, std::int64_t>{}));
    // The tokenizer above holds only "z", with no merges and no added tokens.
    const auto empty = r.evaluateCTCMatch(scene.candidate({2, 3}, "cooper netties"), scene.words, {}, scene.logProbs, 0.08, 1.0f, 0.5);
    EXPECT_FALSE(empty.comparisonWasPerformed);
    EXPECT_EQ(empty.reason, "Empty tokens for original phrase");
    // The replacement text is still filled in, though no comparison backs it.
    EXPECT_EQ(empty.replacement, "Kubernetes");
}

TEST(CtcMatchEvaluation, WordRulesRaiseThresholdsForStopwordsAndShortWords) {
    const Tokens t = tokens({});
    const auto r = rescorer(t, vocabulary({term("Kubernetes")}));
    struct Stop { const char* word; std::int64_t span; std::vector<std::string> spanWords; float threshold; VocabularyRescorer::StopwordDecision expected; };
    // The first field is true for single-word "the" and "thought" and false for "matrix". For two
    // words starting with "the" it is false, and the threshold rises to 0.85 unless it is already
    // higher. "go home", or missing span words, leave the threshold as given.
    const std::vector<Stop> stops = {
        {"the", 1, {}, 0.5f, {true, 0.5f}},
        {"thought", 1, {}, 0.5f, {true, 0.5f}},
        {"matrix", 1, {}, 0.5f, {false, 0.5f}},
        {"the", 2, {"the", "matrix"}, 0.6f, {false, 0.85f}},
        {"the", 2, {"the", "matrix"}, 0.9f, {false, 0.9f}},
        {"go", 2, {"go", "home"}, 0.6f, {false, 0.6f}},  // "go" is no multi-word stopword
        {"the", 2, {}, 0.6f, {false, 0.6f}},
    };
    for (const auto& c : stops)
        EXPECT_EQ(r.checkStopwordRules(c.word, c.span, c.spanWords, "Term", c.threshold), c.expected) << c.word << " " << c.span;

    struct Length { const char* word; const char* term; float threshold; float expected; };
    // Raised to 0.8: "kube" at 4 of 10 characters and "ab" at 2 of 4. Kept: "kuber" at 5 of 10 and
    // "abc" at 3 of 4. A threshold of 0.9 is left as it is.
    for (const auto& c : {Length{"kube", "Kubernetes", 0.5f, 0.8f}, {"kube", "Kubernetes", 0.9f, 0.9f}, {"kuber", "Kubernetes", 0.5f, 0.5f},
                          {"abc", "abcd", 0.5f, 0.5f}, {"ab", "abcd", 0.5f, 0.8f}})
        EXPECT_FLOAT_EQ(r.checkLengthRatioRules(c.word, c.term, 0.7f, c.threshold), c.expected) << c.word;
}

TEST(CtcMatchEvaluation, SpellingTestsReasonsAndEvidence) {
    Candidate c;
    c.vocabTerm = "Kubernetes";
    c.originalPhrase = "kubernete";
    c.similarity = 0.5f;
    EXPECT_TRUE(VocabularyRescorer::isTextSupportedRepetition(c));  // one edit
    EXPECT_TRUE(VocabularyRescorer::isCloseSpelling(c));             // 0.9
    c.originalPhrase = "kubernetes's";
    EXPECT_TRUE(VocabularyRescorer::isTextSupportedRepetition(c));  // the possessive is set aside
    c.originalPhrase = "cooper netties";
    EXPECT_FALSE(VocabularyRescorer::isTextSupportedRepetition(c));
    EXPECT_FALSE(VocabularyRescorer::isCloseSpelling(c));
    // With an alias one letter from the phrase, the spelling counts as close, though the term
    // itself is far.
    c.matchedAlias = "cooper nettie";
    EXPECT_TRUE(VocabularyRescorer::isCloseSpelling(c));  // through the alias
    c.matchedAlias.reset();
    // Similarity 1.0 alone makes it a repetition, whatever the text.
    c.similarity = 1.0f;
    EXPECT_TRUE(VocabularyRescorer::isTextSupportedRepetition(c));
    // At 0.8 the similarity alone makes the spelling close.
    c.similarity = 0.8f;
    EXPECT_TRUE(VocabularyRescorer::isCloseSpelling(c));

    struct Reason { std::string reason; bool performed; bool passed; std::string expected; };
    // The plain "No tokenizer available" passes through; a reason quoting "-inf" is replaced by a
    // summary chosen by whether the comparison ran and whether it passed.
    for (const auto& r : {Reason{"No tokenizer available", false, false, "No tokenizer available"},
                          {"x: 'a'=-1.00 > 'b'=-inf", false, false, "CTC comparison unavailable: required finite score evidence was missing"},
                          {"x: 'a'=-1.00 > 'b'=-inf", true, true, "CTC comparison passed: one or more finite diagnostic scores were unavailable"},
                          {"x: 'a'=-inf <= 'b'=-1.00", true, false, "CTC comparison rejected: one or more finite diagnostic scores were unavailable"}})
        EXPECT_EQ(VocabularyRescorer::nonNumericComparisonReason(r.reason, r.performed, r.passed), r.expected) << r.reason;

    // Words 2 and 3, from 0.8 s to an infinite end time.
    c.spanIndices = {2, 3};
    c.spanStartTime = 0.8;
    c.spanEndTime = std::numeric_limits<double>::infinity();
    VocabularyRescorer::CTCMatchResult result;
    result.comparisonWasPerformed = true;
    result.shouldReplace = true;
    result.rawVocabularyCTCScore = -2.0f;
    result.rawOriginalCTCScore = -std::numeric_limits<float>::infinity();
    result.effectiveBoost = 1.0f;
    result.reason = "CTC-vs-CTC: 'Kubernetes'=-1.00 > 'cooper netties'=-inf";
    const auto evidence = VocabularyRescorer::makeCandidateEvidence(7, c, result, {2, 4}, std::nullopt);
    EXPECT_EQ(evidence.candidateID, 7);
    // A non-finite original score becomes empty rather than being copied, and so does the infinite
    // end time.
    EXPECT_FALSE(evidence.rawOriginalCTCScore);
    EXPECT_EQ(evidence.rawVocabularyCTCScore, -2.0f);
    EXPECT_EQ(evidence.startTime, 0.8);
    EXPECT_FALSE(evidence.endTime);
    EXPECT_TRUE(evidence.comparisonPassed);
    // Performed and replaced gives applied; not performed gives unavailableEvidence; performed
    // without replacement gives rejectedByComparison.
    EXPECT_EQ(evidence.legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    result.comparisonWasPerformed = false;
    EXPECT_EQ(VocabularyRescorer::makeCandidateEvidence(0, c, result, {}, std::nullopt).legacyOutcome,
              VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence);
    result.comparisonWasPerformed = true;
    result.shouldReplace = false;
    EXPECT_EQ(VocabularyRescorer::makeCandidateEvidence(0, c, result, {}, std::nullopt).legacyOutcome,
              VocabularyRescorer::LegacyApplicationOutcome::rejectedByComparison);
}

}  // namespace rescorer_fixture::ctc_match_evaluation_tests
