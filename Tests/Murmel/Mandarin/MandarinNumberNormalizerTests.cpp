#include "Murmel/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

using namespace murmel;

namespace mandarin_number_tests {

TEST(MandarinNumberNormalizerTest, ReadsDatesTimesMoneyFractionsAndNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024年3月15日", "二零二四年三月十五日"},
        {"2024年3月15号", "二零二四年三月十五日"},
        {"2024年12月", "二零二四年十二月"},
        {"1999年", "一九九九年"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/1/15", "二零二四年一月十五日"},
        {"12:05:09", "十二点五分九秒"},
        {"8:30", "八点三十分"},
        {"10:00", "十点零分"},
        {"¥12.50", "十二点五元"},
        {"￥8", "八元"},
        {"$3", "三美元"},
        {"€5.25", "五点二五欧元"},
        {"£10.00", "十英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"1/15", "十五分之一"},
        {"3.14", "三点一四"},
        {"0.5", "零点五"},
        {"10.50", "十点五"},
        {"2.0", "二"},
        {"15", "十五"},
        {"110", "一百一十"},
        {"1001", "一千零一"},
        {"1010", "一千零一十"},
        {"10001", "一万零一"},
        {"100010", "十万零一十"},
        {"20000", "二万"},
        {"13800138000", "一百三十八亿零一十三万八千"},
        {"12345678901234567", "一二三四五六七八九零一二三四五六七"},
        {"99999999999999999999", "99999999999999999999"},
        {"007", "七"},
        {"第3名", "第三名"},
        {"-5", "-五"},
        {"没有数字的文本", "没有数字的文本"},
        {"２０２４年", "二零二四年"},  // full-width year: read digit by digit
        {"第３名", "第３名"},          // full-width integer: the integer parse takes ASCII only
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
}

// A zero group skipped between two written groups is spoken: 100001000 is 一亿零一千 (without the 零
// it is heard as 110 million), and grouping commas belong to the number ($1,000 is a thousand dollars).
TEST(MandarinNumberNormalizerTest, SkippedZeroGroupsAndThousandsSeparatorsAreRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"100001000", "一亿零一千"},
        {"100000001", "一亿零一"},
        {"100000000", "一亿"},
        {"1000000000001000", "一千兆零一千"},
        {"200010000", "二亿零一万"},
        {"$1,000", "一千美元"},
        {"1,234,567人", "一百二十三万四千五百六十七人"},
        {"¥1,000.50", "一千点五元"},
        {"12,5", "十二,五"},        // not a thousands group
        {"1,2345", "一,二千三百四十五"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(MandarinNumberNormalizer::normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizerTest, ReadingFunctions) {
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(0), "零");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(-15), "负十五");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(150000), "十五万");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(INT64_MIN), "负九二二三三七二零三六八五四七七五八零八");
    EXPECT_EQ(MandarinNumberNormalizer::cardinal(9999999999999999), "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九");
    EXPECT_EQ(MandarinNumberNormalizer::decimal("3."), "三");
    EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");  // an empty integer part reads as no digits
    EXPECT_EQ(MandarinNumberNormalizer::decimal("1.000"), "一");
    EXPECT_EQ(MandarinNumberNormalizer::digitString("-1.5x٣"), "负一点五三");
}

}  // namespace mandarin_number_tests
