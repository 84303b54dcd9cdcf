#pragma once
// A custom vocabulary as the rest of the library uses it, and its two file forms: a JSON object
// ("terms" and optional tuning values) and a simple line format ("term: alias, alias", "#" comments).
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace murmel {

// The JSON record of a vocabulary file; absent tuning values take the loaders' defaults.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;

    bool operator==(const CustomVocabularyConfig&) const = default;

    // "terms" always; absent optional fields omitted.
    std::string toJSON() const;
    // Throws JSONDecodingError: malformed JSON, a missing "terms" or "text", a wrong type.
    static CustomVocabularyConfig fromJSON(std::string_view json);
};

struct CustomVocabularyContext {
    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore, float minSimilarity,
                            float minCombinedConfidence, std::int64_t minTermLength)
        : terms(std::move(terms)), alpha(alpha), minCtcScore(minCtcScore), minSimilarity(minSimilarity),
          minCombinedConfidence(minCombinedConfidence), minTermLength(minTermLength) {}

    std::vector<CustomVocabularyTerm> terms;  // in file order
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    std::int64_t minTermLength;  // characters

    bool operator==(const CustomVocabularyContext&) const = default;

    // Reads the JSON form when the first byte that is not space, tab, LF or CR is "{", else the simple
    // format. Throws std::filesystem::filesystem_error when the file cannot be read, and the chosen
    // reader's errors.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& url);
    // The JSON form: terms sanitised (warnings logged), empty ones dropped, defaults for absent values.
    static CustomVocabularyContext load(const std::filesystem::path& url);
    // The simple format; throws std::filesystem::filesystem_error (illegal byte sequence) for a file
    // that is not UTF-8.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& url);

    struct LoadedWithCtcTokens;  // the vocabulary and the loaded models
    // Downloads and loads the CTC models of `ctcVariant`, reads the file, and gives every term the CTC
    // token ids of that variant's tokenizer (terms that encode to nothing are dropped).
    static LoadedWithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);

    struct Sanitized {
        std::string sanitized;
        std::vector<std::string> warnings;
    };
    // Removes white space other than the plain space when the text holds control or format characters,
    // and warns about control characters, diacritics, digits and unusual characters.
    static Sanitized sanitizeVocabularyTerm(std::string_view text);
};

struct CustomVocabularyContext::LoadedWithCtcTokens {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace murmel
