#include "Platform/Text/UTF8.hpp"

#include <gtest/gtest.h>

TEST(UTF8, StrictAndLenientDecoding) {
    struct Case {
        std::string bytes;
        bool valid;
        std::u32string lenient;
    };
    const std::vector<Case> cases = {
        {"", true, U""},
        {"a\u00e9\u20ac\U0001F600", true, U"a\u00e9\u20ac\U0001F600"},
        {"\xC0\xAF", false, U"\uFFFD"},          // overlong "/"
        {"\xED\xA0\x80x", false, U"\uFFFDx"},     // a surrogate
        {"ab\xE2\x82", false, U"ab\uFFFD"},       // truncated at the end
        {"\xF4\x90\x80\x80", false, U"\uFFFD"},   // above U+10FFFF
        {"\x80z", false, U"\uFFFDz"},             // a stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::utf8::isValid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        std::u32string out;
        EXPECT_TRUE(platform::utf8::decode(c.bytes, false, out));
        EXPECT_EQ(out, c.lenient) << testing::PrintToString(c.bytes);
    }
}

// Names from outside quoted in a message: well-formed UTF-8 stays as it is, every byte of a control
// character or of no well-formed sequence is escaped, and the result is always UTF-8.
TEST(UTF8, PrintableKeepsWellFormedTextAndEscapesEveryOtherByte) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"voix/\u00e9lan-\u6a21\u578b-\U0001F600.bin", "voix/\u00e9lan-\u6a21\u578b-\U0001F600.bin"},
        {"a\xFF" "b", "a\\xffb"},
        {"\xC3\xA9\xC3", "\u00e9\\xc3"},                   // truncated at the end
        {"\xC0\xAF", "\\xc0\\xaf"},                        // overlong "/"
        {"\xED\xA0\x80x", "\\xed\\xa0\\x80x"},             // a surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // above U+10FFFF
        {"\x80z\xFE", "\\x80z\\xfe"},                      // stray bytes
        {std::string("a\0b", 3) + "\t\x1B[31m\x7F", "a\\x00b\\x09\\x1b[31m\\x7f"},
        {"next\xC2\x85line", "next\\xc2\\x85line"},       // C1 (NEL) as UTF-8
        {"\xE2\x80\xA8", "\u2028"},                        // a line separator is no control character
    };
    for (const auto& c : cases) {
        const std::string shown = platform::utf8::printable(c.bytes);
        EXPECT_EQ(shown, c.shown) << testing::PrintToString(c.bytes);
        EXPECT_TRUE(platform::utf8::isValid(shown)) << testing::PrintToString(c.bytes);
    }
}
