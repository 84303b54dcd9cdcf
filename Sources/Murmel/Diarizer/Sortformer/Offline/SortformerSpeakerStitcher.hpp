#pragma once
// Aligns the speaker order of one offline window with the speakers found so far: the permutation that
// maximises the summed products of the overlapping frames' probabilities.
#include <span>
#include <vector>

namespace murmel {

class SortformerSpeakerStitcher {
public:
    SortformerSpeakerStitcher() = delete;

    // For each window speaker, the global speaker it becomes. `global` and `window` are frame-major
    // blocks of `frames` × `numSpeakers` values. The identity when `frames` ≤ 0 or a block is too short;
    // empty for no speakers. Ties keep the earlier permutation of the swap enumeration (the identity
    // first).
    static std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                                      int numSpeakers);
};

}  // namespace murmel
