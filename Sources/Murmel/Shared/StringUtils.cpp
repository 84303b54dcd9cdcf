/*
 * Measures the edit distance between two UTF-8 texts in grapheme clusters rather than bytes or
 * code units. Each text is split with ICU's root-locale character break iterator, and each cluster
 * is brought to NFC. The two cluster sequences then go to the sequence overload of
 * levenshteinDistance, so canonically equivalent clusters compare equal.
 */
#include "Murmel/Shared/StringUtils.hpp"
#include "Platform/PrintableError.hpp"
#include "Platform/Text/Normalizers.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace murmel {
namespace {

// The grapheme clusters of `text`, each in NFC so that canonically equivalent clusters compare equal.
std::vector<std::u16string> clusters(std::string_view text) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = platform::unicode::nfcNormalizer();
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || nfc == nullptr || !breaks) throw platform::RuntimeError("Unicode segmentation data is unavailable.");
    breaks->setText(unicode);
    std::vector<std::u16string> result;
    // Walks pairs of consecutive boundaries; an empty text yields no pair and so no clusters.
    for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        UErrorCode normalising = U_ZERO_ERROR;
        const icu::UnicodeString normal = nfc->normalize(unicode.tempSubStringBetween(start, end), normalising);
        // A cluster that fails to normalise is kept as written, so it still counts as one cluster.
        const icu::UnicodeString& cluster = U_SUCCESS(normalising) ? normal : unicode.tempSubStringBetween(start, end);
        result.emplace_back(reinterpret_cast<const char16_t*>(cluster.getBuffer()), static_cast<std::size_t>(cluster.length()));
    }
    return result;
}

}  // namespace

// Example: "e" followed by U+0301 against "é" is one cluster each with equal NFC, so the distance
// is 0.
int StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(clusters(a), clusters(b));
}

}  // namespace murmel
