/*
 * Resolves the UI language from the stored "uiLanguage" setting and the system's preferred
 * languages, and picks between a Russian and an English string for each label. Nothing is cached:
 * every L() call reads the setting and the preferred languages again.
 */
#include "QuilloCore/Localization.hpp"

#include "Platform/Locale.hpp"
#include "Platform/UserDefaults.hpp"

#include <algorithm>
#include <cctype>

namespace quillo {

const std::array<UILanguage, 3>& UILanguage::allCases() {
    static const std::array<UILanguage, 3> cases{UILanguage::system, UILanguage::en, UILanguage::ru};
    return cases;
}

std::string_view UILanguage::rawValue() const {
    switch (value_) {
        case system: return "system";
        case en: return "en";
        case ru: return "ru";
    }
    // Reached only for a value outside the three enumerators.
    return "system";
}

std::optional<UILanguage> UILanguage::fromRawValue(std::string_view raw) {
    for (UILanguage language : allCases()) {
        if (language.rawValue() == raw) return language;
    }
    return std::nullopt;
}

// `system` is not resolved here and maps to "en_US" just as `en` does.
std::string_view UILanguage::locale() const { return value_ == ru ? "ru_RU" : "en_US"; }

bool UILanguage::isRussianFamily(std::string_view code) {
    static constexpr std::array<std::string_view, 10> family{"ru", "uk", "be", "kk", "ky",
                                                             "uz", "tg", "hy", "az", "ka"};
    return std::find(family.begin(), family.end(), code) != family.end();
}

// The first preferred entry that decides wins: ["pt-BR", "uk_UA", "en"] skips "pt", then maps "uk"
// to ru. When no entry is English or in the Russian family, the result is en.
UILanguage UILanguage::resolve(UILanguage choice, const std::vector<std::string>& preferred) {
    if (choice != system) return choice;
    for (const std::string& entry : preferred) {
        // The code is the part before the first '-' or '_'; with neither, the whole entry is kept
        // and then lower-cased.
        std::string code = entry.substr(0, entry.find_first_of("-_"));
        std::transform(code.begin(), code.end(), code.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (code == "en") return en;
        if (isRussianFamily(code)) return ru;
    }
    return en;
}

UILanguage UILanguage::current() {
    UILanguage choice = system;
    // Any stored value other than "en" or "ru" leaves the choice at system.
    if (auto stored = platform::UserDefaults::standard()->string("uiLanguage")) {
        if (*stored == "en") choice = en;
        if (*stored == "ru") choice = ru;
    }
    return resolve(choice, platform::Locale::preferredLanguages());
}

std::string L(std::string_view ru, std::string_view en) {
    return std::string(UILanguage::current() == UILanguage::ru ? ru : en);
}

}  // namespace quillo
