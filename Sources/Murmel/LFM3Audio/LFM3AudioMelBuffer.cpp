/*
 * Joins and slices bin-major mel buffers. Each bin's frames sit next to each other, so append
 * rebuilds every row at the new width and columns copies one run of frames per bin.
 */
#include "Murmel/LFM3Audio/LFM3AudioMelBuffer.hpp"

#include <algorithm>

namespace murmel {

void LFM3AudioMelBuffer::append(const LFM3AudioMelBuffer& other) {
    if (other.frames <= 0) return;
    const int total = frames + other.frames;
    // Every row grows, so no row can be extended in place; a fresh buffer of bins × total values
    // is filled row by row.
    std::vector<float> joined(static_cast<std::size_t>(bins) * total);
    for (int bin = 0; bin < bins; ++bin) {
        float* row = joined.data() + static_cast<std::size_t>(bin) * total;
        std::copy_n(data.data() + static_cast<std::size_t>(bin) * frames, frames, row);
        std::copy_n(other.data.data() + static_cast<std::size_t>(bin) * other.frames, other.frames, row + frames);
    }
    data = std::move(joined);
    frames = total;
}

LFM3AudioMelBuffer LFM3AudioMelBuffer::columns(int from, int to) const {
    // Clamping `to` against the already clamped `from` keeps the range ordered: from 5 and to 2 on
    // 10 frames gives an empty result.
    from = std::clamp(from, 0, frames);
    to = std::clamp(to, from, frames);
    LFM3AudioMelBuffer result;
    result.frames = to - from;
    result.data.resize(static_cast<std::size_t>(bins) * result.frames);
    for (int bin = 0; bin < bins; ++bin) {
        std::copy_n(data.data() + static_cast<std::size_t>(bin) * frames + from, result.frames,
                    result.data.data() + static_cast<std::size_t>(bin) * result.frames);
    }
    return result;
}

}  // namespace murmel
