#pragma once
// The BPE model of a "tokenizer.json": lower-cases and NFKC-normalises a text, marks spaces with "▁"
// (U+2581), splits it into user-perceived characters and merges them by merge rank into the pieces of
// the CTC model's vocabulary. No special tokens are ever added.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmel {

class BpeTokenizer {
public:
    class Error : public platform::RuntimeError {
    public:
        enum class Code { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };
        // "tokenizer.json not found at " + path.
        static Error fileNotFound(const std::filesystem::path& url);
        // "Invalid JSON: " + detail.
        static Error invalidJSON(const std::string& detail);
        // "Missing required field: " + dotted path.
        static Error missingField(const std::string& field);
        // "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported."
        static Error unsupportedTokenizerType(const std::string& type);

        Code code() const noexcept { return code_; }
        // The URL's path, the detail, the field or the type.
        const std::string& payload() const noexcept { return payload_; }

    private:
        Error(Code code, std::string payload, const std::string& description)
            : platform::RuntimeError(description), code_(code), payload_(std::move(payload)) {}
        Code code_;
        std::string payload_;
    };

    // Reads `directory`/"tokenizer.json". Throws Error, JSONDecodingError (not JSON) and
    // std::filesystem::filesystem_error (unreadable).
    static std::shared_ptr<const BpeTokenizer> load(const std::filesystem::path& directory);

    // The token ids of `text`; `addSpecialTokens` has no effect. Symbols in neither map become the
    // "<unk>" id when there is one and are dropped otherwise. Never fails; may be empty.
    std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                     bool prependWordBoundary = false) const;

    // Pieces to ids, merge rules in file order, added tokens (keys in canonical composition).
    const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
    const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return merges_; }
    const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept { return addedTokens_; }

    BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab, std::vector<std::pair<std::string, std::string>> merges,
                 std::unordered_map<std::string, std::int64_t> addedTokens);

private:
    std::unordered_map<std::string, std::int64_t> vocab_;
    std::vector<std::pair<std::string, std::string>> merges_;
    std::unordered_map<std::string, std::int64_t> addedTokens_;
    // left + '\0' + right → the rule's first position.
    std::unordered_map<std::string, std::size_t> ranks_;
};

}  // namespace murmel
