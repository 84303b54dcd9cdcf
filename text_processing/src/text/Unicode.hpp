#pragma once
// The few Unicode services the normaliser needs: white space (the Unicode White_Space set), trimming,
// splitting into words, full lower-casing, strict UTF-8 validation and code-point iteration.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::text {

// True for the characters of the Unicode White_Space property.
bool isWhiteSpace(char32_t c);

// Decodes the code point at `pos` of well-formed UTF-8 and moves `pos` past it. An invalid byte is read as
// U+FFFD and skipped alone, so iteration always ends.
char32_t next(std::string_view s, size_t& pos);
// Appends the UTF-8 encoding of `c`.
void append(std::string& out, char32_t c);

// The text without white space at either end.
std::string_view trim(std::string_view s);
// The words of the text: the pieces between runs of white space, empty pieces dropped.
std::vector<std::string_view> splitWords(std::string_view s);
// Full Unicode lower-casing (ASCII text takes a fast path).
std::string lower(std::string_view s);
// Strict UTF-8: overlong forms, surrogates and values above U+10FFFF are invalid.
bool isValidUtf8(std::string_view s);
// A–Z, or a character from U+00C0 on with the Uppercase property.
bool isUpperLetter(char32_t c);
// The character upper-cased by its simple mapping.
char32_t upper(char32_t c);
// Letters and digits of any script.
bool isAlphanumeric(char32_t c);
// Replaces each invalid sequence by U+FFFD.
std::string sanitizeUtf8(std::string_view s);
// Every occurrence of `from` (not empty) replaced by `to`, left to right.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tp::text
