/*
 * Wraps ICU for the seam text helpers: each function converts UTF-8 into an ICU string, walks it
 * by code point and classifies each code point by Unicode general category. Normalisation comes
 * from shared NFC and NFKD normalizers. When a normalizer is missing or fails, canonicallyEqual
 * falls back to plain byte comparison and folded falls back to lowercasing.
 */
#include "Murmel/ASR/SeamText.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace murmel::seamtext {

namespace {

icu::UnicodeString unicode(std::string_view text) {
    // The explicit length lets views without a terminating zero and with embedded zeros convert
    // correctly.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isPunctuationOrSymbol(UChar32 c) {
    const auto mask = U_GET_GC_MASK(c);
    // One mask test covers every punctuation and symbol subcategory at once.
    return (mask & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

}  // namespace

bool isPunctuationOrSymbolOnly(std::string_view text) {
    const auto u = unicode(text);
    // moveIndex32 steps over surrogate pairs, so each test sees a whole code point and never half
    // of one.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        if (!isPunctuationOrSymbol(u.char32At(i))) return false;
    }
    return true;
}

std::string lowercased(std::string_view text) {
    auto u = unicode(text);
    // The root locale keeps the mapping free of language-specific rules such as Turkish dotted and
    // dotless i.
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    const icu::Normalizer2* nfc = platform::unicode::nfcNormalizer();
    if (nfc == nullptr) return a == b;
    UErrorCode status = U_ZERO_ERROR;
    const auto left = nfc->normalize(unicode(a), status);
    const auto right = nfc->normalize(unicode(b), status);
    // The status is shared by both calls, so a failure in either one gives the byte comparison.
    if (U_FAILURE(status)) return a == b;
    return left == right;
}

std::string trimmedOfPunctuationAndSpace(std::string_view text) {
    const auto u = unicode(text);
    // Symbols (category S) are not trimmed, only punctuation, space, tab and space separators such
    // as no-break space; line breaks stay.
    const auto trimmable = [](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0 || c == ' ' || c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; };
    int32_t begin = 0;
    int32_t end = u.length();
    while (begin < end && trimmable(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin) {
        // The end index moves back one whole code point at a time, so a trailing surrogate pair is
        // tested as one character.
        const int32_t previous = u.moveIndex32(end, -1);
        if (!trimmable(u.char32At(previous))) break;
        end = previous;
    }
    return utf8(icu::UnicodeString(u, begin, end - begin));
}

bool startsWithLetter(std::string_view text) {
    const auto u = unicode(text);
    return u.length() > 0 && u_isalpha(u.char32At(0));
}

std::string folded(std::string_view text) {
    const icu::Normalizer2* nfkd = platform::unicode::nfkdNormalizer();
    // The fallback only lowercases, so without NFKD, diacritics and width differences still count.
    if (nfkd == nullptr) return lowercased(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto decomposed = nfkd->normalize(unicode(text), status);
    if (U_FAILURE(status)) return lowercased(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const UChar32 c = decomposed.char32At(i);
        // NFKD splits accented letters into a base and combining marks, so dropping the marks
        // leaves "é" as "e" before case folding.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        kept.append(c);
    }
    kept.foldCase();
    return utf8(kept);
}

std::string withoutMarkPunctuationAndSymbols(std::string_view text) {
    const auto u = unicode(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (c == 0x2581 || isPunctuationOrSymbol(c)) continue;
        kept.append(c);
    }
    return utf8(kept);
}

}  // namespace murmel::seamtext
