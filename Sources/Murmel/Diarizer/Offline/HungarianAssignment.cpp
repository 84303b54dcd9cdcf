/*
 * Finds the assignment of rows to columns with the largest total score.
 * ConstrainedClusterAssignment splits score rows by window. maxScoreAssignment turns each window's
 * real scores into a square matrix of non-negative integer costs, padded to square. solve runs the
 * Hungarian method with row and column potentials on that matrix. Results come back as one column
 * index per row, with −1 from maxScoreAssignment and −2 from assign marking a row that got no
 * column.
 */
#include "Murmel/Diarizer/Offline/HungarianAssignment.hpp"

#include "Murmel/Diarizer/Offline/OfflineDiarizationError.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace murmel {

std::vector<int> HungarianAssignment::solve(const std::vector<std::int64_t>& costSquare, int n) {
    // The size check comes before the n == 0 return, so n = 0 still needs an empty matrix; the
    // product n·n is formed in size_t, not int.
    if (n < 0 || costSquare.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(n)) {
        throw OfflineDiarizationError::processingFailed("HungarianAssignment.solve: cost matrix does not hold n × n values");
    }
    if (n == 0) return {};
    // Arrays are 1-based with one extra slot. Column 0 is a virtual column whose p[0] holds the
    // row being inserted, and p[j] = 0 means column j is free. u and v are row and column
    // potentials, minv is the smallest reduced cost seen per column, and way is the previous
    // column on the alternating path.
    const std::size_t size = static_cast<std::size_t>(n) + 1;
    std::vector<std::int64_t> u(size, 0), v(size, 0), minv(size);
    std::vector<std::size_t> p(size, 0), way(size, 0);
    std::vector<char> used(size);
    const auto cost = [&](std::size_t row, std::size_t column) {
        return costSquare[(row - 1) * static_cast<std::size_t>(n) + (column - 1)];
    };
    // Rows join one at a time; each pass grows the matching by one along a shortest augmenting
    // path measured in reduced costs cost − u − v.
    for (std::size_t i = 1; i < size; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), infinity);
        std::fill(used.begin(), used.end(), 0);
        do {
            used[j0] = 1;
            const std::size_t i0 = p[j0];
            std::int64_t delta = infinity;
            std::size_t j1 = 0;
            // Scans the free columns, lowering minv through the row just reached and choosing the
            // column of smallest minv; strict < keeps the lowest column on ties.
            for (std::size_t j = 1; j < size; ++j) {
                if (used[j]) continue;
                const std::int64_t cur = cost(i0, j) - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            // Shifting the potentials by delta keeps reduced costs zero along the search tree and
            // makes column j1 reachable at zero cost; free columns' minv fall by the same delta.
            for (std::size_t j = 0; j < size; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            // The search ends at a free column (p = 0): an augmenting path has been found.
            j0 = j1;
        } while (p[j0] != 0);
        // Walks way back to column 0, moving each row one column along the path; this flips the
        // path and places row i.
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    // p maps columns to rows; this inverts it into a 0-based column per row.
    std::vector<int> result(static_cast<std::size_t>(n), -1);
    for (std::size_t j = 1; j < size; ++j) {
        if (p[j] != 0) result[p[j] - 1] = static_cast<int>(j - 1);
    }
    return result;
}

std::vector<int> HungarianAssignment::maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
    if (scores.empty()) return {};
    const std::size_t rows = scores.size();
    const std::size_t columns = scores.front().size();
    if (columns == 0) return std::vector<int>(rows, -1);
    double largest = -std::numeric_limits<double>::infinity();
    double smallest = std::numeric_limits<double>::infinity();
    bool anyFinite = false;
    for (const auto& row : scores) {
        if (row.size() != columns) {
            throw OfflineDiarizationError::processingFailed("HungarianAssignment.maxScoreAssignment: score rows differ in length");
        }
        for (double value : row) {
            if (!std::isfinite(value)) continue;
            anyFinite = true;
            largest = std::max(largest, value);
            smallest = std::min(smallest, value);
        }
    }
    // Costs are best − value, so the highest finite score costs 0 and no cost is negative. A
    // non-finite score is treated as one below the smallest finite score, so it costs more than
    // any finite one. Example: [[0.9, 0.5], [0.8, 0.1]] gives costs [[0, 400000], [100000,
    // 800000]]. The solver then picks 0 → 1 and 1 → 0 (cost 500000, score 1.3) over the diagonal
    // (800000, score 1.0).
    const double best = anyFinite ? largest : 0.0;
    const double worst = anyFinite ? smallest - 1.0 : -1.0;
    // Padding cells cost 0, which leaves the best choice among real cells unchanged; when rows >
    // columns the surplus rows land on padding columns.
    const std::size_t size = std::max(rows, columns);
    std::vector<std::int64_t> costs(size * size, 0);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            const double value = std::isfinite(scores[i][j]) ? scores[i][j] : worst;
            // Scores closer than about 5e-7 can round to the same cost. The negated test below
            // also throws on a NaN product.
            const double scaled = std::round((best - value) * 1000000.0);
            // The solver adds up to n costs in its potentials; keep them far from its infinity.
            if (!(scaled <= 1e15)) {
                throw OfflineDiarizationError::processingFailed("HungarianAssignment.maxScoreAssignment: score range too large");
            }
            costs[i * size + j] = static_cast<std::int64_t>(scaled);
        }
    }
    const auto solved = solve(costs, static_cast<int>(size));
    std::vector<int> result(rows, -1);
    for (std::size_t i = 0; i < rows; ++i) {
        // A column at or past `columns` is padding, and the row keeps −1.
        if (solved[i] >= 0 && static_cast<std::size_t>(solved[i]) < columns) result[i] = solved[i];
    }
    return result;
}

std::vector<int> ConstrainedClusterAssignment::assign(const std::vector<std::vector<double>>& scores,
                                                      const std::vector<std::int64_t>& chunkIndices) {
    if (scores.size() != chunkIndices.size()) {
        throw OfflineDiarizationError::processingFailed("ConstrainedClusterAssignment.assign: scores and chunk indices differ in length");
    }
    // Each window is solved on its own: a cluster may repeat across windows but not within one. A
    // −1 from the solver (more rows in a window than clusters, or zero-length score rows) becomes
    // −2.
    std::vector<int> result(scores.size(), -2);
    std::map<std::int64_t, std::vector<std::size_t>> groups;
    for (std::size_t row = 0; row < chunkIndices.size(); ++row) groups[chunkIndices[row]].push_back(row);
    for (const auto& [chunk, rows] : groups) {
        std::vector<std::vector<double>> groupScores;
        groupScores.reserve(rows.size());
        for (std::size_t row : rows) groupScores.push_back(scores[row]);
        const auto chosen = HungarianAssignment::maxScoreAssignment(groupScores);
        for (std::size_t k = 0; k < rows.size(); ++k) result[rows[k]] = chosen[k] < 0 ? -2 : chosen[k];
    }
    return result;
}

}  // namespace murmel
