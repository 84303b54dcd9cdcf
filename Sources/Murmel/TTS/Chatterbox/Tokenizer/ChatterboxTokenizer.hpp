#pragma once
// Text to the Chatterbox multilingual model's text-token ids: lower case and compatibility decomposition,
// a bracketed language tag, "[SPACE]" for blanks, added tokens cut out where they start with "[", the rest
// split into word and punctuation runs and merged pair by pair over Unicode scalars (not bytes) by the
// ranks of a tokenizer JSON file. Immutable after construction: any number of threads may encode at once.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace murmel {

class ChatterboxTokenizer {
public:
    struct AddedToken {
        std::string content;
        int id = 0;
    };

    // Reads the tokenizer file ("model"."vocab", optional "added_tokens" and "model"."merges"). Throws the
    // file-read error and the JSON parser's error as they come, and ChatterboxError::malformedAsset
    // without a "model"."vocab" object, for a vocabulary id that is not an integer, or for an added token
    // without a text "content" and an integer "id". Malformed merges are skipped, keeping their positions.
    explicit ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Throws malformedAsset when a vocabulary id, an added-token id or the [UNK] id lies outside
    // 0 ..< embeddingRows.
    void validate(int embeddingRows) const;

    // The ids of `text` in language `languageId` (case-insensitive): symbols without a vocabulary entry
    // become unkId(). Throws platform::CancellationError once `cancellation` is cancelled: the scan for
    // added tokens, the split into runs and the merging all look at it.
    std::vector<int> encode(const std::string& text, const std::string& languageId,
                            const platform::CancellationToken& cancellation = {}) const;
    // The fewest ids encode() can give for `text` (no token, added ones included, covers more scalars
    // than the longest): cheap, so that a text that cannot fit is refused before any merging.
    std::size_t fewestTokens(const std::string& text, const std::string& languageId) const;

    // Tidies punctuation and white space before tokenisation: empty text becomes "You need to add some
    // text for me to talk.", a leading lower-case letter is capitalised, white space runs become one
    // blank, some punctuation is simplified, and a sentence end is added when missing.
    static std::string puncNorm(const std::string& text);

    const std::unordered_map<std::string, int>& vocab() const noexcept { return vocab_; }
    // Longest content first; equal lengths in file order.
    const std::vector<AddedToken>& addedTokens() const noexcept { return addedTokens_; }
    const std::unordered_map<std::string, std::int64_t>& mergeRank() const noexcept { return mergeRank_; }
    int unkId() const noexcept { return unkId_; }

private:
    // An added token's id, or a stretch of text between added tokens.
    using Segment = std::variant<int, std::string>;

    // The text as it is split and merged: the language tag, then the text lower-cased and decomposed,
    // blanks written as "[SPACE]".
    static std::string prepared(const std::string& text, const std::string& languageId);
    std::vector<Segment> splitAddedTokens(const std::string& text, ByteLevelBpe::CancellationPoll& poll) const;
    void bpe(const std::string& word, std::vector<int>& ids, ByteLevelBpe::CancellationPoll& poll,
             const platform::CancellationToken& cancellation) const;

    std::unordered_map<std::string, int> vocab_;
    std::vector<AddedToken> addedTokens_;
    std::vector<std::size_t> addedTokenLengths_;  // characters (grapheme clusters) of each content
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::size_t longestToken_ = 1;  // scalars of the longest vocabulary or added token
    int unkId_ = 1;
    ByteLevelSplitter splitRegex_{"[\\w]+|[^\\w\\s]+"};
};

}  // namespace murmel
