// Arbitration between overlapping pending replacements, applying the accepted ones, rebuilding the
// text, and the evidence kept about every compared candidate.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescoringSupport.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace murmel {
namespace {

using IndexRange = VocabularyRescorer::IndexRange;
using PendingReplacement = VocabularyRescorer::PendingReplacement;

// Ranges are treated as half-open, so both must be present and non-empty and each must start
// before the other ends; [3,7) and [7,9) touch but do not overlap.
bool framesOverlap(const std::optional<IndexRange>& a, const std::optional<IndexRange>& b) {
    return a && b && !a->empty() && !b->empty() && a->lower < b->upper && b->lower < a->upper;
}

// The term's alignment lies inside the frames of the words it would replace.
bool isAnchored(const PendingReplacement& p) {
    // Anchored means the acoustic alignment lies inside the source range of the replaced words,
    // with both edges inclusive; if either range is absent, the replacement counts as unanchored.
    const auto& acoustic = p.result.acousticFrameRange;
    const auto& source = p.result.sourceFrameRange;
    return acoustic && source && acoustic->lower >= source->lower && acoustic->upper <= source->upper;
}

// Rounds similarity to the nearest 0.05 step, so close scores tie in the sort below; 0.91 gives
// 18.2 and rounds to 18, while 0.93 gives 18.6 and rounds to 19.
long similarityBucket(float similarity) { return std::lround(similarity / 0.05f); }

// Checks every pair of elements, so the cost is the product of the two sizes; the spans compared
// here are short word lists.
bool sharesIndex(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    for (const auto index : a)
        if (std::find(b.begin(), b.end(), index) != b.end()) return true;
    return false;
}

}  // namespace

// Without a collector nothing is recorded and the candidate gets no ID; otherwise the ID is the
// evidence's position in the collector's vector.
std::optional<std::int64_t> VocabularyRescorer::recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                                        CandidateEvidenceCollector* candidateEvidence) {
    if (!candidateEvidence) return std::nullopt;
    const auto id = static_cast<std::int64_t>(candidateEvidence->candidates.size());
    // Indices {4,5,6} are consecutive and give [4,7); {4,6} are not, so the range stays {0,0}.
    IndexRange wordRange{0, 0};
    const auto& indices = candidate.spanIndices;
    if (!indices.empty()) {
        bool consecutive = true;
        for (std::size_t k = 0; k < indices.size(); ++k)
            if (indices[k] != indices.front() + static_cast<std::int64_t>(k)) consecutive = false;
        if (consecutive) wordRange = {indices.front(), indices.back() + 1};
    }
    const auto byteRange = candidateBaseTextUTF8Range(wordRange, candidateEvidence->alignedWordRanges, candidateEvidence->baseText,
                                                      candidate.originalPhrase);
    candidateEvidence->candidates.push_back(makeCandidateEvidence(id, candidate, result, wordRange, byteRange));
    return id;
}

// Candidates are ranked by similarity bucket from high to low, then by shorter span, then by exact
// similarity; stable_sort keeps the input order when all three tie.
VocabularyRescorer::PendingReplacementArbitration VocabularyRescorer::arbitratePendingReplacements(
    const std::vector<PendingReplacement>& pending, const std::set<std::int64_t>& occupiedIndices) {
    std::vector<std::size_t> order(pending.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& p = pending[a];
        const auto& q = pending[b];
        const long bucketP = similarityBucket(p.similarity), bucketQ = similarityBucket(q.similarity);
        if (bucketP != bucketQ) return bucketP > bucketQ;
        if (p.candidate.spanLength != q.candidate.spanLength) return p.candidate.spanLength < q.candidate.spanLength;
        return p.similarity > q.similarity;
    });

    std::vector<PendingReplacement> accepted;
    // Starting from the caller's occupied indices means words that were already replaced block any
    // new candidate that touches them.
    std::set<std::int64_t> occupied = occupiedIndices;
    for (const std::size_t index : order) {
        const PendingReplacement& p = pending[index];
        const std::string termKey = canonicalKey(p.candidate.vocabTerm);
        std::vector<std::size_t> displaced;
        // An unanchored candidate is dropped when the same term, compared by canonical key, is
        // already accepted over overlapping acoustic frames, which stops the term being placed
        // twice on the same audio.
        if (!isAnchored(p)) {
            bool alreadyPlaced = false;
            if (p.result.acousticFrameRange)
                for (const auto& a : accepted)
                    if (canonicalKey(a.candidate.vocabTerm) == termKey && framesOverlap(a.result.acousticFrameRange, p.result.acousticFrameRange))
                        alreadyPlaced = true;
            if (alreadyPlaced) continue;
        } else {
            // An anchored candidate may displace accepted unanchored placements of the same term
            // that overlap it acoustically but cover different words, so the better-located copy
            // wins.
            for (std::size_t k = 0; k < accepted.size(); ++k) {
                const auto& a = accepted[k];
                if (!isAnchored(a) && a.result.acousticFrameRange && canonicalKey(a.candidate.vocabTerm) == termKey &&
                    framesOverlap(a.result.acousticFrameRange, p.result.acousticFrameRange) &&
                    !sharesIndex(a.candidate.spanIndices, p.candidate.spanIndices))
                    displaced.push_back(k);
            }
        }
        // Any overlap with occupied words rejects the candidate, and any displacement collected
        // above is discarded with it.
        bool taken = false;
        for (const auto i : p.candidate.spanIndices)
            if (occupied.count(i)) taken = true;
        if (taken) continue;
        // Entries are erased from the highest index down, so each erase leaves the positions still
        // to be erased unchanged; their words are freed before the new candidate claims its own.
        for (auto k = displaced.rbegin(); k != displaced.rend(); ++k) {
            for (const auto i : accepted[*k].candidate.spanIndices) occupied.erase(i);
            accepted.erase(accepted.begin() + static_cast<std::ptrdiff_t>(*k));
        }
        accepted.push_back(p);
        occupied.insert(p.candidate.spanIndices.begin(), p.candidate.spanIndices.end());
    }
    return {std::move(accepted)};
}

// Only candidates that passed the comparison are relabelled: they count as applied if arbitration
// kept them and as superseded otherwise, while failed or unavailable outcomes stay as they were.
void VocabularyRescorer::reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates, const std::set<std::int64_t>& appliedCandidateIDs) {
    for (auto& evidence : candidates) {
        if (!evidence.comparisonPassed) continue;
        evidence.legacyOutcome = appliedCandidateIDs.count(evidence.candidateID) ? LegacyApplicationOutcome::applied
                                                                                 : LegacyApplicationOutcome::supersededByOverlap;
    }
}

VocabularyRescorer::RescoreOutput VocabularyRescorer::finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                                                           std::vector<ModifiedWord>& modifiedWords,
                                                                           std::set<std::int64_t>& replacedIndices,
                                                                           std::vector<RescoringResult>& replacements,
                                                                           CandidateEvidenceCollector* candidateEvidence) const {
    // replacedIndices acts as the initial occupied set, so earlier replacements take precedence
    // over every candidate pending here.
    const auto arbitration = arbitratePendingReplacements(pendingReplacements, replacedIndices);
    std::set<std::int64_t> applied;
    for (const auto& p : arbitration.accepted) {
        // Replacements are applied in arbitration order, which is the ranking order apart from
        // displaced entries.
        applyReplacement(p.result, p.candidate, modifiedWords, replacedIndices, replacements);
        if (p.candidateID) applied.insert(*p.candidateID);
    }
    // Relabelling happens only after every accepted candidate's ID has been collected.
    if (candidateEvidence) reconcileLegacyOutcomes(candidateEvidence->candidates, applied);

    // The output text joins the non-empty words with single spaces, so emptied words leave no
    // double spaces.
    std::string text;
    for (const auto& word : modifiedWords) {
        if (word.word.empty()) continue;
        if (!text.empty()) text += ' ';
        text += word.word;
    }
    if (debugMode) {
        logger.debug("Final: " + text);
        logger.debug("Replacements: " + std::to_string(replacements.size()));
        logger.debug(std::string(43, '='));
    }
    RescoreOutput output;
    output.text = std::move(text);
    output.replacements = replacements;
    // replacements may already hold entries from before this call, and those also count as a
    // modification.
    output.wasModified = !replacements.empty();
    return output;
}

}  // namespace murmel
