#include "Murmel/TTS/ChatterboxNano/ChatterboxNanoSampler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace murmel::ChatterboxNanoSampler {
namespace {

constexpr float nanoSamplerRemoved = -std::numeric_limits<float>::infinity();

bool nanoSamplerLive(float s) noexcept { return !std::isnan(s) && s != nanoSamplerRemoved; }

// The sampler's passes over the 6563 scores run once per token: they are written as independent element
// operations, compiled so that the compiler may vectorise them.
#define NANO_SAMPLER_VECTORIZED __attribute__((optimize("O3")))

NANO_SAMPLER_VECTORIZED void nanoSamplerScale(float* scores, std::size_t count, float scale) {
    for (std::size_t i = 0; i < count; ++i) scores[i] *= scale;
}

// Scores below `threshold` become removed ones (NaN and removed scores stay as they are).
NANO_SAMPLER_VECTORIZED void nanoSamplerRemoveBelow(float* scores, std::size_t count, float threshold) {
    for (std::size_t i = 0; i < count; ++i) scores[i] = scores[i] < threshold ? nanoSamplerRemoved : scores[i];
}

// The ids of the live scores, ascending: every id is written to `all` (as long as the scores, so it is
// never refilled) and only a live one moves the end on.
void nanoSamplerCollectLive(const std::vector<float>& logits, std::vector<std::int32_t>& all, std::vector<std::int32_t>& live) {
    all.resize(logits.size());
    std::int32_t* out = all.data();
    std::size_t end = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        out[end] = static_cast<std::int32_t>(i);
        end += nanoSamplerLive(logits[i]) ? 1 : 0;
    }
    live.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end));
}

// A key per score whose unsigned order is the scores' order: the sign bit set for positive values, all
// bits turned for negative ones. NaN takes 0, below every number (the largest numbers are what is
// looked for, and NaN is never one of them).
NANO_SAMPLER_VECTORIZED void nanoSamplerOrderKeys(const float* scores, std::size_t count, std::uint32_t* keys) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(scores[i]);
        const std::uint32_t key = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        keys[i] = scores[i] == scores[i] ? key : 0u;
    }
}

float nanoSamplerFromOrderKey(std::uint32_t key) {
    return std::bit_cast<float>((key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key);
}

// The k-th largest key (1 <= k <= count), the value std::nth_element would put at k - 1 in descending
// order: the keys are narrowed by 11, 11 and then 10 bits at a time, counting from the top of each bucket.
std::uint32_t nanoSamplerKthLargestKey(std::vector<std::uint32_t>& keys, std::size_t k, std::vector<std::uint32_t>& counts) {
    std::size_t remaining = k;
    std::uint32_t prefix = 0;
    std::size_t live = keys.size();
    constexpr int widths[] = {11, 11, 10};
    int shift = 32;
    for (const int width : widths) {
        shift -= width;
        const std::uint32_t buckets = 1u << width;
        counts.assign(buckets, 0);
        const std::uint32_t* in = keys.data();
        for (std::size_t i = 0; i < live; ++i) ++counts[(in[i] >> shift) & (buckets - 1)];
        std::uint32_t bucket = buckets - 1;
        while (counts[bucket] < remaining) remaining -= counts[bucket--];
        prefix |= bucket << shift;
        // Only the keys of that bucket go on; they are moved to the front.
        std::uint32_t* keep = keys.data();
        std::size_t kept = 0;
        const std::uint32_t mask = ~((1u << shift) - 1u);
        for (std::size_t i = 0; i < live; ++i) {
            keep[kept] = keep[i];
            kept += (keep[i] & mask) == prefix ? 1 : 0;
        }
        live = kept;
    }
    return prefix;
}

// `keys` sorted ascending, stably, as four passes of 8 bits; `ids` follow their keys.
void nanoSamplerRadixSort(std::vector<std::uint32_t>& keys, std::vector<std::int32_t>& ids, std::vector<std::uint32_t>& keySpare,
                          std::vector<std::int32_t>& idSpare, std::vector<std::uint32_t>& counts) {
    const std::size_t n = keys.size();
    keySpare.resize(n);
    idSpare.resize(n);
    counts.assign(4 * 256, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (int pass = 0; pass < 4; ++pass) ++counts[static_cast<std::size_t>(pass) * 256 + ((keys[i] >> (8 * pass)) & 0xFFu)];
    }
    for (int pass = 0; pass < 4; ++pass) {
        std::uint32_t* count = counts.data() + static_cast<std::size_t>(pass) * 256;
        if (count[(keys.empty() ? 0 : keys[0] >> (8 * pass)) & 0xFFu] == n) continue;  // one bucket: nothing moves
        std::uint32_t start = 0;
        for (int b = 0; b < 256; ++b) {
            const std::uint32_t c = count[b];
            count[b] = start;
            start += c;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t to = count[(keys[i] >> (8 * pass)) & 0xFFu]++;
            keySpare[to] = keys[i];
            idSpare[to] = ids[i];
        }
        keys.swap(keySpare);
        ids.swap(idSpare);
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
    if (temperature > 0.0f && temperature != 1.0f) nanoSamplerScale(logits.data(), logits.size(), 1.0f / temperature);
    if (topK >= 1 && topK < count) {
        // The topK-th largest score; with fewer numbers than that (NaN is none), nothing is removed.
        auto& keys = workspace.keys;
        keys.resize(logits.size());
        nanoSamplerOrderKeys(logits.data(), logits.size(), keys.data());
        const std::uint32_t key = nanoSamplerKthLargestKey(keys, static_cast<std::size_t>(topK), workspace.counts);
        if (key != 0) nanoSamplerRemoveBelow(logits.data(), logits.size(), nanoSamplerFromOrderKey(key));
    }
    // From here on only the live ids can change or be drawn; the others weigh nothing in every sum.
    auto& live = workspace.live;
    nanoSamplerCollectLive(logits, workspace.allIds, live);
    if (topP < 1.0f) {
        const float sum = nanoSamplerWeights(logits, live, workspace.weights);
        const auto& weights = workspace.weights;
        // Only ids of positive weight can end the walk: in the full stable order they come first (their
        // own ascending-id order among equals kept), and every id after the cut loses its score. So they
        // alone are sorted, and a cut removes every id outside the kept prefix.
        // Sorted by a key per id, the weight's bits turned around: for weights in (0, 1] the bits rise with
        // the value, so a stable ascending sort of the keys from the ids' ascending order is the order.
        auto& keys = workspace.weightKeys;
        auto& order = workspace.order;
        keys.clear();
        order.clear();
        for (const std::int32_t id : live) {
            const float w = weights[static_cast<std::size_t>(id)];
            if (w > 0.0f) {
                keys.push_back(~std::bit_cast<std::uint32_t>(w));
                order.push_back(id);
            }
        }
        nanoSamplerRadixSort(keys, order, workspace.keySpare, workspace.idSpare, workspace.counts);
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
