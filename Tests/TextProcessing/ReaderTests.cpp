// The English spoken-number and spoken-ordinal readers, against tables written from their reading rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "itn/en/Cardinal.hpp"
#include "itn/en/Ordinal.hpp"

namespace cardinal = tp::itn::en::cardinal;
namespace ordinal = tp::itn::en::ordinal;

namespace {

// The reader's value as decimal text, or "none".
template <typename Value>
std::string shown(const std::optional<Value>& v) {
    // Values print as decimal text rather than as raw integers, so one column can hold readings
    // past 64 bits, such as the sextillion row's 10^21. An empty optional prints as "none", so a
    // refused reading sits in the same column as a value.
    return v ? cardinal::toDecimal(*v) : "none";
}

// Pairs a spoken input with the expected decimal text or "none". Plain C strings keep each table a
// brace-initialised aggregate.
struct ReadingCase {
    const char* input;
    const char* expected;
};

}  // namespace

// The table fixes how words_to_number reads each form. Bare digit words concatenate, so "oh oh
// seven" is 007, which prints as 7. A hyphenated token is refused. A count before "hundred"
// multiplies it: "nineteen hundred eighty four" is 19 × 100 + 84 = 1984, and "twenty one hundred"
// is 21 × 100 = 2100.
TEST(SpokenNumberReader, WordsToNumberReadsDigitsAndCardinals) {
    const ReadingCase cases[] = {
        {"one two three", "123"},       {"oh oh seven", "7"},          {"zero", "0"},
        {"oh", "none"},                 {"twenty-three", "none"},      {"and", "none"},
        {"a thousand and one", "1001"}, {"fifteen hundred", "1500"},   {"Twenty Five", "25"},
        {"two thousand", "2000"},       {"thousand", "1000"},          {"a hundred", "100"},
        {"one million two hundred thousand", "1200000"},               {"twenty one hundred", "2100"},
        {"three crore", "30000000"},    {"seven seven", "77"},         {"nineteen hundred eighty four", "1984"},
        {"nineteen hundred oh five", "1905"}, {"nineteen hundred one two", "1912"},
        {"five lakh", "500000"},        {"point five", "none"},        {"23", "none"},
        {"twenty,", "none"},            {"", "none"},                  {"  \t ", "none"},
        {"one sextillion", "1000000000000000000000"},
        // "a" and "and" only where a number has them; number words only in an order English says them.
        {"five and six", "none"},       {"and twenty", "none"},        {"twenty and", "none"},
        {"a twenty", "none"},           {"twenty a", "none"},          {"one hundred and five", "105"},
        {"a million and one", "1000001"}, {"twenty twenty", "none"},   {"five twenty", "none"},
        {"eleven twelve", "none"},      {"twenty one", "21"},          {"one hundred twenty three", "123"},
        {"ninety nine quintillion", "99000000000000000000"},
    };
    // Streaming c.input names the failing row, since every row shares one EXPECT_EQ.
    for (const ReadingCase& c : cases) EXPECT_EQ(shown(cardinal::words_to_number(c.input)), c.expected) << c.input;
}

// Here a scale word larger than one already used starts a new group, and the groups are added.
// "two thousand three million" is 2000 + 3 × 1,000,000 = 3,002,000, and "one thousand million" is
// 1000 + 1,000,000. Bare digit pairs such as "seven seven" are refused by this reading, while the
// full reader gives 77.
TEST(SpokenNumberReader, GrammaticalReadingSumsGroupsUnderScales) {
    struct WordsCase {
        std::vector<std::string_view> words;
        const char* expected;
    };
    const WordsCase cases[] = {
        {{"hundred"}, "100"},
        {{"one", "hundred", "hundred"}, "10000"},
        {{"seven", "seven"}, "none"},
        {{"million"}, "1000000"},
        {{"two", "thousand", "three"}, "2003"},
        {{"nineteen", "hundred", "oh", "five"}, "1905"},
        {{"two", "hundred", "thousand"}, "200000"},
        {{"one", "thousand", "million"}, "1001000"},
        {{"two", "thousand", "three", "million"}, "3002000"},
        {{}, "none"},
        {{"one", "apple"}, "none"},
    };
    for (const WordsCase& c : cases) {
        // The word count stands in for the row, since the words themselves are not streamed.
        EXPECT_EQ(shown(cardinal::grammatical_words_to_number(c.words)), c.expected) << c.words.size();
    }
}

// Aviation reading writes each word or pair as its own digit group. "one twenty" is 1 then 20, so
// 120, and "ten ten" is 1010. "niner" is not accepted.
TEST(SpokenNumberReader, AviationReadsPairsAsDigitGroups) {
    const ReadingCase cases[] = {{"one one zero", "110"},       {"twenty twenty", "2020"}, {"niner", "none"},
                          {"twenty twenty one", "2021"}, {"one twenty", "120"},     {"seventy seven", "77"},
                          {"ten ten", "1010"},           {"two thousand", "2000"},  {"twenty", "20"},
                          {"", "none"}};
    for (const ReadingCase& c : cases) EXPECT_EQ(shown(cardinal::words_to_number_aviation(c.input)), c.expected) << c.input;
}

// Each input here exceeds the signed 128-bit maximum of about 1.7 × 10^38. Both readers must then
// answer nothing rather than a wrapped value.
TEST(SpokenNumberReader, ValuesBeyondHundredTwentyEightBitsReadAsNothing) {
    std::string fortyDigits;
    // Forty nines make 10^40 − 1, which is past the range.
    for (int i = 0; i < 40; ++i) fortyDigits += "nine ";
    EXPECT_EQ(cardinal::words_to_number(fortyDigits), std::nullopt);
    EXPECT_EQ(cardinal::words_to_number_aviation(fortyDigits), std::nullopt);
    std::string hundreds = "one";
    // "one" followed by forty "hundred" words is 100^40 = 10^80.
    for (int i = 0; i < 40; ++i) hundreds += " hundred";
    EXPECT_EQ(cardinal::words_to_number(hundreds), std::nullopt);
    std::string product = "ninety nine";
    for (int i = 0; i < 17; ++i) product += " hundred";
    // 99 × 100^17 = 9.9 × 10^35 still fits. Only the final multiplication by a sextillion (10^21),
    // giving 9.9 × 10^56, overflows.
    EXPECT_EQ(cardinal::words_to_number(product + " sextillion"), std::nullopt);
    // 39 nines still fit (the signed maximum is about 1.7e38).
    std::string thirtyEight;
    // Thirty-eight nines make 10^38 − 1, below 1.7 × 10^38, so the value must come back whole.
    for (int i = 0; i < 38; ++i) thirtyEight += "nine ";
    EXPECT_EQ(shown(cardinal::words_to_number(thirtyEight)), std::string(38, '9'));
}

// parse_with_reading takes the number reader as an argument. A leading "minus" or "negative"
// becomes "-" whichever reader is passed, as the aviation rows show. "minus" alone is refused, and
// so is any trailing non-number word.
TEST(SpokenNumberReader, ParseWithReadingWritesTheNumber) {
    const ReadingCase cases[] = {{"  Twelve ", "Twelve"}, {"twelve", "12"},          {"ZERO", "ZERO"},
                          {"zero", "zero"},        {"minus five", "-5"},      {"negative twenty", "-20"},
                          {"minus", "none"},       {"Eleven", "11"},          {"twenty five", "25"},
                          {"Twelve apples", "none"}, {"ÉLEVEN", "none"}};
    for (const ReadingCase& c : cases) {
        auto r = cardinal::parse_with_reading(c.input, cardinal::words_to_number);
        // value_or maps a refusal to "none" so it compares against the table text.
        EXPECT_EQ(r.value_or("none"), c.expected) << c.input;
    }
    EXPECT_EQ(cardinal::parse_with_reading("twenty twenty one", cardinal::words_to_number_aviation), "2021");
    EXPECT_EQ(cardinal::parse_with_reading("minus one twenty", cardinal::words_to_number_aviation), "-120");
}

// The suffix follows the last two digits. Eleven to thirteen always take "th", even inside larger
// numbers: 111th and 112th, but 101st and 21st. A scale ordinal needs its count directly before
// it, and a teen ordinal cannot follow another number word ("one eleventh" is refused).
TEST(SpokenOrdinalReader, WritesDigitsAndSuffix) {
    const ReadingCase cases[] = {
        {"first", "1st"},           {"second", "2nd"},          {"third", "3rd"},
        {"fourth", "4th"},          {"zeroth", "0th"},          {"eleventh", "11th"},
        {"twelfth", "12th"},        {"thirteenth", "13th"},     {"twenty first", "21st"},
        {"twenty second", "22nd"},  {"thirty third", "33rd"},   {"one hundred first", "101st"},
        {"one hundred and first", "101st"},                     {"one hundred eleventh", "111th"},
        {"one hundred twelfth", "112th"},                       {"two hundred twentieth", "220th"},
        {"hundredth", "100th"},     {"two hundredth", "200th"}, {"five thousandth", "5000th"},
        {"twenty one millionth", "21000000th"},                 {"twenty fifteenth", "none"},
        {"one eleventh", "none"},   {"twenty twentieth", "none"}, {"twenty", "none"},
        {"Twenty First", "21st"},   {"", "none"},               {"apple first", "none"},
        {"one thousand one hundred twelfth", "1112th"},         {"billionth", "1000000000th"},
        // A scale ordinal multiplies only the group after the last larger scale word.
        {"seven thousand five hundredth", "7500th"},            {"seven thousand and five hundredth", "7500th"},
        {"one million two hundred thousandth", "1200000th"},    {"one hundred thousandth", "100000th"},
        {"two million thousandth", "2001000th"},
    };
    for (const ReadingCase& c : cases) EXPECT_EQ(ordinal::parse(c.input).value_or("none"), c.expected) << c.input;
}

// 20 × 10^18 × 10^9 = 2 × 10^28, beyond even the unsigned 64-bit limit of about 1.8 × 10^19. The
// ordinal reader must refuse it.
TEST(SpokenOrdinalReader, ProductsBeyondSixtyFourBitsReadAsNothing) {
    EXPECT_EQ(ordinal::parse("twenty quintillion billionth"), std::nullopt);
}

TEST(SpokenOrdinalReader, DayFilterKeepsDigits) {
    // digitsOnly drops the suffix letters and keeps only the digits.
    EXPECT_EQ(ordinal::digitsOnly("21st"), "21");
    EXPECT_EQ(ordinal::digitsOnly("3rd"), "3");
}
