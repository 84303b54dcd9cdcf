// The spoken-to-written rules (dates, times, fractions, money, decimals, measures, telephone numbers,
// addresses, letter codes), each through the whole-text export nemo_normalize, where the rules run in their
// cascade. Where an earlier rule of the cascade takes a span first, or a rule's "nothing" would be hidden
// by a later rule, the rule itself is asked.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "itn/en/Date.hpp"
#include "itn/en/Electronic.hpp"
#include "itn/en/Measure.hpp"
#include "itn/en/Money.hpp"
#include "itn/en/Rules.hpp"
#include "itn/en/Telephone.hpp"
#include "itn/en/Time.hpp"
#include "text_processing.h"

namespace spoken_form_rule_tests {

namespace en = tp::itn::en;

// Pairs spoken text with the written text that the whole cascade should give for it.
struct Case {
    const char* spoken;
    const char* written;
};

// Copies the export's char* result, then releases it through nemo_free_string. No buffer outlives
// the call.
std::string normalized(const char* text) {
    char* out = nemo_normalize(text);
    // The copy must be taken before the free below. A null result becomes "<null>", which no
    // expectation uses, so a null shows as a mismatch instead of a std::string built from a null
    // pointer.
    std::string copy = out ? out : "<null>";
    nemo_free_string(out);
    return copy;
}

// Same copy-and-release, through the sentence export. There, rules rewrite spans inside running
// text and leave the other words as they are.
std::string sentence(const char* text) {
    char* out = nemo_normalize_sentence(text);
    std::string copy = out ? out : "<null>";
    nemo_free_string(out);
    return copy;
}

// The template on the array size lets a table of any length be passed by reference without a
// separate count.
template <size_t N>
void expectWhole(const Case (&cases)[N]) {
    for (const Case& c : cases) EXPECT_EQ(normalized(c.spoken), c.written) << c.spoken;
}

// A rule's own answer: its text, or "nothing".
std::string shown(const std::optional<std::string>& r) { return r.value_or("nothing"); }

// Written dates keep the spoken case of the month ("The Fifth of May" gives "5 May") and drop
// "the" and "of". A count before "hundred" with an era is multiplied, so "twelve hundred a d" is
// 1200AD.
TEST(SpokenDates, QuartersErasDecadesDaysAndYears) {
    const Case cases[] = {
        {"first quarter of twenty twenty four", "Q1 2024"}, {"fourth quarter of nineteen ninety", "Q4 1990"},
        {"three hundred b c", "300BC"},                     {"five hundred b c", "500BC"},
        {"nineteen eighty four a d", "1984AD"},             {"twelve hundred a d", "1200AD"},
        {"eleven bc", "11BC"},                              {"nineties", "90s"},
        {"nineteen eighties", "1980s"},                     {"twenty twenties", "2020s"},
        {"twenty one twenties", "2120s"},                   {"the fifth of may", "5 may"},
        {"The Fifth of May", "5 May"},                      {"the fifth of may twenty twenty", "5 may 2020"},
        {"the twenty first of june", "21 june"},            {"January twenty twenty", "January 2020"},
        {"May twenty twenty", "May 2020"},                  {"may twenty first", "may 21"},
        {"june five", "june 5"},                            {"january fifth twenty twenty", "january 5 2020"},
        {"march two thousand and five", "march 2005"},      {"nineteen ninety nine", "1999"},
        {"twenty twenty four", "2024"},                     {"nineteen oh five", "1905"},
        {"two thousand and five", "2005"},                  {"nineteen ninety", "1990"},
        {"twenty ten", "2010"},                             {"twenty twenty one", "2021"},
        {"one thousand one hundred", "1100"},               {"nineteen hundred", "1900"},
        {"fifteen hundred", "1500"},
    };
    expectWhole(cases);
}

TEST(SpokenDates, SpansThatAreNoDate) {
    // Each span is refused by the date rule itself. Examples are a quarter without "of", a day of
    // forty, and a century with no "oh" before a single digit ("nineteen five").
    for (const char* spoken : {"first quarter twenty twenty four", "the twenties", "june forty", "the fifth of never",
                               "nineteen", "twenty twenty", "nineteen five", "ten ninety", "may", ""}) {
        EXPECT_EQ(shown(en::date::parse(spoken)), "nothing") << spoken;
    }
    // find_month matches only full lower-case month names. Abbreviations and capitals get false.
    EXPECT_TRUE(en::date::find_month("december"));
    EXPECT_FALSE(en::date::find_month("dec"));
    EXPECT_FALSE(en::date::find_month("December"));  // the rule lower-cases before it asks
    // parse_year_number reads "hundred" and "thousand" forms, and both "oh" and the letter "o" as
    // the zero of a year. An unknown word anywhere gives nothing.
    EXPECT_EQ(en::date::parse_year_number("nineteen hundred"), 1900);
    EXPECT_EQ(en::date::parse_year_number("one thousand"), 1000);
    EXPECT_EQ(en::date::parse_year_number("twenty o five"), 2005);
    EXPECT_EQ(en::date::parse_year_number("twenty oh apples"), std::nullopt);
}

// "twenty one b c" was 2001BC: the year splits into hundreds and the rest only after ten to nineteen.
TEST(SpokenDates, EraYearsSplitOnlyAfterTenToNineteen) {
    // The split into century and rest happens only when the first word is ten to nineteen. "ten
    // sixty six ad" is 10 × 100 + 66 = 1066, while "twenty one b c" stays 21.
    const Case cases[] = {{"twenty one b c", "21BC"},   {"twenty five bc", "25BC"},
                          {"ninety nine a d", "99AD"},  {"nineteen eighty four a d", "1984AD"},
                          {"ten sixty six ad", "1066AD"}};
    expectWhole(cases);
}

// "june twenty five" was June 2005: a year after a month needs two digits after its century ("twenty oh
// five" is 2005), and a day may be spoken as a two-word number. Days beyond 31 are no days.
TEST(SpokenDates, DaysAfterAMonthAreNotReadAsYears) {
    // A word after a month is a day when it fits 1 to 31. "june twenty oh five" is a year because
    // "oh" plus a digit gives the two digits after the century.
    const Case cases[] = {{"june twenty five", "june 25"},
                          {"june twenty one", "june 21"},
                          {"june twenty five twenty twenty", "june 25 2020"},
                          {"june twenty oh five", "june 2005"}};
    expectWhole(cases);
    // Ordinal days past 31 make the whole date rule refuse, whether spoken before or after the
    // month.
    EXPECT_EQ(shown(en::date::parse("the fortieth of may")), "nothing");
    EXPECT_EQ(shown(en::date::parse("may thirty second")), "nothing");
    // parse_day_of_month gives the day as digit text. "hundredth" is an ordinal but no day, so it
    // gives nothing.
    EXPECT_EQ(en::date::parse_day_of_month("thirty first"), "31");
    EXPECT_EQ(en::date::parse_day_of_month("hundredth"), std::nullopt);
}

// The phrase forms count back from the hour. "quarter to one" is 60 − 15 = 45 minutes past twelve,
// and "twenty to twelve" is 11:40. Hours always print with two digits. Meridiem letters come out
// dotted, in upper case only when their own letters are all capitals.
TEST(SpokenTimes, ClockFormsMeridiemsAndZones) {
    const Case cases[] = {
        {"five thirty", "05:30"},
        {"five thirty p m", "05:30 p.m."},
        {"FIVE THIRTY PM", "05:30 P.M."},
        {"five thirty Pm", "05:30 p.m."},
        {"ten oh five", "10:05"},
        {"ten thirty am", "10:30 a.m."},
        {"quarter past ten", "10:15"},
        {"half past two", "02:30"},
        {"quarter to one", "12:45"},
        {"twenty to twelve", "11:40"},
        {"ten minutes to six", "05:50"},
        {"ten to six", "05:50"},
        {"seven o'clock", "07:00"},
        {"seven oclock", "07:00"},
        {"seven o'clock in the evening", "07:00 p.m."},
        {"five in the morning", "05:00 a.m."},
        {"five pm e s t", "05:00 p.m. est"},
        {"FIVE PM E S T", "05:00 P.M. EST"},
        {"five thirty PM e s t", "05:30 P.M. est"},  // only the meridiem's own letters decide its case
        {"five g m t", "05:00 gmt"},
        {"five pm", "05:00 p.m."},
        {"five twenty five", "05:25"},
        {"meet me ten to five pm", "meet me 04:50 p.m."},
    };
    expectWhole(cases);
    // format_time pads hour and minute to two digits. Empty meridiem and zone add nothing, not
    // even a space.
    EXPECT_EQ(en::time::format_time(5, 7, "", ""), "05:07");
    // Meridiem and zone follow the time, each after a single space.
    EXPECT_EQ(en::time::format_time(12, 0, "p.m.", "gmt"), "12:00 p.m. gmt");
}

// "we need two to three days" was "we need 02:58 days" and "one two" 01:02: without a meridiem or zone,
// minutes need two digits or a spoken "oh" (or the word "minutes"), and the hours of the phrase forms are
// those of a clock face.
TEST(SpokenTimes, OrdinaryNumbersAreNotClockTimes) {
    // These are refused by the time rule directly. Examples are a bare hour ("five"), hours past
    // twelve, minutes past 59 in the phrase forms ("sixty to six"), and single-word minutes
    // without "oh" or "minutes".
    for (const char* spoken : {"ten thirty", "five", "five twenty ten", "two to three", "one two", "five to six",
                               "one to one", "ten to fifteen", "thirteen o'clock", "quarter past twenty",
                               "sixty to six", "seventy to six pm", "twelve oh fifteen", "fifteen pm"}) {
        EXPECT_EQ(shown(en::time::parse(spoken)), "nothing") << spoken;
    }
    // The accepted neighbours of the refusals: "five to six" alone is nothing, but adding "pm" or
    // "minutes" makes it 05:55.
    const Case cases[] = {{"five to six pm", "05:55 p.m."}, {"five minutes to six", "05:55"},
                          {"one oh two", "01:02"},          {"one ten", "01:10"},
                          {"five thirteen pm", "05:13 p.m."}};
    expectWhole(cases);
    // Without a clock reading, the sentence form still turns each number word into digits.
    EXPECT_EQ(sentence("we need two to three days"), "we need 2 to 3 days");
    EXPECT_EQ(sentence("from nine to five"), "from 9 to 5");
}

TEST(SpokenTimes, TheSentenceFormNeverKeepsTheWordsBeforeTheTime) {
    // parse_exact needs the whole text to be a time, so any leading words make it refuse.
    EXPECT_EQ(shown(en::time::parse_exact("meet me ten to five pm")), "nothing");
    EXPECT_EQ(shown(en::time::parse_exact("ten to five pm")), "04:50 p.m.");
    // The sentence form rewrites each span in place: the date and the time change, and the
    // surrounding words stay as spoken.
    EXPECT_EQ(sentence("meet me on june fifth at ten to five pm"), "meet me on june 5 at 04:50 p.m.");
}

// The numerator is read as a number and the plural ordinal as its denominator: hundredths is 100,
// millionths 1000000. Number agreement is not enforced, so "one thirds" gives 1/3 and "two halves"
// 2/2.
TEST(SpokenFractions, NumeratorSlashDenominator) {
    const Case cases[] = {{"two thirds", "2/3"},          {"one half", "1/2"},         {"three quarters", "3/4"},
                          {"five hundredths", "5/100"},   {"three millionths", "3/1000000"},
                          {"one thirds", "1/3"},          {"twenty five sixths", "25/6"}, {"one quarter", "1/4"},
                          {"two halves", "2/2"},          {"seven eighths", "7/8"},    {"One Fifth", "1/5"}};
    expectWhole(cases);
    // Refusals include a missing or zero numerator, a singular after a number other than one, the
    // ordinal "second", and the non-word "halfs".
    for (const char* spoken : {"half", "a half", "two third", "one hundredth", "zero thirds", "one second",
                               "two halfs", "five apples"}) {
        EXPECT_EQ(shown(en::fraction::parse(spoken)), "nothing") << spoken;
    }
}

TEST(SpokenMoney, DollarsCentsAndScaledCurrencies) {
    // A number before "dollars" uses the same pair reading as years, so "five fifty dollars" is 5
    // then 50, giving $550. Decimals keep their spoken digits ("point five dollars" is $.5, not
    // $0.50). Scale words keep their spoken case, and yuan stays a word after the number.
    const Case cases[] = {
        {"five dollars", "$5"},
        {"one dollar", "$1"},
        {"twenty five dollars", "$25"},
        {"five fifty dollars", "$550"},
        {"twelve hundred dollars", "$1200"},
        {"two thousand dollars", "$2000"},
        {"five dollars and fifty cents", "$5.50"},
        {"one dollar and five cents", "$1.05"},
        {"ten united states dollars and twenty cents", "$10.20"},
        {"five dollars fifty", "$5.50"},
        {"five dollars and fifty", "$5.50"},
        {"five dollars fifty cents", "$5.50"},
        {"one point five dollars", "$1.5"},
        {"point five dollars", "$.5"},
        {"two point five million dollars", "$2.5 million"},
        {"five Million Dollars", "$5 Million"},
        {"five MILLION dollars", "$5 MILLION"},
        {"three billion won", "\u20A93 billion"},
        {"ten million yen", "\u00A510 million"},
        {"two point five billion yuan", "2.5 billion yuan"},
        {"seven million yuan", "7 million yuan"},
        {"one cent", "$0.01"},
        {"five cents", "$0.05"},
        {"twenty five cents", "$0.25"},
        {"FIVE DOLLARS", "$5"},
        {"  five dollars ", "$5"},
        {"\u00A0five dollars\u2003", "$5"},  // white space beyond ASCII at the ends
        {"five point zero five dollars", "$5.05"},
        {"five point five dollars", "$5.5"},
        {"five dollars and five cents", "$5.05"},
        {"nine ninety nine dollars", "$999"},
    };
    expectWhole(cases);
    // Refused: a plural with one, won without a scale, digits already written, a bare currency
    // word, and a non-money word after the cents.
    for (const char* spoken : {"one dollars", "five won", "one point five million won", "five dollars one hundred",
                               "five dollars zero", "1 dollar", "", "dollars", "five dollars and fifty apples"}) {
        EXPECT_EQ(shown(en::money::parse(spoken)), "nothing") << spoken;
    }
    // Each digit word, including "oh" and the letter "o", becomes one digit, and leading zeros are
    // kept: "oh five o" gives "050". Empty text gives an empty string. A two-digit word such as
    // "ten" makes the whole text nothing.
    EXPECT_EQ(en::money::parse_decimal_digits("oh five o"), "050");
    EXPECT_EQ(en::money::parse_decimal_digits(""), "");
    EXPECT_EQ(en::money::parse_decimal_digits("five ten"), std::nullopt);
}

// "two thousand five hundred dollars" was $200500 and "one hundred cents" $0.100: a final "hundred"
// multiplies only when no larger scale word stands before it, and a hundred cents or more are no cents.
TEST(SpokenMoney, HundredsAfterAScaleWordAndCentsOfAHundredOrMore) {
    // A final "hundred" multiplies only the group after the last larger scale: "two thousand five
    // hundred" is 2000 + 5 × 100 = 2500. With no larger scale before it, as in "twenty five
    // hundred", it multiplies the whole 25 into 2500.
    const Case cases[] = {{"two thousand five hundred dollars", "$2500"},
                          {"one million two hundred dollars", "$1000200"},
                          {"twenty five hundred dollars", "$2500"},
                          {"ninety nine cents", "$0.99"}};
    expectWhole(cases);
    EXPECT_EQ(en::money::parse_money_number("two thousand five hundred"), 2500);
    EXPECT_EQ(en::money::parse_money_number("twelve hundred"), 1200);
    // Cents of 100 or more are refused, alone or after dollars, rather than written as three
    // digits after the point.
    for (const char* spoken : {"one hundred cents", "five dollars and one hundred cents",
                               "five dollars one hundred twenty cents", "two hundred cents"}) {
        EXPECT_EQ(shown(en::money::parse(spoken)), "nothing") << spoken;
    }
}

TEST(SpokenDecimals, PointNumbersAndScaleWords) {
    // Each word after the point writes its own digits. "one point twenty five" is "20" then "5",
    // giving 1.205, and "one point twelve" is 1.12. Trailing zeros are kept ("2.50"). A scale word
    // stays as a word after the number.
    const Case cases[] = {
        {"one point five", "1.5"},
        {"zero point two five", "0.25"},
        {"point five", ".5"},
        {"minus two point five", "-2.5"},
        {"negative point two", "-.2"},
        {"three point one four one five nine", "3.14159"},
        {"one point oh five", "1.05"},
        {"twelve point five", "12.5"},
        {"one two point five", "12.5"},
        {"one point twelve", "1.12"},
        {"one point twenty five", "1.205"},
        {"five million", "5 million"},
        {"one point five billion", "1.5 billion"},
        {"minus one point five million", "-1.5 million"},
        {"Five Million", "5 Million"},
        {"point five million", ".5 million"},
        {"one point zero zero five", "1.005"},
        {"two point five zero", "2.50"},
        {"one thousand two hundred point five", "1200.5"},
    };
    expectWhole(cases);
    // Asked directly, since in the cascade the date rule takes "two thousand" first.
    EXPECT_EQ(shown(en::decimal::parse("two thousand")), "2 thousand");  // the date rule writes 2000 first
    // Refused: a plain number with no point or scale, a point with no digits after it, two points,
    // and a word that is no digit after the point.
    for (const char* spoken : {"twenty five", "minus five", "five point", "million", "minus five million",
                               "minusone point five", "one point five point two", "one point apples"}) {
        EXPECT_EQ(shown(en::decimal::parse(spoken)), "nothing") << spoken;
    }
}

TEST(SpokenMeasures, NumbersWithUnitSymbols) {
    // Spoken units map to symbols, with split prefixes joined ("kilo watt hours" gives kWh). "per"
    // builds a slash unit, except that fixed forms such as mph and Gbps keep their own symbol.
    // "square" and "cubic" become ² and ³ for metric units and "sq" for imperial ones.
    const Case cases[] = {
        {"five kilometers", "5 km"},
        {"one meter", "1 m"},
        {"two point five meters", "2.5 m"},
        {"minus five degrees celsius", "-5 \u00B0C"},
        {"twenty degrees fahrenheit", "20 \u00B0F"},
        {"ten percent", "10 %"},
        {"one hundred watts", "100 W"},
        {"five hundred megabytes", "500 MB"},
        {"three hours", "3 h"},
        {"five c c", "5 cc"},
        {"five kilo watt hours", "5 kWh"},
        {"sixty miles per hour", "60 mph"},
        {"minus five miles per hour", "-5 mph"},
        {"five kilometers per hour", "5 km/h"},
        {"ten meters per second", "10 m/s"},
        {"five square meters", "5 m\u00B2"},
        {"ten square feet", "10 sq ft"},
        {"two square miles", "2 sq mi"},
        {"five square kilometers", "5 km\u00B2"},
        {"three cubic meters", "3 m\u00B3"},
        {"two cubic deci meters", "2 dm\u00B3"},
        {"five square meters per second", "5 m\u00B2/s"},
        {"two kilograms force per square centimeter", "2 kgf/cm\u00B2"},
        {"five per square meter", "5 /m\u00B2"},
        {"five gigabits per second", "5 Gbps"},
        {"FIVE KILOMETERS", "5 km"},
        {"negative two point five meters", "-2.5 m"},
        {"two thousand meters", "2000 m"},
        {"three micrometers", "3 \u03BCm"},
        {"five liters per hour", "5 l/h"},
        {"five \u212Aelvin", "5 K"},  // the Kelvin sign lower-cases to k
    };
    expectWhole(cases);
    // Refused: a unit with no number, trailing words, a unit already written as a symbol, compound
    // units missing from the table, and "kelvins", which has no mapping (see below).
    for (const char* spoken : {"three seconds", "kilometers", "five kilometers away", "five km",
                               "five kilograms per square meter", "five meters per second per second",
                               "five kelvins"}) {
        EXPECT_EQ(shown(en::measure::parse(spoken)), "nothing") << spoken;
    }
    EXPECT_EQ(en::measure::get_unit_symbol("watt hour"), "Wh");
    EXPECT_EQ(en::measure::get_unit_symbol("litres"), "l");
    EXPECT_EQ(en::measure::get_unit_symbol("kelvins"), std::nullopt);
    // parse_number_and_unit gives the signed number text and the unit symbol as a pair. The ASSERT
    // stops the test before an empty optional could be dereferenced.
    auto read = en::measure::parse_number_and_unit("minus two square feet");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, "-2");
    EXPECT_EQ(read->second, "sq ft");
}

// The table orders each unit before every unit whose spoken form is a tail of its own, so the first entry
// that ends a text is its longest unit.
TEST(SpokenMeasures, LongerUnitsComeBeforeTheirTails) {
    // get_unit_mappings returns the table by reference, in the order the rule searches it.
    const auto& table = en::measure::get_unit_mappings();
    // The count pins the table's size, so adding or removing a unit must update it.
    EXPECT_EQ(table.size(), 90u);
    for (size_t i = 0; i < table.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // Checks every pair with j before i. A later entry may not be a longer unit that ends
            // with an earlier one's spoken form: "kilometers" placed after "meters" would fail.
            EXPECT_FALSE(table[i].spoken.size() > table[j].spoken.size() && table[i].spoken.ends_with(table[j].spoken))
                << table[i].spoken << " after " << table[j].spoken;
        }
    }
}

// Symbols that were wrong by orders of magnitude or by unit: a lower-case m is milli, b is bit.
TEST(SpokenMeasures, PrefixesAndByteSymbolsAreTheSiOnes) {
    // Upper-case M is mega, lower-case m is milli. Byte is B and bit is "bit", each with a
    // lower-case k for kilo.
    const Case cases[] = {{"five megawatts", "5 MW"},        {"one megawatt", "1 MW"},
                          {"two gigawatts", "2 GW"},         {"three giga watt hours", "3 GWh"},
                          {"four mega watt hours", "4 MWh"}, {"four mega siemens", "4 MS"},
                          {"ten bytes", "10 B"},             {"eight kilobits", "8 kbit"},
                          {"eight kilobytes", "8 kB"},       {"two giga bytes", "2 GB"},
                          {"one petabytes", "1 PB"},         {"five millivolts", "5 mV"},
                          {"five milli volt", "5 mV"},       {"twelve volts", "12 V"},
                          {"ninety megahertz", "90 MHz"},    {"ten kilohertz", "10 kHz"},
                          {"fifty hertz", "50 Hz"},          {"ten megabits per second", "10 Mbps"}};
    expectWhole(cases);
}

TEST(SpokenTelephoneNumbers, GroupedDigitsCountryCodesAndModelNames) {
    // Digit groups follow the digit count: seven as 3-4, ten as 3-3-4, and a leading 1 before ten
    // more set apart. "double" and "triple" repeat the next digit. A country code after "plus" may
    // be spoken as a number or as digits. After "SSN" the digits become 3-2-4, and "is" is added
    // when missing.
    const Case cases[] = {
        {"five five five one two three four", "555-1234"},
        {"nine one one", "911"},
        {"double oh seven", "007"},
        {"five five five triple five one two one two", "555-555-1212"},
        {"one eight zero zero five five five one two one two", "1 800-555-1212"},
        {"plus forty four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus four four two zero seven nine four six zero nine five eight", "+44 207-946-0958"},
        {"plus one four five five five one two three four", "+14 555-1234"},
        {"one dot two dot three", "1.2.3"},
        {"ten dot four dot one one", "10.4.11"},
        {"SSN is one two three four five six seven eight nine", "SSN is 123-45-6789"},
        {"my SSN one two three four five six seven eight nine", "my SSN is 123-45-6789"},
        {"ssn one two three four five six seven eight nine nine", "ssn is 123-45-6789"},
        {"r t x three zero nine zero", "RTX 3090"},
        {"g t x ten eighty", "GTX 1080"},
        {"r x five eighty", "RX 580"},
        {"one zero two four x seven six eight", "1024x768"},
        {"five x five", "5x5"},
        {"five five five dash one two three four", "555-1234"},
        {"one two three four five six seven eight nine zero one two", "123 4567 8 9012"},
        // A recogniser's commas between groups of a telephone number's shape.
        {"five five five, one two three four", "555-1234"},
        {"plus four four, two zero seven, nine four six, zero nine five eight", "+44 207-946-0958"},
    };
    expectWhole(cases);
    // The word rule comes first in the whole-text cascade and writes letters and a number as a code.
    EXPECT_EQ(normalized("h d m i two"), "hdmi2");
    // Asked directly, the telephone rule writes the model-name form: capital letters, then a space
    // and the number.
    EXPECT_EQ(shown(en::telephone::parse("h d m i two")), "HDMI 2");
    // Refused: commas that split digits into groups of no telephone shape, a trailing comma,
    // "hundred", too few digits, and a decimal point.
    for (const char* spoken : {"five five five, one two", "one, two, three, four, five, six, seven",
                               "five five five, one two three four,", "eight hundred five five five one two one two",
                               "one two", "oh", "one point five", "ssn one two three", "a b dot c d",
                               "a thousand and one"}) {
        EXPECT_EQ(shown(en::telephone::parse(spoken)), "nothing") << spoken;
    }
    // "double" repeats the next word's whole digit text, so "double twenty five" is 20, 20, 5,
    // giving "20205". Words that are not numbers are skipped, as the apples row shows ("250"). A
    // text with no number word gives nothing.
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("double twenty five"), "20205");
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("twenty five apples oh"), "250");
    EXPECT_EQ(en::telephone::parse_digit_sequence_with_double("apples"), std::nullopt);
}

// A model name used to start with a space when letters came first (" RX 580"); a number after a copied
// word stands apart from it ("i phone 15", not "i phone15").
TEST(SpokenTelephoneNumbers, ModelNamesHaveNoLeadingSpace) {
    const Case cases[] = {{"r x five eighty", "RX 580"},
                          {"r t x twenty eighty", "RTX 2080"},
                          {"a m d ryzen five", "AMD ryzen 5"},
                          {"i phone fifteen", "i phone 15"},
                          {"u s b three", "usb3"}};  // letters then one number word: the word rule's code
    for (const Case& c : cases) {
        std::string out = normalized(c.spoken);
        EXPECT_EQ(out, c.written) << c.spoken;
        // Checks the first character, since a leading space does not show in a failure message.
        EXPECT_NE(out.front(), ' ') << c.spoken;
    }
}

TEST(SpokenTelephoneNumbers, TheSentenceFormReadsOnlyWholeNumbers) {
    // parse_in_sentence accepts a text only if it is a whole number of a known shape.
    EXPECT_EQ(en::telephone::parse_in_sentence("five five five one two three four"), "555-1234");
    EXPECT_EQ(en::telephone::parse_in_sentence("plus forty four two zero seven nine four six zero nine five eight"),
              "+44 207-946-0958");
    // Other runs of digit words are one digit string; numbers with teens or tens only at a telephone length.
    EXPECT_EQ(en::telephone::parse_in_sentence("nine zero two one zero"), "90210");
    EXPECT_EQ(en::telephone::parse_in_sentence("five five five one two three four five"), "55512345");
    EXPECT_EQ(en::telephone::parse_in_sentence("double oh seven"), "007");
    // Refused: any word before the digits, short runs such as "one two three four" and "nine one
    // one", teens and tens outside a telephone length, and "oh seven" without "double".
    for (const char* spoken : {"call five five five one two three four", "one two three four", "nine one one",
                               "twelve thirty four fifty six", "plus one two", "oh seven"}) {
        EXPECT_EQ(shown(en::telephone::parse_in_sentence(spoken)), "nothing") << spoken;
    }
}

TEST(SpokenAddresses, DomainsWebPrefixesAndMailboxes) {
    // "dot", "slash", "colon", "dash" and "underscore" become their signs. Spelled letters join,
    // and number words become digits. Trailing ordinary words stay outside the address. A spoken
    // "dot com" with no name before it is left as words. "https colon slash slash" without a host
    // is also left as words.
    const Case cases[] = {
        {"shop dot test", "shop.test"},
        {"Shop dot Test", "Shop.Test"},
        {"route six six dot test", "route66.test"},
        {"shop dot test slash help", "shop.test/help"},
        {"w w w dot shop dot test", "www.shop.test"},
        {"w w w. shop dot test", "www.shop.test"},
        {"h t t p s colon slash slash shop dot test", "https://shop.test"},
        {"H T T P S colon slash slash shop dot test", "https://shop.test"},
        {"http colon slash slash shop dot test colon eight zero", "http://shop.test:80"},
        {"shop dot test is my site", "shop.test is my site"},
        {"write to support at acme dot io if it fails", "write to support@acme.io if it fails"},
        {"shop dot test today for more", "shop.test today for more"},
        {"a b c dot test", "abc.test"},
        {"j Smith dot test", "jSmith.test"},
        {"shop dash two dot test", "shop-2.test"},
        {"john dot smith at shop dot test", "john.smith@shop.test"},
        {"j doe one at shop dot test", "jdoe1@shop.test"},
        {"john underscore smith one at shop dot test", "john_smith1@shop.test"},
        {"j o e at shop dot test", "j0e@shop.test"},  // in a mailbox name the letter o is a zero
        {"this is a dot com company", "this is a dot com company"},
        {"meet me at noon", "meet me at noon"},
        {"https colon slash slash", "https colon slash slash"},
    };
    expectWhole(cases);
    // Words after the domain come back unchanged and in their own case. Empty text gives an empty
    // string rather than nothing.
    EXPECT_EQ(en::electronic::parse_domain_part_with_case("shop dot test is my site"), "shop.test is my site");
    EXPECT_EQ(en::electronic::parse_domain_part_with_case("o dot Net"), "o.Net");
    EXPECT_EQ(en::electronic::parse_domain_part_with_case(""), "");
}

// "please send it to john at example dot com" became "pleasesendittojohn@example.com": the mailbox name
// is the trailing word or spelled-letter run before "at" (with its separators and digits), and in a
// sentence no word on either side is joined into the address.
TEST(SpokenAddresses, TheMailboxNameIsOnlyTheLastNameBeforeAt) {
    // Only the last word or spelled-letter run before "at" joins the address. "john smith at ..."
    // gives "john smith@...", not "johnsmith@...".
    const Case whole[] = {{"please send it to john at shop dot test", "please send it to john@shop.test"},
                          {"my name is john at shop dot test", "my name is john@shop.test"},
                          {"email a b c at shop dot test", "email abc@shop.test"},
                          {"john smith at shop dot test", "john smith@shop.test"}};
    expectWhole(whole);
    const Case sentences[] = {
        {"please send it to john at shop dot test", "please send it to john@shop.test"},
        {"please send it to john at shop dot test by june first", "please send it to john@shop.test by june 1"},
        {"i paid twenty dollars to john at shop dot test", "i paid $20 to john@shop.test"},
        {"visit shop dot test today", "visit shop.test today"},
        {"reach me at shop dot test", "reach me at shop.test"},
        {"write to me at john at shop dot test", "write to me at john@shop.test"},
    };
    // In the sentence form other rules still apply around the address (the date and the money
    // amount).
    for (const Case& c : sentences) EXPECT_EQ(sentence(c.spoken), c.written) << c.spoken;
    // parse_exact refuses any word before or after the address. An address that ends with a
    // separator is refused as well.
    EXPECT_EQ(shown(en::electronic::parse_exact("send it to john at shop dot test")), "nothing");
    EXPECT_EQ(shown(en::electronic::parse_exact("john at shop dot test today")), "nothing");
    EXPECT_EQ(shown(en::electronic::parse_exact("john at shop dot test")), "john@shop.test");
    EXPECT_EQ(shown(en::electronic::parse_exact("shop dot test slash")), "nothing");  // ends with a separator
}

TEST(SpokenLetterCodes, CodesAndPunctuatedNumbers) {
    // A letter run followed by one number word becomes a code. Final punctuation after a number
    // stands apart with a space ("25 ."). A lone "zero" stays a word; punctuation after it is
    // still set apart.
    const Case cases[] = {{"b five", "b5"},           {"a b c twelve", "abc12"}, {"X twenty", "X20"},
                          {"twenty five.", "25 ."},   {"one hundred?", "100 ?"}, {"minus three!", "-3 !"},
                          {"five", "5"},              {"hello.", "hello."},      {"zero.", "zero ."},
                          {".", "."},                 {"a hundred", "100"},      {"a thousand and one", "1001"}};
    expectWhole(cases);
    // The word rule alone refuses plain numbers, words with their punctuation, a lone letter, a
    // code with punctuation, and letters followed by more than one number word. Later cascade
    // rules write those.
    for (const char* spoken : {"b twenty five", "five", "hello.", "b five.", ".", "a hundred", "b"}) {
        EXPECT_EQ(shown(en::word::parse(spoken)), "nothing") << spoken;
    }
}

// Numbers near the reader's 128-bit limit and long texts: nothing overflows (the sanitizer build checks
// it), and the mailbox search over thousands of words ends.
TEST(SpokenFormRules, HugeNumbersAndLongTextsAreReadSafely) {
    std::string nines;
    // Thirty-seven nines appended give numbers far beyond any year, so each year form answers
    // nothing.
    for (int i = 0; i < 37; ++i) nines += " nine";
    EXPECT_EQ(en::date::parse_year_number("two thousand" + nines), std::nullopt);
    EXPECT_EQ(en::date::parse_year_number("one thousand" + nines), std::nullopt);
    EXPECT_EQ(en::date::parse_year_number("nineteen oh" + nines), std::nullopt);
    // The nines alone are 10^37 − 1. Times a hundred that is about 10^39, past the 1.7 × 10^38
    // limit, so the money number is nothing.
    EXPECT_EQ(en::money::parse_money_number(nines.substr(1) + " hundred"), std::nullopt);
    // "five" and 37 nines make a 38-digit amount of about 6 × 10^37. That still fits, so it must
    // be written whole.
    EXPECT_EQ(normalized(("five" + nines + " dollars").c_str()), "$5" + std::string(37, '9'));
    std::string words;
    // 5000 repeats of "so we " make 30,000 characters before the address.
    for (int i = 0; i < 5000; ++i) words += "so we ";
    // The address comes after 10,000 words. The mailbox search must cross all of them and still
    // take only "john".
    std::string spoken = words + "write john at shop dot test";
    std::string written = words + "write john@shop.test";
    EXPECT_TRUE(normalized(spoken.c_str()) == written);  // not printed: 30,000 characters
    // The sentence export must give the same result over the same long text.
    EXPECT_TRUE(sentence(spoken.c_str()) == written);
}

}  // namespace spoken_form_rule_tests
