/*
 * Maps each dictation language to its settings code and to the name shown in the picker. A case's
 * enumerator value is its index into the raw-value table, which keeps conversions to and from
 * codes a plain lookup. Names come from ICU: each language's own display name with its first
 * character capitalised. The picker puts `automatic` first, then the rest sorted by the user's
 * preferred locale.
 */
#include "QuilloCore/DictationLanguage.hpp"

#include "Platform/Locale.hpp"
#include "QuilloCore/Localization.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace quillo {
namespace {

// Position i holds the code of Case i. This list and the enum must stay in the same order, or
// rawValue and fromRawValue will disagree.
constexpr std::array<std::string_view, 26> kRawValues = {
    "auto", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "hr", "hu",
    "it",   "lt", "lv", "mt", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "uk"};

// The first user-perceived character upper-cased, the rest unchanged.
std::string capitalisedFirst(const icu::UnicodeString& name) {
    if (name.isEmpty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // A character break iterator treats a base letter plus combining marks as one character, so
    // all of it is upper-cased together.
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If the iterator cannot be created, only the first UTF-16 unit is upper-cased.
    int32_t split = 1;
    if (U_SUCCESS(status)) {
        characters->setText(name);
        // next() returns the offset where the first character ends.
        split = characters->next();
    }
    icu::UnicodeString first(name, 0, split);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    // The upper-cased first character gets the unchanged rest appended, and the whole is converted
    // to UTF-8.
    first.append(name, split, name.length() - split).toUTF8String(out);
    return out;
}

}  // namespace

const std::array<DictationLanguage, 26>& DictationLanguage::allCases() {
    static const std::array<DictationLanguage, 26> cases = [] {
        std::array<DictationLanguage, 26> out{};
        // The cast relies on the enumerators being contiguous from 0 to 25.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<Case>(i);
        return out;
    }();
    return cases;
}

std::string_view DictationLanguage::rawValue() const { return kRawValues[value_]; }

std::optional<DictationLanguage> DictationLanguage::fromRawValue(std::string_view raw) {
    const auto it = std::find(kRawValues.begin(), kRawValues.end(), raw);
    if (it == kRawValues.end()) return std::nullopt;
    return DictationLanguage(static_cast<Case>(it - kRawValues.begin()));
}

std::string DictationLanguage::nativeName() const {
    // `automatic` has no locale, so it takes the localised label from title().
    if (value_ == automatic) return title();
    const icu::Locale locale(std::string(rawValue()).c_str());
    icu::UnicodeString name;
    // The language is named in its own locale, e.g. "de" gives "deutsch"-style native text rather
    // than an English name.
    locale.getDisplayLanguage(locale, name);
    // If ICU has no display name, the code itself is used, e.g. "mt" becomes "Mt".
    if (name.isEmpty()) name = icu::UnicodeString::fromUTF8(std::string(rawValue()));
    return capitalisedFirst(name);
}

std::string DictationLanguage::title() const {
    if (value_ == automatic) return L("Авто — определит сам", "Auto — detects the language");
    return nativeName();
}

std::vector<DictationLanguage> DictationLanguage::pickerOrder() {
    std::vector<std::pair<icu::UnicodeString, DictationLanguage>> titled;
    for (DictationLanguage language : allCases()) {
        if (language != automatic) titled.emplace_back(icu::UnicodeString::fromUTF8(language.title()), language);
    }
    const auto preferred = platform::Locale::preferredLanguages();
    // Only the first preferred language is used for collation; "en_US" is used when the list is
    // empty.
    const icu::Locale locale(preferred.empty() ? "en_US" : preferred.front().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Titles do not depend on the UI language, but their order follows the locale. stable_sort
    // keeps the declared order for equal titles. Without a collator, UTF-16 code-unit order is
    // used instead.
    std::stable_sort(titled.begin(), titled.end(), [&](const auto& a, const auto& b) -> bool {
        if (!collator) return a.first < b.first;
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(a.first, b.first, compareStatus) == UCOL_LESS;
    });
    // `automatic` goes first whatever its title would collate to.
    std::vector<DictationLanguage> order{automatic};
    for (const auto& entry : titled) order.push_back(entry.second);
    return order;
}

}  // namespace quillo
