// The whole-text regular expression match that the tests check log lines and file names with.
#include "Support/RegexMatch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::regexMatch;

TEST(RegexMatch, MatchesTheWholeTextAndGivesItsGroups) {
    using Groups = std::optional<std::vector<std::string>>;
    const struct {
        std::string text;
        const char* pattern;
        Groups expected;
    } cases[] = {
        {"abc", "b", std::nullopt},  // a part of the text is no match
        {"abc", "ab", std::nullopt},
        {"abc", "a|abc", Groups({"abc"})},  // an alternative matches only if it spans the text
        {"ab", "a|b", std::nullopt},
        {"a)b", "a)b", Groups({"a)b"})},  // a lone `)` is a character
        {"abab", "(ab|a)(bab|b)?", Groups({"abab", "a", "bab"})},  // the whole text, through the shorter alternative
        {"key=42, x", "key=([0-9]+), (y)?x", Groups({"key=42, x", "42", ""})},  // a group that took no part
        {"a b", "([^[:space:]]+) ([^[:space:]]+)", Groups({"a b", "a", "b"})},
        {"a\tb", "[^[:space:]]+", std::nullopt},
        {"a\nb", "a.b", Groups({"a\nb"})},  // `.` takes a newline
        {std::string("a\0b", 3), "a[^c]b", Groups({std::string("a\0b", 3)})},  // a NUL does not end the text
        {std::string("a\0b", 3), "a.b", std::nullopt},  // but `.` does not take it
        {std::string("a\0b", 3), "a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(regexMatch(c.text, c.pattern), c.expected) << c.pattern;
}

TEST(RegexMatch, APatternThatDoesNotCompileThrows) {
    EXPECT_THROW(regexMatch("x", "(x"), std::invalid_argument);
    EXPECT_THROW(regexMatch("x", "[x"), std::invalid_argument);
}
