#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace murmel::ChatterboxNanoSampler {
namespace {

constexpr float nanoSamplerRemoved = -std::numeric_limits<float>::infinity();

bool nanoSamplerLive(float s) noexcept { return !std::isnan(s) && s != nanoSamplerRemoved; }

// The ids of the live scores, ascending.
void nanoSamplerCollectLive(const std::vector<float>& logits, std::vector<std::int32_t>& live) {
    live.clear();
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (nanoSamplerLive(logits[i])) live.push_back(static_cast<std::int32_t>(i));
    }
}

// Softmax weights exp(s - max) of the live scores into weights[id]; returns their sum, added in ascending
// id order. Removed and NaN scores weigh 0, so they change neither the largest score nor the sum: only
// the live ids are visited.
float nanoSamplerWeights(const std::vector<float>& logits, const std::vector<std::int32_t>& live, std::vector<float>& weights) {
    float largest = nanoSamplerRemoved;
    for (const std::int32_t id : live) largest = std::max(largest, logits[static_cast<std::size_t>(id)]);
    weights.resize(logits.size());
    float sum = 0.0f;
    for (const std::int32_t id : live) {
        const float w = std::exp(logits[static_cast<std::size_t>(id)] - largest);
        weights[static_cast<std::size_t>(id)] = w;
        sum += w;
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
    constexpr float removed = nanoSamplerRemoved;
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
    // From here on only the live ids can change or be drawn; the others weigh nothing in every sum.
    auto& live = workspace.live;
    nanoSamplerCollectLive(logits, live);
    if (topP < 1.0f) {
        const float sum = nanoSamplerWeights(logits, live, workspace.weights);
        const auto& weights = workspace.weights;
        // Only ids of positive weight can end the walk: in the full stable order they come first (their
        // own ascending-id order among equals kept), and every id after the cut loses its score. So they
        // alone are sorted, and a cut removes every id outside the kept prefix.
        auto& order = workspace.order;
        order.clear();
        for (const std::int32_t id : live) {
            if (weights[static_cast<std::size_t>(id)] > 0.0f) order.push_back(id);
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
            for (const std::int32_t id : live) {
                if (keep[static_cast<std::size_t>(id)] == 0) logits[static_cast<std::size_t>(id)] = removed;
            }
            // The kept ids, back in ascending order.
            live.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept));
            std::sort(live.begin(), live.end());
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
    const float sum = nanoSamplerWeights(logits, live, workspace.weights);
    float r = sum * static_cast<float>(rng.nextUnit());
    std::int64_t lastLive = -1;
    for (const std::int32_t id : live) {
        const float p = workspace.weights[static_cast<std::size_t>(id)];
        if (!(p > 0.0f)) continue;
        lastLive = id;
        r -= p;
        if (r <= 0.0f) return id;
    }
    return lastLive < 0 ? 0 : lastLive;
}

}  // namespace murmel::ChatterboxNanoSampler
