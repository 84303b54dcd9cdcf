#pragma once
// Small text helpers of the LuxTTS G2P: case mapping with an ASCII fast path, characters (grapheme
// clusters) of a pronunciation, and the apostrophe folding its lookups use.
#include <string>
#include <string_view>
#include <vector>

#include "Murmel/TTS/Text/TextCharacters.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel::luxg2ptext {

inline bool isAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

inline std::string lower(std::string_view text) {
    if (!isAscii(text)) return platform::unicode::lowercased(text);
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
}

inline std::string upper(std::string_view text) {
    if (!isAscii(text)) return platform::unicode::uppercased(text);
    std::string out(text);
    for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

// Every U+2019 replaced by an apostrophe.
inline std::string foldApostrophes(std::string_view text) {
    std::string out(text);
    for (std::size_t at = 0; (at = out.find("\u2019", at)) != std::string::npos;) out.replace(at, 3, "'");
    return out;
}

inline std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    forEachCharacter(text, [&](std::string_view character, char32_t) { out.emplace_back(character); });
    return out;
}

inline bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace murmel::luxg2ptext
