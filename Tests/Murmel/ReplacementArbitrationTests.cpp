// Arbitration between overlapping pending replacements and the rebuilt text.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murmel::VocabularyRescorer;

namespace rescorer_fixture::replacement_arbitration_tests {
using Pending = VocabularyRescorer::PendingReplacement;
using Range = VocabularyRescorer::IndexRange;

Pending pending(const std::string& termText, std::vector<std::int64_t> indices, float similarity,
                std::optional<Range> acoustic = std::nullopt, std::optional<Range> source = std::nullopt,
                std::optional<std::int64_t> id = std::nullopt) {
    Pending p;
    p.candidateID = id;
    p.candidate.vocabTerm = termText;
    p.candidate.spanIndices = std::move(indices);
    p.candidate.spanLength = static_cast<std::int64_t>(p.candidate.spanIndices.size());
    p.candidate.similarity = similarity;
    p.candidate.originalPhrase = "w" + std::to_string(p.candidate.spanIndices.front());
    p.result.shouldReplace = true;
    p.result.replacement = termText;
    p.result.acousticFrameRange = acoustic;
    p.result.sourceFrameRange = source;
    p.similarity = similarity;
    return p;
}

std::vector<std::string> accepted(const std::vector<Pending>& list, std::set<std::int64_t> occupied = {}) {
    std::vector<std::string> names;
    for (const auto& p : VocabularyRescorer::arbitratePendingReplacements(list, occupied).accepted)
        names.push_back(p.candidate.vocabTerm + "@" + std::to_string(p.candidate.spanIndices.front()) + "x" +
                        std::to_string(p.candidate.spanLength));
    return names;
}

TEST(ReplacementArbitration, BucketsOfFiveHundredthsThenShorterSpansThenSimilarity) {
    using Names = std::vector<std::string>;
    // 0.81 and 0.79 share bucket 16: the shorter span wins; with equal spans the 0.81 one.
    EXPECT_EQ(accepted({pending("A", {1, 2}, 0.81f), pending("B", {2}, 0.79f)}), (Names{"B@2x1"}));
    EXPECT_EQ(accepted({pending("B", {2}, 0.79f), pending("A", {2}, 0.81f)}), (Names{"A@2x1"}));
    // 0.84 and 0.86 share bucket 17; 0.93 (19) goes before 0.87 (17) whatever the spans.
    EXPECT_EQ(accepted({pending("A", {1, 2}, 0.86f), pending("B", {2}, 0.84f)}), (Names{"B@2x1"}));
    EXPECT_EQ(accepted({pending("B", {2}, 0.87f), pending("A", {1, 2}, 0.93f)}), (Names{"A@1x2"}));
    // Disjoint candidates are all applied, in the order accepted; a word already taken refuses one.
    EXPECT_EQ(accepted({pending("A", {0}, 0.7f), pending("B", {3}, 0.9f)}), (Names{"B@3x1", "A@0x1"}));
    EXPECT_EQ(accepted({pending("A", {0}, 0.7f), pending("B", {3}, 0.9f)}, {3}), (Names{"A@0x1"}));
    // Equal in all three keys: the pending order stands.
    EXPECT_EQ(accepted({pending("A", {4}, 0.8f), pending("B", {4}, 0.8f)}), (Names{"A@4x1"}));
}

TEST(ReplacementArbitration, AnAlignmentInsideItsOwnWordsDisplacesOneThatStrayed) {
    using Names = std::vector<std::string>;
    // The same term found twice over the same audio (frames 10..<14), on disjoint words: once where
    // the alignment lies inside the words' frames (anchored), once where it strays outside them.
    const auto strayed = pending("Kubernetes", {1}, 0.9f, Range{10, 14}, Range{4, 8});
    const auto anchored = pending("Kubernetes", {3}, 0.7f, Range{10, 14}, Range{9, 15});
    EXPECT_EQ(accepted({strayed, anchored}), (Names{"Kubernetes@3x1"}));  // the anchored one comes second and takes over
    auto strayedLower = strayed;
    strayedLower.similarity = 0.6f;
    EXPECT_EQ(accepted({anchored, strayedLower}), (Names{"Kubernetes@3x1"}));  // the strayed one comes second: rejected
    // Another term, or audio that does not overlap, is not displaced.
    auto other = strayed;
    other.candidate.vocabTerm = "Other";
    EXPECT_EQ(accepted({other, anchored}), (Names{"Other@1x1", "Kubernetes@3x1"}));
    auto elsewhere = strayed;
    elsewhere.result.acousticFrameRange = Range{20, 24};
    EXPECT_EQ(accepted({elsewhere, anchored}), (Names{"Kubernetes@1x1", "Kubernetes@3x1"}));
}

TEST(ReplacementArbitration, FinalisingRebuildsTheTextAndReconcilesTheEvidence) {
    const Tokens t = tokens({});
    const auto r = rescorer(t, vocabulary({term("Kubernetes")}));
    std::vector<VocabularyRescorer::ModifiedWord> words = {{"we", 0, 1}, {"use", 1, 2}, {"cooper", 2, 3}, {"netties,", 3, 4}, {"daily", 4, 5}};
    std::set<std::int64_t> replaced;
    std::vector<murmel::RescoringResult> replacements;
    VocabularyRescorer::CandidateEvidenceCollector collector;
    collector.candidates.resize(3);
    for (std::int64_t i = 0; i < 3; ++i) {
        collector.candidates[static_cast<std::size_t>(i)].candidateID = i;
        collector.candidates[static_cast<std::size_t>(i)].comparisonPassed = i != 2;
    }
    auto winner = pending("Kubernetes", {2, 3}, 0.9f, std::nullopt, std::nullopt, 0);
    winner.candidate.originalPhrase = "cooper netties,";
    const auto loser = pending("Cooper", {2}, 0.6f, std::nullopt, std::nullopt, 1);
    const auto output = r.finalizeReplacements({loser, winner}, words, replaced, replacements, &collector);
    EXPECT_EQ(output.text, "we use Kubernetes, daily");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cooper netties,");
    EXPECT_EQ(output.replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(collector.candidates[0].legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(collector.candidates[2].legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::unavailableEvidence);  // untouched

    // Nothing accepted: the words joined by single spaces, unmodified.
    std::vector<VocabularyRescorer::ModifiedWord> plain = {{"a", 0, 1}, {"", 1, 2}, {"b", 2, 3}};
    std::set<std::int64_t> none;
    std::vector<murmel::RescoringResult> noReplacements;
    const auto unchanged = r.finalizeReplacements({}, plain, none, noReplacements, nullptr);
    EXPECT_EQ(unchanged.text, "a b");
    EXPECT_FALSE(unchanged.wasModified);
}

}  // namespace rescorer_fixture::replacement_arbitration_tests
