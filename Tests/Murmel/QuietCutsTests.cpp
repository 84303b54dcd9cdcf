// Cutting long audio at quiet moments: the pieces tile the audio, stay within the length, and end in the
// quietest stretch of their search window; halving cuts in the middle half.
#include "Murmel/Shared/Audio/QuietCuts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quiet_cuts_tests {

using murmel::QuietCuts::Range;
namespace QuietCuts = murmel::QuietCuts;

// A tone of amplitude 0.5 with quiet stretches [start, end) of amplitude `level`.
std::vector<float> toneWithQuiet(std::int64_t length, const std::vector<std::pair<std::int64_t, std::int64_t>>& quiet,
                                 float level = 0.0f) {
    std::vector<float> audio(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) audio[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    for (const auto& [start, end] : quiet) {
        for (std::int64_t i = start; i < end; ++i) audio[static_cast<std::size_t>(i)] *= level;
    }
    return audio;
}

TEST(QuietCuts, PlansPiecesThatTileTheAudioAndEndInItsQuietestStretch) {
    const auto audio = toneWithQuiet(100000, {{20000, 22000}, {45000, 47000}, {70000, 72000}});
    const auto pieces = QuietCuts::plan(audio, 30000, 12000);
    ASSERT_EQ(pieces.size(), 4u);
    std::int64_t position = 0;
    for (const auto& piece : pieces) {
        EXPECT_EQ(piece.start, position);
        EXPECT_LE(piece.length(), 30000);
        position = piece.end;
    }
    EXPECT_EQ(position, 100000);
    // Each cut lies in the middle of a silent 100 ms stretch (1600 samples) inside the quiet part.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const auto cut = pieces[i].end;
        EXPECT_EQ(audio[static_cast<std::size_t>(cut - 800)], 0.0f) << cut;
        EXPECT_EQ(audio[static_cast<std::size_t>(cut + 799)], 0.0f) << cut;
    }

    EXPECT_TRUE(QuietCuts::plan({}, 1000, 100).empty());
    EXPECT_EQ(QuietCuts::plan(audio, 100000, 5000), (std::vector<Range>{{0, 100000}}));
    EXPECT_THROW(QuietCuts::plan(audio, 100, 10), std::invalid_argument);
    // Without any quiet part the pieces still tile the audio.
    const auto loud = toneWithQuiet(50000, {});
    const auto loudPieces = QuietCuts::plan(loud, 16000, 4000);
    ASSERT_GE(loudPieces.size(), 4u);
    EXPECT_EQ(loudPieces.back().end, 50000);
}

TEST(QuietCuts, FindsTheQuietestStretchAndHalvesInTheMiddleHalf) {
    // Quieter (0.01) from 5000 to 7000 and silent for ten hops from 9120: the silence wins.
    auto audio = toneWithQuiet(16000, {{5000, 7000}}, 0.01f);
    for (std::size_t i = 9120; i < 10720; ++i) audio[i] = 0.0f;
    EXPECT_EQ(QuietCuts::quietestCut(audio, 0, 16000), 9920);
    // Only the range is searched.
    const auto cut = QuietCuts::quietestCut(audio, 0, 8000);
    EXPECT_GE(cut, 5000);
    EXPECT_LE(cut, 7000);
    EXPECT_EQ(QuietCuts::quietestCut(audio, 100, 200), 200);  // less than one hop
    // Not-a-number counts as loud.
    audio[9500] = std::numeric_limits<float>::quiet_NaN();
    const auto avoiding = QuietCuts::quietestCut(audio, 0, 16000);
    EXPECT_TRUE(avoiding < 8000) << avoiding;
    EXPECT_THROW(QuietCuts::quietestCut(audio, 10, 5), std::invalid_argument);
    EXPECT_THROW(QuietCuts::quietestCut(audio, 0, 16001), std::invalid_argument);

    const auto [first, second] = QuietCuts::halve(audio, {4000, 12000});
    EXPECT_EQ(first.start, 4000);
    EXPECT_EQ(first.end, second.start);
    EXPECT_EQ(second.end, 12000);
    EXPECT_GE(first.end, 6000);
    EXPECT_LE(first.end, 10000);
    EXPECT_EQ(QuietCuts::halve(audio, {0, 2}).first, (Range{0, 1}));
    EXPECT_THROW(QuietCuts::halve(audio, {5, 6}), std::invalid_argument);
}

}  // namespace quiet_cuts_tests
