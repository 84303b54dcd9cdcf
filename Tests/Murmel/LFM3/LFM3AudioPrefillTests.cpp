// The prefill planner's tables, the rotary tables and the attention masks of the backbone.
#include "Murmel/LFM3Audio/LFM3AudioPrefill.hpp"
#include "Murmel/LFM3Audio/LFM3AudioRope.hpp"
#include "Platform/ML/Float16.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace lfm3_prefill_tests {

using namespace murmel;
using Chunks = std::vector<LFM3AudioChunk>;

// Chunks read as slot, width and pad count. With padding at slot 0, 300 tokens become a 64-wide
// chunk with 20 pads (44 tokens) and then 256: 44 + 256 = 300. Without padding, from slot 10 the
// largest bucket that fits is taken each time (256, 16, 16), then 12 single rows from slot 298.
TEST(LFM3AudioPrefillTest, PlansFollowTheBuckets) {
    const std::vector<std::int64_t> buckets = {64, 16, 64, 256};
    EXPECT_EQ(LFM3AudioPrefill::plan(300, buckets, true, 0), (Chunks{{0, 64, 20}, {64, 256, 0}}));
    Chunks plain = {{10, 256, 0}, {266, 16, 0}, {282, 16, 0}};
    for (std::int64_t slot = 298; slot <= 309; ++slot) plain.push_back({slot, 1, 0});
    EXPECT_EQ(LFM3AudioPrefill::plan(300, buckets, false, 10), plain);
    EXPECT_EQ(LFM3AudioPrefill::plan(512, {256}, true, 0), (Chunks{{0, 256, 0}, {256, 256, 0}}));
    // Five tokens fit in the smallest bucket, 16, padded with 11.
    EXPECT_EQ(LFM3AudioPrefill::plan(5, buckets, true, 0), (Chunks{{0, 16, 11}}));
    // Padding only at slot 0: elsewhere the plan is plain.
    EXPECT_EQ(LFM3AudioPrefill::plan(5, buckets, true, 7), (Chunks{{7, 1, 0}, {8, 1, 0}, {9, 1, 0}, {10, 1, 0}, {11, 1, 0}}));
    EXPECT_EQ(LFM3AudioPrefill::plan(1, {64, 16}, false, 100), (Chunks{{100, 1, 0}}));
    // No tokens, no buckets, or only non-positive buckets give an empty plan, not single rows.
    EXPECT_TRUE(LFM3AudioPrefill::plan(0, buckets, true, 0).empty());
    EXPECT_TRUE(LFM3AudioPrefill::plan(3, {}, false, 0).empty());
    EXPECT_TRUE(LFM3AudioPrefill::plan(3, {0, -4}, false, 0).empty());
}

TEST(LFM3AudioPrefillTest, RotaryTablesRotateOnlyTheirPairs) {
    // Theta 10000, 16 pairs and head size 64 give 64 / 2 = 32 entries. Entries 16 to 31 are zero,
    // so their angle is 0 with cosine 1 and sine 0, which leaves those pairs unrotated.
    const LFM3AudioRope rope(10000, 16, 64);
    ASSERT_EQ(rope.invFreq.size(), 32u);
    EXPECT_EQ(rope.invFreq[0], 1.0f);
    EXPECT_FLOAT_EQ(rope.invFreq[1], 1.0f / std::pow(10000.0f, 2.0f / 64.0f));
    for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(rope.invFreq[i], 0.0f);
    std::vector<std::uint16_t> cos(3 * 64), sin(3 * 64);
    // Fills three rows starting at position 5; row r uses the angle invFreq[j] × (5 + r), and the
    // second half of each cosine row repeats the first.
    rope.fill(cos.data(), sin.data(), 5, 3);
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 32; ++j) {
            const float angle = rope.invFreq[j] * static_cast<float>(5 + r);
            EXPECT_EQ(cos[r * 64 + j], platform::Float16::fromFloat(std::cos(angle)));
            EXPECT_EQ(cos[r * 64 + 32 + j], cos[r * 64 + j]);
            EXPECT_EQ(sin[r * 64 + 32 + j], platform::Float16::fromFloat(std::sin(angle)));
            if (j >= 16) {
                EXPECT_EQ(platform::Float16::toFloat(cos[r * 64 + j]), 1.0f);
                EXPECT_EQ(platform::Float16::toFloat(sin[r * 64 + j]), 0.0f);
            }
        }
    }
    // A head size of 1 gives 1 / 2 = 0 entries.
    EXPECT_TRUE(LFM3AudioRope(10000, 4, 1).invFreq.empty());
}

// The visible columns of each mask row, as text: "0-1" style runs.
std::vector<std::vector<int>> visible(const std::vector<std::uint16_t>& mask, int rows, int columns) {
    std::vector<std::vector<int>> result(rows);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const auto value = mask[i * columns + j];
            // Every mask entry must be exactly 0 or hiddenBits; any other value fails here.
            EXPECT_TRUE(value == 0 || value == LFM3AudioMasks::hiddenBits);
            if (value == 0) result[i].push_back(j);
        }
    }
    return result;
}

TEST(LFM3AudioPrefillTest, MasksHidePadSlotsFutureSlotsAndSlotsOutsideTheWindow) {
    // hiddenBits is the half-precision pattern that decodes to -30000.
    EXPECT_EQ(platform::Float16::toFloat(LFM3AudioMasks::hiddenBits), -30000.0f);
    std::vector<std::uint16_t> full(4 * 6);
    // With two pad rows at slot 0, the pad rows see only pad columns, up to their own, and the
    // real rows 2 and 3 see only columns from 2 on.
    LFM3AudioMasks::full(full.data(), 0, 4, 6, 2);
    EXPECT_EQ(visible(full, 4, 6), (std::vector<std::vector<int>>{{0}, {0, 1}, {2}, {2, 3}}));
    LFM3AudioMasks::full(full.data(), 3, 1, 6, 0);
    EXPECT_EQ(visible(full, 1, 6)[0], (std::vector<int>{0, 1, 2, 3}));
    // A row past the span sees every column.
    LFM3AudioMasks::full(full.data(), 9, 1, 6, 2);
    // Columns 0 and 1 stay hidden, because the pad count is still 2.
    EXPECT_EQ(visible(full, 1, 6)[0], (std::vector<int>{2, 3, 4, 5}));

    std::vector<std::uint16_t> sliding(1 * 5);
    LFM3AudioMasks::sliding(sliding.data(), 10, 1, 3, 4, 0);
    EXPECT_EQ(visible(sliding, 1, 5)[0], (std::vector<int>{2, 3, 4}));
    // Slot 0 and 1 are pad rows: the real rows 2 and 3 never see them, the pad rows see only each other.
    std::vector<std::uint16_t> padded(4 * 6);
    // At slot 0, columns 0 and 1 are never visible; the pad rows see columns 2 and 3, the real
    // rows columns 4 and 5.
    LFM3AudioMasks::sliding(padded.data(), 0, 4, 8, 2, 2);
    EXPECT_EQ(visible(padded, 4, 6), (std::vector<std::vector<int>>{{2}, {2, 3}, {4}, {4, 5}}));
}

}  // namespace lfm3_prefill_tests
