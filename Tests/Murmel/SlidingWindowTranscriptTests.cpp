/*
 * Calls the manager's static text and frame helpers directly, with no stream. They join volatile
 * text, shift window-local frame indices to stream frames, glue a word split at a window start,
 * find the last word as rendered after vocabulary replacements, and withdraw re-decoded words from
 * the end of the text.
 */
#include "Murmel/ASR/Streaming/SlidingWindowAsrManager.hpp"

#include <gtest/gtest.h>

using namespace murmel;
using M = SlidingWindowAsrManager;

TEST(SlidingWindowTranscriptTest, VolatileTextJoinsWithOneSpaceAndFramesMoveByTheWindowStart) {
    EXPECT_EQ(M::appendingVolatile("", ""), "");
    EXPECT_EQ(M::appendingVolatile("a", ""), "a");
    EXPECT_EQ(M::appendingVolatile("", "b"), "b");
    EXPECT_EQ(M::appendingVolatile("a", "b"), "a b");
    // The shift is the window start in whole 1280-sample frames, rounded down: 144000 / 1280 =
    // 112.5 gives 112, and 1279 gives 0.
    EXPECT_EQ(M::applyGlobalFrameOffset({0, 5, 10}, 144000), (std::vector<std::int64_t>{112, 117, 122}));
    EXPECT_EQ(M::applyGlobalFrameOffset({0, 5}, 1279), (std::vector<std::int64_t>{0, 5}));
    EXPECT_TRUE(M::applyGlobalFrameOffset({}, 144000).empty());
}

TEST(SlidingWindowTranscriptTest, AWindowStartingInsideAWordIsGluedOntoTheWordsStart) {
    struct Case {
        std::string previous, window, raw, previousRawWord, joined, rest;
    };
    // Each case gives the text so far, the window's rendered text, its raw decode and the previous
    // window's raw last word. The first word is glued on only when the previous text still ends
    // with that raw word and the rendered window still starts with its raw first word. In the
    // other cases only leading punctuation moves across, and the rest comes back trimmed of
    // surrounding spaces.
    const std::vector<Case> cases{
        {"we met in Stock", "holm today", "holm today", "Stock", "we met in Stockholm", "today"},
        {"we met in Stock", "holm, today", "holm, today", "Stock", "we met in Stockholm,", "today"},
        // The previous word was replaced by the vocabulary: only the punctuation is glued on.
        {"we met in Stockwell", "holm, today", "holm, today", "Stock", "we met in Stockwell,", "today"},
        {"we met", ", then", ", then", "met", "we met,", "then"},
        {"we met", ", then", ", then", "other", "we met,", "then"},
        // Rescoring changed the first word: nothing is glued.
        {"we met in Stock", "Holmes today", "holm today", "Stock", "we met in Stock", "Holmes today"},
        {"we met in Stock", "  holm  today", "holm today", "Stock", "we met in Stockholm", "today"},
        // Seam forms ignore case and the punctuation around a word.
        {"we met in Stock,", "holm", "holm", "stock", "we met in Stock,holm", ""},
        {"anything", "   ", "   ", "x", "anything", "   "},
    };
    for (const auto& c : cases) {
        const auto [joined, rest] = M::joiningMidWordStart(c.previous, c.window, c.raw, c.previousRawWord);
        EXPECT_EQ(joined, c.joined) << c.previous << " + " << c.window;
        EXPECT_EQ(rest, c.rest) << c.previous << " + " << c.window;
    }
}

TEST(SlidingWindowTranscriptTest, TheRenderedLastWordFollowsAppliedReplacements) {
    const RescoringResult smith{"smith", 0.1f, std::string("Smyth Jones"), 0.9f, true, "boost"};
    EXPECT_EQ(M::renderedLastWord("", "anything", {smith}), std::nullopt);
    // An applied replacement whose original word matches the raw text's last word makes the whole
    // replacement, even two words, the last word. That match ignores case and a trailing full
    // stop. When the replacement is unapplied or absent, the rendered text's final word is
    // returned.
    EXPECT_EQ(M::renderedLastWord("call mister smith", "call Smyth Jones", {smith}), "Smyth Jones");
    auto notApplied = smith;
    notApplied.shouldReplace = false;
    EXPECT_EQ(M::renderedLastWord("call mister smith", "call Smyth Jones", {notApplied}), "Jones");
    EXPECT_EQ(M::renderedLastWord("call mister smith", "call Smyth Jones", {}), "Jones");
    auto punctuated = smith;
    punctuated.originalWord = "Smith.";
    EXPECT_EQ(M::renderedLastWord("call mister smith", "call Smyth Jones", {punctuated}), "Smyth Jones");
    EXPECT_EQ(M::renderedLastWord("call", "", {}), std::nullopt);
}

TEST(SlidingWindowTranscriptTest, ReDecodedTextIsWithdrawnFromTheEndOfVolatileThenConfirmedText) {
    struct Case {
        std::string volatileText, confirmedText;
        std::vector<std::string> candidates;
        std::string volatileAfter, confirmedAfter;
    };
    // Candidates come off only as whole trailing words, so "michel" keeps its "hel". The volatile
    // text is tried first, and the confirmed text is trimmed when the volatile text does not end
    // with a candidate. A later candidate can match where an earlier one does not, as "Helix"
    // does.
    const std::vector<Case> cases{
        {"we said hel", "", {"hel"}, "we said", ""},
        {"hel", "so", {"hel"}, "", "so"},
        {"michel", "we said hel", {"hel"}, "michel", "we said"},
        {"michel", "hel", {"hel"}, "michel", ""},
        {"we met Helix", "", {"hel", "Helix"}, "we met", ""},
        {"nothing here", "either", {"hel"}, "nothing here", "either"},
    };
    for (const auto& c : cases) {
        std::string volatileText = c.volatileText, confirmedText = c.confirmedText;
        M::withdraw(volatileText, confirmedText, c.candidates);
        EXPECT_EQ(volatileText, c.volatileAfter) << c.volatileText;
        EXPECT_EQ(confirmedText, c.confirmedAfter) << c.confirmedText;
    }
}
