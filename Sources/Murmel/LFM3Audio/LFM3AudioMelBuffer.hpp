#pragma once
// 128-bin log-mel frames stored bin by bin: all frames of bin 0, then all of bin 1, and so on.
#include <cstdint>
#include <vector>

namespace murmel {

struct LFM3AudioMelBuffer {
    static constexpr int bins = 128;

    std::vector<float> data;  // bins × frames values
    int frames = 0;

    // Adds the frames of `other` after this buffer's own, bin by bin; an empty `other` changes nothing.
    void append(const LFM3AudioMelBuffer& other);
    // Frames [from, to) of every bin; requires 0 ≤ from ≤ to ≤ frames (a range outside is clamped).
    LFM3AudioMelBuffer columns(int from, int to) const;
    // The value of `bin` at `frame`.
    float at(int bin, int frame) const { return data[static_cast<std::size_t>(bin) * frames + frame]; }
};

}  // namespace murmel
