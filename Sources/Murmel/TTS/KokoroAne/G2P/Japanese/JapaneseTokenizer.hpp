#pragma once
// Splits Japanese text into words the way a lattice morphological analyser does: every dictionary word
// and every unknown-word guess that can start at each character goes into a lattice, and the cheapest
// path by word and connection costs (dynamic programming, one left-to-right pass) gives the words.
// Reads everything from the shared dictionary and keeps no state between calls, so calls may run in
// parallel.
#include "Murmel/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmel {

class JapaneseTokenizer {
public:
    struct Word {
        std::string surface;        // the input text the word covers
        std::string pron;           // second feature field; empty for unknown words or "*"
        std::string kana;           // third feature field; empty for unknown words or "*"
        std::int64_t charType = 0;  // default category of the word's first character
        bool isUnknown = false;     // the word came from the unknown-word lexicon
        bool operator==(const Word&) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    // The words of the cheapest path, in text order. Never fails: an empty text, a text of whitespace
    // only, or one that no path crosses, gives no words. Malformed UTF-8 is read with U+FFFD in its place.
    std::vector<Word> tokenize(std::string_view text) const;

    const JapaneseMecabDictionary& dictionary() const noexcept { return *dictionary_; }

private:
    using UnknownEntries = std::array<std::vector<JapaneseMecabDictionary::Entry>, 256>;

    std::shared_ptr<const JapaneseMecabDictionary> dictionary_;
    // The unknown lexicon's entries for each default category index (0...255), looked up once.
    std::shared_ptr<const UnknownEntries> unknownEntries_;
};

}  // namespace murmel
