#pragma once
// The text tokenizer of the Chatterbox Nano T3 models: byte-level BPE read from "vocab.json",
// "merges.txt" and "added_tokens.json". Added tokens are cut out first (longest first, also inside
// words), the rest is split into words, every UTF-8 byte mapped to its byte character, merged by rank and
// looked up. Immutable after construction; safe to read from any thread.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmel {

class ChatterboxNanoTokenizer {
public:
    // Reads the three files. Throws std::filesystem::filesystem_error when one cannot be read or the
    // merges file is not UTF-8, JSONDecodingError when a JSON file does not parse, and ByteLevelBpeError
    // "<file>: not an object" / "<file>: non-integer id for '<key>'" for a JSON file of the wrong shape.
    // Every merges line but the empty ones and the comments (starting with "#") is stored as it stands,
    // with its rank in file order; one that can never match a pair (a trailing carriage return
    // included) never applies.
    ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL, const std::filesystem::path& mergesURL,
                            const std::filesystem::path& addedTokensURL);

    // Token ids of UTF-8 `text`. Throws platform::CancellationError once `cancellation` is cancelled.
    std::vector<std::int64_t> encode(std::string_view text, const platform::CancellationToken& cancellation = {}) const;
    // The fewest ids encode() can give for `text` (ByteLevelIdBound: no token, added ones included, covers
    // more bytes than the longest, and only bytes whose character lacks an id give none; 0 for a vocabulary
    // that lacks the result of a merge): cheap, so that a text that cannot fit is refused before any merging.
    std::size_t fewestTokens(std::string_view text) const;

    // Checks every vocabulary and added-token id against a text embedding table of `embeddingRows` rows.
    // Throws ByteLevelBpeError("vocab id <id> for '<token>' outside 0..<<rows>") or the same with
    // "added-token id" for the first id outside the table.
    void validate(std::int64_t embeddingRows) const;

    // Normalises punctuation and spacing before encoding: an empty text becomes "You need to add some
    // text for me to talk.", a leading lower-case letter is capitalised, white-space runs collapse to one
    // blank, dashes, ellipses, colons and curly quotes are replaced, and a full stop is appended unless
    // the text ends in . ! ? - or ,.
    static std::string puncNorm(std::string_view text);

    // The word-splitting pattern.
    static const char* splitPattern();

    const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    // Added tokens, longest first.
    const std::vector<std::pair<std::string, std::int64_t>>& addedTokens() const noexcept { return addedTokens_; }
    const std::unordered_map<std::string, std::int64_t>& mergeRank() const noexcept { return mergeRank_; }

private:
    void encodeText(std::string_view text, std::vector<std::int64_t>& ids, const platform::CancellationToken& cancellation) const;

    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::int64_t>> addedTokens_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    ByteLevelIdBound idBound_;
    ByteLevelSplitter splitRegex_;
};

}  // namespace murmel
