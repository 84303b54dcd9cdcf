#include "Murmel/TTS/Text/RomanListMarkers.hpp"

#include <array>

#include "Platform/Text/UnicodeScalar.hpp"

namespace murmel::roman_markers {

namespace {

using Match = platform::RegularExpression::Match;
constexpr std::size_t kNoRomanMarker = std::string_view::npos;
constexpr unsigned char kEndsALine = 1;
constexpr unsigned char kStartsAMatch = 2;

// The code point that begins at `pos` and its length in bytes; a byte that begins no well-formed sequence
// reads as U+FFFD alone.
char32_t romanMarkerCodePointAt(std::string_view s, std::size_t pos, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    length = 1;
    if (lead < 0x80) return lead;
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n == 1 || pos + n > s.size()) return 0xFFFD;
    char32_t c = lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(s[pos + k]);
        if ((next & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (next & 0x3F);
    }
    length = n;
    return c;
}

// The code point that ends at `pos` (pos > 0).
char32_t romanMarkerCodePointBefore(std::string_view s, std::size_t pos) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    const char32_t c = romanMarkerCodePointAt(s, start, length);
    return start + length == pos ? c : 0xFFFD;
}

bool isRomanMarkerLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return platform::unicode::isLetter(c);
}

// What \s matches: the White_Space property.
bool isRomanMarkerSpace(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return platform::unicode::isWhiteSpace(c);
}

// What "^" follows in a text of many lines: LF, VT, FF, CR, NEL and the line and paragraph separators.
bool isRomanMarkerLineEnd(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Where a numeral of one to seven roman digits, all lower case or all upper case, that starts at `pos`
// ends; kNoRomanMarker for none. A longer run has a roman digit after its seventh, which neither ")" nor "." is.
std::size_t romanNumeralEnd(std::string_view s, std::size_t pos) {
    auto lower = [](char c) { return c == 'i' || c == 'v' || c == 'x'; };
    auto upper = [](char c) { return c == 'I' || c == 'V' || c == 'X'; };
    if (pos >= s.size()) return kNoRomanMarker;
    const bool isLower = lower(s[pos]);
    if (!isLower && !upper(s[pos])) return kNoRomanMarker;
    std::size_t end = pos;
    while (end < s.size() && (isLower ? lower(s[end]) : upper(s[end]))) ++end;
    return end - pos <= 7 ? end : kNoRomanMarker;
}

// (?![\p{L}0-9]) at `pos`.
bool romanMarkerNoLetterOrDigitAt(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return true;
    std::size_t length = 0;
    const char32_t c = romanMarkerCodePointAt(s, pos, length);
    return !isRomanMarkerLetter(c) && !(c >= '0' && c <= '9');
}

// The length of the white space character at `pos`, or 0.
std::size_t romanMarkerSpaceAt(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    std::size_t length = 0;
    return isRomanMarkerSpace(romanMarkerCodePointAt(s, pos, length)) ? length : 0;
}

Match romanMarkerMatch(std::initializer_list<std::pair<std::size_t, std::size_t>> groups) {
    Match match;
    for (const auto& [begin, end] : groups) match.groups.push_back({begin, end, true});
    return match;
}

}  // namespace

std::vector<Match> parenthesized(std::string_view text) {
    std::vector<Match> found;
    for (std::size_t pos = text.find('('); pos != kNoRomanMarker; pos = text.find('(', pos + 1)) {
        if (pos > 0 && isRomanMarkerLetter(romanMarkerCodePointBefore(text, pos))) continue;
        const std::size_t end = romanNumeralEnd(text, pos + 1);
        if (end == kNoRomanMarker || end >= text.size() || text[end] != ')' || !romanMarkerNoLetterOrDigitAt(text, end + 1)) continue;
        found.push_back(romanMarkerMatch({{pos, end + 1}, {pos + 1, end}}));
        pos = end;
    }
    return found;
}

std::vector<Match> enumerators(std::string_view text) {
    std::vector<Match> found;
    // The match of the rest of the pattern once what leads to the numeral, [start, numeral), is read.
    auto closeAt = [&](std::size_t start, std::size_t numeral) {
        const std::size_t end = romanNumeralEnd(text, numeral);
        if (end == kNoRomanMarker || end >= text.size()) return false;
        if (text[end] == ')' ? !romanMarkerNoLetterOrDigitAt(text, end + 1) : (text[end] != '.' || romanMarkerSpaceAt(text, end + 1) == 0))
            return false;
        found.push_back(romanMarkerMatch({{start, end + 1}, {start, numeral}, {numeral, end}, {end, end + 1}}));
        return true;
    };
    // A match can start only at a line start or at one of ";:,.": each such place from the end of the last
    // match on, tried as a line start first.
    // The bytes that every line end ends in, and the marks a match may start at: any other place is passed
    // over with one look at a table.
    static constexpr auto kPlaces = [] {
        std::array<unsigned char, 256> places{};
        for (unsigned c : {0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x85u, 0xA8u, 0xA9u}) places[c] |= kEndsALine;
        for (unsigned char c : {';', ':', ',', '.'}) places[c] |= kStartsAMatch;
        return places;
    }();
    std::size_t from = 0;
    for (std::size_t s = 0; s < text.size(); ++s) {
        if (s < from) s = from;
        if (s > 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
            while (s < text.size() && !(kPlaces[bytes[s - 1]] & kEndsALine) && !(kPlaces[bytes[s]] & kStartsAMatch)) ++s;
        }
        if (s >= text.size()) break;
        // Every line end ends in one of these bytes.
        const auto last = s == 0 ? 0 : static_cast<unsigned char>(text[s - 1]);
        const bool lineStart =
            s == 0 || (((last >= 0x0A && last <= 0x0D) || last == 0x85 || last == 0xA8 || last == 0xA9) &&
                       isRomanMarkerLineEnd(romanMarkerCodePointBefore(text, s)));
        if (lineStart) {
            std::size_t numeral = s;
            while (numeral < text.size() && (text[numeral] == ' ' || text[numeral] == '\t')) ++numeral;
            if (closeAt(s, numeral)) {
                from = found.back().end();
                continue;
            }
        }
        const char c = text[s];
        if (c == ';' || c == ':' || c == ',' || c == '.') {
            if (const std::size_t space = romanMarkerSpaceAt(text, s + 1); space > 0 && closeAt(s, s + 1 + space)) from = found.back().end();
        }
    }
    return found;
}

}  // namespace murmel::roman_markers
