#pragma once
// The rescorer that corrects transcripts towards a custom vocabulary. This header holds its text
// utilities, the one normalisation and the one similarity that every text comparison of vocabulary
// boosting uses, and the mapping of the rescorer's words back to byte ranges of the transcript.
// Lengths and edit distances count user-perceived characters; equality is canonical equivalence.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

// True when `text` begins with the word-boundary marker U+2581 or a space.
bool isWordBoundary(std::string_view text);
// `text` without one leading U+2581 or space; unchanged when it begins with neither.
std::string stripWordBoundaryPrefix(std::string_view text);

class VocabularyRescorer {
public:
    // Tuning of the rescoring algorithms.
    struct Config {
        bool useAdaptiveThresholds = true;
        std::int64_t referenceTokenCount = 3;       // tokens above which the boost weight grows
        std::int64_t shortTermCbwTaperPivot = 1;    // tokens below which it is tapered; < 2 switches it off
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;
        bool confidentWordBiasGate = true;

        // The shared preset: the environment (MURML_CBW_TAPER_PIVOT, MURML_CBW_TAPER_EXP,
        // MURML_SPOTTER_MIN_SIM, MURML_SPOTTER_MIN_SIM_MULTI, MURML_SPOTTER_RESCUE) read once, on first use.
        static const Config& defaultConfig();

        // The boost weight for a term of `tokenCount` CTC tokens: tapered by (max(n, 1) / pivot)^exponent
        // below the pivot, grown by 1 + 0.3 × log2(n / reference) above the reference count.
        float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    };

    // A half-open range of UTF-8 byte offsets.
    struct UTF8Range {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        bool operator==(const UTF8Range&) const = default;
    };
    // A half-open range of word indices.
    struct WordRange {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
    };

    // Lower-cases, keeps letters, marks, numbers, "'" and "-", turns runs of space, tab and line feed
    // into one space, drops every other character without a gap, and trims both ends.
    static std::string normalizeForSimilarity(std::string_view text);
    // 1 − Levenshtein distance ÷ the longer length, after lower-casing both; 1 for two empty texts.
    static float stringSimilarity(std::string_view a, std::string_view b);
    // The canonical key (U+2019 → "'", then normalizeForSimilarity) and the compact form (its letters
    // and numbers only).
    static std::string canonicalKey(std::string_view text);
    static std::string compactForm(std::string_view text);

    // The byte range of each word in `baseText`, placed in order by a literal, case-sensitive match;
    // every entry is absent when no placement or more than one exists, or when a word is empty.
    static std::vector<std::optional<UTF8Range>> alignBaseWordsToUTF8Ranges(std::string_view baseText,
                                                                             const std::vector<std::string>& baseWords);
    // The byte range of the characters [lo, hi) of `text` (character indices) after trimming quotation
    // marks and sentence punctuation; absent when nothing is left or an end is not a safe boundary.
    static std::optional<UTF8Range> lexicalUTF8Range(std::size_t lo, std::size_t hi, std::string_view text);
    // Letters, numbers, technical punctuation, and characters made of marks and math or currency symbols.
    static bool isSafeLexicalBoundary(std::string_view character);
    // The text between two byte offsets; absent when out of range or not on character boundaries.
    static std::optional<std::string> substring(std::string_view text, UTF8Range utf8Range);
    // The byte range in `baseText` of the words `wordRange`, when every word is aligned and the slice
    // normalises to the same text as `basePhrase`.
    static std::optional<UTF8Range> candidateBaseTextUTF8Range(WordRange wordRange,
                                                               const std::vector<std::optional<UTF8Range>>& alignedWordRanges,
                                                               std::string_view baseText, std::string_view basePhrase);
};

}  // namespace murmel
