/*
 * Converts between UTF-8 and code-point strings and answers Unicode questions for the phonemizers.
 * Pure ASCII input takes a plain loop, and ICU is called only when a code point is at or above
 * 0x80. ICU works in UTF-16, so toICU and fromICU convert on each call, and characterBoundaries
 * maps the iterator's UTF-16 offsets back to code-point offsets. When ICU data is missing or a
 * call fails, the functions return the input unchanged or count one character per code point.
 */
#include "Murmel/TTS/KokoroAne/G2P/G2PText.hpp"

#include "Platform/Text/UTF8.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace murmel::g2ptext {

namespace {

icu::UnicodeString toICU(std::u32string_view text) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
}

std::u32string fromICU(const icu::UnicodeString& text) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    // U16_LENGTH is 2 for a supplementary character stored as a surrogate pair and 1 otherwise, so
    // each step moves by one whole code point and the output has one element per code point.
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

bool isASCII(std::u32string_view text) {
    for (const char32_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

std::u32string normalize(std::u32string_view text, bool compose) {
    const icu::Normalizer2* normalizer = compose ? platform::unicode::nfcNormalizer() : platform::unicode::nfdNormalizer();
    if (normalizer == nullptr) return std::u32string(text);
    UErrorCode status = U_ZERO_ERROR;
    const auto source = toICU(text);
    // The quick check skips building a new string when the text is already in the requested form.
    // Status is reset afterwards so that an error set by the check does not block the full
    // normalization.
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return std::u32string(text);
    status = U_ZERO_ERROR;
    const auto result = normalizer->normalize(source, status);
    return U_FAILURE(status) ? std::u32string(text) : fromICU(result);
}

}  // namespace

std::u32string decode(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    bool ascii = true;
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII is decoded byte for byte; only input with a byte at or above 0x80 goes to the
    // full decoder.
    if (ascii) {
        for (const char c : utf8) out.push_back(static_cast<char32_t>(c));
        return out;
    }
    platform::utf8::decode(utf8, false, out);
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        platform::utf8::append(out, c);
    }
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) append(out, c);
    return out;
}

std::u32string nfc(std::u32string_view text) { return isASCII(text) ? std::u32string(text) : normalize(text, true); }
std::u32string nfd(std::u32string_view text) { return isASCII(text) ? std::u32string(text) : normalize(text, false); }

std::u32string lower(std::u32string_view text) {
    if (isASCII(text)) {
        std::u32string out(text);
        for (auto& c : out) {
            // Upper-case ASCII letters sit 32 below their lower-case forms, so 'A' (0x41) becomes
            // 'a' (0x61); upper subtracts the same amount.
            if (c >= U'A' && c <= U'Z') c += 32;
        }
        return out;
    }
    auto s = toICU(text);
    s.toLower(icu::Locale::getRoot());
    return fromICU(s);
}

std::u32string upper(std::u32string_view text) {
    if (isASCII(text)) {
        std::u32string out(text);
        for (auto& c : out) {
            if (c >= U'a' && c <= U'z') c -= 32;
        }
        return out;
    }
    auto s = toICU(text);
    s.toUpper(icu::Locale::getRoot());
    return fromICU(s);
}

std::string lowerUTF8(std::string_view utf8) { return encode(lower(decode(utf8))); }

bool isLetter(char32_t c) {
    // OR-ing with 32 folds upper case onto lower case for the range test: 'G' (0x47) becomes 0x67
    // 'g', while '[' (0x5B) becomes 0x7B, which is outside a–z.
    if (c < 0x80) return (c | 32) >= U'a' && (c | 32) <= U'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isNumber(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isDecimalDigit(char32_t c) {
    if (c < 0x80) return c >= U'0' && c <= U'9';
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWhitespace(char32_t c) {
    // The ASCII white-space controls 0x09 to 0x0D are tab, line feed, vertical tab, form feed and
    // carriage return.
    if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool isMark(char32_t c) {
    if (c < 0x80) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

bool isGeneralLetter(char32_t c) {
    if (c < 0x80) return (c | 32) >= U'a' && (c | 32) <= U'z';
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// There is no ASCII shortcut here: ICU is asked about every code point, because some ASCII
// characters, such as ^ and `, carry the Diacritic property.
bool isDiacritic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC); }

std::vector<std::size_t> characterBoundaries(std::u32string_view text) {
    std::vector<std::size_t> bounds;
    bounds.reserve(text.size() + 1);
    // Plain ASCII text without CR LF pairs has one character per code point.
    bool simple = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // CR followed by LF forms a single grapheme cluster, so such text cannot use one boundary
        // per code point.
        if (text[i] >= 0x80 || (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')) {
            simple = false;
            break;
        }
    }
    if (simple) {
        for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    // Each thread creates one iterator and keeps it for the thread's lifetime; setText resets it
    // for every call.
    thread_local std::unique_ptr<icu::BreakIterator> prototype;
    UErrorCode status = U_ZERO_ERROR;
    if (!prototype) prototype.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !prototype) {
        for (std::size_t i = 0; i <= text.size(); ++i) bounds.push_back(i);
        return bounds;
    }
    const auto source = toICU(text);
    prototype->setText(source);
    // The iterator counts UTF-16 units; map them back to code points.
    std::size_t codePoint = 0;
    int32_t unit = 0;
    // Example: "a" followed by an emoji outside the BMP has breaks at units 0, 1 and 3. The inner
    // loop advances one code point per surrogate pair, which gives code-point boundaries 0, 1 and
    // 2.
    for (int32_t b = prototype->first(); b != icu::BreakIterator::DONE; b = prototype->next()) {
        while (unit < b) {
            unit += U16_LENGTH(source.char32At(unit));
            ++codePoint;
        }
        bounds.push_back(codePoint);
    }
    // Ensures that the list ends with text.size(), as the header promises, even if the iterator
    // reported no break there.
    if (bounds.empty() || bounds.back() != text.size()) bounds.push_back(text.size());
    return bounds;
}

std::size_t characterCount(std::u32string_view text) {
    if (text.empty()) return 0;
    return characterBoundaries(text).size() - 1;
}

}  // namespace murmel::g2ptext
