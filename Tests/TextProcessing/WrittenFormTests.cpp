// The English written-to-spoken rules for dates, times, codes, addresses, abbreviations, measures, roman
// numerals, equations, ranges and symbol words, each against tables written from its reading rules, through
// the rule and through the C interface.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tn/en/Date.hpp"
#include "tn/en/Electronic.hpp"
#include "tn/en/Measure.hpp"
#include "text_processing.h"
#include "tn/en/Rules.hpp"
#include "tn/en/Time.hpp"

namespace written_form_tests {

namespace en = tp::tn::en;

// One row of a reading table for expectReadings. When exported is left null, the C interface must
// return the same text as the rule. A row sets it only where the export gives something else: for
// example, "100/h" reads "one hundred per H" through the serial rule but "one hundred per hour"
// through the sentence search.
struct Case {
    const char* input;
    const char* expected;            // "none" when the rule declines
    const char* exported = nullptr;  // what the C interface gives when an earlier rule of its cascade reads the text
};

// Which export of the C interface tries the rule: the whole-text cascade, or the sentence search only.
enum class Route { Whole, Sentence };

// Copies the export's result into a std::string before the buffer goes back through
// nemo_free_string. A null result becomes the text "NULL", so a declined export shows up as a
// mismatch instead of being used as a C string.
std::string exported(Route route, const char* text) {
    char* out = route == Route::Whole ? nemo_tn_normalize(text) : nemo_tn_normalize_sentence(text);
    std::string result = out ? out : "NULL";
    nemo_free_string(out);
    return result;
}

// Each case through the rule itself and, when the rule reads it, through the C interface.
template <typename Rule>
void expectReadings(Rule rule, Route route, std::initializer_list<Case> cases) {
    // Every row runs through the rule. Declined rows skip the export check, so these tables do not
    // pin down what the C interface does with text that this rule declines.
    for (const Case& c : cases) {
        // value_or turns a declining std::nullopt into "none", the spelling the tables use, so one
        // string comparison covers both a reading and a refusal.
        EXPECT_EQ(rule(c.input).value_or("none"), c.expected) << '"' << c.input << '"';
        if (std::string_view(c.expected) == "none") continue;
        EXPECT_EQ(exported(route, c.input), c.exported ? c.exported : c.expected) << "exported: \"" << c.input << '"';
    }
}

// Years read as two pairs of digits where that works: 1984 is "nineteen" then "eighty four". A
// zero in the tens place gives "oh" (1905, 905, 2105), and two trailing zeros give "hundred"
// (1900, 2100). The years 2000 to 2009 and exact thousands use "thousand", but 2010 already reads
// as a pair ("twenty ten").
TEST(WrittenDates, YearsAndFields) {
    const std::pair<uint32_t, const char*> years[] = {
        {0, "zero"}, {7, "seven"}, {99, "ninety nine"}, {950, "nine fifty"}, {905, "nine oh five"},
        {900, "nine hundred"}, {1984, "nineteen eighty four"}, {1905, "nineteen oh five"}, {2015, "twenty fifteen"},
        {2105, "twenty one oh five"}, {2005, "two thousand five"}, {1900, "nineteen hundred"},
        {2100, "twenty one hundred"}, {2000, "two thousand"}, {3000, "three thousand"}, {2010, "twenty ten"},
        {1990, "nineteen ninety"}};
    for (const auto& [year, words] : years) EXPECT_EQ(en::date::verbalize_year(year), words) << year;
    // Two-digit and four-digit fields are read, and "05" keeps its zero as "zero five". A single
    // digit such as "3" is declined.
    EXPECT_EQ(en::date::parse_year_field("05"), "zero five");
    EXPECT_EQ(en::date::parse_year_field("20"), "twenty");
    EXPECT_EQ(en::date::parse_year_field("2020"), "twenty twenty");
    EXPECT_EQ(en::date::parse_year_field("3"), std::nullopt);
    // parse_day skips leading space and accepts an ordinal suffix. Day 32 and day 0 are both
    // declined.
    EXPECT_EQ(en::date::parse_day(" 22nd"), 22u);
    EXPECT_EQ(en::date::parse_day("32"), std::nullopt);
    EXPECT_EQ(en::date::parse_day("0th"), std::nullopt);
    // Month names match in any case, with a trailing period allowed. The short form "Sept" is
    // accepted, but an arbitrary prefix such as "Janu" is not.
    EXPECT_EQ(en::date::parse_month("MAY."), "may");
    EXPECT_EQ(en::date::parse_month("Sept"), "september");
    EXPECT_EQ(en::date::parse_month("Janu"), std::nullopt);
    // ordinal_word has no day bound of its own: 32 takes the plain "th" ending, giving "thirty
    // twoth".
    EXPECT_EQ(en::date::ordinal_word(32), "thirty twoth");
}

// A decade needs a year ending in zero and no apostrophe before the s, so "1985s" and "1980's" are
// declined. Slashed and dotted dates read month first, as in "5.1.2020" giving "may first". When
// the first field is above twelve, the date reads day first: "13/01/2020" becomes "the thirteenth
// of january".
TEST(WrittenDates, EveryReading) {
    // Days are not checked against month lengths, so "31/02/2020" and "Sept 31" still read. A bare
    // year reads for 1984 and 2024 but is declined for 1900, 2000 and 2150. "The 5th of January"
    // is declined while "the 5th January" reads.
    expectReadings(en::date::parse, Route::Whole, {
        {"1980s", "nineteen eighties"},  {"'80s", "eighties"},          {"80s", "eighties"},
        {"1980 s", "nineteen eighties"}, {"2010s", "twenty tens"},       {"1900s", "nineteen hundreds"},
        {"2000s", "two thousands"},      {"00s", "none"},                {"'s", "none"},
        {"1985s", "none"},               {"1980's", "none"},
        {"January 5", "january fifth"},  {"Jan 5th, 2020", "january fifth, twenty twenty"},
        {"5 January 2020", "the fifth of january twenty twenty"},
        {"5-Jan-2020", "the fifth of january twenty twenty"},
        {"the 5th January", "the fifth of january"},                     {"The 5th of January", "none"},
        {"01/05/2020", "january fifth twenty twenty"},                   {"2020-01-05", "january fifth twenty twenty"},
        {"Jan/05/2020", "january fifth twenty twenty"},                  {"13/01/2020", "the thirteenth of january twenty twenty"},
        {"12/12/99", "december twelfth ninety nine"},                    {"31/02/2020", "the thirty first of february twenty twenty"},
        {"1/2/3", "none"},               {"13/13/2020", "none"},         {"0/5/2020", "none"},
        {"2020/01/05", "january fifth twenty twenty"},                   {"5.1.2020", "may first twenty twenty"},
        {"May 5", "may fifth"},          {"MAY. 5", "may fifth"},        {"1Q 2020", "the first quarter of twenty twenty"},
        {"1q2020", "the first quarter of twenty twenty"},                {"2Q20", "the second quarter of twenty"},
        {"5Q2020", "none"},              {"500 BC", "five hundred BC"},  {"44 b.c.", "forty four BC"},
        {"2020 A.D.", "twenty twenty AD"}, {"1984", "nineteen eighty four"}, {"2024", "twenty twenty four"},
        {"2000", "none"},                {"1900", "none"},               {"2150", "none"},
        {"", "none"},                    {"Sept 31 2020", "september thirty first twenty twenty"},
    });
}

// Minutes below ten read with "oh", and zero minutes read "o'clock" unless a meridiem follows:
// "5:00 pm" is just "five PM". Three fields become hours, minutes and seconds, with "minute"
// singular for one. Hours above 23 and minutes above 59 are declined, yet "13:00 pm" still reads.
TEST(WrittenTimes, ClockTimesMeridiemsAndZones) {
    // A dot separator reads only with a meridiem ("5.30 pm" reads, "5.30" does not). A zone alone
    // after a bare hour ("5 EST") is declined.
    expectReadings(en::time::parse, Route::Whole, {
        {"5:30", "five thirty"},          {"9:05", "nine oh five"},          {"12:00", "twelve o'clock"},
        {"5:00", "five o'clock"},         {"5:00 pm", "five PM"},            {"9:05 p.m.", "nine oh five PM"},
        {"14:30 GMT", "fourteen thirty GMT"}, {"9:05 p.m. EST", "nine oh five PM EST"},
        {"1:30:15", "one hour thirty minutes and fifteen seconds"},
        {"0:01:00", "zero hours one minute and zero seconds"},
        {"5:30:00 pm", "five hours thirty minutes and zero seconds PM"},
        {"5 pm", "five PM"},              {"5pm", "five PM"},                {"5.30 pm", "five thirty PM"},
        {"24:00", "none"},                {"12:60", "none"},                 {"5", "none"},
        {"5 EST", "none"},                {"noon", "none"},                  {"12:00 AM", "twelve AM"},
        {"0:00", "zero o'clock"},         {"5.30", "none"},                  {"13:00 pm", "thirteen PM"},
        {"10:15 a.m", "ten fifteen AM"},  {"7:45u.t.c", "seven forty five UTC"}, {"5::30", "none"},
        {"1:2:3:4", "none"},              {"24 pm", "none"},                 {"est", "none"},
    });
    // With false as the third argument, twelve and zero minutes give the bare hour with no
    // "o'clock".
    EXPECT_EQ(en::time::spell_hour_minute(12, 0, false), "twelve");
    // Surrounding spaces are trimmed. The value 4294967296 is 2^32, one above the largest 32-bit
    // unsigned value, so it is declined rather than wrapped.
    EXPECT_EQ(en::time::parse_u32(" 42 "), 42u);
    EXPECT_EQ(en::time::parse_u32("4294967296"), std::nullopt);
}

// Digits after letters read either as a number or one by one. "A300" reads "three hundred", while
// "A380", "12345" and "007" go digit by digit. "A1" and "PS2" are declined but "B52" and "MP3"
// read. The 21-digit run in the last row is longer than any 64-bit integer, yet it is still
// spelled digit by digit.
TEST(WrittenSerialCodes, LettersDigitsAndSymbols) {
    expectReadings(en::serial::parse, Route::Sentence, {
        {"B52", "B fifty two"},           {"R2D2", "R two D two"},           {"COVID-19", "COVID-nineteen"},
        {"100/h", "one hundred per H", "one hundred per hour"},   {"A4-B", "A four-B"},              {"2024", "two thousand twenty four", "twenty twenty four"},
        {"007", "zero zero seven"},       {"12345", "one two three four five"}, {"A300", "A three hundred"},
        {"A380", "A three eight zero"},   {"X#5", "X hash five"},            {"PS2", "none"},
        {"A1", "none"},                   {"XB0", "none"},                   {"MP3", "MP three"},
        {"A 12", "none"},                 {"1-2", "one-two", "one - two"},                {"AB#", "none"},
        {"A05", "A zero five"},           {"\u20ac5x", "euro five x"},       {"5\u00e9", "none"},
        {"A300000000000000000000", "A three zero zero zero zero zero zero zero zero zero zero zero zero zero zero zero "
                                   "zero zero zero zero zero"},
    });
}

// case_word splits run-together words into known pieces and sets each piece's case. The two flags
// change the result for the same word: "xyz" becomes "XYZ" with both flags set but stays lower
// with only the second flag. "uk" turns to "UK" only when the second flag is set.
TEST(WrittenElectronicAddresses, WordCasing) {
    EXPECT_EQ(en::electronic::case_word("nvidiadeveloper", true, false), "NVIDIA developer");
    EXPECT_EQ(en::electronic::case_word("earlyaccessprogram", true, false), "early access program");
    EXPECT_EQ(en::electronic::case_word("developer", true, false), "developer");
    EXPECT_EQ(en::electronic::case_word("JPG", false, true), "jpeg");
    EXPECT_EQ(en::electronic::case_word("www", false, false), "WWW");
    EXPECT_EQ(en::electronic::case_word("Cuda", true, true), "CUDA");
    EXPECT_EQ(en::electronic::case_word("UK", false, false), "uk");
    EXPECT_EQ(en::electronic::case_word("uk", false, true), "UK");
    EXPECT_EQ(en::electronic::case_word("Example", true, false), "example");
    EXPECT_EQ(en::electronic::case_word("com", true, true), "com");
    EXPECT_EQ(en::electronic::case_word("xyz", true, true), "XYZ");
    EXPECT_EQ(en::electronic::case_word("xyz", false, true), "xyz");
    // An underscore is spoken and digits are read one by one. With the first flag false,
    // characters such as ? and = become plain word breaks.
    EXPECT_EQ(en::electronic::render_label("user_123", true, false), "user underscore one two three");
    EXPECT_EQ(en::electronic::render_label("a?b=c", false, false), "a b c");
    // The extension's case depends on the word: "html" becomes "HTML" while "txt" stays lower.
    EXPECT_EQ(en::electronic::render_remainder("index.html", true), "index dot HTML");
    EXPECT_EQ(en::electronic::render_remainder("readme.txt", true), "readme dot txt");
    // A non-digit gives an empty string rather than a failure.
    EXPECT_EQ(en::electronic::digit_word('7'), "seven");
    EXPECT_EQ(en::electronic::digit_word('x'), "");
    // Hosts may have hyphens, several labels and a trailing path.
    for (const char* host : {"example.com", "example.co.uk/news", "my-site.example.org"}) {
        EXPECT_TRUE(en::electronic::is_bare_domain(host)) << host;
    }
    // Declined hosts: all-numeric labels before the last one, the short "a.b", an empty label, a
    // digit in the last label, and a single label alone.
    for (const char* other : {"1.2.3.com", "a.b", "example..com", "example.c0m", "com"}) {
        EXPECT_FALSE(en::electronic::is_bare_domain(other)) << other;
    }
}

TEST(WrittenElectronicAddresses, EveryForm) {
    expectReadings(en::electronic::parse, Route::Whole, {
        {"first.last@example.com", "first dot last at example dot com"},
        {"https://www.example.co.uk/index.html",
         "HTTPS colon slash slash WWW dot example dot co dot UK slash index dot HTML"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"999.1.1.1", "nine nine nine dot one dot one dot one"},
        {"yes/no", "yes slash no"},       {"Input / Output", "input slash output"},
        {"and/or", "none"},               {"AND/OR", "none"},                {"either/or", "either slash or"},
        {"a/b/c", "a slash b slash c"},   {"a//b", "none"},                  {"1.2.3.4.5", "none"},
        {"1.2.3", "none"},                {"first@", "none"},                {"@example.com", "none"},
        {"a@b@c", "none"},                {"example.com.", "none"},          {".example.com", "none"},
        {"https://example.com/", "HTTPS colon slash slash example dot com slash"},
        {"file:///tmp/a.json", "file colon slash slash slash tmp slash a dot JSON"},
        {"web2.example.com", "web two dot example dot com"},               {"photo.jpg", "photo dot jpeg"},
        {"www.example.co.uk", "WWW dot example dot co dot UK"},
        {"example.co.uk", "example dot co dot UK"},                        {"example.com", "example dot com"},
        {"nvidia.example.com", "nvidia dot example dot com"},
        {"support@nvidia.example.com", "support at NVIDIA dot example dot com"},
        {"first.last+tag@mail.example.org", "first dot last plus tag at mail dot example dot org"},
        {"HTTP://Example.com", "HTTP colon slash slash example dot com"},
        {"www.example.com", "WWW dot example dot com"},                    {"a b.com", "none"},
        {"a@b..com", "a at b dot dot com"},                                {"hello", "none"},
    });
}

// House numbers read in pairs ("one twenty three"); 105 goes digit by digit, and 1600 and 2005
// read as "sixteen hundred" and "two thousand five". The street type must be an abbreviation that
// ends the street part: "Main Street", "St.", a trailing comma or an apartment suffix is declined.
// A five-digit ZIP code reads digit by digit, but ZIP+4 is copied as written. A house number past
// the 32-bit range is declined.
TEST(WrittenStreetAddresses, HouseStreetCityStateZip) {
    auto parse = en::address::parse;
    expectReadings(parse, Route::Sentence, {
        {"123 Main St", "one twenty three Main Street"},
        {"42 W 5th St, Springfield, IL 62704", "forty two West fifth Street, Springfield, Illinois six two seven zero four"},
        {"1600 Pennsylvania Ave, Washington, DC 20500",
         "sixteen hundred Pennsylvania Avenue, Washington, DC two zero five zero zero"},
        {"123 Main Street", "none"},      {"123 Main st", "one twenty three Main Street"},
        {"123 Main ST", "one twenty three Main Street"},                   {"123 n Main St", "one twenty three n Main Street"},
        {"123 Main St.", "none"},         {"123 Main St,", "none"},          {"4294967296 Main St", "none"},
        {"1 Main St, Town, CA 12345-6789", "one Main Street, Town, California 12345-6789"},
        {"1 Main St, Town, Illinois il", "one Main Street, Town, Illinois il"},
        {"105 Oak Rd", "one zero five Oak Road"},                          {"7 Elm Blvd", "seven Elm Boulevard"},
        {"2005 Pine Ln", "two thousand five Pine Lane"},                   {"123 Main St Apt 4", "none"},
        {"123 Main, St", "none"},         {"123 N", "none"},                 {"Main St", "none"},
        {"12 NE 21st Ave", "twelve Northeast twenty first Avenue"},
    });
}

// Prose with a number and a word that abbreviates a street type is no address: the house-number reading
// ("one zero five") and the street type ("Way") would be wrong there. A street name has a capitalised or
// ordinal word.
TEST(WrittenStreetAddresses, ProseIsNoAddress) {
    // A lower-case street name is declined ("123 main st"), but "7 5th st" reads because its
    // ordinal counts as the name. A lower-case street type is still written out as "Street".
    expectReadings(en::address::parse, Route::Sentence, {
        {"105 reasons to go that way", "none"},   {"3 miles that way", "none"},   {"123 St", "none"},
        {"2 cats ate 5 rd", "none"},              {"123 main st", "none"},        {"7 5th st", "seven fifth Street"},
    });
}

// After the comma an address holds places, state codes and ZIP codes only: the sentence search tries its
// longest spans first, and an address reaching over "costs $5" would copy the amount unread.
TEST(WrittenStreetAddresses, TheTailHoldsPlacesStatesAndZipCodes) {
    // Rows show the boundary by example. "or so" after the ZIP code is copied and the address
    // still reads, but "costs $5" declines the whole span. A dotted place name such as "St. Louis"
    // stays in the tail unexpanded.
    expectReadings(en::address::parse, Route::Sentence, {
        {"42 W 5th St, Springfield, IL 62704 costs $5", "none"},
        {"1 Main St, St. Louis, MO", "one Main Street, St. Louis, Missouri"},
        {"1 Main St, Winston-Salem, NC 27101-1234", "one Main Street, Winston-Salem, North Carolina 27101-1234"},
        {"1 Main St, Springfield, IL 62704 or so", "one Main Street, Springfield, Illinois six two seven zero four or so"},
        {"1 Main St, Springfield 5 km away", "none"},
    });
}

// Entries are case- and punctuation-sensitive: "Dr." and "Dr" read "doctor", but "dr." and "DR."
// do not. Dotted initials join into capitals, allowing spaces or doubled dots. They need at least
// two letters, all in capitals, so "A." and "U.s." are declined.
TEST(WrittenWhitelist, AbbreviationsAndInitials) {
    expectReadings(en::whitelist::parse, Route::Whole, {
        {"Dr.", "doctor"},     {"Dr", "doctor"},       {"dr.", "none"},        {"DR.", "none"},
        {" e.g. ", "for example"}, {"401(k)", "four oh one k"}, {"tv", "TV"},  {"ssn", "SSN"},
        {"U.S.A.", "USA"},     {"U. S. A.", "USA"},    {"J.R.R.", "JRR"},      {"A.B", "AB"},
        {"U.S", "US"},         {"A..B", "AB"},         {"A.", "none"},         {"U.s.", "none"},
        {"USA", "none"},       {"AB.C", "none"},       {"No.", "number"},      {"Mrs", "misses"},
        {"24/7", "twenty four seven"},  // not the fraction twenty four sevenths
    });
}

// Candidates come back longest first ("sq km" before "km"). A bare unit with no number still
// yields its key. "sqkm" yields nothing because "sq" must stand apart from the unit.
TEST(WrittenMeasures, UnitCandidates) {
    auto keys = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& c : en::measure::unit_candidates(text)) out.emplace_back(c.key);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keys("10km"), (V{"km"}));
    EXPECT_EQ(keys("10 sqkm"), V{});
    EXPECT_EQ(keys("5 sq km"), (V{"sq km", "km"}));
    EXPECT_EQ(keys("5 m"), (V{"m"}));
    // The one-letter "m" needs a space before it, while "km" may touch the number.
    EXPECT_EQ(keys("5m"), V{});
    EXPECT_EQ(keys("5%"), (V{"%"}));
    EXPECT_EQ(keys("5 %"), (V{"%"}));
    EXPECT_EQ(keys("5 mm\u00b3"), (V{"mm\u00b3"}));  // m³ has a letter before it
    EXPECT_EQ(keys("km"), (V{"km"}));
}

// Units agree in number: "1 kg" and "-1 km" are singular, "0 km" is plural. "Km" is declined,
// while "L" and "l" both read "liters". Dimensions with x take only square units. Numbers read
// with "and" ("one hundred and five"), unlike the equation rule below.
TEST(WrittenMeasures, EveryForm) {
    // A leading word, a range or a plus sign declines the measure. "1995 s" reads as seconds,
    // while "1990 s" and "1990s" are declined.
    expectReadings(en::measure::parse, Route::Whole, {
        {"5 km", "five kilometers"},      {"5km", "five kilometers"},        {"5   km", "five kilometers"},
        {"5m", "none"},                   {"5g", "none"},                    {"5 m", "five meters"},
        {"5 Km", "none"},                 {"5 L", "five liters"},            {"5 l", "five liters"},
        {"1 kg", "one kilogram"},         {"-2.5 \u00b0C", "minus two point five degrees Celsius"},
        {"10x20 m\u00b2", "ten by twenty square meters"},                  {"3X4 ft2", "three by four square feet"},
        {"10x20 cm\u00b3", "none"},       {"x20 m\u00b2", "none"},           {"10x m\u00b2", "none"},
        {"5 mg/kg", "five milligrams per kilogram"},                       {"60 mi/h", "sixty miles per hour"},
        {"5/kg", "five per kilogram"},    {"1.5x", "one point five x"},      {"2.5-fold", "two point five fold"},
        {"2.5-Fold", "two point five Fold"}, {"2x", "none"},                 {"5-year", "none"},
        {"1.x", "none"},                  {".5x", "none"},                   {"1995 s", "one thousand nine hundred and ninety five seconds"},
        {"1990 s", "none"},               {"1990s", "none"},                 {"100 km/h", "one hundred kilometers per hour"},
        {"5 kg/m\u00b3", "five kilograms per cubic meter"},                {"about 5 km", "none"},
        {"5-10 km", "none"},              {"+5 km", "none"},                 {"5 sq km", "five square kilometers"},
        {"5 mm\u00b3", "five cubic millimeters"},                          {"5 million km", "five million kilometers"},
        {"2 Billion mph", "two billion miles per hour"},                   {"1.5 km", "one point five kilometers"},
        {"1.0 kg", "one point zero kilograms"}, {".5 l", "zero point five liters"}, {"-1 km", "minus one kilometer"},
        {"0 km", "zero kilometers"},      {"1,500 ft", "one thousand five hundred feet"},
        {"25\u00b0C", "twenty five degrees Celsius"}, {"50%", "fifty percent"}, {"105 kg", "one hundred and five kilograms"},
        {"5 psi", "five p s i"},          {"3 \u00b0K", "three kelvin"},     {"km", "none"},
    });
}

// A lone point, a point with nothing after it, or two points are no number: these used to give "zero point
// meters" and "five point kilometers" with doubled spaces, and "one point two three" for 1.2.3.
TEST(WrittenMeasures, NumbersWithoutDigitsAfterThePointAreNotRead) {
    // A minus sign with no digits after it is declined in the same way.
    expectReadings(en::measure::parse, Route::Whole, {{". m", "none"}, {"5. km", "none"}, {"1.2.3 km", "none"}, {"- m", "none"}});
}

// A sectioning word in any case takes a cardinal, and a ruler's name takes an ordinal. The
// sectioning word may be followed by extra spaces. "Henry V" is declined, and so are three-word
// texts such as "King Charles III" and "World War II", while "War II" alone reads.
TEST(WrittenRomanNumerals, AfterKeywordsAndNames) {
    expectReadings(en::roman::parse, Route::Whole, {
        {"Chapter IV", "Chapter four"},   {"chapter iv", "chapter four"},   {"CHAPTER XII", "CHAPTER twelve"},
        {"Part I", "Part one"},           {"Henry VIII", "Henry eighth"},   {"Louis XIV", "Louis fourteenth"},
        {"Henry V", "none"},              {"McDonald II", "none"},          {"King Charles III", "none"},
        {"IV", "none"},                   {"Chapter  IV", "Chapter four"},  {"World War II", "none"},
        {"Section MCMXCIX", "Section one thousand nine hundred ninety nine"},
        {"Article xiv", "Article fourteen"}, {"Pope John XXIII", "none"},   {"John XXIII", "John twenty third"},
        // Only a ruler's numeral is an ordinal; other names carry a number, as sectioning words do.
        {"War II", "War two"},            {"Apollo XI", "Apollo eleven"},   {"Rocky IV", "Rocky four"},
        {"Act I", "Act one"},             {"Elizabeth II", "Elizabeth second"}, {"The XX", "none"},
    });
}

// A capitalised word followed by letters that happen to be numeral letters is mostly an abbreviation or a
// word: only standard numerals in capitals below forty are regnal numbers, and a numeral written in small
// letters may only use i, v and x.
TEST(WrittenRomanNumerals, AbbreviationsAndWordsAreNotNumerals) {
    // Small-letter numerals read after a sectioning word but not after a name ("Henry viii"), and
    // mixed case such as "Iv" is declined. "Part CD" reads four hundred, so the below-forty limit
    // applies after names only.
    expectReadings(en::roman::parse, Route::Whole, {
        {"Mr MC", "none"},          {"Washington DC", "none"},  {"Size XL", "none"},       {"Mr Mix", "none"},
        {"Mr mix", "none"},         {"Part did", "none"},       {"class mid", "none"},     {"section civil", "none"},
        {"Chapter IIII", "none"},   {"Chapter VV", "none"},     {"Chapter IC", "none"},    {"Henry viii", "none"},
        {"Chapter Iv", "none"},     {"Louis XXXIX", "Louis thirty ninth"},                 {"Part CD", "Part four hundred"},
    });
}

// An equals sign is required: "2+2" is declined, but a lone "=" reads. Numbers are cardinals with
// no "and". A letter stuck to digits ("mc2"), a decimal, or twenty nines (past the 64-bit unsigned
// maximum of about 1.8e19) declines the whole equation.
TEST(WrittenEquations, WordByWord) {
    expectReadings(en::math::parse, Route::Whole, {
        {"2+2=4", "two plus two equals four"},   {"x = -5", "x equals minus five"},
        {"10/2=5", "ten divided by two equals five"}, {"a*b=c", "a times b equals c"},
        {"105+1=106", "one hundred five plus one equals one hundred six"}, {"x=-5", "x equals minus five"},
        {"2+2", "none"},            {"=", "equals"},            {"a == b", "a equals equals b"},
        {"E=mc2", "none"},          {"1/2 = 0.5", "none"},      {"99999999999999999999=1", "none"},
    });
}

// A hyphen reads "to" between like values such as money, years, decades, percents and times. Plain
// small numbers keep the hyphen spoken as " - " ("5-10", "5-1000"). "$5-10", "555-1234" and
// "100-1000" are declined. A shortened second year reads alone, as in "2020-21" and "1990-95".
TEST(WrittenRanges, EveryForm) {
    expectReadings(en::range::parse, Route::Whole, {
        {"$5-$10", "five dollars to ten dollars"}, {"5-10 km", "five to ten kilometers"},
        {"1990-1995", "nineteen ninety to nineteen ninety five"}, {"5-10", "five - ten"},
        {"2+3", "two plus three"},  {"3x4", "three x four"},    {"mid-1990s", "mid nineteen nineties"},
        {"$5-10", "none"},    {"2020-21", "twenty twenty to twenty one"},
        {"2+", "none"},             {"+5", "none"},             {"5-10x", "none"},
        {"mid-air", "none"},        {"1990-95", "nineteen ninety to ninety five"},
        {"10-20%", "ten to twenty percent"},   {"1980s-1990s", "nineteen eighties to nineteen nineties"},
        {"'80s-'90s", "eighties to nineties"}, {"5:00-6:30", "five o'clock to six thirty"},
        {"5 pm-6 pm", "five PM to six PM"},    {"a-b", "none"},     {"2+x", "none"},
        {"$5-$x", "none"},          {"mid-", "none"},           {"3x", "none"},
        {"555-1234", "none"},       {"100-1000", "none"},       {"5-1000", "five - one thousand"},
    });
    // Telephone numbers are left to the telephone rule, which the range rule came before in the whole-text
    // cascade and outranked in the sentence search.
    EXPECT_EQ(exported(Route::Sentence, "Call 555-1234 now."), "Call five five five, one two three four now.");
}

// Inside one token, symbols are spelled by name: "#" as "hash", "&" as "and", "^" as "circumflex",
// "|" as "vertical bar". Digits after "©" or before "°" read one by one. Tokens with spaces, pure
// digits, hyphenated words and "A320" are declined. "x=y" gives "equal sign" through the rule but
// "equals" through the sentence export.
TEST(WrittenSymbolWords, WorkedExamples) {
    expectReadings(en::word::parse, Route::Sentence, {
        {"C#", "C hash"},           {"R&D", "R and D"},         {"mp3", "mp three"},
        {"b2b", "b two b"},         {"x^2", "x circumflex two"}, {"\u00a92024", "copyright two zero two four"},
        {"50\u00b0", "five zero degree"}, {"A320", "none"},      {"e-mail", "none"},
        {"2024", "none"},           {"and/or", "none"},         {"a b#", "none"},
        {"a|b", "a vertical bar b"}, {"x=y", "x equal sign y", "x equals y"}, {"\u2122", "trademark"},
    });
}

}  // namespace written_form_tests
