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
