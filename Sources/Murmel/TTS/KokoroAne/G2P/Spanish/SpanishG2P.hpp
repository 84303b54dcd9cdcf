#pragma once
// The Spanish front end of the Kokoro engine: normalised Spanish text to one string of IPA phonemes
// with stress marks, words separated by single spaces and punctuation attached as Spanish typography
// attaches it. Words are pronounced by rule (fold, segment, syllabify, stress), stressed words that the
// lexicon lists take its pronunciation, short all-consonant capital words are spelled, and context rules
// join the words (lenition, nasal assimilation). Pure functions over constant tables built once.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct KokoroAneLexicon;

class SpanishG2P {
public:
    struct Token {
        std::string text;
        bool isWord = false;
        bool operator==(const Token&) const = default;
    };

    enum class SegmentKind { consonant, vowel, glide };
    struct Segment {
        std::u32string phone;  // usually one code point; empty for a silent medial h
        SegmentKind kind = SegmentKind::consonant;
        bool accented = false;
        bool operator==(const Segment&) const = default;
    };
    struct Syllable {
        std::vector<std::size_t> onset, nucleus, coda;  // indices into the segment list
        bool operator==(const Syllable&) const = default;
    };
    enum class Stress { primary, secondary, none };

    // The sentence pipeline. Only the lexicon's caseSensitive and lower maps are used.
    static std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon);
    static std::vector<Token> tokenize(std::string_view text);
    static bool isAcronym(std::string_view word);
    static std::string spell(std::string_view word);

    // Word phonology.
    static std::string foldForeign(std::string_view lowerWord);
    static std::vector<Segment> segment(std::u32string_view characters);
    // May turn glides into vowels; nothing when the word has no vowel or glide.
    static std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments);
    static std::size_t stressedSyllable(std::u32string_view word, const std::vector<Segment>& segments,
                                        const std::vector<Syllable>& syllables);
    // (the part before the stress mark, the part from the vowel on)
    static std::pair<std::u32string, std::u32string> nucleus(const std::vector<std::size_t>& indices,
                                                             const std::vector<Segment>& segments);
    static std::string phonemizeWord(std::string_view word, Stress stress);
    // Lenition and nasal assimilation; `previous` is the last phone before the word (none after a pause);
    // with `firstPhoneOnly` only the first phone may change.
    static std::string applyAllophones(std::string_view phonemes, std::optional<char32_t> previous, bool firstPhoneOnly);
    static std::string stripStress(std::string_view phonemes);
};

}  // namespace murmel
