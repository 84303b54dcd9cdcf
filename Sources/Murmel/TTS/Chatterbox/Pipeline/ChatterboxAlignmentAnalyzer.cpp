/*
 * Keeps one utterance's state across decode steps. Each step appends the new attention rows, cut
 * to the text span and masked beyond the steps taken. It then moves a tracked text position and
 * judges completion, lingering at the end and repetition, and rewrites the logits to match. Every
 * step must be seen in order, because framePosition, the tracked position and the completion row
 * all come from earlier calls.
 */
#include "Murmel/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.hpp"

#include <algorithm>

namespace murmel {

void ChatterboxAlignmentAnalyzer::step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows,
                                       std::optional<int> nextToken) {
    // S is zero or negative when textEnd does not exceed textStart; width clamps it so cut rows
    // are never sized below zero.
    const int S = textEnd - textStart;
    const int width = std::max(S, 0);
    for (const auto& row : alignRows) {
        std::vector<float> cut(static_cast<std::size_t>(width), 0.0f);
        // A row shorter than textEnd leaves the remaining text positions at 0.
        const int stop = std::min(static_cast<int>(row.size()), textEnd);
        for (int p = textStart; p < stop; ++p) cut[static_cast<std::size_t>(p - textStart)] = row[static_cast<std::size_t>(p)];
        // Attention ahead of the steps taken is not trusted yet.
        for (int i = framePosition + 1; i < S; ++i) cut[static_cast<std::size_t>(i)] = 0.0f;
        alignment.push_back(std::move(cut));
    }

    // alignment is not empty here, because alignRows holds at least one row.
    const auto& last = alignment.back();
    // Argmax of the newest row; on ties the earliest position wins.
    int cur = 0;
    for (int i = 1; i < static_cast<int>(last.size()); ++i) {
        if (last[static_cast<std::size_t>(i)] > last[static_cast<std::size_t>(cur)]) cur = i;
    }
    // The tracked position moves at most 3 back or 6 ahead: from 10, a peak at 7 to 16 is followed
    // and a peak at 20 is ignored.
    if (cur - textPosition >= -3 && cur - textPosition <= 6) textPosition = cur;
    // Stays true once set.
    if (!complete) complete = textPosition >= S - 3;

    bool longTail = false;
    bool alignmentRepetition = false;
    if (complete) {
        const int T = static_cast<int>(alignment.size());
        if (!completedAt) completedAt = T;
        // The last up to three text positions; fewer when the text is shorter.
        const int tailWidth = std::min(3, width);
        float tail[3] = {0.0f, 0.0f, 0.0f};
        for (int r = *completedAt; r < T; ++r) {
            const auto& row = alignment[static_cast<std::size_t>(r)];
            for (int j = 0; j < tailWidth; ++j) tail[j] += row[static_cast<std::size_t>(width - tailWidth + j)];
        }
        // Lingering: any one of the last three positions has gathered 5 or more attention over the
        // rows since completion.
        longTail = std::max({tail[0], tail[1], tail[2]}) >= 5.0f;
        if (S >= 6) {
            float total = 0.0f;
            for (int r = *completedAt; r < T; ++r) {
                const auto& row = alignment[static_cast<std::size_t>(r)];
                float largest = 0.0f;
                // The early text is positions 0 to S-6: with S = 10, positions 0 to 4.
                for (int j = 0; j < S - 5; ++j) largest = std::max(largest, row[static_cast<std::size_t>(j)]);
                total += largest;
            }
            alignmentRepetition = total > 5.0f;
        }
    }

    if (nextToken) {
        recentTokens.push_back(*nextToken);
        // Only the last 8 tokens are kept.
        if (recentTokens.size() > 8) recentTokens.erase(recentTokens.begin(), recentTokens.end() - 8);
    }
    const std::size_t n = recentTokens.size();
    // Needs at least three tokens, so the start token followed by one repeat does not count.
    const bool tokenRepetition = n >= 3 && recentTokens[n - 1] == recentTokens[n - 2];

    // With S = 20, a peak below 17 bans the stop token.
    if (S > 5 && cur < S - 3) logits[static_cast<std::size_t>(eosToken)] = -32768.0f;
    // Forcing the stop comes last, so it overrides the ban above.
    if (longTail || tokenRepetition || alignmentRepetition) {
        std::fill(logits.begin(), logits.end(), -32768.0f);
        logits[static_cast<std::size_t>(eosToken)] = 32768.0f;
    }
    ++framePosition;
}

}  // namespace murmel
