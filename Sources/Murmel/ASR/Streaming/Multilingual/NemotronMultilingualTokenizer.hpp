#pragma once
// The vocabulary of the multilingual Nemotron models with its language tags: pieces such as "<de>" that
// announce the language of the speech. Decoding leaves the tags out of the text and reports the language
// of the first tag it meets; the tag id of a language serves to force the language. Immutable after
// construction, so recognisers sharing one model set share one instance without a lock.
#include "Murmel/ASR/Streaming/Tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct NemotronMultilingualDecoded {
    std::string text;                              // the decoded text without language tags
    std::optional<std::string> detectedLanguage;  // the first tag's piece without its angle brackets
    bool operator==(const NemotronMultilingualDecoded&) const = default;
};

class NemotronMultilingualTokenizer {
public:
    // Reads the vocabulary with Tokenizer; throws that reader's error.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // The ids without tags decoded as Tokenizer::decode does, every run of two or more spaces then made
    // one; the language of the first tag that has a piece. Never fails.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The tag id whose piece is exactly "<" + language + ">" (case matters), or nothing.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;
    // The stored piece (tags keep their brackets), or nothing.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }
    const Tokenizer& base() const noexcept { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

    // Without its first and last character when the text starts with "<", ends with ">" and has more
    // than one user-perceived character; otherwise unchanged ("<>" gives "").
    static std::string stripAngleBrackets(std::string_view text);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace murmel
