#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace murmel::ChatterboxNanoSampler {
namespace {

// Softmax weights exp(s - max) of the finite scores (0 for removed or NaN scores); returns their sum.
float nanoSamplerWeights(const std::vector<float>& logits, std::vector<float>& weights) {
    float largest = -std::numeric_limits<float>::infinity();
    for (const float s : logits) {
        if (!std::isnan(s)) largest = std::max(largest, s);
    }
    weights.resize(logits.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float s = logits[i];
        const bool live = !std::isnan(s) && s != -std::numeric_limits<float>::infinity();
        weights[i] = live ? std::exp(s - largest) : 0.0f;
        sum += weights[i];
    }
    return sum;
}

}  // namespace

std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float temperature, std::int64_t topK,
                    float topP, float repetitionPenalty, SplitMix64& rng) {
    Workspace workspace;
    return sample(logits, generated, temperature, topK, topP, repetitionPenalty, rng, workspace);
}

std::int64_t sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated, float temperature, std::int64_t topK,
                    float topP, float repetitionPenalty, SplitMix64& rng, Workspace& workspace) {
    constexpr float removed = -std::numeric_limits<float>::infinity();
    const auto count = static_cast<std::int64_t>(logits.size());
    if (temperature > 0.0f && temperature != 1.0f) {
        const float scale = 1.0f / temperature;
        for (float& s : logits) s *= scale;
    }
    if (topK >= 1 && topK < count) {
        workspace.sorted.assign(logits.begin(), logits.end());
        std::nth_element(workspace.sorted.begin(), workspace.sorted.begin() + (topK - 1), workspace.sorted.end(), std::greater<float>());
        const float threshold = workspace.sorted[static_cast<std::size_t>(topK - 1)];
        for (float& s : logits) {
            if (s < threshold) s = removed;
        }
    }
    if (topP < 1.0f) {
        const float sum = nanoSamplerWeights(logits, workspace.weights);
        const auto& weights = workspace.weights;
        // Only ids of positive weight can end the walk: in the full stable order they come first (their
        // own ascending-index order among equals kept), and every id after the cut loses its score. So
        // they alone are sorted, and a cut removes every id outside the kept prefix.
        auto& order = workspace.order;
        order.clear();
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (weights[i] > 0.0f) order.push_back(static_cast<std::int32_t>(i));
        }
        std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) { return weights[a] > weights[b]; });
        float cumulative = 0.0f;
        std::size_t kept = 0;
        bool cut = false;
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            cumulative += weights[order[rank]] / sum;
            if (cumulative >= topP) {
                kept = rank + 1;
                cut = true;
                break;
            }
        }
        if (cut) {
            auto& keep = workspace.seen;
            keep.assign(logits.size(), 0);
            for (std::size_t rank = 0; rank < kept; ++rank) keep[static_cast<std::size_t>(order[rank])] = 1;
            for (std::size_t i = 0; i < logits.size(); ++i) {
                if (keep[i] == 0) logits[i] = removed;
            }
        }
    }
    if (repetitionPenalty != 1.0f) {
        workspace.seen.assign(logits.size(), 0);
        for (const std::int64_t id : generated) {
            if (id < 0 || id >= count || workspace.seen[id] != 0) continue;
            workspace.seen[id] = 1;
            float& s = logits[id];
            if (!std::isfinite(s)) continue;
            s = s < 0.0f ? s * repetitionPenalty : s / repetitionPenalty;
        }
    }
    const float sum = nanoSamplerWeights(logits, workspace.weights);
    float r = sum * static_cast<float>(rng.nextUnit());
    std::int64_t lastLive = -1;
    for (std::int64_t i = 0; i < count; ++i) {
        const float p = workspace.weights[i];
        if (!(p > 0.0f)) continue;
        lastLive = i;
        r -= p;
        if (r <= 0.0f) return i;
    }
    return lastLive < 0 ? 0 : lastLive;
}

}  // namespace murmel::ChatterboxNanoSampler
