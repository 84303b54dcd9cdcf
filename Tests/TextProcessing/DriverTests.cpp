// The sentence drivers, the tokeniser, the whitelist and the punctuation words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "custom_rules/CustomRules.hpp"
#include "drivers/Drivers.hpp"
#include "itn/en/Whitelist.hpp"

namespace drivers = tp::drivers;

namespace {

// Tokens as "prefix|text" items.
std::vector<std::string> tokens(std::string_view text) {
    // Each token comes out as its prefix, then "|", then its text. The cases below show the prefix
    // as empty or one space: empty for the first token, and one space for any run of white space
    // before a later token.
    std::vector<std::string> out;
    for (const auto& t : drivers::pretokenize(text)) out.push_back(std::string(t.prefix) + "|" + t.text);
    return out;
}

// An input and the output expected for it. "none" is written where the parser under test gives
// nothing, because the checks turn an empty result into "none" with value_or.
struct Case {
    const char* input;
    const char* expected;
};

}  // namespace

// Marks at a word's edge, and marks between letters, become tokens of their own. A dot or comma
// between digits stays inside the number, as in 3.5 and 1,000.
TEST(Tokeniser, SplitsWordsAtEdgePunctuationAndInnerMarks) {
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("(twenty-five),"), (V{"|(", "|twenty-five", "|)", "|,"}));
    EXPECT_EQ(tokens("don't"), (V{"|don", "|'", "|t"}));
    EXPECT_EQ(tokens("1990\u20132000"), (V{"|1990", "|\u2013", "|2000"}));
    EXPECT_EQ(tokens("wow!great"), (V{"|wow", "|!", "|great"}));
    EXPECT_EQ(tokens("3.5 and 1,000"), (V{"|3.5", " |and", " |1,000"}));
    EXPECT_EQ(tokens(" a \t\n b "), (V{"|a", " |b"}));
    EXPECT_EQ(tokens("x ?!"), (V{"|x", " |?", "|!"}));
    EXPECT_EQ(tokens("\u00a7\u00a7"), (V{"|\u00a7", "|\u00a7"}));  // split marks inside the core only
    EXPECT_TRUE(tokens("").empty());
}

TEST(Tokeniser, RejoiningSpacesAfterClosingMarksBeforeLetters) {
    // Feeds each token back through push_detokenized. The output shows where spaces return: after
    // a closing mark before a letter, as one space for any run of white space, and none around an
    // apostrophe.
    auto rejoin = [](std::string_view text) {
        std::string out;
        for (const auto& t : drivers::pretokenize(text)) drivers::push_detokenized(out, t.prefix, t.text);
        return out;
    };
    EXPECT_EQ(rejoin("wow!great"), "wow! great");
    EXPECT_EQ(rejoin("1990\u20132000"), "1990\u2013 2000");
    EXPECT_EQ(rejoin("(a)b  c\td"), "(a) b c d");
    EXPECT_EQ(rejoin("don't"), "don't");
}

// Custom rules are process-wide and are tried first by the drivers, so a rule left by another test
// would change these outputs. Clearing them on both sides of each test keeps every case
// independent.
class SentenceDrivers : public ::testing::Test {
protected:
    void SetUp() override { tp::custom_rules::clear_rules(); }
    void TearDown() override { tp::custom_rules::clear_rules(); }
};

TEST_F(SentenceDrivers, SpokenToWrittenSentences) {
    const Case cases[] = {
        {"hello comma world", "hello , world"},
        {"(twenty)", "(20)"},
        {"   ", ""},
        {"one\ttwo   apples", "12 apples"},
        {"one two three four five", "12345"},  // not one cardinal (five words), but one run of digits
        {"call doctor smith at three", "call dr. smith at three"},
        {"the twenty first of june", "21 june"},
        {"I have twenty three apples", "I have 23 apples"},
        {"zero apples", "zero apples"},
        {"wow!great", "wow! great"},
    };
    // 16 is the longest span of tokens read together. The next test shows that 1 makes each token
    // read alone.
    for (const Case& c : cases) EXPECT_EQ(drivers::normalize_sentence_inner(c.input, 16, false, false), c.expected) << c.input;
}

TEST_F(SentenceDrivers, OptionsChangeSpansAndReaders) {
    // Single-token spans read "twenty" and "three" apart; two numerals side by side would say another
    // number ("20 3"), so number words beside each other that no span reads together stay words.
    EXPECT_EQ(drivers::normalize_sentence_inner("twenty three", 1, false, false), "twenty three");
    // A span limit of 0 leaves the number words apart too, just as 1 does.
    EXPECT_EQ(drivers::normalize_sentence_inner("twenty three", 0, false, false), "twenty three");
    EXPECT_EQ(drivers::normalize_sentence_inner("twenty apples", 1, false, false), "20 apples");
    EXPECT_EQ(drivers::normalize_sentence_inner("ten ten", 16, false, false), "ten ten");  // no cardinal, no time
    // The only change from the line above is the third argument, and with it true "ten ten" is
    // read as "1010".
    EXPECT_EQ(drivers::normalize_sentence_inner("ten ten", 16, true, false), "1010");
    // "second" after "the" becomes an ordinal, while after "a" it stays a word.
    EXPECT_EQ(drivers::normalize_sentence_inner("the second time", 16, false, false), "the 2nd time");
    EXPECT_EQ(drivers::normalize_sentence_inner("a second time", 16, false, false), "a second time");
    EXPECT_EQ(drivers::normalize_sentence_inner("a SeCoNd time", 16, false, true), "a SeCoNd time");
    EXPECT_EQ(drivers::normalize_sentence_inner("twenty second", 16, false, true), "22nd");
}

// Both ends are trimmed. Inner white space is kept where nothing is rewritten, but is lost where
// words join into one number, as in "one two" becoming "12".
TEST_F(SentenceDrivers, WholeTextDriversTrimAndKeepInnerSpace) {
    EXPECT_EQ(drivers::normalize_inner("  one  two ", false), "12");
    EXPECT_EQ(drivers::normalize_inner("  hello \t there ", false), "hello \t there");
    // With the second argument true, "second" stays a word; with it false, "second" becomes "2nd".
    EXPECT_EQ(drivers::normalize_inner("second", true), "second");
    EXPECT_EQ(drivers::normalize_inner("second", false), "2nd");
    EXPECT_EQ(drivers::normalize_inner("comma", false), ",");
    EXPECT_EQ(drivers::normalize_inner("  ", false), "");
    EXPECT_EQ(drivers::tn_normalize("  5 apples "), "5 apples");
    // An opening `` becomes a double quote while a closing '' is kept, the space run between the
    // two words shrinks to one, and the ends are trimmed.
    EXPECT_EQ(drivers::tn_normalize_sentence_with_max_span("  ``quoted''  text ", 16), "\"quoted'' text");
    EXPECT_EQ(drivers::tn_normalize_sentence_with_max_span(" ` x", 16), "` x");
    EXPECT_EQ(drivers::tn_parse_span(""), std::nullopt);
}

TEST_F(SentenceDrivers, EmptyCustomKeyAnswersAnEmptyWholeText) {
    // The empty key matches a whole text that trims to nothing. The sentence driver still gives ""
    // for the same blank text.
    tp::custom_rules::add_rule("", "nothing said");
    EXPECT_EQ(drivers::normalize_inner("   ", false), "nothing said");
    EXPECT_EQ(drivers::normalize_sentence_inner("   ", 16, false, false), "");
}

TEST_F(SentenceDrivers, CustomRulesComeFirstAndMatchWholeSpans) {
    tp::custom_rules::add_rule("Foo Bar", "FooBar™");
    EXPECT_EQ(drivers::normalize_inner("FOO BAR", false), "FooBar™");
    EXPECT_EQ(drivers::normalize_sentence_inner("say foo bar twice", 16, false, false), "say FooBar™ twice");
    tp::custom_rules::add_rule("hello world", "HW");
    // The comma is a token of its own, so "hello" and "world" never form the two-word span "hello
    // world", and the rule is not applied.
    EXPECT_EQ(drivers::normalize_sentence_inner("hello, world", 16, false, false), "hello, world");
    tp::custom_rules::add_rule("twenty", "XX");  // priority 110 beats the cardinal reading
    EXPECT_EQ(drivers::normalize_sentence_inner("twenty", 16, false, false), "XX");
}

TEST(Whitelist, WritesPhrasesAsWholeWords) {
    const Case cases[] = {
        {"Doctor Smith", "Dr. Smith"},    {"doctor smith", "dr. smith"},    {"Saint Louis", "St. Louis"},
        {"For example", "E.g."},          {"doctors", "none"},              {"saintly", "none"},
        {"he misses her", "none"},        {"Misses Smith", "none"},         {"mister x", "mr. x"},
        {"r t x", "RTX"},                 {" R T X ", "RTX"},               {"an r t x card", "none"},
        {"S and P five hundred", "S&P 500"}, {"seven eleven", "7-eleven"},  {"doctor and doctor", "dr. and doctor"},
        {"a doctor's note", "a dr.'s note"}, {"ask doctor", "ask dr."},     {"c u d n n", "cuDNN"},
        {"l g a eleven fifty socket", "LGA 1150 socket"},                   {"nothing here", "none"},
        {"Ünïcode doctor", "Ünïcode dr."},
    };
    // A phrase must match whole words: "doctors" and "saintly" give nothing. The case of the first
    // letter is kept ("Doctor" becomes "Dr.", "doctor" becomes "dr."), and in "doctor and doctor"
    // only the first is written short.
    for (const Case& c : cases) EXPECT_EQ(tp::itn::en::whitelist::parse(c.input).value_or("none"), c.expected) << c.input;
}

TEST(Punctuation, NamesBecomeMarks) {
    const Case cases[] = {{" Question Mark ", "?"}, {"question  mark", "none"}, {"comma please", "none"},
                          {"slash", "/"},           {"forward slash", "/"},     {"dot", "."},
                          {"period", "."},          {"hyphen", "-"},            {"dash", "-"},
                          {"double quote", "\""},   {"back slash", "\\"},       {"ELLIPSIS", "..."}};
    // A punctuation name must be the whole trimmed text, in any case, with one space between its
    // words. "question  mark", with two spaces, and "comma please" give nothing.
    for (const Case& c : cases) EXPECT_EQ(tp::itn::en::punctuation::parse(c.input).value_or("none"), c.expected) << c.input;
}
