#pragma once
// The rules that finish French pronunciations in the espeak style of IPA for the Kokoro French voice:
// stress marks directly before the stressed vowel, ɡ (U+0261) for g, no liaison undertie. Word-level
// rules (stress, acronym spelling, liaison consonants, conversion from other IPA conventions) and the
// sentence pipeline (tokens, phrases, elision, stress classes, compounds, liaison, output) are pure
// functions over constant tables built once. Phoneme positions count Unicode code points.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

struct KokoroAneLexicon;

class FrenchPhonology {
public:
    enum class Stress { primary, secondary, none };

    struct Token {
        std::string text;
        bool isWord = false;
        bool spaceBefore = false;  // white space preceded the token
        bool operator==(const Token&) const = default;
    };

    // A pronunciation found for a word: a lexicon entry already in espeak style (`hAspire` from the
    // lexicon's h-aspiré list), or one in another IPA convention that still goes through mapToEspeak (a
    // leading "ʼ" marks an h-aspiré word).
    struct Pronunciation {
        enum class Kind { lexicon, unmapped };
        Kind kind = Kind::lexicon;
        std::string phonemes;
        bool hAspire = false;
        static Pronunciation fromLexicon(std::string phonemes, bool hAspire) { return {Kind::lexicon, std::move(phonemes), hAspire}; }
        static Pronunciation unmapped(std::string phonemes) { return {Kind::unmapped, std::move(phonemes), false}; }
        bool operator==(const Pronunciation&) const = default;
    };

    using IsLexiconEntry = std::function<bool(const std::string& lowerWord)>;
    using Lookup = std::function<std::optional<Pronunciation>(const std::string& lowerWord)>;

    struct WordPhonemes {
        std::string phonemes;
        bool hAspire = false;
    };

    // The sentence pipeline: NFC, ’ « » normalised, tokens, phrases, elision, acronyms, stress classes,
    // compounds, liaison between words, joined with single spaces (punctuation as typed).
    static std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup);
    static std::vector<Token> tokenize(std::string_view text);
    // The citation overrides, then the lexicon's case-sensitive entry for the word as passed, then its
    // lower-case entry.
    static std::optional<Pronunciation> lookup(const std::string& word, const KokoroAneLexicon& lexicon);
    static WordPhonemes wordPhonemes(const std::string& word, Stress stress, const Lookup& lookup);

    // Word-level rules.
    // The code-point index of the stressable vowel (a final schwa only when no other vowel), or −1.
    static int lastVowelIndex(std::u32string_view phonemes);
    static std::string addStress(std::string_view phonemes, Stress stress);
    static std::string stripStress(std::string_view phonemes);
    static bool startsWithVowel(std::string_view phonemes);
    static bool isSpelledAcronym(std::string_view word);
    static std::string spell(std::string_view lowerWord);
    static std::string applyLiaison(std::string_view word, std::string_view phonemes);
    static std::string mapToEspeak(std::string_view phonemes, std::string_view word);
};

}  // namespace murmel
