/*
 * Two independent static helpers with no shared state. detectRuns scans the frames once, grows
 * each run while the zero-vote test holds, and keeps the run if its length in seconds reaches the
 * minimum. assignment takes the cosine of one embedding with every centroid and picks the highest,
 * giving up on any input that would make a similarity non-finite.
 */
#include "Murmel/Diarizer/Offline/ZeroVoteReembedder.hpp"

#include <cmath>

namespace murmel {

std::vector<ZeroVoteReembedder::Run> ZeroVoteReembedder::detectRuns(const std::vector<int>& speakerCountPerFrame,
                                                                    const std::vector<std::vector<double>>& activationSums,
                                                                    double frameDuration, double minDurationSeconds) {
    std::vector<Run> runs;
    // Written as a negated comparison, so a NaN frame duration is refused along with zero and
    // negative ones.
    if (!(frameDuration > 0)) return runs;
    // Frames past the shorter of the two inputs are never examined, so inputs of different lengths
    // are never read out of range.
    const std::size_t n = std::min(speakerCountPerFrame.size(), activationSums.size());
    const auto isZeroVote = [&](std::size_t frame) {
        if (speakerCountPerFrame[frame] != 1) return false;
        for (double value : activationSums[frame]) {
            if (value != 0) return false;
        }
        return true;
    };
    std::size_t frame = 0;
    while (frame < n) {
        if (!isZeroVote(frame)) {
            ++frame;
            continue;
        }
        const std::size_t first = frame;
        while (frame < n && isZeroVote(frame)) ++frame;
        // Example: with 0.5 s frames and a 1.5 s minimum, a run of 3 frames (1.5 s) is kept and a
        // run of 2 frames (1.0 s) is dropped.
        if (static_cast<double>(frame - first) * frameDuration >= minDurationSeconds) runs.emplace_back(first, frame);
    }
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(
    const std::vector<double>& embedding, const std::vector<std::vector<double>>& centroids) {
    if (embedding.empty() || centroids.empty()) return std::nullopt;
    for (double value : embedding) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    Assignment result;
    double ee = 0;
    // The embedding's squared norm is computed once. If it is zero, every cosine becomes 0/0 = NaN
    // and is refused below.
    for (double value : embedding) ee += value * value;
    for (const auto& centroid : centroids) {
        if (centroid.size() != embedding.size()) return std::nullopt;
        double ec = 0, cc = 0;
        for (std::size_t i = 0; i < centroid.size(); ++i) {
            ec += embedding[i] * centroid[i];
            cc += centroid[i] * centroid[i];
        }
        // This is the dot product divided by the product of the norms. An all-zero centroid also
        // yields NaN here.
        const double similarity = ec / std::sqrt(ee * cc);
        if (!std::isfinite(similarity)) return std::nullopt;
        result.similarities.push_back(similarity);
    }
    // clusterIndex starts at 0. Only a strictly greater similarity moves it, so with a single
    // centroid the loop does not run and index 0 is returned.
    for (std::size_t k = 1; k < result.similarities.size(); ++k) {
        if (result.similarities[k] > result.similarities[static_cast<std::size_t>(result.clusterIndex)]) {
            result.clusterIndex = static_cast<int>(k);
        }
    }
    return result;
}

}  // namespace murmel
