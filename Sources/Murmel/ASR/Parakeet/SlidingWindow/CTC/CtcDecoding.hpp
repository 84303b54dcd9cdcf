#pragma once
// Text from the per-frame log-probabilities of a CTC acoustic model: greedy decoding, and a prefix beam
// search that may weight whole words with an ARPA bigram model plus a bonus per completed word.
// Pieces mark the start of a word with "▁" (U+2581). Pure functions; nothing throws.
#include "Murmel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

using CtcVocabulary = std::map<std::int64_t, std::string>;  // token id → piece
using CtcLogProbRows = std::vector<std::vector<float>>;     // frames × classes, natural logs

// One hypothesis of the beam search.
struct CtcBeam {
    std::vector<std::int64_t> prefix;      // emitted ids, repeats collapsed, no blanks
    float pBlank = 0;                      // log P(alignments of prefix ending in a blank)
    float pNonBlank = 0;                   // log P(alignments of prefix ending in its last token)
    float lmScore = 0;                     // sum of the word scores added so far
    std::vector<std::string> wordPieces;   // pieces of the word under construction, marker removed
    std::optional<std::string> prevWord;   // the last completed word

    float totalAcoustic() const;
    float total() const { return totalAcoustic() + lmScore; }
    std::optional<std::int64_t> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional<std::int64_t>(prefix.back());
    }
};

// ln(e^a + e^b) in single precision; −∞ is the neutral element.
float logAddExp(float a, float b);

// The pieces of `ids` concatenated ("▁" → space, ends trimmed); ids without a piece are dropped.
std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary);

// Best class per frame (lowest id on ties), repeats collapsed unless a blank lies between; empty
// frames are skipped.
std::string ctcGreedyDecode(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);
// The same over a [1, T, V] Float32 array read through its strides; "" for another rank, batch size
// or element type.
std::string ctcGreedyDecode(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);

// Prefix beam search over the classes 0 … V − 1 of the first row: per frame the `tokenCandidates`
// most likely non-blank classes are expanded and the `beamWidth` best beams kept. With `lm`, each
// completed word adds lmWeight × ln P(word | previous word) + wordBonus. A class a row does not hold
// counts as impossible. "" for no frames, an empty first row, or a width or candidate count below 1.
std::string ctcBeamSearch(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, std::int64_t blankId, int tokenCandidates);
std::string ctcBeamSearch(const platform::MLMultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          int beamWidth, float lmWeight, float wordBonus, std::int64_t blankId, int tokenCandidates);
// The winning beam of ctcBeamSearch (its text is decodeCtcTokenIds of its prefix); nothing when the
// search returns "".
std::optional<CtcBeam> ctcBeamSearchTopBeam(const CtcLogProbRows& logProbs, const CtcVocabulary& vocabulary,
                                            const ARPALanguageModel* lm, int beamWidth, float lmWeight, float wordBonus,
                                            std::int64_t blankId, int tokenCandidates);

}  // namespace murmel
