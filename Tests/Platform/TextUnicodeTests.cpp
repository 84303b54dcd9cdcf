// Regular expressions over UTF-8 with byte positions, and the Unicode character data helpers.
#include <gtest/gtest.h>

#include <tuple>

#include "Platform/Text/RegularExpression.hpp"
#include "Platform/Text/UnicodeScalar.hpp"

namespace text_unicode_tests {

using platform::RegularExpression;
namespace unicode = platform::unicode;

TEST(RegularExpression, GroupsAreByteRangesOfTheUtf8Text) {
    const RegularExpression pattern(R"((?<!\p{L})(\d+)(x)?)");
    const std::string text = "é-12 😀345x ab7 ٣4";
    const auto matches = pattern.matches(text);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].group(text, 1), "12");
    EXPECT_FALSE(matches[0].groups[2].matched);
    EXPECT_EQ(matches[0].group(text, 2), "");
    EXPECT_EQ(matches[1].group(text, 0), "345x");  // after a four-byte emoji (two UTF-16 units)
    EXPECT_EQ(matches[1].begin(), text.find("345"));
    EXPECT_EQ(matches[2].group(text, 1), "٣4");      // \d is every decimal digit
    EXPECT_EQ(pattern.firstMatch("none"), std::nullopt);
    EXPECT_EQ(pattern.firstMatch("a 9")->group("a 9", 1), "9");
}

// Each broken sequence reads as U+FFFD for the matcher; the groups must still be the bytes that matched,
// whatever the broken sequence's length.
TEST(RegularExpression, GroupsAfterInvalidUtf8AreTheMatchedBytes) {
    const RegularExpression pattern("([a-z]+)");
    const std::tuple<std::string, std::string> cases[] = {
        {"\xC0\x80" "abc", "abc"},          // overlong: two broken bytes
        {"\xE2\x82" "abc", "abc"},          // a three-byte sequence cut short
        {"\xED\xA0\x80" "abc", "abc"},     // a surrogate
        {"\xF5\x80\x80\x80" "abc", "abc"},  // beyond U+10FFFF
        {"\xF0\x9F\x98" "abc", "abc"},     // a four-byte sequence cut short
        {"x\x80\x80" "abc", "x"},           // stray continuation bytes
    };
    for (const auto& [text, first] : cases) {
        const auto matches = pattern.matches(text);
        ASSERT_FALSE(matches.empty()) << text;
        EXPECT_EQ(matches.front().group(text, 1), first) << text;
        EXPECT_EQ(matches.back().group(text, 1), "abc") << text;
    }
}

// A group inside a look-behind lies before its match's start; its bytes are still its own.
TEST(RegularExpression, GroupsBeforeTheMatchStartAreTheirOwnBytes) {
    const RegularExpression pattern("(?<=(é|ab))c");
    const std::string text = "xabc éc";
    const auto matches = pattern.matches(text);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].group(text, 0), "c");
    EXPECT_EQ(matches[0].group(text, 1), "ab");
    EXPECT_EQ(matches[1].group(text, 1), "é");
    EXPECT_EQ(matches[1].groups[1].begin, text.find("é"));
}

TEST(RegularExpression, OptionsAndErrors) {
    const RegularExpression caseless("<sub\\s", RegularExpression::Options{true, false});
    EXPECT_EQ(caseless.matches("<SUB a> <sub b>").size(), 2u);
    const RegularExpression lines("^x", RegularExpression::Options{false, true});
    EXPECT_EQ(lines.matches("x\nx\n x").size(), 2u);
    EXPECT_EQ(RegularExpression("^x").matches("x\nx").size(), 1u);
    EXPECT_THROW(RegularExpression("(unclosed"), std::invalid_argument);
}

TEST(UnicodeScalar, PropertiesCaseAndCharacters) {
    EXPECT_TRUE(unicode::isWhiteSpace(0x2028));
    EXPECT_TRUE(unicode::isWhitespaceOrNewline(U'\t'));
    EXPECT_FALSE(unicode::isWhitespaceOrNewline(0x200B));
    EXPECT_TRUE(unicode::hasNumericType(U'½'));
    EXPECT_FALSE(unicode::isDecimalDigit(U'½'));
    EXPECT_TRUE(unicode::isEmoji(U'#'));
    EXPECT_FALSE(unicode::isEmojiPresentation(U'#'));
    EXPECT_EQ(unicode::uppercased("straße"), "STRASSE");
    EXPECT_EQ(unicode::lowercased("ÉCOLE"), "école");
    // Against Python's unicodedata NFD: texts that first differ at a character of several bytes, at
    // characters that decompose to ASCII (Kelvin sign, Greek question mark), at reordered marks, and at
    // ASCII characters or the end of one of them.
    const std::tuple<const char*, const char*, bool> equivalence[] = {
        {"e\u0301", "\u00e9", true},      {"e", "\u00e9", false},          {"xe\u0301y", "x\u00e9y", true},
        {"a\u0301", "a", false},          {"K", "\u212a", true},           {"1;", "1\u037e", true},
        {"ab\u0301", "ac\u0301", false},  {"q\u0323\u0307", "q\u0307\u0323", true}, {"a.", "a", false},
        {"\u212b.", "A\u030a,", false},
    };
    for (auto [a, b, equivalent] : equivalence) {
        EXPECT_EQ(unicode::canonicallyEquivalent(a, b), equivalent) << a << " / " << b;
        EXPECT_EQ(unicode::canonicallyEquivalent(b, a), equivalent) << b << " / " << a;
    }
    EXPECT_EQ(unicode::graphemeBoundaries("a\u0301👨\u200d👩\r\n"), (std::vector<std::size_t>{0, 3, 14, 16}));
    EXPECT_EQ(unicode::graphemeBoundaries(""), std::vector<std::size_t>{0});
    EXPECT_EQ(unicode::wellFormed("a\xff" "b"), "a\xEF\xBF\xBD" "b");
}

}  // namespace text_unicode_tests
