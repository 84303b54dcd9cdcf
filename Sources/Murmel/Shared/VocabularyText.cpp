/*
 * Implements the vocabulary text services on ICU: UTF-8 input becomes an ICU UTF-16 string, is
 * transformed, and goes back to UTF-8. Case mapping uses the root locale. NFC and NFKC use the
 * platform's shared normalizer instances, and the call throws when one is unavailable. Grapheme
 * splitting uses ICU's character break iterator, with a shortcut for plain ASCII. The
 * character-class predicates test a code point's general-category bit against a mask of
 * categories, or query a Unicode property.
 */
#include "Murmel/Shared/VocabularyText.hpp"

#include "Platform/PrintableError.hpp"
#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

namespace murmel::vocabtext {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A missing normalizer throws. Only a failing normalize() call falls back to the input.
const icu::Normalizer2& normalizer(bool compatibility) {
    const icu::Normalizer2* instance = compatibility ? platform::unicode::nfkcNormalizer() : platform::unicode::nfcNormalizer();
    if (instance == nullptr) throw platform::RuntimeError("Unicode normalisation data is unavailable.");
    return *instance;
}

std::string normalized(std::string_view text, bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = normalizer(compatibility).normalize(toUnicode(text), status);
    // On an ICU error the input comes back unchanged, so callers still get text.
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(out);
}

bool inCategories(char32_t c, uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

}  // namespace

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    // The root locale gives the language-neutral mapping: "I" becomes "i", never the dotless "ı"
    // of Turkish rules.
    unicode.toLower(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString unicode = toUnicode(text);
    unicode.toUpper(icu::Locale::getRoot());
    return toUTF8(unicode);
}

std::string nfkc(std::string_view text) { return normalized(text, true); }
std::string nfc(std::string_view text) { return normalized(text, false); }

namespace {

// ASCII without a carriage return: every byte is one user-perceived character (only CR LF joins two).
bool isSimpleASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || c == '\r') return false;
    return true;
}

}  // namespace

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> result;
    if (text.empty()) return result;
    // Fast path with no ICU conversion and no break iterator: "ab" gives {"a", "b"}. Text with any
    // CR goes through ICU, so that CR LF stays one cluster.
    if (isSimpleASCII(text)) {
        result.reserve(text.size());
        for (char c : text) result.emplace_back(1, c);
        return result;
    }
    const icu::UnicodeString unicode = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) throw platform::RuntimeError("Unicode segmentation data is unavailable.");
    breaks->setText(unicode);
    // first() is offset 0 and each next() is the following boundary, so each consecutive pair of
    // offsets is one cluster, counted in UTF-16 units of `unicode`. DONE comes after the last
    // boundary.
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        result.push_back(toUTF8(unicode.tempSubStringBetween(start, end)));
    return result;
}

// The ASCII case counts bytes directly instead of building the list.
std::size_t graphemeCount(std::string_view text) { return isSimpleASCII(text) ? text.size() : graphemes(text).size(); }

// Byte equality answers without normalising. Otherwise both sides go to NFC, so "e" + U+0301
// equals "é".
bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    platform::utf8::decode(text, false, out);
    return out;
}

// U_GET_GC_MASK gives one bit for the code point's general category, and each mask here is a union
// of such bits.
bool isLetterMarkOrNumber(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK); }
bool isLetterOrNumber(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_N_MASK); }
bool isLetterOrMark(char32_t c) { return inCategories(c, U_GC_L_MASK | U_GC_M_MASK); }
bool isDecimalDigit(char32_t c) { return inCategories(c, U_GC_ND_MASK); }
bool isControlOrFormat(char32_t c) { return inCategories(c, U_GC_CC_MASK | U_GC_CF_MASK); }
bool isWhiteSpaceProperty(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }
bool isSpaceSeparator(char32_t c) { return inCategories(c, U_GC_ZS_MASK); }
// LF, VT, FF and CR, then NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR; this is a fixed list, not a
// property lookup.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }
bool isMark(char32_t c) { return inCategories(c, U_GC_M_MASK); }
bool isMathOrCurrencySymbol(char32_t c) { return inCategories(c, U_GC_SM_MASK | U_GC_SC_MASK); }
bool isPunctuation(char32_t c) { return inCategories(c, U_GC_P_MASK); }
bool isUppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)) != 0; }
bool isLowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

std::string foldingDiacritics(std::string_view text) {
    const icu::Normalizer2* nfd = platform::unicode::nfdNormalizer();
    // Unlike nfc() and nfkc(), missing decomposition data returns the input instead of throwing.
    if (nfd == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // Only nonspacing marks (Mn) are dropped; spacing and enclosing marks stay. "é" decomposes
        // to "e" + U+0301 and keeps "e". A letter with no decomposition, such as "ø", is
        // unchanged.
        if (!(U_GET_GC_MASK(c) & U_GC_MN_MASK)) kept.append(c);
        // char32At reads a surrogate pair as one code point, and U16_LENGTH steps one or two
        // UTF-16 units past it.
        i += U16_LENGTH(c);
    }
    // Recomposition goes through nfc(), which throws when composition data is missing.
    return nfc(toUTF8(kept));
}

}  // namespace murmel::vocabtext
