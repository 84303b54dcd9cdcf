/*
 * Answers character-property questions and does case mapping, normalisation and grapheme breaking
 * for UTF-8 text, mostly through ICU. Case mapping and normalisation convert to ICU's UTF-16
 * strings and back, except where pure ASCII lets the answer be computed directly. Normalisation
 * uses the shared normalisers; when one is missing or fails, the input comes back unchanged and
 * equivalence then holds only for byte-equal texts. Grapheme breaking reuses one break iterator
 * per thread over a UTF-8 UText.
 */
#include "Platform/Text/UnicodeScalar.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/Normalizers.hpp"

namespace platform::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

int8_t category(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

}  // namespace

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// Any letter general category (Lu, Ll, Lt, Lm, Lo), tested by mask; narrower than the Alphabetic
// property above.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }
bool isUppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool isLowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool isEmoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
}
// Only general category Cc, so format characters such as U+200B are not controls here.
bool isControl(char32_t c) { return category(c) == U_CONTROL_CHAR; }
bool isNumberCategory(char32_t c) {
    const int8_t k = category(c);
    // Nd, Nl and No: digits, letter numbers such as Roman numerals, and others such as '½'.
    return k == U_DECIMAL_DIGIT_NUMBER || k == U_LETTER_NUMBER || k == U_OTHER_NUMBER;
}
bool isDecimalDigit(char32_t c) {
    // ASCII is answered directly; beyond it any Nd digit counts, e.g. U+0663 ARABIC-INDIC DIGIT
    // THREE.
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return category(c) == U_DECIMAL_DIGIT_NUMBER;
}
bool hasNumericType(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    // Outside ASCII any numeric type counts, so '½' (U+00BD) passes here where isDecimalDigit
    // fails.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool isWhitespaceOrNewline(char32_t c) {
    // Tab, LF, VT, FF, CR and NEL by code point, then the space, line and paragraph separator
    // categories (Zs, Zl, Zp).
    if (c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const int8_t k = category(c);
    return k == U_SPACE_SEPARATOR || k == U_LINE_SEPARATOR || k == U_PARAGRAPH_SEPARATOR;
}

namespace {

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

std::string uppercased(std::string_view text) {
    // Mapping ASCII byte by byte gives what the root locale would, without two conversions.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString u = fromUtf8(text);
    // Root-locale rules, not Turkish ones: 'i' becomes 'I'. Full mapping may lengthen the text:
    // 'ß' becomes 'SS'.
    u.toUpper(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string canonicalDecomposition(std::string_view text) {
    const icu::Normalizer2* nfd = nfdNormalizer();
    // Without normaliser data, or on an ICU failure below, the text comes back as given.
    if (nfd == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = nfd->normalize(fromUtf8(text), status);
    return U_SUCCESS(status) ? toUtf8(out) : std::string(text);
}

std::string compatibilityDecomposition(std::string_view text) {
    const icu::Normalizer2* nfkd = nfkdNormalizer();
    // NFKD also folds compatibility forms: the ligature 'ﬁ' becomes 'f' followed by 'i'.
    if (nfkd == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = nfkd->normalize(fromUtf8(text), status);
    return U_SUCCESS(status) ? toUtf8(out) : std::string(text);
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // An ASCII character decomposes to itself and has combining class 0, so nothing is reordered across
    // it: the decomposition of a text is that of what comes before such a character followed by that of
    // the rest. Two texts that first differ where each has an ASCII character (or one has ended) so
    // decompose to texts that differ there too, which spares decomposing long texts that differ plainly.
    const std::size_t first = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    const bool asciiInA = first == a.size() || static_cast<unsigned char>(a[first]) < 0x80;
    const bool asciiInB = first == b.size() || static_cast<unsigned char>(b[first]) < 0x80;
    if (asciiInA && asciiInB) return false;
    const icu::Normalizer2* nfd = nfdNormalizer();
    // No normaliser: only byte-equal texts count as equivalent.
    if (nfd == nullptr) return false;
    UErrorCode status = U_ZERO_ERROR;
    // Both calls share status; ICU skips work once it holds a failure, so either failing makes the
    // result false.
    icu::UnicodeString da = nfd->normalize(fromUtf8(a), status);
    icu::UnicodeString db = nfd->normalize(fromUtf8(b), status);
    return U_SUCCESS(status) && da == db;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    // ASCII without a carriage return: every byte is a character of its own.
    bool simple = true;
    // CR is excluded because CR LF is one grapheme: "a\r\n" gives 0, 1, 3, not 0, 1, 2, 3.
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) {
        for (std::size_t i = 0; i <= text.size(); ++i) offsets.push_back(i);
        return offsets;
    }
    // A break iterator is costly to make: one per thread, reused.
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    UErrorCode status = U_ZERO_ERROR;
    // A failed creation leaves it null, so the next call on this thread tries again.
    if (!iterator) iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A UTF-8 UText makes the iterator's positions byte offsets into text, with no UTF-16 copy.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        if (utext) utext_close(utext);
        // On failure every byte is a boundary, the same shape as the ASCII path.
        for (std::size_t i = 0; i <= text.size(); ++i) offsets.push_back(i);
        return offsets;
    }
    iterator->setText(utext, status);
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        offsets.push_back(static_cast<std::size_t>(at));
    utext_close(utext);
    // Pins 0 and text.size() at the ends whatever the iterator returned, so neighbouring entries
    // always bound one character.
    if (offsets.empty() || offsets.front() != 0) offsets.insert(offsets.begin(), 0);
    if (offsets.back() != text.size()) offsets.push_back(text.size());
    return offsets;
}

std::string wellFormed(std::string_view text) {
    // ASCII is checked first as the cheaper scan; valid text is copied unchanged.
    if (isAscii(text) || utf8::isValid(text)) return std::string(text);
    std::u32string scalars;
    // Lenient decoding turns each broken sequence, with its trailing continuation bytes, into one
    // U+FFFD of three bytes in UTF-8, so a lone 0xFF grows to three bytes.
    utf8::decode(text, false, scalars);
    std::string out;
    out.reserve(text.size() + 8);
    for (char32_t c : scalars) utf8::append(out, c);
    return out;
}

}  // namespace platform::unicode
