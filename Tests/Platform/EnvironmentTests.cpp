/*
 * Exercises Environment::Scoped, which sets a variable, or removes it when given std::nullopt, for
 * its lifetime and restores the previous state when destroyed; nested scopes unwind in reverse.
 * Environment::get tells an unset variable from an empty one. Paths and Locale read the same
 * environment, so scoped overrides drive their fallback and precedence cases.
 */
#include "Platform/Environment.hpp"
#include "Platform/Locale.hpp"
#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

using platform::Environment;

TEST(Environment, OverrideHidesAndRestores) {
    {
        Environment::Scoped absent("PATH", std::nullopt);
        EXPECT_FALSE(Environment::get("PATH").has_value());
        {
            Environment::Scoped nested("PATH", "/x");
            EXPECT_EQ(Environment::get("PATH"), "/x");
        }
        EXPECT_FALSE(Environment::get("PATH").has_value());
    }
    // Relies on PATH being set in the test process before either scope.
    EXPECT_TRUE(Environment::get("PATH").has_value());
}

TEST(Environment, EmptyValueIsNotAbsent) {
    Environment::Scoped empty("QUILLO_SOME_VALUE", "");
    ASSERT_TRUE(Environment::get("QUILLO_SOME_VALUE").has_value());
    EXPECT_EQ(*Environment::get("QUILLO_SOME_VALUE"), "");
}

TEST(Paths, XdgFoldersFallBackToHomeAndIgnoreRelativeValues) {
    Environment::Scoped home("HOME", "/home/u");
    {
        Environment::Scoped data("XDG_DATA_HOME", std::nullopt);
        // A relative value counts as unset, so the folder falls back to HOME plus ".config".
        Environment::Scoped config("XDG_CONFIG_HOME", "relative/path");
        EXPECT_EQ(platform::Paths::applicationSupportDirectory(), "/home/u/.local/share");
        EXPECT_EQ(platform::Paths::configDirectory(), "/home/u/.config");
    }
    Environment::Scoped data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(platform::Paths::applicationSupportDirectory(), "/data");
}

TEST(Locale, PreferredLanguagesFollowVariablePrecedence) {
    struct Case {
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // All unset gives an empty list. LC_ALL beats LC_MESSAGES and LANG. An empty value passes to
    // the next variable. Codeset and @ suffixes are dropped. LANGUAGE splits on colons in order.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
        {std::nullopt, std::nullopt, std::nullopt, "ru_RU.UTF-8", {"ru_RU"}},
        {std::nullopt, "de_DE.UTF-8", "fr_FR", "ru_RU", {"de_DE"}},
        {std::nullopt, "", "fr_FR@euro", "ru_RU", {"fr_FR"}},
        {"uk:en_US", std::nullopt, std::nullopt, "en_US.UTF-8", {"uk", "en_US"}},
        {"", std::nullopt, std::nullopt, "C", {"C"}},
    };
    for (const auto& c : cases) {
        // All four are set or removed in every case so none inherits the host's locale; they are
        // restored at the end of each iteration.
        Environment::Scoped a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), d("LC_MESSAGES", c.lcMessages),
            e("LANG", c.lang);
        EXPECT_EQ(platform::Locale::preferredLanguages(), c.expected) << c.lang.value_or("-");
    }
}
