#pragma once
// Text to the token ids of a SentencePiece unigram vocabulary: the segmentation into known pieces with
// the highest total score (a Viterbi search over Unicode scalars). A character without a piece becomes
// its UTF-8 byte pieces when the model has byte fallback, otherwise the unknown piece (once per run of
// such characters). There is no way back from ids to text.
#include "Murmel/Shared/SentencePieceProto.hpp"

#include <array>
#include <cstddef>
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
    // is prefixed with "▁" and every space becomes "▁"; a character that NFC replaces on its own (the ohm
    // sign, say) is taken in its NFC form, and pieces are matched up to canonical equivalence; nothing
    // else is normalised. Never fails.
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
    // One slot of the trie over the (NFC) piece texts, whose edges are the scalars of the vocabulary's
    // alphabet (numbered 1…K; 0 is any scalar no piece holds). It is laid out as a double array: the child
    // of the node in slot s for code c is slot base[s] + c when that slot's `check` is s, so a step is one
    // load and one comparison, and a node carries its piece's score so that a match needs no other load.
    struct TrieNode {
        std::uint32_t base = 0;
        std::uint32_t check = 0xFFFFFFFF;  // the parent's slot; all ones for a free slot
        std::int32_t pieceId = -1;
        float score = 0;
    };
    // The buffers of one encoding, kept per thread and reused.
    struct Scratch;
    static Scratch& threadScratch();

    std::uint32_t codeOf(char32_t scalar) const noexcept { return codes_[pageOffsets_[scalar >> 8] + (scalar & 0xFF)]; }
    // The prepared scalars and their codes of a text that is not valid UTF-8; returns their count.
    std::size_t prepareLeniently(std::string_view text, Scratch& scratch, bool& allStarters) const;
    // Replaces each prepared scalar that NFC changes on its own although nothing before it combines with
    // it (the ohm sign, a Devanagari nukta letter, a CJK compatibility ideograph) by its NFC form, which is
    // canonically equal, so that the search can also split that form between pieces as it would split the
    // same text written in NFC. Returns the new count and whether all scalars are now starters.
    std::size_t replaceChangedStarters(Scratch& scratch, std::size_t n, bool& allStarters) const;
    // The search over prepared scalars that are all NFC starters, so every window is already in NFC.
    void search(Scratch& scratch, std::size_t n) const;
    // The same search where some windows must be brought to NFC before their lookup.
    void searchWithLookups(Scratch& scratch, std::size_t n) const;
    // The ids along the best segmentation that the search left in `scratch`.
    std::vector<int> backtrack(Scratch& scratch, std::size_t n) const;
    // Appends the ids of the UTF-8 bytes of `scalar` in reverse, or returns false when a byte has no piece.
    bool byteFallbackIds(char32_t scalar, std::vector<int>& reversedOut) const;
    void buildTrie();

    std::vector<float> scores_;
    std::unordered_map<std::string, int> pieceToId_;  // keys in NFC
    int maxPieceLength_ = 0;
    std::array<int, 256> byteToId_{};  // -1 where the model has no byte piece
    bool hasBytePieces_ = false;
    std::optional<int> unknownId_;
    float unknownScore_ = -10;

    // The code of a scalar: codes_[pageOffsets_[scalar / 256] + scalar % 256]. Pages without any piece
    // scalar share the zeros at the start of codes_.
    std::vector<std::uint32_t> pageOffsets_;
    std::vector<std::uint32_t> codes_;
    std::array<std::uint32_t, 128> asciiCodes_{};  // with the space's entry that of "▁", as the text is prepared
    std::uint32_t alphabetSize_ = 0;
    std::vector<TrieNode> nodes_;
};

}  // namespace murmel
