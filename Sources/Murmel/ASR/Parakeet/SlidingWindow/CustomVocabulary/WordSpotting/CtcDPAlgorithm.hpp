#pragma once
// Where, and how well, a keyword given as CTC token ids is explained by a matrix of per-frame CTC
// log-probabilities: one Viterbi recursion over the blank-expanded keyword with a free start and an
// open end, each state carrying its path's start and end frames (no back-tracking table).
// Token id −1 is a wildcard that matches one or more frames at no cost.
#include <cstdint>
#include <vector>

namespace murmel {

class CtcDPAlgorithm {
public:
    using Matrix = std::vector<std::vector<float>>;  // frames × classes, natural logs

    static constexpr float NEG = -3.4028235e38f;   // impossible
    static constexpr float DEAD = -1.7014117e38f;  // NEG / 2: at or below it a state is unreachable

    struct Detection {
        float score = 0;        // average log-probability per non-wildcard token
        int startFrame = 0;     // first frame of the match
        int endFrame = 0;       // one past the last frame that emitted a keyword symbol
        bool operator==(const Detection&) const = default;
    };
    struct ConstrainedResult {
        float score = 0;
        int start = 0;
        int end = 0;
    };
    struct TerminalStates {
        std::vector<float> scores;  // T + 1 entries; entry t: best path after frames 0 … t − 1
        std::vector<int> starts;
        std::vector<int> ends;
    };

    // The number of tokens that are not the wildcard.
    static int nonWildcardCount(const std::vector<std::int64_t>& keywordTokens);

    // The terminal arrays over rows [firstRow, firstRow + rowCount) of `logProbs` (all rows by default).
    // Needs at least one row when there is a token.
    static TerminalStates terminalStates(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens, int blankId);

    // Every peak of the normalised terminal score at or above `minScore` (the best index when none
    // peaks); overlapping or touching spans merged when `mergeOverlap`.
    static std::vector<Detection> ctcWordSpotMultiple(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                                      float minScore, bool mergeOverlap, int blankId);

    // The best alignment inside frames [searchStartFrame, searchEndFrame), in matrix frames. −∞ (with
    // start = end = the window start) when the window is empty, shorter than the keyword, or no
    // alignment in it is possible.
    static ConstrainedResult ctcWordSpotConstrained(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                                    int searchStartFrame, int searchEndFrame, int blankId);

    // The terminal arrays over `rowCount` rows starting at `firstRow`, written into `out` (resized,
    // reusing its memory); the recursion's two state rows are kept in `scratch` between calls.
    struct Scratch {
        std::vector<float> score[2];
        std::vector<int> start[2];
        std::vector<int> end[2];
        std::vector<int> symbols;  // expanded sequence: −2 blank, −1 wildcard, else the token id
    };
    static void terminalStates(const Matrix& logProbs, std::size_t firstRow, std::size_t rowCount,
                               const std::vector<std::int64_t>& keywordTokens, int blankId, Scratch& scratch, TerminalStates& out);
};

}  // namespace murmel
