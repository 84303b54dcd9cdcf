/*
 * Splits both texts into normalised words with ICU, then counts word-level Levenshtein edits with
 * a two-row table; rate divides those edits by the reference word count.
 */
#include "QuilloCore/WordErrorRate.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quillo {

std::vector<std::string> WordErrorRate::normalize(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    // Runs after lower-casing, so Ё has already become ё and both end up as е.
    unicode.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0451)), icu::UnicodeString(static_cast<UChar32>(0x0435)));

    std::vector<std::string> words;
    icu::UnicodeString current;
    auto flush = [&] {
        if (current.isEmpty()) return;
        std::string word;
        current.toUTF8String(word);
        words.push_back(std::move(word));
        current.remove();
    };
    // Steps by whole code points, two UTF-16 units for a surrogate pair; letters, marks and
    // decimal digits extend the current word, anything else ends it, so "Don't stop" gives "don",
    // "t", "stop".
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        const auto mask = U_GET_GC_MASK(c);
        const bool keep = (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
        if (keep) {
            current.append(c);
        } else {
            flush();
        }
    }
    flush();
    return words;
}

std::pair<int, int> WordErrorRate::edits(std::string_view reference, std::string_view hypothesis) {
    const auto r = normalize(reference);
    const auto h = normalize(hypothesis);
    const int n = static_cast<int>(r.size());
    const int m = static_cast<int>(h.size());
    // With no reference words every hypothesis word counts as an insertion; with no hypothesis
    // words every reference word is a deletion.
    if (n == 0) return {m, 0};
    if (m == 0) return {n, n};

    // above holds row i-1 of the table; each cell takes the cheapest of deletion, insertion and
    // substitution (free on a match). After the last swap the finished row is in above, so "a b c"
    // against "a x c" gives {1, 3}.
    std::vector<int> above(m + 1), row(m + 1);
    for (int j = 0; j <= m; ++j) above[j] = j;
    for (int i = 1; i <= n; ++i) {
        row[0] = i;
        for (int j = 1; j <= m; ++j) {
            const int substitution = above[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1);
            row[j] = std::min({above[j] + 1, row[j - 1] + 1, substitution});
        }
        std::swap(above, row);
    }
    return {above[m], n};
}

double WordErrorRate::rate(std::string_view reference, std::string_view hypothesis) {
    const auto [e, w] = edits(reference, hypothesis);
    // With no reference words the rate is 1.0 when any word was inserted, else 0.0.
    if (w > 0) return static_cast<double>(e) / w;
    return e > 0 ? 1.0 : 0.0;
}

}  // namespace quillo
