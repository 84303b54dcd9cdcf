#pragma once
// The languages a user may dictate in: automatic detection and 25 two-letter codes. The raw value is the
// code ("auto" for automatic detection), stored by the settings under "language".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class DictationLanguage {
public:
    // `automatic` stands for the raw value "auto" (a reserved word here).
    enum Case : unsigned char {
        automatic, bg, cs, da, de, el, en, es, et, fi, fr, hr, hu,
        it, lt, lv, mt, nl, pl, pt, ro, ru, sk, sl, sv, uk
    };

    constexpr DictationLanguage() = default;  // automatic
    constexpr DictationLanguage(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // All 26 cases in declared order.
    static const std::array<DictationLanguage, 26>& allCases();
    // "auto" or the two-letter code.
    std::string_view rawValue() const;
    // Exactly one of the 26 raw values, case-sensitive; anything else gives nothing.
    static std::optional<DictationLanguage> fromRawValue(std::string_view raw);

    // The language's own name for itself with its first character upper-cased (the code when no name is
    // known); for `automatic`, the same as `title`.
    std::string nativeName() const;
    // What the language picker shows: the native name, or the localised label of `automatic`.
    std::string title() const;
    // `automatic` first, then the codes sorted by title with the platform locale's collation.
    static std::vector<DictationLanguage> pickerOrder();

private:
    Case value_ = automatic;
};

}  // namespace quillo
