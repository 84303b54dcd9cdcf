#pragma once
// Custom-vocabulary bias for the multilingual streaming decoder: the terms become sequences of word-piece
// characters ("new york" becomes "▁new▁york"), and at every decoding step the bias proposes the token ids
// that would start a term, or continue a term whose beginning was just emitted, each with a logit bonus.
// Built once from the terms and the vocabulary; only the match state (the tail of recently emitted
// characters) changes while decoding. Used by one recogniser, one call at a time.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace murmel {

class NemotronVocabularyBias {
public:
    struct Entry {
        std::u32string pieceForm;  // the surface's piece form
        float boost = 0;           // its logit bonus
    };
    struct Candidate {
        std::int64_t tokenId = 0;
        float boost = 0;
        bool operator==(const Candidate&) const = default;
    };
    // What decoding changes: the recent characters and the candidates cached for them.
    struct MatchState {
        std::u32string tail;
        std::optional<std::vector<Candidate>> cached;
    };

    static constexpr float defaultBoost = 4.5f;
    // A weight above this is a rescoring value, not a logit bonus: the default bonus applies instead.
    static constexpr float maximumWeight = 6.0f;

    // Nothing when no term has a usable surface. `pieces` maps token ids to their vocabulary pieces;
    // pieces in angle brackets (blank, language tags, other specials) are never candidates.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                        const std::map<std::int64_t, std::string>& pieces,
                                                        float defaultBoost = NemotronVocabularyBias::defaultBoost);

    // Appends the token's normalised piece to the tail (kept to the longest piece form); ids without a
    // piece (specials, unknown ids) change nothing.
    void observe(std::int64_t tokenId);
    // The tokens to boost now, each once with the largest bonus that applies; cached until the tail
    // changes.
    const std::vector<Candidate>& candidates();
    // Empties the tail: the next utterance starts with only the term beginnings.
    void resetMatchState();
    MatchState matchState() const { return {tail_, cached_}; }
    void restoreMatchState(MatchState state);

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    std::size_t tailCap() const noexcept { return tailCap_; }

    // The term's text and aliases that are long enough (at least 3 characters without white space, or 2
    // when a CJK character is among them), as given; none when the term's bonus is not above 0.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term,
                                                   float defaultBoost = NemotronVocabularyBias::defaultBoost);
    // The bonus of a term: its weight when given and at most 6, else the default.
    static float termBoost(const CustomVocabularyTerm& term, float defaultBoost = NemotronVocabularyBias::defaultBoost);
    // Lower-cased, NFC, white space dropped, "▁" before each word (none at all when the text starts with
    // a CJK character).
    static std::u32string pieceForm(const std::string& text);
    static bool isCJK(char32_t c);

private:
    struct TrieNode {
        std::unordered_map<char32_t, std::unique_ptr<TrieNode>> children;
        std::vector<std::size_t> entryIndices;
    };

    NemotronVocabularyBias() = default;
    void raise(std::map<std::int64_t, float>& bonuses, const std::u32string& piece, float boost) const;

    std::vector<Entry> entries_;
    TrieNode trieRoot_;
    std::map<std::int64_t, float> freshStartCandidates_;
    std::map<std::u32string, std::vector<std::int64_t>> idsByPiece_;
    std::unordered_map<std::int64_t, std::u32string> pieceById_;
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace murmel
