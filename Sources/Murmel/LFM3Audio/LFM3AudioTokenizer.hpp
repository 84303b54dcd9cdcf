#pragma once
// The byte-level BPE tokenizer of a model pack ("assets/tokenizer.json"): splits text at added tokens
// (chat-template markers become single ids), splits the rest with the pre-tokenizer pattern, maps every
// UTF-8 byte to a printable character and merges pairwise by merge rank; decodes ids back to UTF-8.
// Not safe for concurrent use: encode() fills a piece cache.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

class LFM3AudioTokenizer {
public:
    // Reads and parses `url`. Throws std::filesystem::filesystem_error when it cannot be read,
    // JSONDecodingError when it is not JSON, LFM3AudioError::invalidModel with "<file name> is not a BPE
    // tokenizer.json" when "model" → "vocab" is missing or not an object of integers, "<file name> has a
    // token id outside 32 bits" for such an id, and "<file name> has an invalid pre-tokenizer pattern: ..."
    // when the pattern does not compile.
    explicit LFM3AudioTokenizer(const std::filesystem::path& url);
    ~LFM3AudioTokenizer();
    LFM3AudioTokenizer(const LFM3AudioTokenizer&) = delete;
    LFM3AudioTokenizer& operator=(const LFM3AudioTokenizer&) = delete;

    // Token ids of `text` (UTF-8); added tokens written in the text become their ids. Never fails:
    // symbols missing from the vocabulary become id 0.
    std::vector<std::int32_t> encode(std::string_view text);
    // The text of `ids`; special added tokens are dropped when `skipSpecial`, unknown ids always, and
    // invalid UTF-8 is repaired with U+FFFD.
    std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const;

    // The pre-tokenizer pattern used when the file names none.
    static const char* defaultPattern();

private:
    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
    };
    struct Pattern;

    void encodeOrdinary(std::string_view text, std::vector<std::int32_t>& ids);
    std::vector<std::int32_t> bpe(const std::string& word) const;

    std::unordered_map<std::string, std::int32_t> vocab_;
    std::unordered_map<std::int32_t, std::string> idToToken_;
    std::unordered_map<std::string, std::int64_t> ranks_;
    std::vector<AddedToken> added_;
    std::set<std::int32_t> addedIds_;
    std::set<std::int32_t> specialIds_;
    std::unique_ptr<Pattern> regex_;
    std::string byteToChar_[256];
    std::unordered_map<std::string, std::uint8_t> charToByte_;
    bool ignoreMerges_ = false;
    std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace murmel
