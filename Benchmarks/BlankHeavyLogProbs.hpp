#pragma once
// Random CTC log-probabilities for the keyword and rescoring benchmarks: per frame, normal logits with
// the blank 3 above the largest, log-softmax normalised.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace benchmarks {

inline std::vector<std::vector<float>> blankHeavyLogProbs(int frames, int classes, int blank) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0, 2);
    std::vector<std::vector<float>> m(static_cast<std::size_t>(frames), std::vector<float>(static_cast<std::size_t>(classes)));
    for (auto& row : m) {
        float mx = -1e30f;
        for (float& v : row) mx = std::max(mx, v = noise(rng));
        row[static_cast<std::size_t>(blank)] = mx + 3;
        double sum = 0;
        for (float v : row) sum += std::exp(static_cast<double>(v - row[static_cast<std::size_t>(blank)]));
        const float log = row[static_cast<std::size_t>(blank)] + static_cast<float>(std::log(sum));
        for (float& v : row) v -= log;
    }
    return m;
}

}  // namespace benchmarks
