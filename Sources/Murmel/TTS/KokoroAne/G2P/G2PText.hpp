#pragma once
// The Unicode services the grapheme-to-phoneme front ends share, over code-point strings: conversion
// from and to UTF-8, normalisation, default case mapping, character properties and character
// (extended grapheme cluster) boundaries. Character properties are those of a character's first scalar.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmel::g2ptext {

// UTF-8 to code points; each invalid or truncated sequence becomes U+FFFD.
std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view text);
void append(std::string& out, char32_t c);

std::u32string nfc(std::u32string_view text);
std::u32string nfd(std::u32string_view text);
// Default (root-locale) full case mapping.
std::u32string lower(std::u32string_view text);
std::u32string upper(std::u32string_view text);
std::string lowerUTF8(std::string_view utf8);

bool isLetter(char32_t c);      // Alphabetic property
bool isNumber(char32_t c);      // any numeric type (Nd, Nl, No and other numeric characters)
bool isDecimalDigit(char32_t c);  // general category Nd
bool isWhitespace(char32_t c);  // White_Space property
bool isMark(char32_t c);        // general category M
bool isDiacritic(char32_t c);   // Diacritic property
bool isGeneralLetter(char32_t c);  // general category L

// Start offsets (in code points) of the characters of `text`, followed by text.size().
std::vector<std::size_t> characterBoundaries(std::u32string_view text);
// The number of characters (extended grapheme clusters).
std::size_t characterCount(std::u32string_view text);

}  // namespace murmel::g2ptext
