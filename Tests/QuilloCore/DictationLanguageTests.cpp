/*
 * Checks the dictation-language list: raw values, native names, the title of the automatic case,
 * and the order the picker shows. Tests that read titles first build an EnglishDesktop, so the
 * interface language comes from cleared locale variables and empty stored settings rather than
 * from the machine. NamesAndTitles then stores "ru" under uiLanguage partway through, which
 * changes the automatic title.
 */
#include "Platform/Environment.hpp"
#include "QuilloCore/DictationLanguage.hpp"
#include "Support/ScopedUserDefaults.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using platform::Environment;
using quillo::DictationLanguage;

namespace {

// English interface and platform locale, whatever the machine running the tests says.
struct EnglishDesktop {
    // Per-test settings store; NamesAndTitles writes uiLanguage into it.
    testsupport::ScopedUserDefaults defaults;
    // LANGUAGE, LC_ALL and LC_MESSAGES are unset and LANG is set to en_US.UTF-8, so the
    // locale-variable fallback for the interface language gives English.
    Environment::Scoped language{"LANGUAGE", std::nullopt}, all{"LC_ALL", std::nullopt},
        messages{"LC_MESSAGES", std::nullopt}, lang{"LANG", "en_US.UTF-8"};
};

// Returns the index of language in order, or order.size() when it is absent, so an absent language
// sorts after every present one.
std::size_t position(const std::vector<DictationLanguage>& order, DictationLanguage language) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), language) - order.begin());
}

}  // namespace

TEST(DictationLanguage, RawValues) {
    // The automatic case comes first, and its raw value is "auto", not its case name.
    ASSERT_EQ(DictationLanguage::allCases().size(), 26u);
    EXPECT_EQ(DictationLanguage::allCases().front().rawValue(), "auto");
    EXPECT_EQ(DictationLanguage::allCases().back().rawValue(), "uk");
    for (DictationLanguage language : DictationLanguage::allCases()) {
        EXPECT_EQ(DictationLanguage::fromRawValue(language.rawValue()), language);
    }
    EXPECT_EQ(DictationLanguage::fromRawValue("en"), DictationLanguage::en);
    EXPECT_EQ(DictationLanguage::fromRawValue("auto"), DictationLanguage::automatic);
    // Matching is exact: a different case, a trailing space or the empty string fails, and "bs"
    // matches no case.
    for (const std::string bad : {"EN", "", "bs", "Auto", "ru "}) {
        EXPECT_FALSE(DictationLanguage::fromRawValue(bad).has_value()) << bad;
    }
}

TEST(DictationLanguage, NamesAndTitles) {
    EnglishDesktop desktop;
    EXPECT_EQ(DictationLanguage(DictationLanguage::ru).nativeName(), "Русский");
    EXPECT_EQ(DictationLanguage(DictationLanguage::de).title(), "Deutsch");
    EXPECT_EQ(DictationLanguage(DictationLanguage::uk).nativeName(), "Українська");
    // Only the automatic title follows the interface language; fr below keeps its native name
    // after the switch to ru.
    EXPECT_EQ(DictationLanguage(DictationLanguage::automatic).title(), "Auto — detects the language");
    EXPECT_EQ(DictationLanguage(DictationLanguage::automatic).nativeName(), "Auto — detects the language");
    desktop.defaults->set("uiLanguage", "ru");
    EXPECT_EQ(DictationLanguage(DictationLanguage::automatic).title(), "Авто — определит сам");
    EXPECT_EQ(DictationLanguage(DictationLanguage::fr).title(), "Français");
}

TEST(DictationLanguage, PickerOrderStartsWithAutoAndSortsByTitle) {
    EnglishDesktop desktop;
    const auto order = DictationLanguage::pickerOrder();
    ASSERT_EQ(order.size(), 26u);
    EXPECT_EQ(order.front(), DictationLanguage::automatic);
    EXPECT_EQ(std::set<DictationLanguage::Case>(order.begin(), order.end()).size(), 26u);
    // After automatic, cases sort by native title: Latin-script names alphabetically, then Greek,
    // then Cyrillic.
    EXPECT_LT(position(order, DictationLanguage::de), position(order, DictationLanguage::en));  // Deutsch, English
    EXPECT_LT(position(order, DictationLanguage::en), position(order, DictationLanguage::fi));  // English, Suomi
    EXPECT_LT(position(order, DictationLanguage::fi), position(order, DictationLanguage::sv));  // Suomi, Svenska
    EXPECT_LT(position(order, DictationLanguage::el), position(order, DictationLanguage::bg));  // Greek, Cyrillic
    EXPECT_LT(position(order, DictationLanguage::bg), position(order, DictationLanguage::ru));
}
