#pragma once
// Rotary position tables of one attention kind, in the rotate-half layout: for each row, the first and
// second halves of its headDim values carry the same cos (or sin) values.
#include <cstdint>
#include <vector>

namespace murmel {

struct LFM3AudioRope {
    std::int64_t headDim = 0;
    std::vector<float> invFreq;  // headDim / 2 inverse frequencies; 0 past `pairs` (never rotated)

    LFM3AudioRope() = default;
    LFM3AudioRope(double theta, std::int64_t pairs, std::int64_t headDim);

    // Writes q rows of headDim half-precision values into `cos` and `sin` for positions pos0 … pos0 + q − 1.
    void fill(std::uint16_t* cos, std::uint16_t* sin, std::int64_t pos0, std::int64_t q) const;
};

// Attention masks of the backbone (0 visible, −30000 hidden), written as half-precision rows.
struct LFM3AudioMasks {
    static constexpr std::uint16_t hiddenBits = 0xF753;  // −30000 in half precision

    // q rows of `span` columns; column j stands for cache slot j. Pad slots are hidden from real rows, and
    // pad rows see only pad slots; future slots are hidden.
    static void full(std::uint16_t* mask, std::int64_t slotStart, std::int64_t q, std::int64_t span, std::int64_t nPad);
    // q rows of q + fifo columns; column j stands for slot slotStart + j − fifo. Visible when the slot
    // exists, is not in the future, lies within `window`, and is on the same side of the pad boundary.
    static void sliding(std::uint16_t* mask, std::int64_t slotStart, std::int64_t q, std::int64_t window, std::int64_t fifo,
                        std::int64_t nPad);
};

}  // namespace murmel
