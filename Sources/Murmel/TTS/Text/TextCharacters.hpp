#pragma once
// Walks the characters (extended grapheme clusters) of a well-formed UTF-8 text, handing each with its
// first scalar, which decides the character's properties for the English text tools.
#include <string_view>

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

// The first scalar of a non-empty well-formed UTF-8 sequence.
inline char32_t firstScalarOf(std::string_view bytes) {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b < 0x80) return b;
    const std::size_t length = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
    if (bytes.size() < length) return U'\uFFFD';
    char32_t c = b & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
    return c;
}

template <typename Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    // ASCII without a carriage return: every byte is a character.
    bool simple = true;
    for (char c : text) simple = simple && static_cast<unsigned char>(c) < 0x80 && c != '\r';
    if (simple) {
        for (std::size_t i = 0; i < text.size(); ++i) visit(text.substr(i, 1), static_cast<char32_t>(text[i]));
        return;
    }
    const auto bounds = platform::unicode::graphemeBoundaries(text);
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
        const std::string_view character = text.substr(bounds[k], bounds[k + 1] - bounds[k]);
        visit(character, firstScalarOf(character));
    }
}

}  // namespace murmel
