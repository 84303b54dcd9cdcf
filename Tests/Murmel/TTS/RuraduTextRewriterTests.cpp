// The Ruradu token rewriter: numbers and money, digit runs, addresses, abbreviations and symbols.
#include <gtest/gtest.h>

#include "Murmel/TTS/PocketTts/RuraduTextRewriter.hpp"

namespace ruradu_rewriter_tests {

using murmel::RuraduScalar;
using murmel::RuraduTextRewriter;
using murmel::RuraduTopLevelDomains;
using Opt = std::optional<std::string>;

// Converts UTF-8 to the scalar sequence that every rewriter entry point takes.
murmel::RuraduScalars s(const std::string& t) { return RuraduScalar::fromUtf8(t); }
std::string rewrite(const std::string& t) { return RuraduTextRewriter::rewriteText(s(t)); }

// numberWords returns spoken words plus a rest of trailing scalars, or nothing. Commas group
// thousands ("1,000" gives "1 thousand"), but some four-digit values stay as digits ("1950",
// "2000", "2,000") while others are grouped ("1001", "2100"). Values of a trillion or more,
// leading zeros and letter suffixes give nothing. A trailing "," or "." is kept as rest.
TEST(RuraduRewriterNumbers, NumberWordsTable) {
    const std::pair<const char*, Opt> cases[] = {
        {"42", "42"}, {"1,000", "1 thousand"}, {"2,000", "2000"}, {"12,345.67", "12 thousand 345 point 67"},
        {"-3", "minus 3"}, {"999999999999", "999 billion 999 million 999 thousand 999"}, {"1000000000000", std::nullopt},
        {"5,", "5,"}, {"5km", std::nullopt}, {"01", std::nullopt}, {"1234567", "1 million 234 thousand 567"},
        {"5000000", "5 million"}, {"2100", "2 thousand 100"}, {"2000", "2000"}, {"1950", "1950"}, {"3.14", "3 point 14"},
        {"0.05", "0 point 05"}, {"-", std::nullopt}, {"", std::nullopt}, {"5.", "5."}, {"5.x", std::nullopt},
        {"99999999999999999999999", std::nullopt}, {"1000000", "1 million"}, {"1001", "1 thousand 1"}};
    for (const auto& [token, expected] : cases) {
        const auto words = RuraduTextRewriter::numberWords(s(token));
        // Joining words and rest makes a kept trailing comma or full stop visible in the
        // comparison.
        const Opt got = words ? Opt(words->words + RuraduScalar::toUtf8(words->rest)) : std::nullopt;
        EXPECT_EQ(got, expected) << token;
    }
}

// numbers spells digits one by one when there is a leading zero. It reads "a-b" as "a to b" for
// the accepted ranges, including a shortened end such as "1990-95". It rejects "20-10", "1995-90"
// and "5-10". A digit joined by a dash to letters is left as is, apart from rewriting the number
// itself.
TEST(RuraduRewriterNumbers, NumbersCurrencyAndRuns) {
    const std::pair<const char*, Opt> numbers[] = {
        {"007", "zero zero seven"}, {"007.", "zero zero seven."}, {"10-20", "10 to 20"}, {"20-10", std::nullopt},
        {"1990-95.", "1990 to 95."}, {"2019-2021", "2019 to 2021"}, {"1995-90", std::nullopt}, {"3-D", "3-D"},
        {"5-year", "5-year"}, {"1000000-strong", "1 million-strong"}, {"5-10", std::nullopt}, {"abc", std::nullopt}};
    for (const auto& [token, expected] : numbers) EXPECT_EQ(RuraduTextRewriter::numbers(s(token)), expected) << token;

    // currency puts the unit after the amount and uses the singular for exactly one, as in "$1"
    // and "1¢". Cents get their own clause when there are whole units, or stand alone when there
    // are none. A magnitude suffix (k, m, bn) moves before the unit. Stray commas in "£1,23.45"
    // are dropped and the value is read as a decimal.
    const std::pair<const char*, Opt> money[] = {
        {"$5", "5 dollars"}, {"$1.00", "1 dollar"}, {"$1,234.05", "1 thousand 234 dollars and 5 cents"},
        {"$0.50", "50 cents"}, {"50¢", "50 cents"}, {"1¢", "1 cent"}, {"5€,", "5 euros,"}, {"$5m", "5 million dollars"},
        {"-$5", "minus 5 dollars"}, {"£1,23.45", "123 point 45 pounds"}, {"$abc", std::nullopt},
        {"$12.50", "12 dollars and 50 cents"}, {"¥500", "500 yen"}, {"€2.5bn", "2 point 5 billion euros"},
        {"$5k.", "5 thousand dollars."}, {"$bn", std::nullopt}, {"$5xm", std::nullopt}, {"$1.5", "1 point 5 dollars"},
        // One of a unit is singular, as "$1.00" already was.
        {"$1", "1 dollar"}, {"£1", "1 pound"}, {"€1.", "1 euro."}, {"¥1", "1 yen"}, {"$1.01", "1 dollar and 1 cent"},
        {"$0.01", "1 cent"}, {"$2.01", "2 dollars and 1 cent"}};
    for (const auto& [token, expected] : money) EXPECT_EQ(RuraduTextRewriter::currency(s(token)), expected) << token;

    // spell reads digits as words, drops the dash and keeps the letter as written.
    EXPECT_EQ(RuraduTextRewriter::spell(s("0-7A")), "zero seven A");
}

// rewriteText works across neighbouring tokens. A currency token followed by a magnitude word
// merges into one phrase. A run opened by "+" or a leading zero is read digit by digit, with
// commas between groups. The full stop in "+44 20." ends that run, so "7946" is read as an
// ordinary number.
TEST(RuraduRewriterNumbers, RunsOfTokens) {
    const std::pair<const char*, const char*> cases[] = {
        {"$5 million.", "5 million dollars."},
        {"€2.5 billion", "2 point 5 billion euros"},
        {"+1 555 123 4567", "plus one, five five five, one two three, four five six seven"},
        {"0800 123 456", "zero eight zero zero, one two three, four five six"},
        {"1 2 3", "one, two, three"},
        {"555 1234", "555 1 thousand 234"},
        {"1999 2000 2001", "1999 2000 2001"},
        {"+44 20. 7946", "plus four four, two zero. 7 thousand 946"},
        {"+1999 2000", "plus one nine nine nine, two zero zero zero"},
        {"card ending in -4321.", "card ending in four three two one."},
        {"it ends in -12AB", "it ends in one two A B"},
        {"Lt Col Smith", "Lieutenant Colonel Smith"},
        {"Lt. Col. Smith", "Lieutenant Colonel Smith"},
        {"Lt Col.", "Lieutenant Colonel."},
        {"", ""},
        {"a  b", "a  b"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(rewrite(text), expected) << text;
}

TEST(RuraduRewriterAddresses, DashedDigitsEmailsAndUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"555-123-4567.", "555 123 4 5 6 7."},
        {"1_2_3", "1 underscore 2 underscore 3"},
        {"2024-01-15", "2024-01-15"},
        {"12-31-2024", "12-31-2024"},
        {"12_31_2024", "12 underscore 31 underscore 2 0 2 4"},
        {"1-2", "1-2"},
        {"1--2-3", "1--2-3"},
        {"first.last@mail.co.uk", "first dot last at mail dot co dot U-K"},
        {"a+b_c-d@my-host.org.", "a plus b underscore c dash d at my dash host dot org."},
        {"me@localhost", "me at localhost"},
        {"https://www.news.org/daily-brief", "H-T-T-P-S colon slash slash W W W dot news dot org slash daily dash brief"},
        {"http://web2go.com", "H-T-T-P colon slash slash web 2 G-O dot com"},
        {"end.It", "end.It"},
        {"end.it", "end dot I-T"},
        {"end.IT", "end dot I-T"},
        {"www.End.It", "W W W dot End dot I-T"},
        {"https://End.It", "H-T-T-P-S colon slash slash End dot I-T"},
        {"example.com?q=1", "example.com?q=1"},
        {"example.com/index.html", "example.com/index.html"},
        {"example.notatld", "example.notatld"},
        {"shop.рф", "shop.рф"},
        {"example.com.", "example dot com."},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(rewrite(text), expected) << text;
}

// The domain table holds 1438 entries and is matched without regard to case. Punycode labels
// match, but the Cyrillic form, a bare prefix, a dotted pair and a trailing space do not.
TEST(RuraduRewriterAddresses, TopLevelDomains) {
    EXPECT_EQ(RuraduTopLevelDomains::count(), 1438u);
    for (const char* yes : {"com", "ORG", "Uk", "it", "xn--p1ai", "XN--80ASEHDB", "museum", "io"})
        EXPECT_TRUE(RuraduTopLevelDomains::contains(s(yes))) << yes;
    for (const char* no : {"", "c", "notatld", "рф", "xn--", "co.uk", "com "})
        EXPECT_FALSE(RuraduTopLevelDomains::contains(s(no))) << no;
}

// Known abbreviations expand with or without their full stop, but "Dr." is left as written. A
// letter repeated three or more times collapses to one, so "goood" becomes "god". "hmmm" and the
// all-caps "NOOOO" stay. A slash between words becomes a space, but unit pairs keep theirs. "+"
// and "@" are named.
TEST(RuraduRewriterAddresses, AbbreviationsStretchedWordsAndSymbols) {
    const std::pair<const char*, const char*> cases[] = {
        {"Jan.,", "January,"},
        {"Dr.", "Dr."},
        {"w/", "with"},
        {"W/o sugar", "Without sugar"},
        {"Sgt", "Sergeant"},
        {"vs. them", "versus them"},
        {"sooooo", "so"},
        {"Heyyyy!", "Hey!"},
        {"ahhhh", "ah"},
        {"goood", "god"},
        {"hmmm", "hmmm"},
        {"NOOOO", "NOOOO"},
        {"Sooo.", "So."},
        {"and/or", "and or"},
        {"either/or.", "either or."},
        {"and/or.)", "and or.)"},
        {"km/h", "km/h"},
        {"mg/dL", "mg/dL"},
        {"A++", "A plus plus"},
        {"a+b", "a plus b"},
        {"@name", "at name"},
        {"C++/Java", "C plus plus /Java"},
        {"x+5", "x plus 5"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(rewrite(text), expected) << text;
}

}  // namespace ruradu_rewriter_tests
