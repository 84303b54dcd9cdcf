#pragma once
// Script tests for vocabulary pieces: whether a piece is written in a script, and the best top-K
// candidate of the joint model that is.
#include "Murmel/ASR/Language.hpp"
#include "Murmel/ASR/TokenVocabulary.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace murmel {

class TokenLanguageFilter {
public:
    struct Candidate {
        int tokenId = 0;
        float probability = 0;  // the candidate's softmax share among the top-K logits, 0...1
        bool operator==(const Candidate&) const = default;
    };

    // True when every Unicode scalar of the UTF-8 `text` is allowed in `script`: its letters, printable
    // ASCII marks and digits everywhere (ASCII letters only in Latin), and the punctuation and symbols
    // common in the script's writing (dashes, curly quotes, "…", "€" everywhere; «», "№" and the
    // Ukrainian apostrophe in Cyrillic; «» in Greek). True for the empty text; a malformed byte is
    // allowed nowhere.
    static bool matches(std::string_view text, Script script);

    // The highest-logit candidate among the first min(ids, logits) whose piece, with every "▁"
    // removed, is empty or written in `preferredScript` (the earliest wins a tie); nothing when none
    // is, or the vocabulary is empty. The probability is a softmax over those first logits.
    static std::optional<Candidate> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                               const TokenVocabulary& vocabulary, Script preferredScript);

    // `piece` with every "▁" (U+2581) removed.
    static std::string withoutWordStartMarks(std::string_view piece);
};

}  // namespace murmel
