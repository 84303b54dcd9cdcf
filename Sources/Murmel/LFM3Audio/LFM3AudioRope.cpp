/*
 * Builds a kind's rotary inverse frequencies once, then expands them for each position into
 * half-precision cos and sin rows. Also writes the full-cache and sliding-window masks row by row
 * into caller buffers, which must hold q × headDim, q × span or q × (q + fifo) values.
 */
#include "Murmel/LFM3Audio/LFM3AudioRope.hpp"

#include "Platform/ML/Float16.hpp"

#include <algorithm>
#include <cmath>

namespace murmel {

LFM3AudioRope::LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t headDim) : headDim(headDim) {
    if (headDim <= 1) return;
    invFreq.resize(static_cast<std::size_t>(headDim / 2));
    for (std::int64_t i = 0; i < headDim / 2; ++i) {
        // Pairs past `pairs` keep a frequency of 0, so their angle is 0 at every position: cos 1
        // and sin 0, which leaves the pair unrotated.
        invFreq[static_cast<std::size_t>(i)] =
            i < pairs ? 1.0f / std::pow(static_cast<float>(theta), static_cast<float>(2 * i) / static_cast<float>(headDim))
                      : 0.0f;
    }
}

void LFM3AudioRope::fill(std::uint16_t* cos, std::uint16_t* sin, std::int64_t pos0, std::int64_t q) const {
    // With headDim ≤ 1 nothing is written, and the buffers keep their old contents.
    if (headDim <= 1) return;
    const std::int64_t half = headDim / 2;
    for (std::int64_t r = 0; r < q; ++r) {
        const auto position = static_cast<float>(pos0 + r);
        for (std::int64_t j = 0; j < half; ++j) {
            const float angle = invFreq[static_cast<std::size_t>(j)] * position;
            const std::uint16_t c = platform::Float16::fromFloat(std::cos(angle));
            const std::uint16_t s = platform::Float16::fromFloat(std::sin(angle));
            cos[r * headDim + j] = c;
            cos[r * headDim + half + j] = c;
            sin[r * headDim + j] = s;
            sin[r * headDim + half + j] = s;
        }
    }
}

void LFM3AudioMasks::full(std::uint16_t* mask, std::int64_t slotStart, std::int64_t q, std::int64_t span, std::int64_t nPad) {
    for (std::int64_t i = 0; i < q; ++i) {
        std::uint16_t* row = mask + i * span;
        std::fill_n(row, span, hiddenBits);
        const std::int64_t b = slotStart + i;
        const std::int64_t e = std::min(b, span - 1);
        // Real rows (slot ≥ nPad) start at nPad, which keeps pad slots hidden from them. Pad rows
        // start at 0 and end at their own slot, which is below nPad. Example: with nPad 20, the
        // row for slot 25 sees 20…25 and the row for slot 5 sees 0…5.
        const std::int64_t first = (nPad <= 0 || b < nPad) ? 0 : nPad;
        for (std::int64_t j = first; j <= e; ++j) row[j] = 0;
    }
}

void LFM3AudioMasks::sliding(std::uint16_t* mask, std::int64_t slotStart, std::int64_t q, std::int64_t window,
                             std::int64_t fifo, std::int64_t nPad) {
    const std::int64_t n = q + fifo;
    for (std::int64_t i = 0; i < q; ++i) {
        const std::int64_t c = slotStart + i;
        for (std::int64_t j = 0; j < n; ++j) {
            // Example: with slotStart 10, fifo 4 and q 2, the columns stand for slots 6…11. Row 0
            // (slot 10) then sees 6…10 when window is above 4.
            const std::int64_t d = slotStart + j - fifo;
            const bool crossesPad = nPad > 0 && ((c < nPad) != (d < nPad));
            const bool visible = d >= 0 && d <= c && c - d < window && !crossesPad;
            mask[i * n + j] = visible ? 0 : hiddenBits;
        }
    }
}

}  // namespace murmel
