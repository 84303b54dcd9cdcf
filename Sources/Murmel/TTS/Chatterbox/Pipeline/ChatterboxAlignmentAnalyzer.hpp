#pragma once
// Watches how the decode model's alignment attention moves over the text while speech tokens are
// generated, and edits the guided logits before each draw: the stop token is kept away while the
// attention has not reached the end of the text, and forced when the attention lingers at the end,
// returns to early text after the end was reached, or the same token comes twice in a row.
#include <optional>
#include <vector>

namespace murmel {

struct ChatterboxAlignmentAnalyzer {
    int textStart = 0;   // context position of the first text token
    int textEnd = 0;     // one past the last text token; S = textEnd - textStart
    int eosToken = 0;    // the id whose logit is edited
    std::vector<std::vector<float>> alignment;  // every row seen, cut to the S text positions
    int framePosition = 0;                      // steps taken
    int textPosition = 0;                       // tracked text position being spoken
    bool complete = false;                      // the tracked position reached the last three text positions
    std::optional<int> completedAt;             // rows held when complete first became true
    std::vector<int> recentTokens;              // the last at most 8 tokens passed in

    ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosToken) : textStart(textStart), textEnd(textEnd), eosToken(eosToken) {}

    // One step before a draw. `logits` (more than eosToken values) are edited in place; `alignRows` holds
    // at least one row, each one attention weight per context position reaching at least textStart;
    // `nextToken` is the token being fed back.
    void step(std::vector<float>& logits, const std::vector<std::vector<float>>& alignRows, std::optional<int> nextToken);
};

}  // namespace murmel
