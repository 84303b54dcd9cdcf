// The English written-to-spoken number rules: the number-word builders, decimals, ordinals, fractions,
// telephone numbers, plain integers and money, through the rule and through the C interface. Expected
// readings are written from the English reading rules (no hyphens, "and" only after the hundreds of the last
// group where a rule asks for it).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "tn/en/Fraction.hpp"
#include "tn/en/Money.hpp"
#include "tn/en/NumberWords.hpp"
#include "tn/en/Ordinal.hpp"
#include "text_processing.h"
#include "tn/en/Rules.hpp"
#include "tn/en/Telephone.hpp"

namespace written_number_tests {

namespace en = tp::tn::en;

// One input and its expected reading; when exported is null, the C interface is expected to give
// the same text as the rule itself.
struct Case {
    const char* input;
    const char* expected;            // "none" when the rule declines
    const char* exported = nullptr;  // what the C interface gives when an earlier rule of its cascade reads the text
};

// Which export of the C interface tries the rule: the whole-text cascade, or the sentence search only.
enum class Route { Whole, Sentence };

// Runs the text through the whole-text cascade or the sentence search. The result is copied before
// the buffer is released, and a null result becomes the text "NULL" so that a refusal compares as
// an ordinary string.
std::string exported(Route route, const char* text) {
    char* out = route == Route::Whole ? nemo_tn_normalize(text) : nemo_tn_normalize_sentence(text);
    std::string result = out ? out : "NULL";
    nemo_free_string(out);
    return result;
}

// Each case through the rule itself and, when the rule reads it, through the C interface.
template <typename Rule>
void expectReadings(Rule rule, Route route, std::initializer_list<Case> cases) {
    // The rule's optional result is compared as text: an empty optional becomes "none", so
    // declining and reading are checked by the same comparison.
    for (const Case& c : cases) {
        EXPECT_EQ(rule(c.input).value_or("none"), c.expected) << '"' << c.input << '"';
        // Declined cases are checked only against the rule; the C interface is compared only for
        // readings the rule gives.
        if (std::string_view(c.expected) == "none") continue;
        // The exported override covers texts an earlier rule of the cascade takes first, e.g.
        // "1234" reads "one thousand two hundred and thirty four" as a cardinal but "twelve thirty
        // four" through the whole-text export.
        EXPECT_EQ(exported(route, c.input), c.exported ? c.exported : c.expected) << "exported: \"" << c.input << '"';
    }
}

// Builds 10^n in U128 by repeated multiplication, so exponents past the 64-bit range stay exact:
// pow10(21) is 10^21, which no uint64 can hold. Zero or a negative n gives 1.
en::U128 pow10(int n) {
    en::U128 v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// chunk_to_words gives the empty string for 0 and reads up to 1999 in the hundreds style ("fifteen
// hundred"), while 2000 moves to thousands. number_to_words never adds "and", says "zero" for 0
// and puts "minus" before negatives. The int64 minimum is checked because its magnitude has no
// positive int64 counterpart.
TEST(NumberWords, ChunksAndSignedNumbers) {
    EXPECT_EQ(en::chunk_to_words(0), "");
    EXPECT_EQ(en::chunk_to_words(40), "forty");
    EXPECT_EQ(en::chunk_to_words(21), "twenty one");
    EXPECT_EQ(en::chunk_to_words(305), "three hundred five");
    EXPECT_EQ(en::chunk_to_words(1500), "fifteen hundred");
    EXPECT_EQ(en::chunk_to_words(1999), "nineteen hundred ninety nine");
    EXPECT_EQ(en::chunk_to_words(2000), "two thousand");  // beyond a chunk: read with its thousands
    EXPECT_EQ(en::number_to_words(0), "zero");
    EXPECT_EQ(en::number_to_words(100), "one hundred");
    EXPECT_EQ(en::number_to_words(110), "one hundred ten");
    EXPECT_EQ(en::number_to_words(-7), "minus seven");
    EXPECT_EQ(en::number_to_words(1000005), "one million five");
    EXPECT_EQ(en::number_to_words(2000300), "two million three hundred");
    EXPECT_EQ(en::number_to_words(12345), "twelve thousand three hundred forty five");
    EXPECT_EQ(en::number_to_words(std::numeric_limits<int64_t>::min()),
              "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
              "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
              "hundred eight");
}

// number_to_words_and puts "and" only inside the last group, and only when that group has hundreds
// and a nonzero rest. For example 105 gives "one hundred and five", 100 gives no "and", 1005 gives
// none because the last group 5 has no hundreds, and 2300120 splits into 2|300|120 with "and" only
// in 120. The quintillion group reads up to 1999 in the chunk style, so 2 × 10^21 − 1 still has
// words.
TEST(NumberWords, AndInTheLastGroup) {
    EXPECT_EQ(en::number_to_words_and(0), "zero");
    EXPECT_EQ(en::number_to_words_and(100), "one hundred");
    EXPECT_EQ(en::number_to_words_and(105), "one hundred and five");
    EXPECT_EQ(en::number_to_words_and(110), "one hundred and ten");
    EXPECT_EQ(en::number_to_words_and(1005), "one thousand five");
    EXPECT_EQ(en::number_to_words_and(1105), "one thousand one hundred and five");
    EXPECT_EQ(en::number_to_words_and(1000000), "one million");
    EXPECT_EQ(en::number_to_words_and(2300120), "two million three hundred thousand one hundred and twenty");
    EXPECT_EQ(en::number_to_words_and(pow10(18)), "one quintillion");
    EXPECT_EQ(en::number_to_words_and(std::numeric_limits<uint64_t>::max()),
              "eighteen quintillion four hundred forty six quadrillion seven hundred forty four trillion seventy "
              "three billion seven hundred nine million five hundred fifty one thousand six hundred and fifteen");
    EXPECT_EQ(en::number_to_words_and(2 * pow10(21) - 1),
              "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred ninety "
              "nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine hundred ninety "
              "nine thousand nine hundred and ninety nine");
}

// From 2 × 10^21 the quintillion group would need a chunk of 2000 or more, past the end of the unit words:
// such values are said digit by digit.
TEST(NumberWords, ValuesBeyondTheScaleWordsAreSpelled) {
    // 2 × 10^21 is a 2 followed by 21 zeros, so it is spelled as 22 digit words.
    EXPECT_EQ(en::number_to_words_and(2 * pow10(21)), "two zero zero zero zero zero zero zero zero zero zero zero zero "
                                                      "zero zero zero zero zero zero zero zero zero");
    // All bits set is 2^128 − 1, the 39-digit value spelled on the next line.
    en::U128 max = ~en::U128(0);
    EXPECT_EQ(en::number_to_words_and(max), en::spell_digits("340282366920938463463374607431768211455"));
    // Through the cardinal rule the sign stays as "minus" before the spelled digits, and group
    // commas are dropped. The last case is 2^128, one past the U128 maximum, so its magnitude does
    // not fit and the rule declines.
    expectReadings(en::cardinal::parse, Route::Whole, {
        {"-2000000000000000000000", "minus two zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                    "zero zero zero zero zero zero zero"},
        {"9,999,999,999,999,999,999,999", "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
                                          "nine nine nine nine nine nine nine"},
        {"-340282366920938463463374607431768211456", "none"},  // beyond 128 bits
    });
}

// Only '0' to '9' are read and everything else is dropped, so text without ASCII digits gives the
// empty string.
TEST(NumberWords, SpellDigitsKeepsOnlyAsciiDigits) {
    EXPECT_EQ(en::spell_digits("12a3"), "one two three");
    EXPECT_EQ(en::spell_digits("abc"), "");
    EXPECT_EQ(en::spell_digits("\u0661\u0662 7"), "seven");  // Arabic-Indic digits are skipped
}

// A decimal needs a point or a scale word, so "7" alone is declined while "7 thousand" is read.
// Lowercase scale words may be glued to the number, but the letter "B" is declined and a spaced
// "K" is kept as written. A leading '+', group commas, a trailing point, a second point and a
// 20-digit integer part are declined. Fraction digits are read one by one and keep their trailing
// zeros ("0.50").
TEST(WrittenDecimals, PointsAndScales) {
    expectReadings(en::decimal::parse, Route::Whole, {
        {"1.5", "one point five"},           {"1.5 billion", "one point five billion"},
        {"1.5billion", "one point five billion"}, {"1.5B", "none"},          {"7 thousand", "seven thousand"},
        {"7", "none"},                       {"1.2.3", "none"},              {"5.", "none"},
        {"1,000.5", "none"},                 {"+1.5", "none"},               {"3.14", "three point one four"},
        {"0.50", "zero point five zero"},    {"-4.25", "minus four point two five"}, {".5", "point five"},
        {"-.5", "minus point five"},         {"2.5 K", "two point five K"},  {"-5 million", "minus five million"},
        {" 1.5 million ", "one point five million"}, {"5 quintillion", "five quintillion"},
        {"99999999999999999999.5", "none"},  {"+5 million", "none"},         {"", "none"},
    });
}

// A suffix that fits the number's last word makes an ordinal. A suffix that does not fit is read
// after the number as separate letters ("11st", "22th"), and "101th" falls to the digit reading.
// An uppercase suffix or a suffix alone is declined.
TEST(WrittenOrdinals, SuffixesThatFitAndThatDoNot) {
    expectReadings(en::ordinal::parse, Route::Whole, {
        {"21st", "twenty first"},     {"100th", "one hundredth"},  {"0th", "zeroth"},
        {"1,000,000th", "one millionth"}, {"12th", "twelfth"},     {"13th", "thirteenth"},
        {"111th", "one hundred eleventh"}, {"112th", "one hundred twelfth"}, {"11st", "eleven st"},
        {"1ST", "none"},              {"22th", "twenty two th"},   {"101th", "one zero one th"},
        {"st", "none"},               {"2nd", "second"},           {"1000000000000th", "one trillionth"},
        {"1000000000000000th", "one quadrillionth"},
    });
    // cardinal_to_ordinal rewrites only the last word of a cardinal reading; blank input comes
    // back unchanged.
    EXPECT_EQ(en::ordinal::cardinal_to_ordinal("twenty one"), "twenty first");
    EXPECT_EQ(en::ordinal::cardinal_to_ordinal("one hundred"), "one hundredth");
    EXPECT_EQ(en::ordinal::cardinal_to_ordinal("zero"), "zeroth");
    EXPECT_EQ(en::ordinal::cardinal_to_ordinal("one quadrillion"), "one quadrillionth");
    EXPECT_EQ(en::ordinal::cardinal_to_ordinal("  "), "  ");
    // The ordinal builder follows the cardinal form without "and": 1100 ends in "hundredth".
    EXPECT_EQ(en::ordinal::number_to_ordinal_words(1100), "one thousand one hundredth");
}

// The denominator becomes an ordinal word, with "half" and "quarter" for 2 and 4, plural when the
// numerator is not one. A mixed number says "a half" but "one quarter", a denominator of 1 reads
// "over", and an ordinal suffix on the denominator is taken in either case ("3/4th", "1/21ST").
// Text before the number, a missing denominator or a non-digit in it is declined.
TEST(WrittenFractions, SimpleAndMixed) {
    expectReadings(en::fraction::parse, Route::Whole, {
        {"1/2", "one half"},          {"1 1/2", "one and a half"},  {"1 / 2", "one half"},
        {"2/2", "two halves"},        {"1/3rd", "one third"},       {"x 1/2", "none"},
        {"3/4", "three quarters"},    {"2/3", "two thirds"},        {"5/8", "five eighths"},
        {"1/100", "one one hundredth"}, {"1/0", "one zeroth"},      {"5/1", "five over one"},
        {"-1/2", "minus one halves"}, {"2 1/2", "two and a half"},  {"3 1/4", "three and one quarter"},
        {"3/4th", "three quarters"},  {"1/\u00e91", "none"},        {"1/", "none"},
        {"12", "none"},               {"1/21ST", "one twenty first"},
    });
    // The second argument lets a numerator of one be said as "a": true gives "a half", false gives
    // "one half".
    EXPECT_EQ(en::fraction::parse_simple("1/2", true), "a half");
    EXPECT_EQ(en::fraction::parse_simple("1/2", false), "one half");
}

// Groups are joined by ", ". In the vanity form the letters stay as written and must be uppercase,
// and a digit group such as "555" or "1212" is read as a number. In the plain form each group is
// read digit by digit. Unbroken digits, a tab separator and lowercase or mixed letter groups are
// declined. "555+123" stays one group, and a trailing point is dropped.
TEST(WrittenTelephoneNumbers, VanityAndGroupedDigits) {
    expectReadings(en::telephone::parse, Route::Whole, {
        {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"FLY-555-1212", "FLY five hundred fifty five, one thousand two hundred twelve"},
        {"1-0800-FLY", "one, eight hundred, FLY"},
        {"(555) 123-4567", "five five five, one two three, four five six seven"},
        {"+1 555.123.4567", "plus one, five five five, one two three, four five six seven"},
        {"555-1234", "five five five, one two three four"},  // not a range of two numbers
        {"5551234567", "none"},  {"+15551234567", "none"},
        {"1-800-flowers", "none"}, {"800-FLOWERS", "none"}, {"1-800-FLOW3RS", "none"},
        {"555 1234", "five five five, one two three four"},
        {"555+123 4567", "five five five one two three, four five six seven"},
        {"5551234.", "five five five one two three four"},
        {"555\t1234", "none"},
        {"99999999999999999999-1-AB", "none"},  // a number part beyond 64 bits goes to the digit reading, which refuses letters
    });
    // Runs of '-', ')', '(' and spaces split the groups, while '+' between digits joins them
    // ("3+4" gives "34"). Text with no digits gives no groups.
    EXPECT_EQ(en::telephone::split_phone_groups("1--2) (3+4"), (std::vector<std::string>{"1", "2", "34"}));
    EXPECT_TRUE(en::telephone::split_phone_groups("abc").empty());
}

// A negative number or a decimal with seven digits or more has the characters of a telephone number; read
// as one, it lost its sign or its point ("3.1415926" was "three, one four one five nine two six").
TEST(WrittenTelephoneNumbers, NegativeNumbersAndDecimalsAreNotTelephoneNumbers) {
    // A sign or a point in a number of seven digits or more makes the telephone rule decline. A
    // leading '-' before dashed groups is still read as a separator, and a trailing point after
    // dotted groups is dropped.
    expectReadings(en::telephone::parse, Route::Whole, {
        {"-2295747", "none"}, {"3.1415926", "none"}, {"-1234567.89", "none"}, {".1234567", "none"},
        {"555.1234.", "five five five, one two three four"}, {"-555-1234", "five five five, one two three four"},
    });
    // The same text the telephone rule declines is read by the cardinal rule with its sign.
    EXPECT_EQ(en::cardinal::parse("-2295747"), "minus two million two hundred ninety five thousand seven hundred and forty seven");
}

// A leading zero or five digits and more without commas give the digit reading. Commas are dropped
// whatever their grouping ("1,2,3" is 123), while space-separated groups, a '+' and a point are
// declined. A signed leading zero is read as a number ("-0123"), and surrounding spaces are
// trimmed.
TEST(WrittenCardinals, NumbersAndDigitStrings) {
    expectReadings(en::cardinal::parse, Route::Whole, {
        {"0", "zero"},               {"00", "zero zero"},          {"7", "seven"},
        {"1234", "one thousand two hundred and thirty four", "twelve thirty four"},     {"12345", "one two three four five"},
        {"0123", "zero one two three"}, {"05", "zero five"},       {"1,000", "one thousand"},
        {"1,001", "one thousand one"}, {"1,101", "one thousand one hundred and one"},
        {"1,000,000", "one million"}, {"-5", "minus five"},         {"-0", "minus zero"},
        {"-", "none"},               {",", "none"},                {"+5", "none"},
        {"5.0", "none"},             {"1 000", "none"},            {"1,2,3", "one hundred and twenty three"},
        {"12,345", "twelve thousand three hundred and forty five"},
        {"-12345", "minus twelve thousand three hundred and forty five"},
        {"-0123", "minus one hundred and twenty three"},           {" 42 ", "forty two"},
        {"--5", "none"},             {"", "none"},
    });
}

// The symbol must come before the amount, with no sign before the symbol, and a unit count of one
// is singular. Two fraction digits become cents or pence, a lone fraction digit is taken as tens
// ("$.5" is fifty cents), and three or more fraction digits give a point reading before the
// currency. Scale suffixes k, K, M, B, bn and mn and lowercase scale words are read, but "Million"
// is declined. Only lowercase "/hr" and "/yr" rates are read. A scaled amount reads without "and"
// ("$105 million") while "$1,005" keeps it.
TEST(WrittenMoney, SignsAmountsScalesAndRates) {
    expectReadings(en::money::parse, Route::Whole, {
        {"$5", "five dollars"},       {"US$5", "five us dollars"},  {"$ 5", "five dollars"},
        {"5$", "none"},               {"-$5", "none"},              {"$1", "one dollar"},
        {"$0", "zero dollars"},       {"$1,234", "one thousand two hundred and thirty four dollars"},
        {"\u20ac100", "one hundred euros"}, {"\u20a95000", "five thousand won"}, {"\u00a5100", "one hundred yen"},
        {"$1,000.50", "one thousand dollars fifty cents"},          {"$1,005", "one thousand and five dollars"},
        {"\u00a30.01", "one penny"},  {"$5.50", "five dollars fifty cents"}, {"$1.01", "one dollar one cent"},
        {"$0.01", "one cent"},        {"$.5", "fifty cents"},       {"\u00a31.5", "one pound fifty pence"},
        {"$5.", "five dollars"},      {"$0.00", "zero dollars"},    {"$1.234", "one point two three four dollars"},
        {"$1.2340", "one point two three four zero dollars"},       {"$.125", "point one two five dollars"},
        {"$0.125", "zero point one two five dollars"},              {"$1.5 million", "one point five million dollars"},
        {"$2.25B", "two point two five billion dollars"},           {"$5 million", "five million dollars"},
        {"$1 million", "one million dollars"},                      {"$105 million", "one hundred five million dollars"},
        {"$1,500 million", "one thousand five hundred million dollars"},
        {"$2.5M", "two point five million dollars"},                {"$3k", "three thousand dollars"},
        {"$3K", "three thousand dollars"}, {"$5million", "five million dollars"}, {"$5 M", "five million dollars"},
        {"$3bn", "three billion dollars"},  {"$2.5bn", "two point five billion dollars"}, {"\u20ac4 mn", "four million euros"},
        {"$3x", "none"},              {"$5 Million", "none"},       {"$15/hr", "fifteen dollars per hour"},
        {"$5k/yr", "five thousand dollars per year"},               {"$15 / hr", "fifteen dollars per hour"},
        {"$15/HR", "none"},           {"$15/day", "none"},          {"5/hr", "none"},
        {"$", "none"},                {"$1,2.5", "twelve dollars fifty cents"},           {"$1,000,000.5M", "none"},
        {"$99999999999999999999", "none"}, {"$1,000", "one thousand dollars"},
        {"$2,000,000", "two million dollars"}, {"$1,234,567", "one million two hundred thirty four thousand five hundred and sixty seven dollars"},
    });
    // The amount words use the "and" form and put "minus" before a negative amount.
    EXPECT_EQ(en::money::amount_words(-5), "minus five");
    EXPECT_EQ(en::money::amount_words(105), "one hundred and five");
    EXPECT_EQ(en::money::amount_words(2000000), "two million");
}

// A lone point or an amount with two points is no number: the rule used to say "$." as "zero dollars" and
// drop the second point of "$1.2.345"; a scaled amount with nothing after its point had a doubled space.
TEST(WrittenMoney, AmountsWithoutDigitsOrWithStrayPointsAreNotRead) {
    // A point followed by nothing before a scale is still read ("$5.k" is five thousand dollars),
    // but a point without digits or a second point makes the rule decline.
    expectReadings(en::money::parse, Route::Whole, {
        {"$.", "none"},    {"$.k", "none"},   {"$1.2.345", "none"},   {"$1.2.3m", "none"},
        {"$5. million", "five million dollars"}, {"$5.k", "five thousand dollars"},
    });
}

}  // namespace written_number_tests
