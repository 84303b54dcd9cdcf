// The rescorer's word timings, records, term forms, word lists, candidate matching and set-up.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"
#include "Platform/Environment.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

using murmel::TokenTiming;
using murmel::VocabularyRescorer;

namespace rescorer_fixture::rescorer_records_tests {
using Range = VocabularyRescorer::IndexRange;
using Word = VocabularyRescorer::WordTiming;

// Builds a token with id 0, since the rescorer's grouping uses only the text, times and
// confidence.
TokenTiming piece(const std::string& text, double start, double end, float confidence = 0.9f) {
    return {text, 0, start, end, confidence};
}

// Unlike the shared grouping, the rescorer's words also carry a half-open token-index range and
// the lowest finite confidence of their tokens.
TEST(RescorerWordTimings, TokensGroupIntoWordsWithRangesTimesAndLowestConfidence) {
    // A NaN confidence checks that non-finite values are ignored when taking the lowest.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<TokenTiming> tokens;
        std::vector<Word> words;
    };
    // Example: "▁Yo" (index 1) + "rk" (index 2) gives "York" with range {1,3}, time 1–3 and
    // confidence min(0.8, 0.95) = 0.8. A blank inside a word keeps the text and times but drops
    // the range. Padding before the first word shifts "hi" to range {2,3}, and a whitespace-only
    // word disappears.
    const std::vector<Case> cases = {
        {"marker starts words", {piece("\u2581New", 0, 1), piece("\u2581Yo", 1, 2, 0.8f), piece("rk", 2, 3, 0.95f)},
         {{"New", 0, 1, Range{0, 1}, 0.9f}, {"York", 1, 3, Range{1, 3}, 0.8f}}},
        {"a blank inside a word loses its range", {piece("\u2581Ku", 0, 1), piece("<blank>", 1, 2), piece("bernetes", 2, 3)},
         {{"Kubernetes", 0, 3, std::nullopt, 0.9f}}},
        {"padding before the first word", {piece("<pad>", 0, 1), piece("<blank>", 1, 2), piece("\u2581hi", 2, 3)},
         {{"hi", 2, 3, Range{2, 3}, 0.9f}}},
        {"a space marks a word too", {piece(" a", 0, 1), piece(" b", 1, 2)}, {{"a", 0, 1, Range{0, 1}, 0.9f}, {"b", 1, 2, Range{1, 2}, 0.9f}}},
        {"a lone marker closes the word before", {piece("\u2581x", 0, 1), piece("\u2581", 1, 2), piece("abc", 2, 3)},
         {{"x", 0, 1, Range{0, 1}, 0.9f}, {"abc", 2, 3, Range{2, 3}, 0.9f}}},
        {"a first token without a marker", {piece("ab", 0, 1), piece("c", 1, 2)}, {{"abc", 0, 2, Range{0, 2}, 0.9f}}},
        {"confidences 0.9 and 0.7", {piece("\u2581ab", 0, 1, 0.9f), piece("cd", 1, 2, 0.7f)}, {{"abcd", 0, 2, Range{0, 2}, 0.7f}}},
        {"no finite confidence", {piece("\u2581ab", 0, 1, nan)}, {{"ab", 0, 1, Range{0, 1}, std::nullopt}}},
        {"white space only", {piece("\u2581\u00A0\t", 0, 1), piece("\u2581ok", 1, 2)}, {{"ok", 1, 2, Range{1, 2}, 0.9f}}},
        {"nothing but padding", {piece("<blank>", 0, 1), piece("<pad>", 1, 2), piece("", 2, 3)}, {}},
        {"empty", {}, {}},
    };
    // Each failure is labelled with the case's description.
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::buildWordTimings(c.tokens), c.words) << c.what;
}

TEST(RescorerRecords, FormsPoolAliasesOfTheSameTextAndDropRepeatsAndEmptyOnes) {
    // "kubernetes!" normalises to the term's own form, so it adds nothing. "!!!" normalises to
    // empty and is dropped, and the two spellings of "cube netties" collapse into one form. The
    // second field is 1 for the one-word form and 2 for the two-word alias, and only the alias
    // keeps its text in the third field.
    const auto forms = VocabularyRescorer::normalizedForms("Kubernetes", {"kubernetes!", "!!!", "cube netties", "Cube  Netties"});
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0], (VocabularyRescorer::NormalizedForm{"kubernetes", 1, std::nullopt}));
    EXPECT_EQ(forms[1], (VocabularyRescorer::NormalizedForm{"cube netties", 2, std::string("cube netties")}));

    // Two entries that differ in letter case accept each other's aliases; the key keeps its own ones.
    const auto prepared = VocabularyRescorer::prepareNormalizedForms(
        vocabulary({term("GitHub", std::nullopt, std::vector<std::string>{"get hub"}), term("github", std::nullopt,
                                                                                                std::vector<std::string>{"git hub"})}));
    // Entries are keyed by text plus aliases. Because "GitHub" and "github" normalise alike, each
    // list holds its own form, then its own alias, then the other entry's alias, giving three.
    ASSERT_EQ(prepared.size(), 2u);
    const auto& upper = prepared.at({"GitHub", {"get hub"}});
    ASSERT_EQ(upper.size(), 3u);
    EXPECT_EQ(upper[1].normalized, "get hub");
    EXPECT_EQ(upper[2].normalized, "git hub");
    EXPECT_EQ(prepared.at({"github", {"git hub"}}).size(), 3u);
}

TEST(RescorerRecords, TokenRangesJoinOnlyConsecutiveWordsWithTouchingRanges) {
    // Words are default-constructed without ranges; only words 2 to 4 get one.
    std::vector<Word> words(5);
    words[2].tokenRange = Range{4, 6};
    words[3].tokenRange = Range{6, 9};
    words[4].tokenRange = Range{10, 11};
    // Words 2 and 3 have ranges {4,6} and {6,9}, which touch at 6 and join into {4,9}.
    EXPECT_EQ(VocabularyRescorer::tokenRange({2, 3}, words), (Range{4, 9}));
    EXPECT_EQ(VocabularyRescorer::tokenRange({3}, words), (Range{6, 9}));
    EXPECT_FALSE(VocabularyRescorer::tokenRange({2, 4}, words));  // not consecutive
    EXPECT_FALSE(VocabularyRescorer::tokenRange({3, 4}, words));  // 9 does not touch 10
    EXPECT_FALSE(VocabularyRescorer::tokenRange({1, 2}, words));  // no range
    // An empty index list and an index past the end (5) both give no range rather than throwing.
    EXPECT_FALSE(VocabularyRescorer::tokenRange({}, words));
    EXPECT_FALSE(VocabularyRescorer::tokenRange({5}, words));
}

TEST(RescorerRecords, TextFormsOfTheTagsAndTheStopwordLists) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    // rawValue and the parser round-trip all four origins. Parsing is exact: a capitalised name or
    // a trailing space is refused.
    for (auto origin : {Origin::wordCentric, Origin::termCentricSingleWord, Origin::termCentricMultiWord, Origin::spotterRescue})
        EXPECT_EQ(VocabularyRescorer::candidateOriginFromRawValue(VocabularyRescorer::rawValue(origin)), origin);
    EXPECT_EQ(VocabularyRescorer::rawValue(Origin::spotterRescue), "spotterRescue");
    EXPECT_FALSE(VocabularyRescorer::candidateOriginFromRawValue("SpotterRescue"));
    EXPECT_EQ(VocabularyRescorer::rawValue(VocabularyRescorer::LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
    EXPECT_FALSE(VocabularyRescorer::legacyApplicationOutcomeFromRawValue("applied "));

    // The stopword counts are fixed, and every multi-word stopword must also be a stopword. The
    // loop below names words that appear only in the general list.
    EXPECT_EQ(VocabularyRescorer::stopwords().size(), 122u);
    EXPECT_EQ(VocabularyRescorer::multiWordStopwords().size(), 83u);
    for (const auto& word : VocabularyRescorer::multiWordStopwords()) EXPECT_TRUE(VocabularyRescorer::stopwords().count(word)) << word;
    for (const char* word : {"thought", "go", "just", "last"}) {
        EXPECT_TRUE(VocabularyRescorer::stopwords().count(word));
        EXPECT_FALSE(VocabularyRescorer::multiWordStopwords().count(word));
    }
}

TEST(RescorerMatching, SpanThresholdsCanonicalMatchesAndLexicalPhrases) {
    struct Required { float floor; std::int64_t span; float expected; };
    // The cases fit this rule: max(floor, 0.55) for spans of two or more words, and the floor
    // alone for spans of one or zero. For example, floor 0.5 over two words needs 0.55, while
    // floor 0.7 over three words stays 0.7.
    for (const auto& c : {Required{0.5f, 1, 0.5f}, {0.5f, 2, 0.55f}, {0.55f, 3, 0.55f}, {0.7f, 3, 0.7f}, {0.3f, 0, 0.3f}})
        EXPECT_FLOAT_EQ(VocabularyRescorer::requiredSimilarity(c.floor, c.span), c.expected) << c.floor << " " << c.span;

    struct Canonical { const char* lexical; const char* key; bool expected; };
    // An apostrophe form matches its key with or without the "'s" or trailing "'" ("macy's" ~
    // "macy", "students'" ~ "students"). The plural s is never dropped ("dogs'" ≠ "dog"), and
    // without an apostrophe "macys" does not match "macy".
    for (const auto& c : {Canonical{"macy's", "macy", true}, {"macy's", "macy's", true}, {"students'", "students", true},
                          {"dogs'", "dog", false}, {"it's", "it", true}, {"macys", "macy", false}, {"new york", "new york", true}})
        EXPECT_EQ(VocabularyRescorer::isCanonicalMatch(c.lexical, c.key), c.expected) << c.lexical << " / " << c.key;

    // Words are joined in the order the indices give, and empty words are skipped.
    EXPECT_EQ(VocabularyRescorer::lexicalPhrase({"a", "", "b"}, {0, 1, 2}), "a b");
    EXPECT_EQ(VocabularyRescorer::lexicalPhrase({"a", "b"}, {1, 0}), "b a");
}

TEST(RescorerMatching, TheWordSearchJoinsFollowingWordsAndOrdersByScoreThenSpan) {
    const Tokens t = tokens({});
    // "!!!" normalises to nothing, so it never matches. "strict" and "loose" carry per-term floors
    // of 0.9 and 0.3.
    auto r = rescorer(t, vocabulary({term("database", Ids{1}), term("New York", Ids{2}), term("abc", Ids{3}), term("!!!", Ids{4}),
                                     term("strict", Ids{5}, std::nullopt, 0.9f), term("loose", Ids{6}, std::nullopt, 0.3f)}));
    auto find = [&](const std::string& word, std::vector<std::string> next, float floor = 0.5f) {
        return r.findCandidateTermsForWord(word, next, floor, std::nullopt);
    };
    // An empty word finds nothing, even when following words exist.
    EXPECT_TRUE(find("", {"base"}).empty());

    // "data" + "base" is "database": similarity 1 with the length factor √(8 ÷ 8).
    auto matches = find("data", {"base"});
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches[0].term.text, "database");
    EXPECT_FLOAT_EQ(matches[0].similarity, 1.0f);
    EXPECT_EQ(matches[0].spanLength, 2);

    // "a", "b", "c" are never joined into a three-word candidate: "abc" has only 3 characters.
    for (const auto& m : find("a", {"b", "c"})) EXPECT_NE(m.spanLength, 3) << m.term.text;
    // A multi-word term needs following words; with them, its phrase is compared without a length factor.
    for (const auto& m : find("new", {})) EXPECT_NE(m.term.text, "New York");
    matches = find("new", {"york"});
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches[0].term.text, "New York");
    EXPECT_EQ(matches[0].spanLength, 2);
    // Per-term floors: 0.9 stays strict under a caller floor of 0.5; 0.3 accepts a weak match.
    for (const auto& m : find("strigt", {})) EXPECT_NE(m.term.text, "strict");  // 0.83
    bool loose = false;
    // "lxxxe" shares 2 of 5 letters with "loose", giving 0.4. That is below the caller's 0.5 but
    // above the term's 0.3, so the term's own floor decides.
    for (const auto& m : find("lxxxe", {})) loose = loose || m.term.text == "loose";  // 0.4
    EXPECT_TRUE(loose);
    // Equal similarity: the longer span first, then the order found; lower similarities after.
    r.vocabulary.terms = {term("abc", Ids{1}), term("abcdefghi", Ids{2})};
    // Both "abcdefghi" over three words and "abc" over one are exact matches with similarity 1, so
    // the longer span comes first.
    matches = find("abc", {"def", "ghi"});
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ((std::pair{matches[0].term.text, matches[0].spanLength}), (std::pair{std::string("abcdefghi"), std::int64_t{3}}));
    EXPECT_EQ((std::pair{matches[1].term.text, matches[1].spanLength}), (std::pair{std::string("abc"), std::int64_t{1}}));
    EXPECT_EQ(matches[2].spanLength, 2);  // "abcdef": 6/9 × √(6/9)
    // The tolerance allows for float rounding of about 0.544.
    EXPECT_NEAR(matches[2].similarity, (6.0 / 9.0) * std::sqrt(6.0 / 9.0), 1e-6);
}

TEST(RescorerMatching, TheBKTreeRadiusFollowsTheToleranceAndTheSearchFloor) {
    const Tokens t = tokens({});
    auto r = rescorer(t, vocabulary({term("abcd", Ids{1}), term("abxy", Ids{2})}));
    // Turning on the BK-tree path needs a tree built from the current terms.
    r.useBKTree = true;
    r.bkTree.emplace(r.vocabulary.terms);
    // Floor 0.8, four characters: radius ⌊0.2 × 4⌋ = 0, so only the exact text is found.
    auto names = [](const std::vector<VocabularyRescorer::CandidateMatch>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) out.push_back(m.term.text);
        return out;
    };
    EXPECT_EQ(names(r.findCandidateTermsForWord("abcd", {}, 0.8f, std::nullopt)), (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(r.findCandidateTermsForWord("abce", {}, 0.8f, std::nullopt).empty());
    // A floor of 0.5 widens the radius to min(3, ⌊0.5 × 4⌋) = 2; "abxy" (0.5) then reaches a term floor of 0.5.
    r.vocabulary.terms = {term("abcd", Ids{1}, std::nullopt, 0.5f), term("abxy", Ids{2}, std::nullopt, 0.5f)};
    // The tree is rebuilt from the new term list so that its search sees the terms' 0.5 floors.
    r.bkTree.emplace(r.vocabulary.terms);
    // "abce" is 0.75 from "abcd" and 0.5 from "abxy"; "abxe" reverses those scores, so the result
    // order follows similarity.
    EXPECT_EQ(names(r.findCandidateTermsForWord("abce", {}, 0.8f, 0.5f)), (std::vector<std::string>{"abcd", "abxy"}));
    EXPECT_EQ(names(r.findCandidateTermsForWord("abxe", {}, 0.8f, 0.5f)), (std::vector<std::string>{"abxy", "abcd"}));
}

TEST(RescorerSetUp, CreationLoadsTheTokenizerFromTheGivenFolderOrTheDefaultOne) {
    testsupport::TemporaryDirectory directory;
    // Points XDG_DATA_HOME at the temporary directory for this scope, so the default model folder
    // lies inside it and starts empty.
    platform::Environment::Scoped data{"XDG_DATA_HOME", directory.path().string()};
    const std::string tokenizerJSON =
        R"({"model":{"type":"BPE","vocab":{"<unk>":0,"a":1,"b":2},"merges":[]},"added_tokens":[{"id":0,"content":"<unk>","special":true}]})";
    const auto given = directory.path() / "given";
    std::filesystem::create_directories(given);
    std::ofstream(given / "tokenizer.json") << tokenizerJSON;
    // The spotter has no models and uses class 3 as its blank.
    const murmel::CtcKeywordSpotter spotter(murmel::CtcModels{}, 3);
    const auto vocab = vocabulary({term("abba", Ids{1, 2, 2, 1})});

    // With an explicit folder, the tokenizer is read from there. The debug flag and the BK-tree
    // are off, and the tree's maximum distance defaults to 3.
    const auto created = VocabularyRescorer::create(spotter, vocab, {}, given);
    EXPECT_TRUE(created.ctcTokenizer);
    EXPECT_FALSE(created.debugMode);
    EXPECT_FALSE(created.useBKTree);
    EXPECT_FALSE(created.bkTree);
    EXPECT_EQ(created.bkTreeMaxDistance, 3);
    EXPECT_EQ(created.logger.category(), "VocabularyRescorer");
    // The set holds each term's normalised text; here that is only "abba".
    EXPECT_EQ(created.vocabularyNormalizedSet, (std::unordered_set<std::string>{"abba"}));

    // Without a folder: the 110M model's cache folder, which is empty here.
    try {
        VocabularyRescorer::create(spotter, vocab, {}, std::nullopt);
        ADD_FAILURE();
    } catch (const murmel::CtcTokenizer::Error& error) {
        EXPECT_EQ(error.code(), murmel::CtcTokenizer::Error::Code::tokenizerNotFound);
        EXPECT_EQ(error.directory(), murmel::CtcTokenizer::getCtcModelDirectory());
    }
    // Writing the file into the default folder makes the same call succeed.
    const auto folder = murmel::CtcTokenizer::getCtcModelDirectory();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "tokenizer.json") << tokenizerJSON;
    EXPECT_TRUE(VocabularyRescorer::create(spotter, vocab, {}, std::nullopt).ctcTokenizer);
}

}  // namespace rescorer_fixture::rescorer_records_tests
