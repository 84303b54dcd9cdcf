#pragma once
// Turns Japanese text into the phoneme string of the Kokoro Japanese voices: IPA-style letters, "ʔ" for
// a geminate (small っ), "ː" for the long-vowel mark, punctuation (ASCII marks, curly double quotes,
// guillemets, the em dash) and single spaces between words. The text is normalised (numbers spelled out
// in kana), split into words by the lattice tokenizer, words that the word list names as one are merged,
// and each word's kana are mapped one at a time with their neighbours in view. Pure functions over
// constant tables built once, safely from any thread.
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace murmel {

struct JapaneseCutlet {
    // One word to map.
    struct Word {
        std::string surface;        // as written
        std::string hira;           // its reading in hiragana
        std::int64_t charType = 6;  // 6 for ordinary words; else the category of an unknown word (3: symbols)
        bool operator==(const Word&) const = default;
    };

    using WordSet = std::unordered_set<std::string>;

    // The phoneme string of `text`; `words` are the surfaces that are mapped as one word when adjacent
    // tokenizer words of one category join up to them. Never fails; may be empty.
    static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words);
    // Steps after tokenizing: merges listed words, maps each word and fixes the spacing. `phonemize`
    // calls it with the tokenizer's words; tests call it with words of their own.
    static std::string phonemesOfWords(const std::vector<Word>& words, const WordSet& dictionaryWords);
    // Half-width katakana runs (with their voicing marks) become full-width katakana; a full-width tilde
    // before a decimal digit becomes a wave dash; everything else passes through untouched.
    static std::string foldingHalfWidthForms(std::string_view text);
    // The text handed to the tokenizer: wave dashes between numbers read "から", small phonetic-extension
    // katakana made full-size, NFKC, and every run of ASCII digits replaced by a space and its reading.
    static std::string normalize(std::string_view text);
    // True when `character` is exactly one Unicode scalar whose numeric type is decimal.
    static bool isDecimalDigit(std::string_view character);
    // Each scalar U+30A1...U+30F6 lowered by 0x60 to its hiragana; others unchanged.
    static std::string katakanaToHiragana(std::string_view text);
};

}  // namespace murmel
