/*
 * Spots a keyword's token sequence in per-frame CTC log-probabilities by dynamic programming.
 * terminalStates aligns the keyword against a run of frames using 2N+1 states that put blanks
 * between the tokens. The start state is reset every frame, so a match may begin anywhere. For
 * each frame it records the best score of a match ending there, along with that match's start and
 * end frames. ctcWordSpotMultiple divides these scores by the number of non-wildcard tokens and
 * reports local peaks, which it can merge when they overlap. ctcWordSpotConstrained reports the
 * single best match inside a frame window. Both keep their scratch buffers thread_local, so
 * repeated calls on one thread reuse memory.
 */
#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.hpp"

#include "Murmel/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <algorithm>
#include <limits>

namespace murmel {
namespace {

// Internal markers in the state symbols. Real token ids are mapped to non-negative ints, so they
// never collide with these.
constexpr int blankSymbol = -2;
constexpr int wildcardSymbol = -1;

}  // namespace

// This count is the divisor that turns a summed log-probability into a per-token score. Wildcards
// are not counted.
int CtcDPAlgorithm::nonWildcardCount(const std::vector<std::int64_t>& keywordTokens) {
    return static_cast<int>(std::count_if(keywordTokens.begin(), keywordTokens.end(),
                                          [](std::int64_t t) { return t != ContextBiasingConstants::wildcardTokenId; }));
}

CtcDPAlgorithm::TerminalStates CtcDPAlgorithm::terminalStates(const Matrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                                              int blankId) {
    Scratch scratch;
    TerminalStates out;
    terminalStates(logProbs, 0, logProbs.size(), keywordTokens, blankId, scratch, out);
    return out;
}

void CtcDPAlgorithm::terminalStates(const Matrix& logProbs, std::size_t firstRow, std::size_t rowCount,
                                    const std::vector<std::int64_t>& keywordTokens, int blankId, Scratch& scratch,
                                    TerminalStates& out) {
    const std::size_t T = rowCount, N = keywordTokens.size();
    // Index t holds the result after t frames, so index 0 is unused. With no tokens every score is
    // 0 and nothing is computed.
    out.scores.assign(T + 1, N > 0 ? NEG : 0.0f);
    out.starts.assign(T + 1, 0);
    out.ends.assign(T + 1, 0);
    if (N == 0) return;

    // The states are blank, token 1, blank, token 2, …, blank, so 2 tokens give 5 states.
    const std::size_t S = 2 * N + 1;
    auto& symbols = scratch.symbols;
    symbols.assign(S, blankSymbol);
    for (std::size_t j = 0; j < N; ++j) {
        const std::int64_t token = keywordTokens[j];
        // A token id that no row can hold is impossible everywhere; keep it out of int range tricks.
        symbols[2 * j + 1] = token == ContextBiasingConstants::wildcardTokenId ? wildcardSymbol
                             : (token < 0 || token > std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                                      : static_cast<int>(token);
    }
    // A token id −2 or below (other than the wildcard) must not read as the blank marker.
    for (std::size_t j = 0; j < N; ++j)
        if (keywordTokens[j] < 0 && keywordTokens[j] != ContextBiasingConstants::wildcardTokenId)
            symbols[2 * j + 1] = std::numeric_limits<int>::max();

    // Two rows of scores and start/end frames are swapped after each frame instead of keeping the
    // full T×S table.
    for (int r = 0; r < 2; ++r) {
        scratch.score[r].assign(S, NEG);
        scratch.start[r].assign(S, 0);
        scratch.end[r].assign(S, 0);
    }
    float* prevScore = scratch.score[0].data();
    int* prevStart = scratch.start[0].data();
    int* prevEnd = scratch.end[0].data();
    float* curScore = scratch.score[1].data();
    int* curStart = scratch.start[1].data();
    int* curEnd = scratch.end[1].data();
    // Before the first frame only the start state is alive.
    prevScore[0] = 0.0f;
    const int* sym = symbols.data();

    for (std::size_t t = 1; t <= T; ++t) {
        const std::vector<float>& row = logProbs[firstRow + t - 1];
        const auto V = static_cast<std::int64_t>(row.size());
        const float* values = row.data();
        const float blankEmission = (blankId >= 0 && blankId < V) ? values[blankId] : 0.0f;
        // The start state is reset to 0 with start frame t every frame, so an alignment may begin
        // at any frame without paying for the frames before it.
        curScore[0] = 0.0f;
        curStart[0] = static_cast<int>(t);
        curEnd[0] = 0;
        for (std::size_t s = 1; s < S; ++s) {
            const float stay = prevScore[s];
            const float advance = prevScore[s - 1];
            float skip = NEG;
            const int symbol = sym[s];
            if (s >= 2) {
                const int before = sym[s - 2];
                // A skip never enters a blank. It enters a wildcard only from a real token. It
                // enters a real token from a wildcard or from a different real token. A repeated
                // token such as "l l" must pass through the blank between them.
                const bool allowed = symbol == blankSymbol ? false
                                     : symbol == wildcardSymbol ? before != blankSymbol && before != wildcardSymbol
                                                                : before == wildcardSymbol || (before != blankSymbol && before != symbol);
                if (allowed) skip = prevScore[s - 2];
            }
            float chosen;
            std::size_t from;
            // On equal scores, staying wins over advancing. A skip is taken only when it is
            // strictly better.
            if (stay >= advance) {
                chosen = stay;
                from = s;
                if (skip > stay) { chosen = skip; from = s - 2; }
            } else {
                chosen = advance;
                from = s - 1;
                if (skip > advance) { chosen = skip; from = s - 2; }
            }
            // Dead predecessors stay at NEG, so emissions are not added to an impossible score.
            if (chosen <= DEAD) {
                curScore[s] = NEG;
                curStart[s] = 0;
                curEnd[s] = 0;
                continue;
            }
            float emission;
            // The blank emits the row's blank value, or 0 when blankId is outside the row. A
            // wildcard emits 0, matching any frame for free.
            if (symbol == blankSymbol) emission = blankEmission;
            else if (symbol == wildcardSymbol) emission = 0.0f;
            else emission = symbol < V ? values[symbol] : NEG;
            curScore[s] = emission + chosen;
            // Frames are counted from 0 within the run, and the end is exclusive. A token emitted
            // on frames 3 and 4 gives start 3 and end 5. Blank states inherit the end of the last
            // token.
            curStart[s] = (from == s - 1 && s == 1) ? static_cast<int>(t - 1) : prevStart[from];
            curEnd[s] = symbol == blankSymbol ? prevEnd[from] : static_cast<int>(t);
        }
        const std::size_t last = S - 1;
        // The trailing blank is chosen only when it is strictly better. Otherwise the final
        // token's state is used.
        const std::size_t pick = curScore[last] > curScore[last - 1] ? last : last - 1;
        out.scores[t] = curScore[pick];
        out.starts[t] = curStart[pick];
        out.ends[t] = curEnd[pick];
        std::swap(prevScore, curScore);
        std::swap(prevStart, curStart);
        std::swap(prevEnd, curEnd);
    }
}

std::vector<CtcDPAlgorithm::Detection> CtcDPAlgorithm::ctcWordSpotMultiple(const Matrix& logProbs,
                                                                           const std::vector<std::int64_t>& keywordTokens,
                                                                           float minScore, bool mergeOverlap, int blankId) {
    const std::size_t T = logProbs.size(), N = keywordTokens.size();
    // Fewer frames than tokens can never hold the keyword.
    if (N == 0 || T == 0 || T < N) return {};
    thread_local Scratch scratch;
    thread_local TerminalStates terminal;
    terminalStates(logProbs, 0, T, keywordTokens, blankId, scratch, terminal);
    const int real = nonWildcardCount(keywordTokens);
    const float c = real > 0 ? static_cast<float>(real) : 1.0f;
    const auto& scores = terminal.scores;

    std::vector<Detection> detections;
    // A detection is a frame whose score is at least its predecessor's and strictly above its
    // successor's. In a plateau, only the last frame counts. For example, with −3, −2, −2, −4 the
    // second −2 is reported.
    for (std::size_t t = N; t <= T; ++t) {
        const float cur = scores[t] / c;
        const float prev = t > N ? scores[t - 1] / c : NEG;
        const float next = t < T ? scores[t + 1] / c : NEG;
        if (prev <= cur && next < cur && cur >= minScore) detections.push_back({cur, terminal.starts[t], terminal.ends[t]});
    }
    // If no peak reaches minScore, the single best frame (the earliest one on ties) is reported
    // when it reaches minScore.
    if (detections.empty()) {
        float best = NEG;
        std::size_t bestIndex = 0;
        for (std::size_t t = N; t <= T; ++t) {
            const float value = scores[t] / c;
            if (value > best) {
                best = value;
                bestIndex = t;
            }
        }
        if (best >= minScore) detections.push_back({best, terminal.starts[bestIndex], terminal.ends[bestIndex]});
    }
    if (!mergeOverlap) return detections;

    // Detections are sorted by start. A detection whose start is not past the previous end (the
    // end is exclusive) is merged: the best score, the start of the higher-scoring one, and the
    // larger end. For example, {−2, 10, 15} and {−1, 14, 20} give {−1, 14, 20}.
    std::stable_sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) { return a.startFrame < b.startFrame; });
    std::vector<Detection> merged;
    for (const auto& d : detections) {
        if (merged.empty() || merged.back().endFrame < d.startFrame) {
            merged.push_back(d);
            continue;
        }
        Detection& last = merged.back();
        const bool currentHigher = d.score > last.score;
        last = {std::max(last.score, d.score), currentHigher ? d.startFrame : last.startFrame, std::max(last.endFrame, d.endFrame)};
    }
    return merged;
}

CtcDPAlgorithm::ConstrainedResult CtcDPAlgorithm::ctcWordSpotConstrained(const Matrix& logProbs,
                                                                         const std::vector<std::int64_t>& keywordTokens,
                                                                         int searchStartFrame, int searchEndFrame, int blankId) {
    constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();
    const int T = static_cast<int>(logProbs.size());
    const int N = static_cast<int>(keywordTokens.size());
    // The window is clamped to the frames [lo, hi). An empty window, or one shorter than the
    // keyword, gives −∞ at lo.
    const int lo = std::max(searchStartFrame, 0), hi = std::min(T, searchEndFrame);
    if (N == 0 || lo >= hi) return {negativeInfinity, lo, lo};
    if (hi - lo < N) return {negativeInfinity, lo, lo};
    thread_local Scratch scratch;
    thread_local TerminalStates terminal;
    // Only rows lo to hi − 1 are aligned, so the resulting frames are relative to lo.
    terminalStates(logProbs, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo), keywordTokens, blankId, scratch, terminal);
    float best = NEG;
    int bestIndex = 0;
    // The best frame is the first with the maximum score, from t = N onwards.
    for (int t = N; t <= hi - lo; ++t) {
        if (terminal.scores[static_cast<std::size_t>(t)] > best) {
            best = terminal.scores[static_cast<std::size_t>(t)];
            bestIndex = t;
        }
    }
    // No possible alignment: a finite "impossible" score would beat a phrase that scores −∞.
    if (best <= DEAD) return {negativeInfinity, lo, lo};
    const int real = nonWildcardCount(keywordTokens);
    const float score = real > 0 ? best / static_cast<float>(real) : best;
    // Shifts the frames back to absolute positions. With lo 100, start 3 and end 7, the result is
    // 103 to 107.
    return {score, lo + terminal.starts[static_cast<std::size_t>(bestIndex)], lo + terminal.ends[static_cast<std::size_t>(bestIndex)]};
}

}  // namespace murmel
