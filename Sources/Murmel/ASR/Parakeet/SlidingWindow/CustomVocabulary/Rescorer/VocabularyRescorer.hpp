#pragma once
// The rescorer that corrects a finished transcript towards a custom vocabulary. It groups the
// transcript's token timings into words, looks for transcript spans whose spelling is close to a term
// (term by term, or word by word through the BK-tree), refuses spans that would break a term already
// in the transcript, scores each remaining candidate against the recognised words with a constrained
// CTC comparison over the audio's log-probabilities, lets the keyword spotter rescue terms the
// transcript missed, arbitrates between overlapping candidates and rebuilds the text.
//
// Immutable once created; every operation reads only its arguments and the rescorer and never throws.
// Text comparisons count user-perceived characters and compare under canonical equivalence; scores
// are natural logarithms (per-token averages from the keyword DP), −∞ when they cannot be computed.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/BKTree.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcTokenizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/RescoringResult.hpp"
#include "Murmel/Shared/TokenTiming.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmel {

// True when `text` begins with the word-boundary marker U+2581 or a space.
bool isWordBoundary(std::string_view text);
// `text` without one leading U+2581 or space; unchanged when it begins with neither.
std::string stripWordBoundaryPrefix(std::string_view text);

class VocabularyRescorer {
public:
    using Matrix = std::vector<std::vector<float>>;  // CTC frames × classes, natural logs
    using RescoringResult = murmel::RescoringResult;
    using RescoreOutput = VocabularyBoostingSession::RescoreOutput;

    // Tuning of the rescoring algorithms.
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;       // tokens above which the boost weight grows
        std::int64_t shortTermCbwTaperPivot = 1;    // tokens below which it is tapered; < 2 switches it off
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;           // one-word rescue spans
        float spotterRescueMultiWordMinSimilarity = 0.0f;  // rescue spans of several words
        bool spotterRescueEnabled = true;
        bool confidentWordBiasGate = true;  // no boost over words recognised at ≥ 0.99 unless spelled alike

        bool operator==(const Config&) const = default;

        // The shared preset: the environment (MURML_CBW_TAPER_PIVOT, MURML_CBW_TAPER_EXP,
        // MURML_SPOTTER_MIN_SIM, MURML_SPOTTER_MIN_SIM_MULTI, MURML_SPOTTER_RESCUE) read once, on first use.
        static const Config& defaultConfig();

        // The boost weight for a term of `tokenCount` CTC tokens: tapered by (max(n, 1) / pivot)^exponent
        // below the pivot, grown by 1 + 0.3 × log2(n / reference) above the reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    };

    // A half-open range of indices (words, tokens or frames).
    struct IndexRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool empty() const { return upper <= lower; }
        bool operator==(const IndexRange&) const = default;
    };
    using WordRange = IndexRange;
    // A half-open range of UTF-8 byte offsets.
    struct UTF8Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const UTF8Range&) const = default;
    };

    // One transcript word assembled from token timings.
    struct WordTiming {
        std::string word;
        double startTime = 0;                   // seconds, the first token's start
        double endTime = 0;                     // seconds, the last token's end
        std::optional<IndexRange> tokenRange;   // absent when tokens were skipped inside the word
        std::optional<float> minConfidence;     // the lowest token confidence; absent when not finite
        bool operator==(const WordTiming&) const = default;
    };

    // Which search proposed a candidate; its text form is the case name.
    enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
    static std::string rawValue(CandidateOrigin origin);
    static std::optional<CandidateOrigin> candidateOriginFromRawValue(std::string_view text);

    // What became of an examined candidate; its text form is the case name.
    enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };
    static std::string rawValue(LegacyApplicationOutcome outcome);
    static std::optional<LegacyApplicationOutcome> legacyApplicationOutcomeFromRawValue(std::string_view text);

    // One normalised text by which a term can be matched.
    struct NormalizedForm {
        std::string normalized;                  // normalizeForSimilarity of the text or alias; never empty
        std::int64_t wordCount = 1;              // its space-separated pieces
        std::optional<std::string> matchedAlias;  // the alias as written; absent for the term's own text
        bool operator==(const NormalizedForm&) const = default;
    };
    // The key of one term's prepared forms: its text and own aliases as written.
    struct TermFormKey {
        std::string text;
        std::vector<std::string> aliases;
        bool operator==(const TermFormKey&) const = default;
    };
    struct TermFormKeyHash {
        std::size_t operator()(const TermFormKey& key) const;
    };
    using NormalizedTermForms = std::unordered_map<TermFormKey, std::vector<NormalizedForm>, TermFormKeyHash>;

    // One transcript span proposed for replacement by one term.
    struct CTCMatchCandidate {
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string originalPhrase;               // the span's words as recognised, joined by single spaces
        std::string vocabTerm;                    // the term's text
        std::optional<std::string> matchedAlias;  // the alias whose form matched best
        std::vector<std::int64_t> vocabTokens;    // the term's CTC token ids
        float similarity = 0;                     // best edit similarity of span and term forms
        std::int64_t spanLength = 0;              // words, 1…4
        std::vector<std::int64_t> spanIndices;    // ascending, consecutive word indices
        std::optional<IndexRange> tokenRange;     // the tokens the span covers
        double spanStartTime = 0;                 // seconds
        double spanEndTime = 0;                   // seconds
        bool operator==(const CTCMatchCandidate&) const = default;
    };

    // The outcome of one constrained-CTC comparison.
    struct CTCMatchResult {
        bool shouldReplace = false;                   // the boosted term beats the recognised phrase
        bool comparisonWasPerformed = false;          // both scores were computed
        float originalScore = 0;                      // the recognised phrase's score; −∞ when not computed
        float boostedVocabScore = 0;                  // the term's score plus the effective boost
        std::optional<float> rawVocabularyCTCScore;   // the term's score, when finite
        std::optional<float> rawOriginalCTCScore;     // the phrase's score, when finite
        std::optional<float> effectiveBoost;          // the boost added, when finite
        std::string replacement;                      // the text that would replace the span
        std::string reason;                           // the verdict in words
        std::optional<IndexRange> acousticFrameRange;  // frames of the term's best alignment
        std::optional<IndexRange> sourceFrameRange;    // frames covered by the span's words
        bool operator==(const CTCMatchResult&) const = default;
    };

    // A candidate that passed its comparison and waits for arbitration.
    struct PendingReplacement {
        std::optional<std::int64_t> candidateID;  // its evidence entry, when evidence is collected
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;  // the candidate's similarity
    };
    // The pending replacements accepted by the arbitration, in acceptance order.
    struct PendingReplacementArbitration {
        std::vector<PendingReplacement> accepted;
    };

    // One answer of the word-centric term search.
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;         // 0…1
        std::int64_t spanLength = 1;  // transcript words covered, 1…4
    };

    // Where the transcript already says a vocabulary term.
    struct RecognizedVocabularySpans {
        std::vector<IndexRange> spans;  // unique, sorted by lower then upper bound
        std::map<std::string, std::vector<IndexRange>> spansByCanonicalKey;  // term key → ranges, ascending
        bool operator==(const RecognizedVocabularySpans&) const = default;
    };

    // The frames a candidate's term is scored in, and whether it would repeat an adjacent recognised term.
    struct ProtectedSearchWindow {
        IndexRange frames;
        bool createsAdjacentDuplicate = false;
        bool operator==(const ProtectedSearchWindow&) const = default;
    };
    struct StopwordDecision {
        bool shouldSkip = false;
        float adjustedMinSimilarity = 0;
        bool operator==(const StopwordDecision&) const = default;
    };

    // One word of the working transcript; a replaced word's companions become empty.
    struct ModifiedWord {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const ModifiedWord&) const = default;
    };

    // One examined candidate, for diagnostics.
    struct CandidateEvidence {
        std::int64_t candidateID = 0;
        CandidateOrigin origin = CandidateOrigin::termCentricSingleWord;
        std::string basePhrase;
        std::string canonicalTerm;
        std::optional<std::string> matchedAlias;
        float similarity = 0;
        std::optional<float> rawVocabularyCTCScore;
        std::optional<float> rawOriginalCTCScore;
        std::optional<float> effectiveBoost;
        IndexRange wordRange;
        std::optional<IndexRange> tokenRange;
        std::optional<UTF8Range> baseTextUTF8Range;
        std::optional<double> startTime;  // seconds; absent when not finite
        std::optional<double> endTime;
        bool comparisonPassed = false;
        LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::unavailableEvidence;
        std::string reason;
        bool operator==(const CandidateEvidence&) const = default;
    };
    struct CandidateEvidenceOutput {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<CandidateEvidence> candidates;  // in evaluation order
        bool operator==(const CandidateEvidenceOutput&) const = default;
    };
    // The working record the algorithms fill when a caller passes one.
    struct CandidateEvidenceCollector {
        std::string baseText;
        std::vector<std::string> baseWords;
        std::vector<std::optional<UTF8Range>> alignedWordRanges;  // one per base word
        std::vector<CandidateEvidence> candidates;
    };

    // ------------------------------------------------------------------ state

    AppLogger logger{"VocabularyRescorer"};
    CtcKeywordSpotter spotter;      // re-spots terms for the rescue; its blank id serves the comparison
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;  // encodes spans for the comparison
    bool debugMode = false;         // diagnostic lines at debug level
    NormalizedTermForms normalizedTermForms;
    std::unordered_set<std::string> vocabularyNormalizedSet;  // every normalised form of every term
    bool useBKTree = false;         // the word-centric algorithm instead of the term-centric one
    std::optional<BKTree> bkTree;
    std::int64_t bkTreeMaxDistance = 3;
    Config config;

    // A rescorer over `vocabulary` with the terms' forms prepared; debug mode and the BK-tree off.
    VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                       std::shared_ptr<const CtcTokenizer> ctcTokenizer, Config config);

    // Loads the CTC tokenizer from `ctcModelDirectory` (absent: the tokenizer's default model folder)
    // and builds the rescorer. Throws the tokenizer's errors.
    static VocabularyRescorer create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                     const std::optional<std::filesystem::path>& ctcModelDirectory);

    // ------------------------------------------------------------------ word timings

    // Groups token timings into words: a piece starting with "▁" or a space starts a word; empty,
    // "<blank>" and "<pad>" pieces are skipped (and break the word's token range); words that are only
    // horizontal white space are dropped.
    static std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

    // ------------------------------------------------------------------ entry points

    // Rescores `transcript` against the vocabulary. `logProbs` are the audio's CTC frames of
    // `frameDuration` seconds; `cbw` the base boost weight; `marginSeconds` the slack around a span;
    // `minSimilarity` the similarity floor (0…1).
    RescoreOutput ctcTokenRescore(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                  const Matrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                                  float minSimilarity) const;
    // As ctcTokenRescore, filling `candidateEvidence` when given and, when `candidateFound` is given,
    // stopping at the first candidate that survives span protection (without any comparison).
    RescoreOutput evaluateTokenCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                          const Matrix& logProbs, double frameDuration, float cbw, double marginSeconds,
                                          float minSimilarity, CandidateEvidenceCollector* candidateEvidence,
                                          bool* candidateFound) const;
    // One evidence record per examined candidate.
    CandidateEvidenceOutput ctcTokenEvaluateCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                                       const Matrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity) const;
    // Whether rescoring could change anything, judged without running a model.
    bool hasCTCRescoringCandidates(const std::string& transcript, const std::vector<TokenTiming>& tokenTimings,
                                   float minSimilarity) const;

    // The two algorithms over word timings.
    RescoreOutput rescoreWithConstrainedCTCTermCentric(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                                       const Matrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const;
    RescoreOutput rescoreWithConstrainedCTCWordCentric(const std::string& transcript, const std::vector<WordTiming>& wordTimings,
                                                       const Matrix& logProbs, double frameDuration, float cbw,
                                                       double marginSeconds, float minSimilarity,
                                                       CandidateEvidenceCollector* candidateEvidence, bool* candidateFound) const;

    // ------------------------------------------------------------------ spotter rescue

    // Spots the vocabulary in `logProbs` (minimum score −10) and proposes the words under each
    // detection as a candidate for its term; appends what passes the comparison to `pendingReplacements`.
    void collectSpotterAnchoredCandidates(const std::vector<WordTiming>& wordTimings, const Matrix& logProbs, double frameDuration,
                                          float cbw, double marginSeconds,
                                          const std::unordered_set<std::string>& vocabularyNormalizedSet,
                                          const RecognizedVocabularySpans& recognizedSpans,
                                          std::vector<PendingReplacement>& pendingReplacements,
                                          CandidateEvidenceCollector* candidateEvidence) const;
    // The consecutive words overlapping [start, end] seconds (both ends inclusive); when none, the word
    // whose middle is nearest the middle, if within `fallbackRadius` seconds.
    std::vector<std::int64_t> wordIndices(const std::vector<WordTiming>& wordTimings, double start, double end,
                                          double fallbackRadius) const;
    struct NearestWord {
        std::int64_t index = 0;
        double distance = 0;  // seconds between the word's middle and the time
    };
    static std::optional<NearestWord> nearestWord(const std::vector<WordTiming>& wordTimings, double center);

    // ------------------------------------------------------------------ arbitration and rebuilding

    // Appends the evidence of one compared candidate; its id, absent without a collector.
    static std::optional<std::int64_t> recordCandidateEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                                               CandidateEvidenceCollector* candidateEvidence);
    // Chooses among overlapping pending replacements: the higher 0.05 similarity bucket, then the
    // shorter span, then the higher similarity; stable. Words in `occupiedIndices` are taken.
    static PendingReplacementArbitration arbitratePendingReplacements(const std::vector<PendingReplacement>& pending,
                                                                      const std::set<std::int64_t>& occupiedIndices);
    static void reconcileLegacyOutcomes(std::vector<CandidateEvidence>& candidates, const std::set<std::int64_t>& appliedCandidateIDs);
    // Arbitrates, applies the accepted replacements and rebuilds the text from the words.
    RescoreOutput finalizeReplacements(const std::vector<PendingReplacement>& pendingReplacements,
                                       std::vector<ModifiedWord>& modifiedWords, std::set<std::int64_t>& replacedIndices,
                                       std::vector<RescoringResult>& replacements,
                                       CandidateEvidenceCollector* candidateEvidence) const;

    // ------------------------------------------------------------------ records and word lists

    // The term's text, then each alias (carrying itself as matchedAlias), normalised; empty and repeated
    // forms dropped.
    static std::vector<NormalizedForm> normalizedForms(std::string_view canonicalTerm, const std::vector<std::string>& aliases);
    // Every term's forms, with the aliases of terms of the same lower-cased text pooled.
    static NormalizedTermForms prepareNormalizedForms(const CustomVocabularyContext& vocabulary);
    // The token range covered by consecutive words `indices`; absent when a word has none or they do
    // not join up.
    static std::optional<IndexRange> tokenRange(const std::vector<std::int64_t>& indices, const std::vector<WordTiming>& wordTimings);
    static const std::unordered_set<std::string>& stopwords();           // 122 words
    static const std::unordered_set<std::string>& multiWordStopwords();  // 83 words

    // ------------------------------------------------------------------ candidate matching

    // The prepared forms of `term`, or its forms computed now when it was not prepared.
    std::vector<NormalizedForm> buildNormalizedForms(const CustomVocabularyTerm& term) const;
    // Terms similar to `normalizedWord` alone or joined with up to three following words, best first.
    std::vector<CandidateMatch> findCandidateTermsForWord(const std::string& normalizedWord,
                                                          const std::vector<std::string>& adjacentNormalized, float minSimilarity,
                                                          std::optional<float> searchFloor) const;
    // The floor for a span: at least 0.55 for two words or more.
    static float requiredSimilarity(float minSimilarity, std::int64_t spanLength);
    // `lexical` reads as `canonicalKey`, possessive endings allowed.
    static bool isCanonicalMatch(std::string_view lexical, std::string_view canonicalKey);
    // The non-empty words at `indices`, joined by single spaces; every index must be valid.
    static std::string lexicalPhrase(const std::vector<std::string>& words, const std::vector<std::int64_t>& indices);

    // ------------------------------------------------------------------ span protection

    static RecognizedVocabularySpans recognizedVocabularySpans(const std::vector<WordTiming>& wordTimings,
                                                               const std::vector<CustomVocabularyTerm>& canonicalTerms);
    // False when the candidate would cut into, or overwrite without keeping, a term already said.
    static bool preservesRecognizedSpans(const CTCMatchCandidate& candidate, const RecognizedVocabularySpans& recognizedSpans,
                                         const std::vector<WordTiming>& wordTimings);
    static ProtectedSearchWindow protectedSearchWindow(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                                       const RecognizedVocabularySpans& recognizedSpans, double frameDuration,
                                                       std::int64_t frameCount, double marginSeconds);
    // The replacement with the phrase's possessive ending carried over.
    static std::string preservingPossessive(std::string_view replacement, std::string_view phrase);
    // The replacement wrapped in the opening and closing punctuation of the replaced words.
    static std::string preservingBoundaryPunctuation(std::string_view replacement, const std::vector<std::string>& spanWords);
    void applyReplacement(const CTCMatchResult& result, const CTCMatchCandidate& candidate, std::vector<ModifiedWord>& modifiedWords,
                          std::set<std::int64_t>& replacedIndices, std::vector<RescoringResult>& replacements) const;

    // ------------------------------------------------------------------ CTC match evaluation

    CTCMatchResult evaluateCTCMatch(const CTCMatchCandidate& candidate, const std::vector<WordTiming>& wordTimings,
                                    const RecognizedVocabularySpans& recognizedSpans, const Matrix& logProbs, double frameDuration,
                                    float cbw, double marginSeconds) const;
    StopwordDecision checkStopwordRules(const std::string& normalizedWord, std::int64_t spanLength,
                                        const std::vector<std::string>& spanWords, const std::string& vocabTerm,
                                        float currentSimilarity) const;
    float checkLengthRatioRules(const std::string& normalizedWord, const std::string& vocabTerm, float currentSimilarity,
                                float minSimilarity) const;
    static bool isCloseSpelling(const CTCMatchCandidate& candidate);
    static bool isTextSupportedRepetition(const CTCMatchCandidate& candidate);
    static std::string ctcComparisonReason(std::string_view prefix, std::string_view vocabularyTerm, float boostedVocabularyScore,
                                           std::string_view originalPhrase, float originalScore, bool comparisonPassed);
    static std::string nonNumericComparisonReason(const std::string& legacyReason, bool comparisonWasPerformed, bool comparisonPassed);
    static CandidateEvidence makeCandidateEvidence(std::int64_t candidateID, const CTCMatchCandidate& candidate,
                                                   const CTCMatchResult& result, IndexRange wordRange,
                                                   std::optional<UTF8Range> baseTextUTF8Range);

    // ------------------------------------------------------------------ text utilities

    // Lower-cases, keeps letters, marks, numbers, "'" and "-", turns runs of space, tab and line feed
    // into one space, drops every other character without a gap, and trims both ends.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 − Levenshtein distance ÷ the longer length, after lower-casing both; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // The canonical key (U+2019 → "'", then normalizeForSimilarity) and the compact form (its letters
    // and numbers only).
    static std::string canonicalKey(std::string_view text);
    static std::string compactForm(std::string_view text);

    // The byte range of each word in `baseText`, placed in order by a literal, case-sensitive match;
    // every entry is absent when no placement or more than one exists, or when a word is empty.
    static std::vector<std::optional<UTF8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);
    // The byte range of the characters [lo, hi) of `text` (character indices) after trimming quotation
    // marks and sentence punctuation; absent when nothing is left or an end is not a safe boundary.
    static std::optional<UTF8Range> lexicalUTF8Range(std::size_t lo, std::size_t hi, std::string_view text);
    // Letters, numbers, technical punctuation, and characters made of marks and math or currency symbols.
    static bool isSafeLexicalBoundary(std::string_view character);
    // The text between two byte offsets; absent when out of range or not on character boundaries.
    static std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range);
    // The byte range in `baseText` of the words `wordRange`, when every word is aligned and the slice
    // normalises to the same text as `basePhrase`.
    static std::optional<UTF8Range> candidateBaseTextUTF8Range(WordRange wordRange,
                                                               const std::vector<std::optional<UTF8Range>>& alignedWordRanges,
                                                               std::string_view baseText, std::string_view basePhrase);

private:
    struct Run;  // the working data of one rescoring call
    // Computed at creation so that the per-word loops do no Unicode work: the symbols of every
    // prepared form and the canonical key of every term text.
    struct TermText {
        std::string key;         // canonical key
        std::string normalized;  // normalizeForSimilarity of the text
        std::u32string normalizedSymbols;
    };
    std::unordered_map<std::string, std::u32string> formSymbols_;
    std::unordered_map<std::string, TermText> termTexts_;
    const std::u32string& symbolsOf(const std::string& normalized, std::u32string& scratch) const;
    std::string termKey(const std::string& termText) const;
    const TermText& termText(const std::string& text, TermText& scratch) const;
    RecognizedVocabularySpans recognizedSpansOf(const std::vector<WordTiming>& wordTimings) const;
    // Span protection, then the probe exit, the comparison, evidence and the pending list.
    // Returns true when the probe flag ended the search.
    bool submitCandidate(Run& run, const CTCMatchCandidate& candidate, float similarity) const;
    RescoreOutput unchangedOutput(const std::string& transcript) const;
};

}  // namespace murmel
