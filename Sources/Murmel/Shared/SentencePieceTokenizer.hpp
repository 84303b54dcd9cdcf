#pragma once
// Text to the token ids of a SentencePiece unigram vocabulary: the segmentation into known pieces with
// the highest total score (a Viterbi search over Unicode scalars). A character without a piece becomes
// its UTF-8 byte pieces when the model has byte fallback, otherwise the unknown piece (once per run of
// such characters). There is no way back from ids to text.
#include "Murmel/Shared/SentencePieceProto.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class SentencePieceTokenizer {
public:
    // The bytes of a ".model" file. Throws SentencePieceProto::ParseError when they cannot be read.
    explicit SentencePieceTokenizer(std::string_view modelData);

    // Token ids of `text` (UTF-8; an invalid sequence counts as U+FFFD). Empty text gives no ids. The text
    // is prefixed with "▁" and every space becomes "▁"; nothing else is normalised. Never fails.
    std::vector<int> encode(std::string_view text) const;

    // The vocabulary as read, for callers that inspect it.
    const std::vector<float>& scores() const noexcept { return scores_; }
    int maxPieceLength() const noexcept { return maxPieceLength_; }
    std::optional<int> unknownId() const noexcept { return unknownId_; }
    float unknownScore() const noexcept { return unknownScore_; }
    // The id of a normal or user-defined piece; canonically equivalent texts are the same key.
    std::optional<int> pieceId(std::string_view piece) const;
    // The id of the byte piece for `byte`, when the model has byte fallback and that piece.
    std::optional<int> byteId(std::uint8_t byte) const;

private:
    // One slot of the byte trie over the (NFC) piece texts, laid out as a double array: the child of the
    // node in slot s for byte c is slot base[s] + c when that slot's `check` is s, so a step is one load
    // and one comparison.
    struct TrieNode {
        std::int32_t base = 0;
        std::int32_t check = -1;  // the parent's slot; -1 for a free slot
        std::int32_t pieceId = -1;
    };

    // The search over the scalars of an already prepared text, for texts that need NFC lookups.
    std::vector<int> viterbiDecode(const std::u32string& scalars) const;
    // The same search over the UTF-8 bytes of a prepared text whose scalars are all NFC starters.
    std::vector<int> viterbiDecodeBytes(const std::string& utf8) const;
    // The ids of the UTF-8 bytes of `scalar`, or nothing when a byte has no piece.
    bool byteFallbackIds(char32_t scalar, std::vector<int>& reversedOut) const;
    void buildTrie();
    int childOf(std::uint32_t node, std::uint8_t byte) const;

    std::vector<float> scores_;
    std::unordered_map<std::string, int> pieceToId_;  // keys in NFC
    int maxPieceLength_ = 0;
    std::array<int, 256> byteToId_{};  // -1 where the model has no byte piece
    bool hasBytePieces_ = false;
    std::optional<int> unknownId_;
    float unknownScore_ = -10;

    std::vector<TrieNode> nodes_;
};

}  // namespace murmel
