/*
 * Classifies, trims, splits and converts scalar arrays. ASCII scalars are answered with local
 * comparisons, and all other scalars go to the platform's Unicode property lookups. Conversions to
 * and from UTF-8 go through the platform's UTF-8 codec.
 */
#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"

#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel {

bool RuraduScalar::isAlphanumeric(char32_t c) {
    // In ASCII, exactly 0-9, a-z and A-Z qualify, with no table lookup.
    if (c < 0x80) return isAsciiDigit(c) || isAsciiLetter(c);
    return platform::unicode::isAlphabetic(c) || platform::unicode::isNumberCategory(c);
}

bool RuraduScalar::isWhitespace(char32_t c) {
    // Space plus U+0009 … U+000D: tab, line feed, vertical tab, form feed and carriage return.
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return platform::unicode::isWhiteSpace(c);
}

bool RuraduScalar::isAsciiPunctuation(char32_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

RuraduScalars RuraduScalar::trimWhitespace(RuraduScalarSlice scalars) {
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && isWhitespace(scalars[begin])) ++begin;
    while (end > begin && isWhitespace(scalars[end - 1])) --end;
    return RuraduScalars(scalars.substr(begin, end - begin));
}

std::vector<RuraduScalars> RuraduScalar::splitWhitespace(RuraduScalarSlice scalars) {
    std::vector<RuraduScalars> runs;
    std::size_t i = 0;
    while (i < scalars.size()) {
        while (i < scalars.size() && isWhitespace(scalars[i])) ++i;
        const std::size_t begin = i;
        while (i < scalars.size() && !isWhitespace(scalars[i])) ++i;
        // Trailing whitespace leaves i equal to begin, so no empty run is added.
        if (i > begin) runs.emplace_back(scalars.substr(begin, i - begin));
    }
    return runs;
}

std::vector<RuraduScalars> RuraduScalar::split(RuraduScalarSlice scalars, char32_t separator) {
    // Starting with one empty piece makes "" give {""}, and "a,,b" with ',' give {"a", "", "b"}.
    std::vector<RuraduScalars> pieces(1);
    for (char32_t c : scalars) {
        if (c == separator) pieces.emplace_back();
        else pieces.back().push_back(c);
    }
    return pieces;
}

std::optional<std::string> RuraduScalar::ascii(RuraduScalarSlice scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        // The first non-ASCII scalar ends the call and drops the partial string.
        if (c >= 0x80) return std::nullopt;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

RuraduScalars RuraduScalar::fromUtf8(std::string_view text) {
    RuraduScalars out;
    platform::utf8::decode(text, false, out);
    return out;
}

std::string RuraduScalar::toUtf8(RuraduScalarSlice scalars) {
    std::string out;
    appendUtf8(out, scalars);
    return out;
}

void RuraduScalar::appendUtf8(std::string& out, RuraduScalarSlice scalars) {
    // Reserves one byte per scalar, the minimum; scalars that need more bytes grow the string
    // further.
    out.reserve(out.size() + scalars.size());
    for (char32_t c : scalars) platform::utf8::append(out, c);
}

}  // namespace murmel
