#pragma once
// The text tokenizer of the NeuTTS language model: byte-level BPE read from a "tokenizer.json" (model
// vocabulary and merges, added tokens, an optional split pattern). It only encodes; added-token texts in
// the input are encoded as ordinary characters. Immutable after construction; safe to read from any
// thread.
#include "Murmel/TTS/Shared/ByteLevelBpe.hpp"
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class NeuTtsBpeTokenizer {
public:
    // "Malformed tokenizer.json: " + detail.
    class TokenizerError : public platform::RuntimeError {
    public:
        static TokenizerError malformedTokenizerJson(const std::string& detail);
        const std::string& detail() const noexcept { return detail_; }

    private:
        TokenizerError(std::string detail, const std::string& description);
        std::string detail_;
    };

    // Reads and parses the file. Throws std::filesystem::filesystem_error when it cannot be read,
    // JSONDecodingError when it is not JSON, TokenizerError::malformedTokenizerJson with "root is not an
    // object", "missing model.vocab" or "missing model.merges", and ByteLevelBpeError when the split
    // pattern does not compile. Vocabulary entries that are not integers are skipped. The file's split
    // pattern runs under ByteLevelSplitter's time limit: a pattern that exceeds it fails the encoding.
    explicit NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL);

    // Token ids of UTF-8 `text`; symbols the vocabulary lacks are skipped. With `maxTokens`, encoding stops
    // once more than 8 KiB of pieces are left and the ids are sure to number more than it: before any merging
    // when the fewest ids the pieces can give (ByteLevelIdBound) are more, else at the first piece past it.
    // It then returns no ids and sets `atLeast`, when given, to a number the ids would reach at least (more
    // than `maxTokens`); `atLeast` is 0 when the ids are all there (shorter text is merged whole, so that its
    // count is exact). A text that cannot fit a window so costs no more than splitting it and the window's
    // worth of merging. Throws TokenizerError::malformedTokenizerJson("pre-tokenizer pattern
    // exceeded its time limit …") when the file's split pattern takes longer than ByteLevelSplitter's time
    // limit, and platform::CancellationError once `cancellation` is cancelled.
    std::vector<std::int64_t> encode(std::string_view text, const platform::CancellationToken& cancellation = {},
                                     std::size_t maxTokens = std::numeric_limits<std::size_t>::max(), std::size_t* atLeast = nullptr) const;

    // The pre-tokenizer pattern used when the file names none.
    static const char* defaultPattern();

    const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept { return addedTokens_; }
    const std::unordered_map<std::string, std::int64_t>& mergeRank() const noexcept { return mergeRank_; }
    const std::string& splitPattern() const noexcept { return pattern_; }

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    std::unordered_map<std::string, std::int64_t> mergeRank_;
    std::string pattern_;
    std::unique_ptr<ByteLevelSplitter> splitRegex_;
    ByteLevelIdBound idBound_;
};

}  // namespace murmel
