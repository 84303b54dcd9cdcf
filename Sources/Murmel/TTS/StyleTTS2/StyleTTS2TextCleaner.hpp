#pragma once
// The StyleTTS2 vocabulary: 177 symbols (the pad "$", 16 punctuation marks with the space, the Latin
// letters and 108 IPA symbols) whose positions are the token ids of the text encoder and BERT. A symbol
// is one user-perceived character; canonically equivalent characters are the same symbol, so "ç" may be
// written precomposed or as c + U+0327.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmel {

struct StyleTTS2TextCleaner {
    StyleTTS2TextCleaner() = delete;

    static constexpr const char* padSymbol = "$";
    static const std::string& punctuation();
    static constexpr const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const std::string& ipaLetters();

    // The 177 symbols in id order.
    static const std::vector<std::string>& symbols();
    // Symbol → id (the symbols as listed; lookups also accept canonically equivalent spellings through
    // encode).
    static const std::unordered_map<std::string, std::int32_t>& dictionary();
    static std::int32_t vocabularySize();

    // The ids of the symbols of `text` in order (with 0 first when `prependPad`); characters outside the
    // table are skipped. Ill-formed UTF-8 reads as U+FFFD, which is skipped.
    static std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
};

}  // namespace murmel
