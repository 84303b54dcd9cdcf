#include "Murmel/ITN/LexicalClassTagger.hpp"

#include <array>
#include <string>

namespace murmel {

namespace {

bool isWordByte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '\'' || u >= 0x80;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "one" is not among them: before a symbol word it is nearly always a spoken digit ("one dot two").
constexpr std::array<std::string_view, 21> kNounBefore = {
    "a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her",
    "its", "our", "their", "each", "every", "no", "some", "any", "another", "per"};
constexpr std::array<std::string_view, 16> kVerbBefore = {
    "to", "will", "would", "can", "could", "should", "must", "might", "may", "i", "you", "we", "they",
    "don't", "didn't", "won't"};

}  // namespace

std::optional<LexicalClass> LexicalClassTagger::tag(std::string_view text, size_t offset) const {
    if (offset > text.size()) return std::nullopt;
    // The word before: skip back over non-word characters, then take the run of word characters.
    size_t end = offset;
    while (end > 0 && !isWordByte(text[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && isWordByte(text[begin - 1])) --begin;
    if (begin == end) return std::nullopt;
    // Punctuation between the two words ends the phrase: "the end. Dot" says nothing.
    for (size_t i = end; i < offset; ++i) {
        if (text[i] != ' ') return std::nullopt;
    }
    std::string previous = lowerAscii(text.substr(begin, end - begin));
    for (std::string_view w : kNounBefore) {
        if (previous == w) return LexicalClass::noun;
    }
    for (std::string_view w : kVerbBefore) {
        if (previous == w) return LexicalClass::verb;
    }
    return std::nullopt;
}

}  // namespace murmel
