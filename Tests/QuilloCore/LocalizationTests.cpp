/*
 * Checks how the interface language is chosen. resolve passes an explicit choice straight through
 * and settles system from a list of preferred language tags. The raw values and locales of the
 * three cases are pinned down here. L returns its Russian or its English string according to the
 * stored uiLanguage setting and the LANGUAGE and LANG variables. Each L row gets fresh scoped
 * defaults and environment, so no row sees another's settings.
 */
#include "Platform/Environment.hpp"
#include "QuilloCore/Localization.hpp"
#include "Support/ScopedUserDefaults.hpp"

#include <gtest/gtest.h>

using platform::Environment;
using quillo::UILanguage;

TEST(UILanguage, ResolvesAgainstPreferredLanguages) {
    struct Case {
        UILanguage choice;
        std::vector<std::string> preferred;
        UILanguage expected;
    };
    // With system, the first tag whose language is ru, uk, be, kk or ka (in any letter case) gives
    // ru. A tag for en gives en. Any other tag is skipped, and a list with no match, or an empty
    // one, gives en. For example, de then kk-KZ skips de and gives ru.
    const std::vector<Case> cases = {
        {UILanguage::system, {"uk-UA", "en-US"}, UILanguage::ru},
        {UILanguage::system, {"de-DE", "fr-FR"}, UILanguage::en},
        {UILanguage::system, {"de", "kk-KZ"}, UILanguage::ru},
        {UILanguage::system, {"EN-gb", "ru"}, UILanguage::en},
        {UILanguage::system, {"pt_BR", "be"}, UILanguage::ru},
        {UILanguage::system, {"zh-Hans-CN"}, UILanguage::en},
        {UILanguage::system, {}, UILanguage::en},
        {UILanguage::system, {"KA"}, UILanguage::ru},
        {UILanguage::en, {"ru"}, UILanguage::en},
        {UILanguage::ru, {}, UILanguage::ru},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UILanguage::resolve(c.choice, c.preferred), c.expected)
            << c.choice.rawValue() << " " << (c.preferred.empty() ? "" : c.preferred[0]);
    }
}

TEST(UILanguage, RawValuesAndLocales) {
    ASSERT_EQ(UILanguage::allCases().size(), 3u);
    EXPECT_EQ(UILanguage::allCases()[0], UILanguage::system);
    EXPECT_EQ(UILanguage::allCases()[2], UILanguage::ru);
    for (UILanguage l : UILanguage::allCases()) EXPECT_EQ(UILanguage::fromRawValue(l.rawValue()), l);
    EXPECT_FALSE(UILanguage::fromRawValue("RU").has_value());
    EXPECT_FALSE(UILanguage::fromRawValue("English").has_value());
    // system has no locale of its own and reports en_US.
    EXPECT_EQ(UILanguage(UILanguage::ru).locale(), "ru_RU");
    EXPECT_EQ(UILanguage(UILanguage::en).locale(), "en_US");
    EXPECT_EQ(UILanguage(UILanguage::system).locale(), "en_US");
}

TEST(UILanguage, StoredChoiceAndLocaleVariablesDecideL) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> language;  // LANGUAGE
        std::optional<std::string> lang;      // LANG
        std::string expected;
    };
    // L returns its first argument for Russian and its second for English. A stored valid raw
    // value overrides the environment. system, or a stored string that is not a raw value, defers
    // to the environment. In row three, LANGUAGE "uk:en" gives Russian even though LANG is C.
    const std::vector<Case> cases = {
        {"ru", std::nullopt, "en_US.UTF-8", "ру"},
        {"en", "ru", "ru_RU.UTF-8", "en"},
        {"system", "uk:en", "C", "ру"},
        {std::nullopt, std::nullopt, "ru_RU.UTF-8", "ру"},
        {std::nullopt, std::nullopt, std::nullopt, "en"},
        {"RU", std::nullopt, "de_DE.UTF-8", "en"},      // not a raw value: follows the system
        {"English", std::nullopt, "ru_RU.UTF-8", "ру"},  // ditto
    };
    for (const auto& c : cases) {
        testsupport::ScopedUserDefaults defaults;
        if (c.stored) defaults->set("uiLanguage", *c.stored);
        Environment::Scoped a("LANGUAGE", c.language), b("LC_ALL", std::nullopt),
            d("LC_MESSAGES", std::nullopt), e("LANG", c.lang);
        EXPECT_EQ(quillo::L("ру", "en"), c.expected) << c.stored.value_or("(none)") << " " << c.lang.value_or("-");
    }
}
