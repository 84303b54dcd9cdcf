/*
 * Decodes and encodes UTF-8 by hand, calling ICU only for casing and for properties of non-ASCII
 * characters. sequenceLength is the one strict decoder. next uses it to iterate, isValidUtf8 to
 * check, and sanitizeUtf8 (through next) to repair, so all three agree on what is well-formed.
 * Most functions take an ASCII fast path before decoding anything.
 */
#include "text/Unicode.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tp::text {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is invalid.
size_t sequenceLength(std::string_view s, size_t pos, char32_t& cp) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c0 = b(pos);
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    size_t len;
    char32_t min;
    // C0 and C1 are left out because every two-byte form they start is overlong; F5 and above
    // would start values beyond U+10FFFF. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2;
        cp = c0 & 0x1F;
        min = 0x80;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3;
        cp = c0 & 0x0F;
        min = 0x800;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4;
        cp = c0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, which also keeps the reads below
    // inside `s`.
    if (pos + len > s.size()) return 0;
    for (size_t i = 1; i < len; ++i) {
        unsigned char c = b(pos + i);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong three- and four-byte forms and encoded surrogates: E0 80 80 decodes to 0,
    // below the minimum 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// `pos` must be below s.size(), because the first byte is read unchecked.
char32_t next(std::string_view s, size_t& pos) {
    char32_t cp = 0;
    size_t len = sequenceLength(s, pos, cp);
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// Example: 0xE9 is below 0x800, so it gives the two bytes C3 A9.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string_view trim(std::string_view s) {
    // Most texts start and end with a visible ASCII character: nothing to decode then.
    if (!s.empty() && s.front() > ' ' && s.front() < 0x7F && s.back() > ' ' && s.back() < 0x7F) return s;
    size_t start = 0;
    while (start < s.size()) {
        size_t p = start;
        if (!isWhiteSpace(next(s, p))) break;
        start = p;
    }
    // ASCII at the end is trimmed from the back; a character beyond ASCII there needs the forward scan.
    size_t back = s.size();
    while (back > start && static_cast<unsigned char>(s[back - 1]) < 0x80) {
        if (!isWhiteSpace(static_cast<unsigned char>(s[back - 1]))) return s.substr(start, back - start);
        --back;
    }
    // Reached only when a non-ASCII byte stands at the end. `end` stays just after the last
    // character that is not white space, so "a" followed by U+00A0 trims to "a".
    size_t end = start;
    size_t pos = start;
    while (pos < s.size()) {
        char32_t c = next(s, pos);
        if (!isWhiteSpace(c)) end = pos;
    }
    return s.substr(start, end - start);
}

std::vector<std::string_view> splitWords(std::string_view s) {
    // The words are views into `s` and are valid only while it lives. ASCII bytes skip the
    // decoder.
    std::vector<std::string_view> words;
    size_t pos = 0;
    size_t wordStart = std::string_view::npos;
    while (pos < s.size()) {
        size_t at = pos;
        unsigned char b = static_cast<unsigned char>(s[pos]);
        char32_t c = b < 0x80 ? (++pos, b) : next(s, pos);
        if (isWhiteSpace(c)) {
            if (wordStart != std::string_view::npos) words.push_back(s.substr(wordStart, at - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = at;
        }
    }
    if (wordStart != std::string_view::npos) words.push_back(s.substr(wordStart));
    return words;
}

std::string lower(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    // ICU's root-locale full lower-casing can change the byte length, so a new string is built.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        // Runs of ASCII, eight bytes at a time: most of a text and all of the tags around it.
        while (s.size() - pos >= 8) {
            uint64_t word;
            // memcpy reads eight bytes with no alignment demand. The mask keeps each byte's top
            // bit, so any non-ASCII byte ends the fast run, and bytes are then taken one at a
            // time.
            std::memcpy(&word, s.data() + pos, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            pos += 8;
        }
        if (pos == s.size()) break;
        if (static_cast<unsigned char>(s[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        size_t len = sequenceLength(s, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

bool isUpperLetter(char32_t c) {
    if (c >= 'A' && c <= 'Z') return true;
    // Characters from 0x80 to 0xBF are answered as not upper-case without asking ICU.
    return c >= 0xC0 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

char32_t upper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }

bool isAlphanumeric(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return u_isalnum(static_cast<UChar32>(c));
}

std::string sanitizeUtf8(std::string_view s) {
    // Each byte that does not start a well-formed sequence becomes its own three-byte U+FFFD. A
    // cut-off E2 82 becomes two of them, so the output can be longer than the input.
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    size_t pos = 0;
    while (pos < s.size()) append(out, next(s, pos));
    return out;
}

// Builds a new string rather than replacing in place (GCC 12 warns wrongly about replace() here).
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    size_t pos = 0;
    // The search resumes after each match, so matches never overlap: "aaa" with "aa" gets one
    // replacement. An empty `from` would never advance.
    for (size_t at; (at = s.find(from, pos)) != std::string_view::npos; pos = at + from.size()) {
        out.append(s.substr(pos, at - pos));
        out.append(to);
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace tp::text
