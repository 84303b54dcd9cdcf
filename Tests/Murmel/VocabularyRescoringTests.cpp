// The rescorer end to end over hand-made CTC matrices: the term-centric and word-centric searches,
// the spotter rescue, the probe, the order rules and the worked example.
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "Murmel/RescorerFixture.hpp"
#include "Murmel/Shared/JSONDecodingError.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using murmel::VocabularyRescorer;

namespace rescorer_fixture::vocabulary_rescoring_tests {
using Origin = VocabularyRescorer::CandidateOrigin;

// "we run cooper netties daily": word k at k × 0.4 s, frames of 0.08 s. The audio says "▁kuber"
// at frame 10 and "netes" at frame 15 (−2.10 each), and "▁cooper", "▁netties" at frames 11 and 12
// (−3.45 each); every other token is at −30 and the blank at 0.
struct WorkedExample {
    Tokens t = tokens({"\u2581kuber", "netes", "\u2581cooper", "\u2581netties", "\u2581we", "\u2581run", "\u2581daily"});
    Matrix logProbs = [this] {
        Matrix m = matrix(t, 25);
        m[10][static_cast<std::size_t>(t["\u2581kuber"])] = -2.10f;
        m[15][static_cast<std::size_t>(t["netes"])] = -2.10f;
        m[11][static_cast<std::size_t>(t["\u2581cooper"])] = -3.45f;
        m[12][static_cast<std::size_t>(t["\u2581netties"])] = -3.45f;
        return m;
    }();
    std::vector<murmel::TokenTiming> timings = wordTokens({"we", "run", "cooper", "netties", "daily"});
    murmel::CustomVocabularyTerm kubernetes = term("Kubernetes", Ids{t["\u2581kuber"], t["netes"]});
};

TEST(VocabularyRescoring, TheWorkedExampleReplacesTheMisheardWordsWithTheExactRecord) {
    const WorkedExample example;
    const auto rescorer = rescorer_fixture::rescorer(example.t, vocabulary({example.kubernetes}));
    const auto output = rescorer.ctcTokenRescore("we run cooper netties daily", example.timings, example.logProbs, 0.08, 1.0f, 0.5, 0.5f);
    EXPECT_EQ(output.text, "we run Kubernetes daily");
    EXPECT_TRUE(output.wasModified);
    EXPECT_TRUE(output.detectedTerms.empty());
    ASSERT_EQ(output.replacements.size(), 1u);
    // −2.10 per token with a boost of 1.0 gives −1.10, which beats −3.45.
    EXPECT_EQ(output.replacements[0].toJSON(),
              R"({"originalWord":"cooper netties","originalScore":-3.45,"replacementWord":"Kubernetes","replacementScore":-1.0999999,)"
              R"("shouldReplace":true,"reason":"CTC-vs-CTC (multi-word): 'Kubernetes'=-1.10 > 'cooper netties'=-3.45"})");

    // The record reads back; keys in any order, unknown keys ignored, a null word absent; the four
    // required keys must be there with their types.
    EXPECT_EQ(murmel::RescoringResult::fromJSON(output.replacements[0].toJSON()), output.replacements[0]);
    const auto bare = murmel::RescoringResult::fromJSON(
        R"({"reason":"r","extra":[1],"shouldReplace":false,"replacementWord":null,"originalScore":-1.5,"originalWord":"w"})");
    EXPECT_EQ(bare, (murmel::RescoringResult{"w", -1.5f, std::nullopt, std::nullopt, false, "r"}));
    EXPECT_EQ(bare.toJSON(), R"({"originalWord":"w","originalScore":-1.5,"shouldReplace":false,"reason":"r"})");
    EXPECT_THROW(murmel::RescoringResult::fromJSON(R"({"originalWord":"w","originalScore":-1,"shouldReplace":true})"),
                 murmel::JSONDecodingError);
    EXPECT_THROW(murmel::RescoringResult::fromJSON(R"({"originalWord":"w","originalScore":-1,"shouldReplace":"yes","reason":"r"})"),
                 murmel::JSONDecodingError);

    // The spelling is too far from the term for the text search (0.54 < 0.55): the spotter found it.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates("we run cooper netties daily", example.timings, example.logProbs, 0.08,
                                                              1.0f, 0.5, 0.5f);
    ASSERT_EQ(evidence.candidates.size(), 1u);
    const auto& found = evidence.candidates[0];
    EXPECT_EQ(found.origin, Origin::spotterRescue);
    EXPECT_EQ(found.wordRange, (VocabularyRescorer::IndexRange{2, 4}));
    EXPECT_EQ(found.baseTextUTF8Range, (VocabularyRescorer::UTF8Range{7, 21}));
    EXPECT_EQ(found.legacyOutcome, VocabularyRescorer::LegacyApplicationOutcome::applied);
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "run", "cooper", "netties", "daily"}));

    // Equal scores keep the recognised words: raised to exactly the boosted term's score, they stay.
    Matrix tied = example.logProbs;
    tied[11][static_cast<std::size_t>(example.t["\u2581cooper"])] = -2.10f + 1.0f;
    tied[12][static_cast<std::size_t>(example.t["\u2581netties"])] = -2.10f + 1.0f;
    const auto kept = rescorer.ctcTokenRescore("we run cooper netties daily", example.timings, tied, 0.08, 1.0f, 0.5, 0.5f);
    EXPECT_FALSE(kept.wasModified);
}

// A transcript of one-token words over frames where the term's token ("▁zz", a stand-in for any term)
// is likely everywhere and every other token is not: every candidate that reaches the comparison wins.
struct Search {
    Tokens t = tokens({"\u2581zz"});
    Ids zz{t["\u2581zz"]};
    Matrix logProbs = [this] {
        Matrix m = matrix(t, 100);
        for (auto& row : m) row[static_cast<std::size_t>(zz[0])] = -1.0f;
        return m;
    }();

    murmel::CustomVocabularyTerm entry(const std::string& text, std::optional<std::vector<std::string>> aliases = std::nullopt,
                                       std::optional<float> minSimilarity = std::nullopt) const {
        return term(text, zz, std::move(aliases), minSimilarity);
    }
    VocabularyRescorer rescorer(std::vector<murmel::CustomVocabularyTerm> terms, bool rescue = false) const {
        VocabularyRescorer::Config config;
        config.spotterRescueEnabled = rescue;
        return rescorer_fixture::rescorer(t, vocabulary(std::move(terms)), config);
    }
    // "origin phrase→term" for every compared candidate, in evaluation order ("+alias" when one matched).
    std::vector<std::string> candidates(const VocabularyRescorer& r, const std::vector<std::string>& words, float floor = 0.5f) const {
        std::string transcript;
        for (const auto& w : words) transcript += (transcript.empty() ? "" : " ") + w;
        std::vector<std::string> out;
        for (const auto& c : r.ctcTokenEvaluateCandidates(transcript, wordTokens(words), logProbs, 0.08, 4.5f, 0.5, floor).candidates)
            out.push_back(VocabularyRescorer::rawValue(c.origin) + " " + c.basePhrase + "\u2192" + c.canonicalTerm +
                          (c.matchedAlias ? "+" + *c.matchedAlias : ""));
        return out;
    }
};

using Found = std::vector<std::string>;

TEST(VocabularyRescoring, TermCentricSpansFollowTheTermsForms) {
    const Search s;
    struct Case { const char* what; std::vector<murmel::CustomVocabularyTerm> terms; std::vector<std::string> words; Found expected; };
    const std::vector<Case> cases = {
        {"possessives already read as the term", {s.entry("widget")}, {"Widget's", "Widget\u2019s"}, {}},
        {"a plural possessive too", {s.entry("widgets")}, {"widgets'"}, {}},
        {"a near spelling", {s.entry("widget")}, {"I", "want", "widgit"}, {"termCentricSingleWord widgit\u2192widget"}},
        {"a term of five words is not searched, aliases and all",
         {s.entry("one two three four five", std::vector<std::string>{"onetwo"})}, {"onetwo"}, {}},
        {"a hyphenated word against a form of two words", {s.entry("x ray")}, {"an", "x-ray"}, {"termCentricMultiWord x-ray\u2192x ray"}},
        {"two words against a form of two words", {s.entry("x ray")}, {"x", "rai"}, {"termCentricMultiWord x rai\u2192x ray"}},
        {"three characters are never split over two words", {s.entry("abc")}, {"ab", "c"}, {}},
        {"four to seven over two words", {s.entry("openai")}, {"open", "ai"}, {"termCentricSingleWord open ai\u2192openai"}},
        {"eight or more over three", {s.entry("kubernetes")}, {"kuber", "net", "es"}, {"termCentricSingleWord kuber net es\u2192kubernetes"}},
        {"the first of equally close aliases names the match", {s.entry("Acme", std::vector<std::string>{"acne", "acre"})}, {"acke"},
         {"termCentricSingleWord acke\u2192Acme"}},
        {"an alias closer than the text", {s.entry("Acme", std::vector<std::string>{"ack me"})}, {"ack", "mi"},
         {"termCentricMultiWord ack mi\u2192Acme+ack me", "termCentricSingleWord ack mi\u2192Acme"}},
        {"a word that is another term is left alone", {s.entry("Redis"), s.entry("Reddit")}, {"reddit"}, {}},
        {"a stopword is never replaced by one word", {s.entry("then")}, {"the"}, {}},
        {"a stopword in words written apart needs 0.85", {s.entry("thematrix")}, {"a", "matrix"},
         {"termCentricSingleWord matrix\u2192thematrix"}},
        {"terms in vocabulary order, several words before one", {s.entry("zeta"), s.entry("al pha"), s.entry("alpha")}, {"zetta", "al", "pa"},
         {"termCentricSingleWord zetta\u2192zeta", "termCentricMultiWord al pa\u2192al pha", "termCentricSingleWord al pa\u2192alpha"}},
    };
    for (const auto& c : cases) EXPECT_EQ(s.candidates(s.rescorer(c.terms), c.words), c.expected) << c.what;
}

TEST(VocabularyRescoring, SeveralWordsNeedAtLeastFiftyFiveHundredthsWhateverTheFloor) {
    const Search s;
    // "nxw yxrk" is 0.75 like "new york"; "nxw yxxx" is 0.5: enough for one word, not for two.
    EXPECT_EQ(s.candidates(s.rescorer({s.entry("new york", std::nullopt, 0.3f)}), {"nxw", "yxrk"}),
              (Found{"termCentricMultiWord nxw yxrk\u2192new york"}));
    EXPECT_TRUE(s.candidates(s.rescorer({s.entry("new york", std::nullopt, 0.3f)}), {"nxw", "yxxx"}).empty());
    EXPECT_EQ(s.candidates(s.rescorer({s.entry("york", std::nullopt, 0.3f)}), {"yxxk"}), (Found{"termCentricSingleWord yxxk\u2192york"}));
    // A short word needs 0.8 against a long term: "kube" (0.4) is 0.4 like "kubernetes"… never; "kubernetis" is.
    EXPECT_TRUE(s.candidates(s.rescorer({s.entry("kubernetes")}), {"kube"}, 0.3f).empty());
}

TEST(VocabularyRescoring, TheProbeStopsAtTheFirstCandidateWithoutAnyModel) {
    const Search s;
    const auto timings = wordTokens({"I", "want", "widgit"});
    std::vector<murmel::CustomVocabularyTerm> eleven;
    for (int i = 0; i < 10; ++i) eleven.push_back(s.entry("filler" + std::string(1, static_cast<char>('a' + i))));
    eleven.push_back(s.entry("widget"));
    // Ten terms or fewer with the rescue on: anything might be in the audio.
    auto small = s.rescorer({s.entry("widget")}, true);
    EXPECT_TRUE(small.hasCTCRescoringCandidates("nothing alike", wordTokens({"nothing", "alike"}), 0.5f));
    EXPECT_FALSE(small.hasCTCRescoringCandidates("", {}, 0.5f));
    EXPECT_FALSE(s.rescorer({}, true).hasCTCRescoringCandidates("x", wordTokens({"x"}), 0.5f));
    // Eleven terms: the text is searched.
    const auto large = s.rescorer(eleven, true);
    EXPECT_TRUE(large.hasCTCRescoringCandidates("I want widgit", timings, 0.5f));
    EXPECT_FALSE(large.hasCTCRescoringCandidates("nothing alike", wordTokens({"nothing", "alike"}), 0.5f));
    // The probe ends the search at once and leaves the text as it was.
    bool found = false;
    const auto output = large.rescoreWithConstrainedCTCTermCentric("I want widgit", VocabularyRescorer::buildWordTimings(timings), {}, 0,
                                                                    0, 0, 0.5f, nullptr, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(output.text, "I want widgit");
    EXPECT_FALSE(output.wasModified);
    // No words: the flag stays as given; no frames and no probe: the text as given.
    bool untouched = false;
    large.rescoreWithConstrainedCTCTermCentric("x", {}, {}, 0, 0, 0, 0.5f, nullptr, &untouched);
    EXPECT_FALSE(untouched);
    EXPECT_EQ(large.ctcTokenRescore("I  want widgit", timings, {}, 0.08, 4.5f, 0.5, 0.5f).text, "I  want widgit");
    // With frames the same transcript is corrected, and the text rebuilt from its words.
    EXPECT_EQ(large.ctcTokenRescore("I  want widgit", timings, s.logProbs, 0.08, 4.5f, 0.5, 0.5f).text, "I want widget");
}

TEST(VocabularyRescoring, TimesAndFrameLengthsThatAreNotNumbersAreHarmless) {
    const Search s;
    const auto r = s.rescorer({s.entry("widget")}, true);
    const auto timings = wordTokens({"I", "want", "widgit"});
    // No frame length: nothing can be compared, and the transcript comes back as given.
    for (const double frame : {0.0, -0.08, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(r.ctcTokenRescore("I  want widgit", timings, s.logProbs, frame, 4.5f, 0.5, 0.5f).text, "I  want widgit") << frame;
    // Word times out of every range still map to frames inside the matrix (or to none).
    auto wild = timings;
    wild[2].startTime = std::nan("");
    wild[2].endTime = std::numeric_limits<double>::infinity();
    wild[1].startTime = -1e300;
    EXPECT_EQ(r.ctcTokenRescore("I want widgit", wild, s.logProbs, 0.08, 4.5f, 0.5, 0.5f).text, "I want widget");
    EXPECT_EQ(r.ctcTokenRescore("I want widgit", wild, s.logProbs, 0.08, 4.5f, std::nan(""), 0.5f).text, "I want widget");
}

TEST(VocabularyRescoring, OneRescorerServesSeveralThreadsAtOnce) {
    const Search s;
    const auto r = s.rescorer({s.entry("Zürich"), s.entry("Malmö"), s.entry("São Paulo")}, true);
    const std::vector<std::string> words{"from", "zurich", "to", "malmo", "via", "sao", "paolo", "q\u0301x"};  // a character with no composed form
    std::string transcript;
    for (const auto& w : words) transcript += (transcript.empty() ? "" : " ") + w;
    const auto expected = r.ctcTokenRescore(transcript, wordTokens(words), s.logProbs, 0.08, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(expected.text, "from Zürich to Malmö via São Paulo q\u0301x");
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                same += r.ctcTokenRescore(transcript, wordTokens(words), s.logProbs, 0.08, 4.5f, 0.5, 0.5f) == expected;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(same, 20);
}

TEST(VocabularyRescoring, TheSpotterRescuesTermsOnlyInVocabulariesOfTenOrFewer) {
    // The audio says "▁zz" at frames 10 and 11 (0.80 to 0.96 s), over the word "bloop" (0.8 to 1.12 s).
    Search s;
    s.logProbs = matrix(s.t, 40);
    s.logProbs[10][static_cast<std::size_t>(s.zz[0])] = -0.5f;
    std::vector<murmel::CustomVocabularyTerm> terms{s.entry("Zebra")};
    for (int i = 0; i < 9; ++i) terms.push_back(term("filler" + std::string(1, static_cast<char>('a' + i)), Ids{s.t["q"]}));
    const std::vector<std::string> words{"we", "saw", "bloop", "there"};
    EXPECT_EQ(s.candidates(s.rescorer(terms, true), words), (Found{"spotterRescue bloop\u2192Zebra"}));
    terms.push_back(term("fillerj", Ids{s.t["q"]}));
    EXPECT_TRUE(s.candidates(s.rescorer(terms, true), words).empty());
    EXPECT_TRUE(s.candidates(s.rescorer({s.entry("Zebra")}, false), words).empty());

    // Stopwords alone are never rescued; a span that already is the term is left alone.
    EXPECT_TRUE(s.candidates(s.rescorer({s.entry("Zebra")}, true), {"we", "saw", "the", "there"}).empty());
    EXPECT_TRUE(s.candidates(s.rescorer({s.entry("Zebra")}, true), {"we", "saw", "zebra's", "there"}).empty());
    // The rescue floors, raised by the term's own floor: "zloop" is 0.2 like "zebra".
    auto floors = [&](float one, std::optional<float> own) {
        VocabularyRescorer::Config config;
        config.spotterRescueMinSimilarity = one;
        const auto r = rescorer_fixture::rescorer(s.t, vocabulary({s.entry("Zebra", std::nullopt, own)}), config);
        std::size_t rescued = 0;
        for (const auto& c : s.candidates(r, {"we", "saw", "zloop", "there"})) rescued += c.starts_with("spotterRescue");
        return rescued;
    };
    EXPECT_EQ(floors(0.19f, std::nullopt), 1u);
    EXPECT_EQ(floors(0.21f, std::nullopt), 0u);
    EXPECT_EQ(floors(-1.0f, 0.25f), 0u);
    EXPECT_EQ(floors(0.1f, 0.19f), 1u);
}

TEST(VocabularyRescoring, DetectionsMapToTheWordsTheyOverlapOrTheNearestOne) {
    const Search s;
    const auto r = s.rescorer({});
    const auto words = wordTimings({"a", "b", "c", "d", "e", "f"}, 1.0, 0.5);  // word k: k … k + 0.5 s
    using Indices = std::vector<std::int64_t>;
    EXPECT_EQ(r.wordIndices(words, 1.2, 3.0, 0.5), (Indices{1, 2, 3}));       // both ends inclusive
    EXPECT_EQ(r.wordIndices(words, 0.6, 0.9, 0.5), (Indices{0}));             // middle 0.75, "a" 0.5 s away
    EXPECT_TRUE(r.wordIndices(words, 0.65, 0.85, 0.4).empty());               // beyond the radius
    EXPECT_TRUE(r.wordIndices(words, 2.0, 2.0, 0.5).empty());                 // an empty span
    EXPECT_EQ(r.wordIndices(words, 0.0, 5.5, 0.5).size(), 6u);
    // Times out of order: a word that ends before the start is passed over, and the run ends at the gap.
    auto unordered = words;
    unordered[2].startTime = 0.2;
    unordered[2].endTime = 0.3;
    EXPECT_EQ(r.wordIndices(unordered, 1.2, 3.2, 0.5), (Indices{1}));
    ASSERT_TRUE(VocabularyRescorer::nearestWord(words, 0.75));
    EXPECT_EQ(VocabularyRescorer::nearestWord(words, 0.75)->index, 0);  // 0.25 and 1.25 tie: the first
    EXPECT_DOUBLE_EQ(VocabularyRescorer::nearestWord(words, 0.75)->distance, 0.5);
    EXPECT_EQ(VocabularyRescorer::nearestWord(words, 1.0)->index, 1);
    EXPECT_FALSE(VocabularyRescorer::nearestWord({}, 1.0));

    // A detection over five words is dropped; over four it becomes a candidate.
    Search wide;
    wide.logProbs = matrix(wide.t, 80);
    const Ids long_{wide.t["\u2581zz"], wide.t["q"]};
    wide.logProbs[1][static_cast<std::size_t>(long_[0])] = -0.5f;
    wide.logProbs[24][static_cast<std::size_t>(long_[1])] = -0.5f;  // frames 1 ..< 25: 0.08 to 2.0 s
    auto termOf = [&](const std::string& text) { return term(text, long_); };
    EXPECT_EQ(wide.candidates(wide.rescorer({termOf("Zebras")}, true), {"aa", "bb", "cc", "dd", "ee", "ff"}).size(), 0u);
    EXPECT_EQ(wide.candidates(wide.rescorer({termOf("Zebras")}, true), {"aa", "bb", "cc", "dd"}, 0.0f),
              (Found{"spotterRescue aa bb cc dd\u2192Zebras"}));
}

TEST(VocabularyRescoring, TheWordCentricSearchAsksTheTreeOrTheListForEachWord) {
    const Search s;
    for (const bool tree : {true, false}) {
        auto r = s.rescorer({s.entry("widget", std::vector<std::string>{"wid jet"}), s.entry("gadget")});
        r.useBKTree = true;
        if (tree) r.bkTree.emplace(r.vocabulary.terms);
        // The tree also finds "gadget" for the spaced phrase "gad get" (0.86); the list compares a
        // one-word term with the words joined only.
        const auto found = s.candidates(r, {"a", "widgit", "and", "gad", "get"}, 0.6f);
        Found expected{"wordCentric widgit\u2192widget", "wordCentric gad get\u2192gadget"};
        if (tree) expected.push_back("wordCentric gad get\u2192gadget");
        expected.push_back("wordCentric gad get\u2192widget");  // "gadget" is 0.67 like "widget"
        EXPECT_EQ(found, expected) << tree;
        const auto output = r.ctcTokenRescore("a widgit and gad get", wordTokens({"a", "widgit", "and", "gad", "get"}), s.logProbs, 0.08,
                                              4.5f, 0.5, 0.6f);
        EXPECT_EQ(output.text, "a widget and gadget") << tree;
        bool probe = false;
        r.rescoreWithConstrainedCTCWordCentric("x", VocabularyRescorer::buildWordTimings(wordTokens({"widgit"})), {}, 0, 0, 0, 0.5f,
                                               nullptr, &probe);
        EXPECT_TRUE(probe);
        EXPECT_TRUE(r.hasCTCRescoringCandidates("widgit", wordTokens({"widgit"}), 0.5f));  // no early answer on this path
        EXPECT_FALSE(r.hasCTCRescoringCandidates("nothing", wordTokens({"nothing"}), 0.5f));
    }
}

}  // namespace rescorer_fixture::vocabulary_rescoring_tests
