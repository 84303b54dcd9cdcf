/*
 * Maps each speaker of a new window onto a global speaker. Every global and window speaker pair is
 * scored by the sum of their probability products over the shared frames. Every permutation of
 * window speakers is then tried and the highest total is kept, so the cost grows with numSpeakers
 * factorial (24 permutations for 4 speakers).
 */
#include "Murmel/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"

#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace murmel {

std::vector<int> SortformerSpeakerStitcher::alignment(std::span<const float> global, std::span<const float> window,
                                                      int frames, int numSpeakers) {
    const int n = numSpeakers;
    if (n <= 0) return {};
    std::vector<int> identity(static_cast<std::size_t>(n));
    std::iota(identity.begin(), identity.end(), 0);
    const std::size_t needed = static_cast<std::size_t>(std::max(frames, 0)) * static_cast<std::size_t>(n);
    if (frames <= 0 || global.size() < needed || window.size() < needed) return identity;

    // score[a * n + b] sums global speaker a times window speaker b over all frames; a frame where
    // global speaker a is zero adds nothing, hence the skip.
    std::vector<float> score(static_cast<std::size_t>(n * n), 0.0f);
    for (int t = 0; t < frames; ++t) {
        for (int a = 0; a < n; ++a) {
            const float g = global[static_cast<std::size_t>(t * n + a)];
            if (g == 0.0f) continue;
            for (int b = 0; b < n; ++b) {
                score[static_cast<std::size_t>(a * n + b)] += g * window[static_cast<std::size_t>(t * n + b)];
            }
        }
    }

    std::vector<int> q = identity;
    std::vector<int> best = identity;
    float bestScore = -std::numeric_limits<float>::max();
    std::function<void(int)> visit = [&](int depth) {
        if (depth == n) {
            float total = 0.0f;
            for (int a = 0; a < n; ++a) total += score[static_cast<std::size_t>(a * n + q[static_cast<std::size_t>(a)])];
            // Strictly greater, so a later permutation with an equal total never replaces the
            // earlier one.
            if (total > bestScore) {
                bestScore = total;
                best = q;
            }
            return;
        }
        for (int e = depth; e < n; ++e) {
            if (e != depth) std::swap(q[static_cast<std::size_t>(depth)], q[static_cast<std::size_t>(e)]);
            visit(depth + 1);
            if (e != depth) std::swap(q[static_cast<std::size_t>(depth)], q[static_cast<std::size_t>(e)]);
        }
    };
    visit(0);

    std::vector<int> inverse(static_cast<std::size_t>(n));
    // best[a] is the window speaker matched to global speaker a; inverting gives, per window
    // speaker, its global speaker, e.g. best [1, 2, 0] becomes [2, 0, 1].
    for (int a = 0; a < n; ++a) inverse[static_cast<std::size_t>(best[static_cast<std::size_t>(a)])] = a;
    return inverse;
}

}  // namespace murmel
