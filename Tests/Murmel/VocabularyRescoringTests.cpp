// The rescorer end to end over hand-made CTC matrices: the term-centric and word-centric searches,
// the spotter rescue, the probe, the order rules and the worked example.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murmel::VocabularyRescorer;

namespace vocabulary_rescoring_tests {

using namespace rescorer_fixture;
using Origin = VocabularyRescorer::CandidateOrigin;

// "we run cooper netties daily": word k at k × 0.4 s, frames of 0.08 s. The audio says "▁kuber"
// at frame 10 and "netes" at frame 15 (−2.10 each), and "▁cooper", "▁netties" at frames 11 and 12
// (−3.45 each); every other token is at −30 and the blank at 0.
struct WorkedExample {
    Tokens t = tokens({"\u2581kuber", "netes", "\u2581cooper", "\u2581netties", "\u2581we", "\u2581run", "\u2581daily"});
    Matrix logProbs = [this] {
        Matrix m = matrix(t, 25);
        m[10][static_cast<std::size_t>(t["\u2581kuber"])] = -2.10f;
        m[15][static_cast<std::size_t>(t["netes"])] = -2.10f;
        m[11][static_cast<std::size_t>(t["\u2581cooper"])] = -3.45f;
        m[12][static_cast<std::size_t>(t["\u2581netties"])] = -3.45f;
        return m;
    }();
    std::vector<murmel::TokenTiming> timings = wordTokens({"we", "run", "cooper", "netties", "daily"});
    murmel::CustomVocabularyTerm kubernetes = term("Kubernetes", Ids{t["\u2581kuber"], t["netes"]});
};

TEST(VocabularyRescoring, TheWorkedExampleReplacesTheMisheardWordsWithTheExactRecord) {
    const WorkedExample example;
    const auto rescorer = rescorer_fixture::rescorer(example.t, vocabulary({example.kubernetes}));
    const auto output = rescorer.ctcTokenRescore("we run cooper netties daily", example.timings, example.logProbs, 0.08, 1.0f, 0.5, 0.5f);
    EXPECT_EQ(output.text, "we run Kubernetes daily");
    EXPECT_TRUE(output.wasModified);
    EXPECT_TRUE(output.detectedTerms.empty());
    ASSERT_EQ(output.replacements.size(), 1u);
    // −2.10 per token with a boost of 1.0 gives −1.10, which beats −3.45.
    EXPECT_EQ(output.replacements[0].toJSON(),
              R"({"originalWord":"cooper netties","originalScore":-3.45,"replacementWord":"Kubernetes","replacementScore":-1.0999999,)"
              R"("shouldReplace":true,"reason":"CTC-vs-CTC (multi-word): 'Kubernetes'=-1.10 > 'cooper netties'=-3.45"})");

    // The spelling is too far from the term for the text search (0.54 < 0.55): the spotter found it.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("we run cooper netties daily", example.timings, example.logProbs, 0.08,
                                                              1.0f, 0.5, 0.5f);
    ASSERT_EQ(evidence.candidates.size(), 1u);
    const auto& found = evidence.candidates[0];
    EXPECT_EQ(found.origin, Origin::spotterRescue);
    EXPECT_EQ(found.wordRange, (VocabularyRescorer::IndexRange{2, 4}));
    EXPECT_EQ(found.baseTextUTF8Range, (VocabularyRescorer::UTF8Range{7, 21}));
    EXPECT_EQ(found.legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "run", "cooper", "netties", "daily"}));

    // Equal scores keep the recognised words: raised to exactly the boosted term's score, they stay.
    Matrix tied = example.logProbs;
    tied[11][static_cast<std::size_t>(example.t["\u2581cooper"])] = -2.10f + 1.0f;
    tied[12][static_cast<std::size_t>(example.t["\u2581netties"])] = -2.10f + 1.0f;
    const auto kept = rescorer.ctcTokenRescore("we run cooper netties daily", example.timings, tied, 0.08, 1.0f, 0.5, 0.5f);
    EXPECT_FALSE(kept.wasModified);
}

}  // namespace vocabulary_rescoring_tests
