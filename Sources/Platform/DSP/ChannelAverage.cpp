#include "Platform/DSP/VectorOps.hpp"

// Apart from the other vector operations: the audio converter, which the program itself links, down-mixes
// with it, and the rest of them would bring the matrix library and the graph engine's batch along.
namespace platform::dsp {

// Built at -O3 so that the loops are vectorised: a file's conversion folds every frame through it.
__attribute__((optimize("O3"))) void averageChannels(const float* const* channels, std::size_t channelCount, float* out,
                                                     std::size_t count) {
    const float scale = 1.0f / static_cast<float>(channelCount);
    if (channelCount == 2) {
        const float* first = channels[0];
        const float* second = channels[1];
        for (std::size_t i = 0; i < count; ++i) out[i] = (0.0f + first[i] + second[i]) * scale;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = 0.0f;
    for (std::size_t c = 0; c < channelCount; ++c) {
        const float* add = channels[c];
        for (std::size_t i = 0; i < count; ++i) out[i] += add[i];
    }
    for (std::size_t i = 0; i < count; ++i) out[i] *= scale;
}

}  // namespace platform::dsp
