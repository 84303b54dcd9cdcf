// The Ruradu front end's scalar utilities and output builder.
#include <gtest/gtest.h>

#include "Murmel/TTS/PocketTts/RuraduScalar.hpp"
#include "Murmel/TTS/PocketTts/RuraduStringAppender.hpp"

namespace ruradu_scalar_tests {

using murmel::RuraduScalar;
using murmel::RuraduScalars;
using murmel::RuraduStringAppender;

// Sets the scalars directly from the UTF-8 text, skipping push's tidying, so each case starts from
// exactly the given text.
RuraduStringAppender appender(const std::string& start) {
    RuraduStringAppender a;
    a.scalars = RuraduScalar::fromUtf8(start);
    return a;
}

std::string text(const RuraduStringAppender& a) { return RuraduScalar::toUtf8(a.scalars); }

// A pushed full stop removes trailing spaces and punctuation such as a comma, a question mark,
// dots or a closing bracket, and also a "$" or "-" standing on its own. It keeps quotes, the
// apostrophe, %, +, #, &, @ and a "$" right after a digit ("cost 5$").
TEST(RuraduStringAppender, PushingAPauseTidiesTheEnd) {
    const std::pair<const char*, const char*> fullStop[] = {
        {"Hello , ", "Hello."},  {"Really?", "Really."}, {"cost 5$", "cost 5$."}, {"a $", "a."},
        {"say \"", "say \"."},   {"it'", "it'."},       {"50%", "50%."},         {"A+", "A+."},
        {"x#", "x#."},           {"a&", "a&."},         {"me@", "me@."},        {"...", "."},
        {"end)", "end."},        {"", "."},             {"$", "."},             {"(a - ", "(a."},
    };
    for (const auto& [start, expected] : fullStop) {
        RuraduStringAppender a = appender(start);
        a.push(U'.');
        EXPECT_EQ(text(a), expected) << start;
    }
    // A comma pushed onto an empty appender is kept as is, with nothing before it to tidy.
    RuraduStringAppender comma;
    comma.push(U',');
    EXPECT_EQ(text(comma), ",");
    RuraduStringAppender spaced;
    // pushString tidies each scalar as it goes, so the spaces before "," and "." are dropped.
    spaced.pushString("a , b .");
    EXPECT_EQ(text(spaced), "a, b.");
}

TEST(RuraduStringAppender, ADecimalPointKeepsTheSignOrSpaceBeforeIt) {
    // A full stop or comma followed by a digit belongs to a number: no tidying.
    for (const char* number : {"costs $.99", "-.5", "costs .5", "x -,5"}) {
        RuraduStringAppender a;
        a.pushString(number);
        EXPECT_EQ(text(a), number);
    }
    RuraduStringAppender a = appender("$");
    // With a digit given as the next scalar, the point starts a number, so the "$" stays.
    a.push(U'.', U'9');
    EXPECT_EQ(text(a), "$.");
    a.push(U'.');
    EXPECT_EQ(text(a), ".");  // no digit follows: the dollar sign goes with the tidy
}

// pushWhitespace adds nothing to an empty text or to one already ending in white space.
TEST(RuraduStringAppender, WhitespaceAndEndTests) {
    for (const char* start : {"", "a ", "a\n"}) {
        RuraduStringAppender a = appender(start);
        a.pushWhitespace();
        EXPECT_EQ(text(a), start);
    }
    // endsWithN wants a lone N or n, with at most one full stop after it; any letter before it,
    // even "é", or two stops rule it out.
    for (const char* yes : {"N", "n.", "see n", "(N.", "(N"}) EXPECT_TRUE(appender(yes).endsWithN()) << yes;
    for (const char* no : {"in", "No", "", "N..", "éN"}) EXPECT_FALSE(appender(no).endsWithN()) << no;
    // endsWithOne wants a standalone 1, optionally followed by one space or preceded by a minus;
    // "21", "0.1" and "1,1" fail because the 1 is part of a longer number.
    for (const char* yes : {"1", "1 ", "x 1", "x 1 ", "-1"}) EXPECT_TRUE(appender(yes).endsWithOne()) << yes;
    for (const char* no : {"21", "0.1", "1,1", "", " ", "2"}) EXPECT_FALSE(appender(no).endsWithOne()) << no;
    // endsWithSpacedDigit needs an ASCII digit followed by white space; the Arabic-Indic three
    // does not count.
    for (const char* yes : {"5 ", "a 5  ", "5\t"}) EXPECT_TRUE(appender(yes).endsWithSpacedDigit()) << yes;
    for (const char* no : {"5", "a ", "  ", "", "٣ "}) EXPECT_FALSE(appender(no).endsWithSpacedDigit()) << no;
}

TEST(RuraduScalar, SplitsTrimsAndTests) {
    auto s = [](const char* t) { return RuraduScalar::fromUtf8(t); };
    // split keeps empty fields: two adjacent separators give an empty middle piece, an empty input
    // gives one empty piece, and a lone separator gives two.
    EXPECT_EQ(RuraduScalar::split(s("a  b"), U' '), (std::vector<RuraduScalars>{s("a"), s(""), s("b")}));
    EXPECT_EQ(RuraduScalar::split(s(""), U' '), std::vector<RuraduScalars>{s("")});
    EXPECT_EQ(RuraduScalar::split(s(","), U','), (std::vector<RuraduScalars>{s(""), s("")}));
    EXPECT_EQ(RuraduScalar::trimWhitespace(s("   ")), s(""));
    EXPECT_EQ(RuraduScalar::trimWhitespace(s("\u00A0 a b\n")), s("a b"));
    // splitWhitespace drops empty pieces and treats Unicode spaces such as the em space as
    // separators.
    EXPECT_EQ(RuraduScalar::splitWhitespace(s(" a\u2003b\n\nc ")), (std::vector<RuraduScalars>{s("a"), s("b"), s("c")}));
    EXPECT_TRUE(RuraduScalar::splitWhitespace(s(" \t")).empty());
    // ascii gives nullopt as soon as any scalar is outside ASCII, but an empty input gives an
    // empty string.
    EXPECT_EQ(RuraduScalar::ascii(s("café")), std::nullopt);
    EXPECT_EQ(RuraduScalar::ascii(s("")), "");
    EXPECT_EQ(RuraduScalar::ascii(s("ab")), "ab");
    // Letters, digits, Roman numeral and fraction characters from any script count as
    // alphanumeric, but underscore, the euro sign, space and hyphen do not.
    for (char32_t yes : {U'é', U'\u0663', U'\u2167', U'\u00BD', U'a', U'Z', U'7'}) EXPECT_TRUE(RuraduScalar::isAlphanumeric(yes));
    for (char32_t no : {U'_', U'\u20AC', U' ', U'-'}) EXPECT_FALSE(RuraduScalar::isAlphanumeric(no));
}

}  // namespace ruradu_scalar_tests
