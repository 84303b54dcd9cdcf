// Spoken forms of numbers, dates, times, telephone numbers and fractions.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include <random>

#include "Murmel/TTS/Text/SayAsInterpreter.hpp"

namespace say_as_tests {

using murmel::SayAsInterpreter;

// The string_view points into format, which lives until interpret returns, so the view stays valid
// for the call.
std::string say(const std::string& content, const std::string& kind, std::optional<std::string> format = std::nullopt) {
    return SayAsInterpreter::interpret(content, kind,
                                       format ? std::optional<std::string_view>(*format) : std::optional<std::string_view>());
}

// ICU's English spell-out rules, the platform formatter this one stands in for.
std::string icuSpellOut(long long value) {
    UErrorCode status = U_ZERO_ERROR;
    // The formatter is static, so it is built once and reused for every value the test checks.
    static icu::RuleBasedNumberFormat formatter(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    icu::UnicodeString out;
    formatter.format(static_cast<int64_t>(value), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

TEST(SayAsSpellOut, MatchesTheIcuSpellOutRules) {
    // A fixed seed makes the 3000 random values the same on every run, so a failure can be
    // reproduced.
    std::mt19937_64 random(40);
    std::vector<long long> values = {0, 1, -1, 5, 13, 20, 21, 99, 100, 101, 110, 999, 1000, 1001, 1100, 2100, 10000,
                                     100000, 123456, 1000000, 1000001, 999999999999, -7, -1000000000};
    for (int i = 0; i < 3000; ++i) {
        // digits runs from 1 to 18, so limit is at most 10^18 and fits in long long. For example,
        // digits 3 gives limit 1000 and v in 0..999. About one value in four is negated.
        const int digits = 1 + static_cast<int>(random() % 18);
        long long limit = 1;
        for (int d = 0; d < digits; ++d) limit *= 10;
        long long v = static_cast<long long>(random() % static_cast<unsigned long long>(limit));
        values.push_back(random() % 4 == 0 ? -v : v);
    }
    // ASSERT stops at the first mismatch, so one bad rule does not flood the output with thousands
    // of failures.
    for (long long v : values) ASSERT_EQ(SayAsInterpreter::spellOut(v), icuSpellOut(v)) << v;
    // Beyond ICU's English rules (which print digits from 10^18 on), the quintillions are spelled too.
    EXPECT_EQ(SayAsInterpreter::spellOut(9223372036854775807LL),
              "nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion thirty-six "
              "billion eight hundred fifty-four million seven hundred seventy-five thousand eight hundred seven");
    // INT64_MIN has no positive counterpart in long long, so only the start of its reading is
    // checked.
    EXPECT_EQ(SayAsInterpreter::spellOut(INT64_MIN).substr(0, 20), "minus nine quintilli");
}

TEST(SayAsInterpreter, TableOfReadings) {
    // A row with an empty format passes nullopt through say.
    struct Case {
        const char* content;
        const char* kind;
        std::optional<std::string> format;
        const char* expected;
    };
    const Case cases[] = {
        // Kinds match without case or surrounding blanks; the content is trimmed but keeps its case.
        {"Ab", " Characters ", {}, "A b"},
        {" A B ", "spell-out", {}, "A   B"},
        {"", "characters", {}, ""},
        {" 5 ", "currency", {}, " 5 "},
        {" x ", "", {}, " x "},
        {"1,234", " Cardinal ", {}, "one thousand two hundred thirty-four"},
        {"-7", "number", {}, "minus seven"},
        {"5-3", "cardinal", {}, "5-3"},
        {"abc", "cardinal", {}, "abc"},
        {"99999999999999999999", "cardinal", {}, "99999999999999999999"},
        // The decimal point is read, not dropped.
        {"3.14", "cardinal", {}, "three point one four"},
        {"1.5", "cardinal", {}, "one point five"},
        {"-2.05", "cardinal", {}, "minus two point zero five"},
        {"-0.5", "cardinal", {}, "minus zero point five"},
        {".5", "cardinal", {}, "zero point five"},
        {"1,234.5", "cardinal", {}, "one thousand two hundred thirty-four point five"},
        {"5.", "cardinal", {}, "five"},
        {"1.2.3", "cardinal", {}, "1.2.3"},
        {"21st", "ordinal", {}, "twenty-first"},
        {"3", "ordinal", {}, "third"},
        {"112", "ordinal", {}, "one hundred twelfth"},
        {"111", "ordinal", {}, "one hundred eleventh"},
        {"100", "ordinal", {}, "one hundredth"},
        {"20", "ordinal", {}, "twentieth"},
        {"0", "ordinal", {}, "zeroth"},
        {"24", "ordinal", {}, "twenty-fourth"},
        {"45", "ordinal", {}, "forty-fifth"},
        {"58", "ordinal", {}, "fifty-eighth"},
        {"1000", "ordinal", {}, "one thousandth"},
        {"-3", "ordinal", {}, "third"},
        {"x", "ordinal", {}, "x"},
        {"1999", "year", {}, "nineteen ninety-nine"},
        {"2000", "year", {}, "two thousand"},
        {"2009", "year", {}, "two thousand nine"},
        {"2100", "year", {}, "twenty-one hundred"},
        {"1905", "year", {}, "nineteen oh five"},
        {"2010", "year", {}, "twenty ten"},
        {"1000", "year", {}, "ten hundred"},
        {"999", "year", {}, "nine hundred ninety-nine"},
        {"12345", "year", {}, "twelve thousand three hundred forty-five"},
        {" AD ", "year", {}, " AD "},
        {"a1b2", "digits", {}, "one two"},
        {"abc", "digits", {}, ""},
        {"(555) 010-9999", "telephone", {}, "five five five zero one zero nine nine nine nine"},
        {"call", "telephone", {}, ""},
        {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
        {"25.12.2024", "date", "dmy", "twenty-fifth December twenty twenty-four"},
        {"2024-03-05", "date", "YMD", "twenty twenty-four March fifth"},
        {"13/01/2024", "date", {}, "13/01/2024"},
        {"5", "date", "mdy", "5"},
        {"3/4/2020", "date", "unknown", "March fourth twenty twenty"},
        {"7/4", "date", "md", "July fourth"},
        {"4/7", "date", "dm", "fourth July"},
        {"1984", "date", "y", "nineteen eighty-four"},
        {"11", "date", "m", "November"},
        {"0", "date", "d", "zeroth"},
        {"32/12", "date", "dm", "thirty-second December"},
        {"no digits", "date", {}, "no digits"},
        {"3:00 PM", "time", {}, "3:00 PM"},
        {"10:07", "time", {}, "ten oh seven"},
        {"1:00:30", "time", {}, "one o'clock"},
        {"12:30", "time", {}, "twelve thirty"},
        {"7:00", "time", {}, "seven o'clock"},
        {"1'", "time", {}, "one minute"},
        {"0'45\"", "time", {}, "forty-five seconds"},
        {"5'30\"", "time", {}, "five minutes thirty seconds"},
        {"2'1\"", "time", {}, "two minutes one second"},
        {"0'0\"", "time", {}, "0'0\""},
        {"noon", "time", {}, "noon"},
        {"3/4", "fraction", {}, "three quarters"},
        {"1/4", "fraction", {}, "one quarter"},
        {"1/2", "fraction", {}, "one half"},
        {"5/2", "fraction", {}, "five halves"},
        {"2 1/3", "fraction", {}, "two and one third"},
        {"1+1/2", "fraction", {}, "one and one half"},
        {"3/8", "fraction", {}, "three eighths"},
        {"2/3", "fraction", {}, "two thirds"},
        {"1/21", "fraction", {}, "one twenty-first"},
        {"1/0", "fraction", {}, "1/0"},
        {"a/b", "fraction", {}, "a/b"},
    };
    // Each failure names both the content and the kind, since the same content appears under
    // several kinds.
    for (const Case& c : cases) EXPECT_EQ(say(c.content, c.kind, c.format), c.expected) << c.content << " as " << c.kind;
}

TEST(SayAsInterpreter, NonAsciiDigitsSurviveTheFilterButNotTheParse) {
    // A non-ASCII digit passes the character filter but fails the integer parse, so cardinal
    // returns the content unchanged.
    EXPECT_EQ(say("٣", "cardinal"), "٣");         // Arabic-Indic three: a number character, not an integer
    EXPECT_EQ(say("½", "cardinal"), "½");
    // telephone keeps ASCII digits only, so the Arabic-Indic digit is dropped and "1" alone is
    // read.
    EXPECT_EQ(say("1٣", "telephone"), "one");     // digits reads ASCII digits only
    // The byte 0xFF cannot start UTF-8, so it decodes as a replacement character that the digit
    // filter drops, leaving "5".
    EXPECT_EQ(say("\xff" "5", "cardinal"), "five");  // an ill-formed byte reads as U+FFFD and is dropped
}

}  // namespace say_as_tests
