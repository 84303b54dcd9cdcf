#pragma once
// The interface language: every user-facing text is a Russian and English pair chosen by `L`.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

class UILanguage {
public:
    enum Case : unsigned char { system, en, ru };

    constexpr UILanguage(Case value) : value_(value) {}
    constexpr operator Case() const { return value_; }

    // system, en, ru: the order of the settings picker.
    static const std::array<UILanguage, 3>& allCases();
    // "system", "en" or "ru".
    std::string_view rawValue() const;
    // Exactly one of the three raw values, compared case-sensitively; anything else gives nothing.
    static std::optional<UILanguage> fromRawValue(std::string_view raw);
    // "ru_RU" for ru; "en_US" for en and system.
    std::string_view locale() const;

    // Language codes for which the interface is shown in Russian.
    static bool isRussianFamily(std::string_view code);

    // The choice made concrete (en or ru, never system) against an ordered list of preferred languages.
    static UILanguage resolve(UILanguage choice, const std::vector<std::string>& preferred);
    // The language in force now: the "uiLanguage" user default resolved against the preferred
    // languages. Read afresh on every call.
    static UILanguage current();

private:
    Case value_;
};

// The Russian text when the interface language is Russian, otherwise the English one.
std::string L(std::string_view ru, std::string_view en);

}  // namespace quillo
