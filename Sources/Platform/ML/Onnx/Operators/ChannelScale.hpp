#pragma once
// A batch normalisation with running statistics is, per channel, one multiply-add: out = in * factor +
// shift. The BatchNormalization operator and a convolution that had one folded after it (see Fusion.hpp)
// share these functions, so that both give the same bits.
#include <cstdint>

namespace platform::onnxengine {

// factor[c] = scale[c] / sqrt(variance[c] + epsilon), shift[c] = bias[c] - mean[c] * factor[c].
void batchNormalizationFactors(const float* scale, const float* bias, const float* mean, const float* variance, float epsilon,
                               std::int64_t channels, float* factor, float* shift);

// out[i] = in[i] * factor + shift over one plane (in may be out), in the processor's widest vectors.
void scaleAndShift(const float* in, float* out, std::int64_t count, float factor, float shift);

}  // namespace platform::onnxengine
