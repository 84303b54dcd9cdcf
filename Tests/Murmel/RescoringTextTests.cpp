/*
 * Tests check the text helpers that VocabularyRescorer and the word-boundary functions provide.
 * They cover normalising text for comparison, scoring similarity, handling a leading word marker,
 * and mapping base words to UTF-8 byte ranges. Each test gives fixed inputs and checks for exact
 * outputs, so a change to any rule shows up as a failed case.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using murmel::VocabularyRescorer;
using Range = VocabularyRescorer::UTF8Range;

TEST(RescoringText, NormalisationKeepsLettersApostrophesAndHyphensAndJoinsSeparators) {
    struct Case { const char* in; const char* out; };
    for (const Case c : {Case{"  Hello,   World! e-mail rock'n'roll Macy\u2019s  ", "hello world e-mail rock'n'roll macys"},
                         {"!!!", ""}, {"--", "--"}, {"AT&T", "att"}, {"hello,world", "helloworld"}, {"hello, world", "hello world"},
                         {"a\tb\nc", "a b c"}, {"a\rb", "ab"}, {"Caf\u00e9 Cafe\u0301", "caf\u00e9 cafe\u0301"}, {"\u0130", "i\u0307"}})
        EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(c.in), c.out) << c.in;
    // canonicalKey keeps the apostrophe as ASCII, while compactForm drops apostrophes, hyphens and
    // spaces altogether.
    EXPECT_EQ(VocabularyRescorer::canonicalKey("Macy\u2019s"), "macy's");
    EXPECT_EQ(VocabularyRescorer::compactForm("Macy\u2019s Day-Parade"), "macysdayparade");
}

TEST(RescoringText, SimilarityIsOneMinusEditDistanceOverTheLongerLength) {
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("", ""), 1.0f);
    // After case folding, "kubernetes" and "cubernetis" differ by two substitutions over ten
    // characters, so the score is 1 - 2/10 = 0.8.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("Kubernetes", "cubernetis"), 0.8f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("ABC", "abc"), 1.0f);
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("abc", ""), 0.0f);
    // Characters, not bytes; canonically equivalent spellings are equal.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("caf\u00e9", "cafe\u0301"), 1.0f);
    // Accented and plain vowels count as different characters: two of three differ, giving 1/3,
    // even though é takes two bytes.
    EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("\u00e9t\u00e9", "ete"), 1.0f / 3.0f);
}

TEST(RescoringText, WordBoundaryMarkerIsOneLeadingMarkOrSpace) {
    EXPECT_TRUE(murmel::isWordBoundary("\u2581hello"));
    EXPECT_TRUE(murmel::isWordBoundary(" hello"));
    EXPECT_FALSE(murmel::isWordBoundary("hello"));
    EXPECT_FALSE(murmel::isWordBoundary(""));
    // Only one leading marker is stripped, so a doubled marker leaves one behind.
    EXPECT_EQ(murmel::stripWordBoundaryPrefix("\u2581\u2581hello"), "\u2581hello");
    EXPECT_EQ(murmel::stripWordBoundaryPrefix(" x"), "x");
    EXPECT_EQ(murmel::stripWordBoundaryPrefix("x"), "x");
}

TEST(RescoringText, WordsAlignToByteRangesOnlyWhenThePlacementIsUnique) {
    using Ranges = std::vector<std::optional<Range>>;
    // An empty optional means the word could not be placed uniquely in the text.
    const std::optional<Range> none;
    struct Case { std::string text; std::vector<std::string> words; Ranges expected; };
    // In the curly-quote case each quote takes three bytes, so the letters run from byte 3 to byte
    // 13. Trailing punctuation such as the comma in "Hello," falls outside the range {0, 5}.
    const std::vector<Case> cases = {
        {"Hello, world.", {"Hello,", "world."}, {Range{0, 5}, Range{7, 12}}},
        {"Hello world", {"hello", "world"}, {none, none}},
        {"a a", {"a"}, {none}},
        {"a..b", {"a", ".", "b"}, {none, none, none}},
        {"a . b", {"a", ".", "b"}, {Range{0, 1}, none, Range{4, 5}}},
        {"ab ab", {"ab", "ab"}, {Range{0, 2}, Range{3, 5}}},
        {"\u201CKubernetes\u201D", {"\u201CKubernetes\u201D"}, {Range{3, 13}}},
        {"wow!", {"wow!"}, {none}},
        {"$5 A+ e-mail rock'n'roll", {"$5", "A+", "e-mail", "rock'n'roll"}, {Range{0, 2}, Range{3, 5}, Range{6, 12}, Range{13, 24}}},
        {"(note", {"(note"}, {none}},
        {"x", {""}, {none}},
        {"(hello) there", {"(hello)", "there"}, {none, Range{8, 13}}},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
    EXPECT_TRUE(VocabularyRescorer::alignBaseWordsToUTF8Ranges("anything", {}).empty());
}

TEST(RescoringText, ALetterLeftAfterTheLastWordOfALongTranscriptAlignsNothing) {
    // Each word can only start at the next letter; the text has one letter more than there are words.
    std::string text;
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        text += "a ";
        words.push_back("a");
    }
    // The trailing letter makes 401 possible starts for 400 words, so every word has two
    // placements.
    text += "a";
    const auto ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words);
    ASSERT_EQ(ranges.size(), words.size());
    for (const auto& r : ranges) EXPECT_FALSE(r);
}

TEST(RescoringText, SubstringsAndCandidateRangesStayOnCharacterBoundaries) {
    const std::string text = "caf\u00e9 ok";
    EXPECT_EQ(VocabularyRescorer::substring(text, {0, 5}), "caf\u00e9");
    // é takes bytes 3 and 4, so end 5 is a character boundary and end 4 is not.
    EXPECT_FALSE(VocabularyRescorer::substring(text, {0, 4}));  // inside é
    EXPECT_FALSE(VocabularyRescorer::substring(text, {-1, 2}));
    EXPECT_FALSE(VocabularyRescorer::substring(text, {0, 99}));

    const std::string base = "We use Cooper Netties, daily.";
    const auto aligned = VocabularyRescorer::alignBaseWordsToUTF8Ranges(base, {"We", "use", "Cooper", "Netties,", "daily."});
    // Word indices 2 to 4 cover "Cooper Netties," and map to bytes 7 to 21, leaving out the comma.
    // The candidate text must match those normalised words.
    EXPECT_EQ(VocabularyRescorer::candidateBaseTextUTF8Range({2, 4}, aligned, base, "cooper netties"), (Range{7, 21}));
    EXPECT_FALSE(VocabularyRescorer::candidateBaseTextUTF8Range({2, 4}, aligned, base, "kubernetes"));
    // An empty word range gives no byte range.
    EXPECT_FALSE(VocabularyRescorer::candidateBaseTextUTF8Range({2, 2}, aligned, base, ""));
    // Only five words are aligned, so index 6 is past the end.
    EXPECT_FALSE(VocabularyRescorer::candidateBaseTextUTF8Range({4, 6}, aligned, base, "daily"));
}
