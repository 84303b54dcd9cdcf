// Span protection: terms already in the transcript, the candidates that would break them, the frame
// window a term is scored in, and what a replacement carries over from the words it replaces.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using murmel::VocabularyRescorer;

namespace rescorer_fixture::span_protection_tests {
using Range = VocabularyRescorer::IndexRange;
using Candidate = VocabularyRescorer::CTCMatchCandidate;

Candidate over(std::vector<std::int64_t> indices, const std::string& termText, const std::string& phrase, double start = 0,
               double end = 0) {
    Candidate c;
    c.vocabTerm = termText;
    c.originalPhrase = phrase;
    c.spanIndices = std::move(indices);
    c.spanLength = static_cast<std::int64_t>(c.spanIndices.size());
    c.spanStartTime = start;
    c.spanEndTime = end;
    return c;
}

TEST(SpanProtection, TermsAlreadySaidAreFoundWithTheirPossessives) {
    const auto words = wordTimings({"read", "the", "New", "York", "Times", "at", "Macy\u2019s", "and", "Macy's"});
    const auto spans = VocabularyRescorer::recognizedVocabularySpans(
        words, {term("New York Times"), term("Macy"), term("Kubernetes"), term("a b c d e f g h i j")});
    EXPECT_EQ(spans.spans, (std::vector<Range>{{2, 5}, {6, 7}, {8, 9}}));
    EXPECT_EQ(spans.spansByCanonicalKey.at("new york times"), (std::vector<Range>{{2, 5}}));
    EXPECT_EQ(spans.spansByCanonicalKey.at("macy"), (std::vector<Range>{{6, 7}, {8, 9}}));
    EXPECT_EQ(spans.spansByCanonicalKey.size(), 2u);  // a term longer than the transcript is never searched for
}

TEST(SpanProtection, ACandidateMayCoverARecognisedTermOnlyWhereTheNewTextKeepsIt) {
    const auto words = wordTimings({"w0", "w1", "w2", "w3", "w4"});
    VocabularyRescorer::RecognizedVocabularySpans spans;
    spans.spans = {{2, 4}};
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(over({1, 2}, "anything", "w1 w2"), spans, words));  // cuts into 2..<4
    EXPECT_TRUE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1}, "anything", "w0 w1"), spans, words));   // apart from it
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(over({}, "anything", ""), spans, words));

    // 0..<3 over the recognised 0..<2 ("w0w1"): the replacement must begin with it and go on beyond it.
    spans.spans = {{0, 2}};
    EXPECT_TRUE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1, 2}, "W0 W1 extra", "w0 w1 w2"), spans, words));
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1, 2}, "W0 W1", "w0 w1 w2"), spans, words));  // ends with it too
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1, 2}, "extra w0w1", "w0 w1 w2"), spans, words));
    // Inside: neither at the start nor at the end, found at its second occurrence.
    spans.spans = {{1, 2}};
    EXPECT_TRUE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1, 2}, "w1 x w1 y", "w0 w1 w2"), spans, words));
    // An empty replacement key refuses as soon as a recognised span has letters.
    EXPECT_FALSE(VocabularyRescorer::preservesRecognizedSpans(over({0, 1, 2}, "!!!", "w0 w1 w2"), spans, words));
}

TEST(SpanProtection, TheSearchWindowStopsAtANeighbourOfTheSameTermAndFlagsADuplicate) {
    // Frames of 0.08 s, margin 0.1 s, the candidate from 1.00 to 1.50 s over 100 frames: 11 ..< 19.
    std::vector<VocabularyRescorer::WordTiming> words = {{"x", 0.2, 0.9, Range{0, 1}, 0.9f},
                                                         {"cooper", 1.0, 1.2, Range{1, 2}, 0.9f},
                                                         {"netties", 1.25, 1.5, Range{2, 3}, 0.9f},
                                                         {"Kubernetes", 1.51, 2.0, Range{3, 4}, 0.9f},
                                                         {"y", 2.1, 2.3, Range{4, 5}, 0.9f}};
    const auto candidate = over({1, 2}, "Kubernetes", "cooper netties", 1.0, 1.5);
    const VocabularyRescorer::RecognizedVocabularySpans none;
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(candidate, words, none, 0.08, 100, 0.1),
              (VocabularyRescorer::ProtectedSearchWindow{{11, 19}, false}));
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(over({}, "Kubernetes", "", 1.0, 1.5), words, none, 0.08, 15, 0.1).frames,
              (Range{11, 15}));

    const auto spans = VocabularyRescorer::recognizedVocabularySpans(words, {term("Kubernetes")});
    // The same term right after: the window ends at ⌊1.511 ÷ 0.08⌋ = 18, and the candidate would repeat it.
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(candidate, words, spans, 0.08, 100, 0.1),
              (VocabularyRescorer::ProtectedSearchWindow{{11, 18}, true}));
    // The same neighbour one word further on still narrows the window but flags nothing.
    auto apart = words;
    apart.insert(apart.begin() + 3, {"and", 1.505, 1.508, Range{3, 4}, 0.9f});
    const auto apartSpans = VocabularyRescorer::recognizedVocabularySpans(apart, {term("Kubernetes")});
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(candidate, apart, apartSpans, 0.08, 100, 0.1),
              (VocabularyRescorer::ProtectedSearchWindow{{11, 18}, false}));
    // The term already inside the candidate's own words: an empty window.
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(over({2, 3}, "Kubernetes", "netties Kubernetes", 1.25, 2.0), words, spans, 0.08,
                                                        100, 0.1)
                  .frames,
              (Range{14, 14}));
    // A recognised prefix of a longer term before the candidate moves the window's start past it.
    std::vector<VocabularyRescorer::WordTiming> york = {{"New", 0.0, 0.4, Range{0, 1}, 0.9f}, {"yolk", 0.45, 0.8, Range{1, 2}, 0.9f}};
    const auto yorkSpans = VocabularyRescorer::recognizedVocabularySpans(york, {term("New"), term("New York")});
    EXPECT_EQ(VocabularyRescorer::protectedSearchWindow(over({1}, "New York", "yolk", 0.45, 0.8), york, yorkSpans, 0.08, 100, 0.1),
              (VocabularyRescorer::ProtectedSearchWindow{{5, 11}, true}));
}

TEST(SpanProtection, PossessiveEndingsCarryOverToTheReplacement) {
    struct Case { const char* replacement; const char* phrase; const char* expected; };
    for (const auto& c : {Case{"Kubernetes", "cooper netties's", "Kubernetes's"}, {"Students", "students'", "Students'"},
                          {"Macy", "Macy\u2019s", "Macy\u2019s"}, {"Macy", "MACY'S!", "Macy'S"}, {"Macys", "macy's", "Macys"},
                          {"Macy's", "macy's", "Macy's"}, {"Macy", "'s", "Macy"}, {"Kubernetes", "cooper netties", "Kubernetes"},
                          {"Jones", "jone's", "Jones"}, {"Mark", "marks'", "Mark"}})
        EXPECT_EQ(VocabularyRescorer::preservingPossessive(c.replacement, c.phrase), c.expected) << c.phrase;
}

TEST(SpanProtection, BoundaryPunctuationOfTheReplacedWordsWrapsTheReplacement) {
    struct Case { std::vector<std::string> words; const char* replacement; const char* expected; };
    const std::vector<Case> cases = {
        {{"(hello", "world)."}, "Hello World", "(Hello World)."},
        {{"inc.,"}, "Inc.", "Inc.,"},
        {{"\u201Cquote", "", "end\u201D"}, "Quote End", "\u201CQuote End\u201D"},
        {{"hello", "..."}, "Hello", "Hello"},  // the last word is only punctuation
        {{"\u00BFque"}, "Qu\u00E9", "\u00BFQu\u00E9"},
        {{"plain"}, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::preservingBoundaryPunctuation(c.replacement, c.words), c.expected) << c.expected;
}

TEST(SpanProtection, ApplyingAReplacementEmptiesTheOtherWordsAndRecordsTheBareWord) {
    const Tokens t = tokens({});
    const auto r = rescorer(t, vocabulary({term("New York Times")}));
    std::vector<VocabularyRescorer::ModifiedWord> words = {{"in", 0, 1}, {"the", 1, 2}, {"(new", 2, 3}, {"your", 3, 4}, {"times).", 4, 5}};
    std::set<std::int64_t> replaced;
    std::vector<murmel::RescoringResult> replacements;
    VocabularyRescorer::CTCMatchResult result;
    result.replacement = "New York Times";
    result.originalScore = -3.0f;
    result.boostedVocabScore = -1.0f;
    result.reason = "why";
    r.applyReplacement(result, over({2, 3, 4}, "New York Times", "(new your times)."), words, replaced, replacements);
    EXPECT_EQ(words[2].word, "(New York Times).");
    EXPECT_EQ(words[3].word, "");
    EXPECT_EQ(words[4].word, "");
    EXPECT_EQ(words[4].endTime, 5);
    EXPECT_EQ(replaced, (std::set<std::int64_t>{2, 3, 4}));
    ASSERT_EQ(replacements.size(), 1u);
    EXPECT_EQ(replacements[0], (murmel::RescoringResult{"(new your times).", -3.0f, std::string("New York Times"), -1.0f, true, "why"}));
}

}  // namespace rescorer_fixture::span_protection_tests
