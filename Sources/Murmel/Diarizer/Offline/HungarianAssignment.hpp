#pragma once
// Exact minimum-cost assignment (the Hungarian method with potentials, O(n³)) on square integer cost
// matrices, and the wrapper that maximises the total of a rectangular matrix of real scores through it.
// Stateless; any thread.
#include <cstdint>
#include <vector>

namespace murmel {

class HungarianAssignment {
public:
    // The value standing for infinity in the solver: 2^61 − 1.
    static constexpr std::int64_t infinity = 2305843009213693951;

    // `costSquare`: n·n costs, row-major (rows are items, columns targets). Returns the column of every
    // row; equal candidates go to the lowest column. n = 0 gives an empty list. Costs must stay well
    // below `infinity` in magnitude; a matrix of another size than n·n throws
    // OfflineDiarizationError (processingFailed).
    static std::vector<int> solve(const std::vector<std::int64_t>& costSquare, int n);

    // R rows of C scores (higher is better) → the column chosen for every row, or −1 for a row left
    // over (R > C), maximising the total score quantised to millionths. Non-finite scores rank below
    // every finite one. Rows of another length than the first, or a score range too wide for the integer
    // costs, throw OfflineDiarizationError (processingFailed).
    static std::vector<int> maxScoreAssignment(const std::vector<std::vector<double>>& scores);
};

class ConstrainedClusterAssignment {
public:
    // One score row per embedding and the window each came from → one cluster per embedding such that
    // within a window every cluster is used at most once (maximum total score); −2 for an embedding
    // whose window has more local speakers than there are clusters. Lists of different lengths throw
    // OfflineDiarizationError (processingFailed).
    static std::vector<int> assign(const std::vector<std::vector<double>>& scores,
                                   const std::vector<std::int64_t>& chunkIndices);
};

}  // namespace murmel
