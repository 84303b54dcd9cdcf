#pragma once
// One entry of a custom vocabulary: the term as it should appear in corrected text, with its optional
// weight, aliases, author-given token ids, CTC token ids and per-term similarity threshold.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

struct CustomVocabularyTerm {
    // `minSimilarity`, when given, is clamped to [0, 1] (NaN becomes 0); every other field is kept as given.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;  // 0…1
    std::string textLowercased;          // derived from `text`: full Unicode lower-case mapping

    bool operator==(const CustomVocabularyTerm&) const = default;

    // The JSON object of the term ("text" and the present optional fields; never "textLowercased").
    std::string toJSON() const;
    // Reads a term object; throws JSONDecodingError for malformed JSON, a missing "text" or a wrong type.
    static CustomVocabularyTerm fromJSON(std::string_view json);
};

}  // namespace murmel
