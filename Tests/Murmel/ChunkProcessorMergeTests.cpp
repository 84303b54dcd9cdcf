/*
 * Tests the token-level parts of ChunkProcessor that join transcripts of overlapping audio
 * windows: the vocabulary tables built from the pieces, the merge of two windows' token lists, the
 * realignment of a token at a seam, the collapse of a word repeated across a seam, and the helpers
 * for splicing a gap. Every test builds its inputs with tok() over one shared vocabulary and calls
 * those methods directly, so no audio is decoded.
 */
#include "Murmel/ASR/ChunkProcessor.hpp"
#include "Murmel/Shared/Audio/ArrayAudioSampleSource.hpp"

#include <gtest/gtest.h>

using namespace murmel;
using T = TimedToken;
using Tokens = std::vector<TimedToken>;

namespace {

// Ids: 1 "▁the", 2 "▁The", 3 "▁seam", 4 "less", 5 ".", 6 "▁go", 7 "▁THE", 8 "▁end", 9 "▁Seat", 10 "tle",
// 11 "▁seat", 12 "▁-", 13 "▁2nd", 14 "▁2ND", 15 "▁End", 16 ":", 17 "▁so", 18 "▁So".
const TokenVocabulary kVocabulary{{1, "\u2581the"}, {2, "\u2581The"},  {3, "\u2581seam"}, {4, "less"},   {5, "."},
                                  {6, "\u2581go"},  {7, "\u2581THE"},  {8, "\u2581end"},  {9, "\u2581Seat"}, {10, "tle"},
                                  {11, "\u2581seat"}, {12, "\u2581-"}, {13, "\u2581" "2nd"}, {14, "\u2581" "2ND"},
                                  {15, "\u2581End"}, {16, ":"},        {17, "\u2581so"},  {18, "\u2581So"}};

// The methods under test take their tokens as arguments, so the processor is built over an empty
// sample array.
const ChunkProcessor kProcessor(std::make_shared<ArrayAudioSampleSource>(std::vector<float>{}), 0);

// Every token made here has the same third and fourth fields, so expected lists differ from inputs
// only in ids and frames.
T tok(int id, int frame) { return T{id, frame, 0.9f, 1}; }

TEST(ChunkProcessorMerge, VocabularyTables) {
    const auto splice = ChunkProcessor::spliceSafeTokenIds(kVocabulary);
    ASSERT_TRUE(splice);
    // "▁the" and "." are in the set while the continuation piece "less" is not.
    EXPECT_TRUE(splice->contains(1));
    EXPECT_TRUE(splice->contains(5));
    EXPECT_FALSE(splice->contains(4));
    // An empty vocabulary yields no set at all, while a vocabulary with no qualifying piece, such
    // as {1, "ab"}, yields an empty set; callers can tell the two apart.
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{1, "ab"}}), std::optional(ChunkProcessor::TokenIdSet{}));

    // Each id of a case group maps to one shared id: 7 for "the"/"The", 9 for "THE"/"The".
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{7, "the"}, {9, "The"}}),
              (std::optional<ChunkProcessor::CaseVariantIds>{{{7, 7}, {9, 7}}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{12, "THE"}, {9, "The"}}),
              (std::optional<ChunkProcessor::CaseVariantIds>{{{12, 9}, {9, 9}}}));
    // A vocabulary without any pair of case variants gives nullopt, not an empty map.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "a"}, {2, "b"}}), std::nullopt);
    EXPECT_TRUE(ChunkProcessor::isSpliceSafePiece(",\u2026$"));
    EXPECT_FALSE(ChunkProcessor::isSpliceSafePiece("\u2581a"));

    // A timestamp that runs backwards is raised to the one before it: 11 after 12 becomes 12,
    // while 15 is left alone.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps({tok(1, 10), tok(1, 12), tok(1, 11), tok(1, 15)}),
              (Tokens{tok(1, 10), tok(1, 12), tok(1, 12), tok(1, 15)}));
}

TEST(ChunkProcessorMerge, MergeCasesTable) {
    const auto splice = ChunkProcessor::spliceSafeTokenIds(kVocabulary);
    const auto cases = ChunkProcessor::caseVariantCanonicalIds(kVocabulary);
    struct Case {
        const char* name;
        Tokens left, right, expected;
    };
    // The tolerance for matching shared tokens lies between 12 and 13 frames. At 13 the lists fall
    // back to the midpoint cut: the left window ends at 120 and the right starts at 113, so the
    // left keeps frames 100 and 110 and the right supplies 123 onward, leaving "the" twice.
    const std::vector<Case> table{
        {"no overlap in time: concatenated", {tok(1, 10), tok(6, 20)}, {tok(3, 21), tok(8, 30)},
         {tok(1, 10), tok(6, 20), tok(3, 21), tok(8, 30)}},
        {"shared tokens matched once", {tok(1, 100), tok(6, 110), tok(3, 120), tok(8, 130)},
         {tok(6, 110), tok(3, 120), tok(8, 130), tok(17, 140)},
         {tok(1, 100), tok(6, 110), tok(3, 120), tok(8, 130), tok(17, 140)}},
        {"case variant matches and keeps the left id", {tok(6, 100), tok(1, 110), tok(3, 120)},
         {tok(6, 100), tok(2, 110), tok(3, 120), tok(8, 130)},
         {tok(6, 100), tok(1, 110), tok(3, 120), tok(8, 130)}},
        {"12 frames apart still match", {tok(6, 100), tok(1, 110), tok(3, 120)},
         {tok(6, 112), tok(1, 122), tok(3, 132), tok(8, 140)}, {tok(6, 100), tok(1, 110), tok(3, 120), tok(8, 140)}},
        {"13 frames apart do not: cut at the midpoint", {tok(6, 100), tok(1, 110), tok(3, 120)},
         {tok(6, 113), tok(1, 123), tok(3, 133), tok(8, 141)},
         {tok(6, 100), tok(1, 110), tok(1, 123), tok(3, 133), tok(8, 141)}},
        {"the seam word is taken whole from the right window", {tok(6, 100), tok(3, 110)},
         {tok(6, 100), tok(3, 110), tok(4, 111), tok(8, 120)},
         {tok(6, 100), tok(3, 110), tok(4, 111), tok(8, 120)}},
        {"a single overlap token goes to the midpoint cut", {tok(6, 100), tok(3, 110), tok(4, 111)},
         {tok(4, 111), tok(8, 112)}, {tok(6, 100), tok(3, 110), tok(4, 111), tok(8, 112)}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // With no seam windows passed, no seam realignment happens; only the splice and case
        // tables steer the merge.
        EXPECT_EQ(kProcessor.mergeChunks(c.left, c.right, splice, cases, std::nullopt), c.expected);
    }
    // An empty splice set makes the midpoint cut keep the whole left list.
    EXPECT_EQ(ChunkProcessor::mergeByMidpoint({tok(6, 100), tok(4, 110)}, {tok(8, 112)}, 8.88, 8.96, 0.08,
                                              ChunkProcessor::TokenIdSet{}),
              (Tokens{tok(6, 100), tok(4, 110), tok(8, 112)}));
}

// The copy kept is the one lying deeper inside its own window. With the left window ending at 110
// and the right starting at 100, a left copy at 106 is 4 frames in, so it wins over a right copy
// at 103 (3 in), loses to one at 107 (7 in), and a left copy at 109 (1 in) loses to 103.
TEST(ChunkProcessorMerge, SeamRealignmentTakesTheDeeperCopy) {
    // Right window decodes from frame 100; left window ends at frame 110.
    const ChunkProcessor::SeamWindows seam{{0, 110}, {100, 300}};
    struct Case {
        int rightFrame;  // the right copy's frame; the left copy is at frame 106
        int leftFrame;
        int expected;
    };
    for (const auto& c : std::vector<Case>{{103, 106, 106}, {103, 109, 103}, {107, 106, 107}}) {
        SCOPED_TRACE(c.rightFrame);
        const Tokens left{tok(6, 95), tok(1, c.leftFrame)};
        const Tokens right{tok(6, 95), tok(1, c.rightFrame), tok(8, 200)};
        const auto merged = kProcessor.mergeChunks(left, right, std::nullopt, std::nullopt, seam);
        // The realigned token replaces both copies, so three tokens remain, not four.
        ASSERT_EQ(merged.size(), 3u);
        EXPECT_EQ(merged[1].timestamp, c.expected);
    }
}

TEST(ChunkProcessorMerge, SeamWordDuplicatesTable) {
    struct Case {
        const char* name;
        Tokens input, expected;
    };
    // Only words whose texts differ by case alone and lie within 25 frames collapse; sentence
    // ends, colons, a punctuation word in between, and a leading digit all keep both copies.
    const std::vector<Case> table{
        {"lower then capital: capital dropped", {tok(1, 100), tok(2, 110)}, {tok(1, 100)}},
        {"capital then lower: earlier dropped", {tok(2, 100), tok(1, 110)}, {tok(1, 110)}},
        {"two capitalised: later dropped", {tok(2, 100), tok(7, 110)}, {tok(2, 100)}},
        {"identical text: both kept", {tok(1, 100), tok(1, 110)}, {tok(1, 100), tok(1, 110)}},
        {"sentence end keeps both", {tok(8, 100), tok(5, 101), tok(15, 110)}, {tok(8, 100), tok(5, 101), tok(15, 110)}},
        {"colon keeps both", {tok(17, 100), tok(16, 101), tok(18, 110)}, {tok(17, 100), tok(16, 101), tok(18, 110)}},
        {"26 frames apart: both kept", {tok(1, 100), tok(2, 126)}, {tok(1, 100), tok(2, 126)}},
        {"punctuation word in between anchors", {tok(1, 100), tok(12, 105), tok(2, 110)},
         {tok(1, 100), tok(12, 105), tok(2, 110)}},
        {"digits first: both kept", {tok(13, 100), tok(14, 110)}, {tok(13, 100), tok(14, 110)}},
        {"multi-piece words compared whole", {tok(9, 100), tok(10, 101), tok(11, 110), tok(10, 111)},
         {tok(11, 110), tok(10, 111)}},
        {"single token unchanged", {tok(2, 100)}, {tok(2, 100)}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Multi-piece words are compared whole, so "▁Seat"+"tle" against "▁seat"+"tle" drops both
        // pieces of the capitalised copy.
        EXPECT_EQ(kProcessor.collapseSeamWordDuplicates(c.input, kVocabulary), c.expected);
    }
    // With an empty vocabulary no word text is known, so nothing collapses.
    EXPECT_EQ(kProcessor.collapseSeamWordDuplicates({tok(1, 100), tok(2, 110)}, {}), (Tokens{tok(1, 100), tok(2, 110)}));
}

TEST(ChunkProcessorMerge, SeamWordDuplicatesAreCollapsedOnlyWithinASeamsReach) {
    // "Will will come": a name and a verb, said by the speaker. Two windows: frames [0, 187) and
    // [161, 348); the seam's reach is frames 161 - 25 to 187 + 25.
    const TokenVocabulary vocabulary{{19, "\u2581Will"}, {20, "\u2581will"}, {21, "\u2581come"}};
    // One seam between two windows: frames [0, 187) and [161, 348).
    const std::vector<ChunkProcessor::SeamWindows> seams{{{0, 187}, {161, 348}}};
    const auto willWillCome = [](int frame) { return Tokens{tok(19, frame), tok(20, frame + 5), tok(21, frame + 10)}; };
    struct Case {
        const char* name;
        Tokens input, expected;
    };
    // The reach runs from 136 to 212. "Will" at 133 lies 3 frames before it and is kept; at 136 it
    // is on the edge and is collapsed; at 260 it is past 212 and is kept.
    const std::vector<Case> table{
        {"inside the first window: kept", willWillCome(50), willWillCome(50)},
        {"inside the second window, after the seam: kept", willWillCome(260), willWillCome(260)},
        {"one word before the reach: kept", willWillCome(133), willWillCome(133)},
        {"at the seam: the capitalised copy goes", willWillCome(170), Tokens{tok(20, 175), tok(21, 180)}},
        {"at the reach's edges: collapsed", willWillCome(136), Tokens{tok(20, 141), tok(21, 146)}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kProcessor.collapseSeamWordDuplicates(c.input, vocabulary, seams), c.expected);
    }
    // Without window frames the whole list is one seam.
    EXPECT_EQ(kProcessor.collapseSeamWordDuplicates(willWillCome(50), vocabulary), (Tokens{tok(20, 55), tok(21, 60)}));
}

TEST(ChunkProcessorSeamGap, RulesOfGapsPlacementsAndCandidates) {
    const auto splice = ChunkProcessor::spliceSafeTokenIds(kVocabulary);
    // The minimum gap depends on whether a splice table is given: 6 frames with one and 18
    // without, at the same first argument.
    EXPECT_EQ(ChunkProcessor::seamGapMinGapFrames(0.5, splice), 6);
    EXPECT_EQ(ChunkProcessor::seamGapMinGapFrames(0.5, std::nullopt), 18);
    EXPECT_EQ(ChunkProcessor::seamGapMinGapFrames(0.0, splice), 2);

    using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // With the flag true three placements are tried; with it false only one.
    EXPECT_EQ(ChunkProcessor::seamGapProbePlacements(128000, 151040, true, 239360, 12800),
              (P{{128000, 239360}, {139520 - 119680, 239360}, {115200, 48640}}));
    EXPECT_EQ(ChunkProcessor::seamGapProbePlacements(128000, 149760, false, 239360, 12800), (P{{115200, 47360}}));

    // The outcome does not follow the mean confidence: the accepted list averages 0.65 and the
    // rejected one about 0.67.
    EXPECT_TRUE(ChunkProcessor::isConfidentSplice({{1, 0, 0.9f, 1}, {1, 0, 0.8f, 1}, {1, 0, 0.5f, 1}, {1, 0, 0.4f, 1}}));
    EXPECT_FALSE(ChunkProcessor::isConfidentSplice({{1, 0, 0.9f, 1}, {1, 0, 0.6f, 1}, {1, 0, 0.5f, 1}}));
    // An empty candidate list is never a confident splice.
    EXPECT_FALSE(ChunkProcessor::isConfidentSplice({}));

    // A first word that repeats the word before the gap is dropped within 6 frames, kept beyond.
    const ChunkProcessor::NeighborWord lead{ChunkProcessor::comparableWord({6}, kVocabulary), 100};
    const ChunkProcessor::NeighborWord tail{ChunkProcessor::comparableWord({8}, kVocabulary), 130};
    const auto candidate = [&](int repeatFrame) {
        // The window holds its tokens as columns: ids, frames, confidences and the fourth field.
        // "▁go" repeats the lead word at frame 100, and the gap runs from 101 to 130.
        const ChunkProcessor::ChunkTokens window{{6, 3, 4}, {repeatFrame, 115, 116}, {0.9f, 0.9f, 0.9f}, {1, 1, 1}};
        return ChunkProcessor::spliceCandidate(window, 101, 130, lead, tail, splice, kVocabulary);
    };
    // At 105 the repeat is 5 frames after the lead word, within the 6, so it is dropped; at 107 it
    // is 7 after and kept.
    EXPECT_EQ(candidate(105), (Tokens{{3, 115, 0.9f, 1}, {4, 116, 0.9f, 1}}));
    EXPECT_EQ(candidate(107), (Tokens{{6, 107, 0.9f, 1}, {3, 115, 0.9f, 1}, {4, 116, 0.9f, 1}}));
    // A word that runs past the gap end is dropped; finished tokens never pass gapEnd − 1.
    const ChunkProcessor::ChunkTokens running{{3, 4}, {120, 131}, {0.9f, 0.9f}, {1, 1}};
    // "less" at 131 passes the gap end, so the whole word "▁seam"+"less" goes, leaving nothing.
    EXPECT_EQ(ChunkProcessor::spliceCandidate(running, 101, 130, lead, tail, splice, kVocabulary), Tokens{});
    // The comparable text is lower-cased, and an id not in the vocabulary appears as "#" and its
    // number: "▁The" then id 99 gives "the#99".
    EXPECT_EQ(ChunkProcessor::comparableWord({2, 99}, kVocabulary), "the#99");
}

}  // namespace
