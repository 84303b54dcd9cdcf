#pragma once
// The character tokenizer of the g2pW model's BERT encoder: one token per character from a
// one-token-per-line "vocab.txt", [CLS] first, [SEP] after the characters, [PAD] up to the length.
#include "Platform/PrintableError.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace murmel {

class MandarinBertTokenizer {
public:
    static constexpr int defaultMaxLength = 512;

    struct Encoded {
        std::vector<std::int32_t> inputIds;
        std::vector<std::int32_t> attentionMask;
        std::vector<std::int32_t> tokenTypeIds;
        std::vector<std::ptrdiff_t> tokenPositionForChar;  // index in inputIds of each kept character
        bool operator==(const Encoded&) const = default;
    };

    class LoadError : public platform::RuntimeError {
    public:
        enum class Code { missingSpecialToken, emptyVocab };
        // "BERT vocab is missing required special token '" + token + "'"
        static LoadError missingSpecialToken(const std::string& token);
        // "BERT vocab at " + path + " is empty"
        static LoadError emptyVocab(const std::filesystem::path& url);
        Code code() const noexcept { return code_; }

    private:
        LoadError(Code code, const std::string& description) : platform::RuntimeError(description), code_(code) {}
        Code code_;
    };

    // Reads "vocab.txt" (UTF-8; LF or CR LF line ends; a token's id is its zero-based line, the last
    // duplicate winning; a final empty line is not a token). Read and decoding errors pass on as
    // std::filesystem::filesystem_error; an empty file throws emptyVocab; see init for the rest.
    static MandarinBertTokenizer load(const std::filesystem::path& vocabURL);
    // Throws missingSpecialToken for the first of "[CLS]", "[SEP]", "[PAD]", "[UNK]" that is missing.
    explicit MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab);

    // Encodes the first maxLength − 2 characters (each whole character is the key, unknown ones become
    // [UNK]); the three id lists have exactly maxLength elements. Throws std::invalid_argument for a
    // maxLength below 2.
    Encoded encode(const std::vector<std::string>& chars, int maxLength) const;

    const std::unordered_map<std::string, std::int32_t>& vocab() const noexcept { return vocab_; }
    std::int32_t clsId() const noexcept { return clsId_; }
    std::int32_t sepId() const noexcept { return sepId_; }
    std::int32_t padId() const noexcept { return padId_; }
    std::int32_t unkId() const noexcept { return unkId_; }

private:
    std::unordered_map<std::string, std::int32_t> vocab_;
    std::int32_t clsId_ = 0;
    std::int32_t sepId_ = 0;
    std::int32_t padId_ = 0;
    std::int32_t unkId_ = 0;
};

}  // namespace murmel
