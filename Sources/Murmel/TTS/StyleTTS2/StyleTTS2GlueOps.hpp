#pragma once
// The arithmetic the StyleTTS2 chain does between its models, on flat row-major float matrices whose
// row and column counts travel beside them: integer durations from the duration logits, the hard
// token-to-frame alignment, the expansion of features along it, transposition, the one-frame shift and
// the blend of the sampled style with the reference style. Pure functions.
#include <cstdint>
#include <utility>
#include <vector>

namespace platform {
class MLMultiArray;
}

namespace murmel {

struct StyleTTS2GlueOps {
    StyleTTS2GlueOps() = delete;

    // One duration per token (at least 1) from logits of shape [1, T, C]: the sum over j of
    // sigmoid(logit[0, i, j]) in 32-bit floats, rounded half away from zero. Reads through the array's
    // strides. Throws StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shape) for
    // another rank, and StyleTTS2Error::inferenceFailed("duration_logits", ...) for a NaN logit.
    static std::vector<std::int64_t> roundDurations(const platform::MLMultiArray& logits);

    struct Alignment {
        std::vector<float> matrix;   // N × F, row i is 1 on token i's frames
        std::int64_t totalFrames;    // F, the sum of the durations
    };
    // The N × F alignment of N durations (each at least 1). Throws StyleTTS2Error::invalidTensorShape
    // for a duration below 1.
    static Alignment buildAlignmentMatrix(const std::vector<std::int64_t>& durations);

    // The C × F product of C × N features and the N × F alignment (single precision BLAS). Throws
    // StyleTTS2Error::invalidTensorShape when a matrix does not hold its stated size.
    static std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                            const std::vector<float>& alignment, std::int64_t totalFrames);

    // The cols × rows transpose of a rows × cols matrix. Throws StyleTTS2Error::invalidTensorShape when
    // it does not hold rows × cols values.
    static std::vector<float> transposeLast2D(const std::vector<float>& matrix, std::int64_t rows, std::int64_t cols);

    // Every channel row moved one frame to the right, its first frame kept: out[c][0] = in[c][0],
    // out[c][t] = in[c][t - 1]. Throws StyleTTS2Error::invalidTensorShape when it does not hold
    // channels × frames values, or has channels but no frame.
    static std::vector<float> hifiganShift(const std::vector<float>& matrix, std::int64_t channels, std::int64_t frames);

    // (ref, s): ref[i] = alpha · sampled[i] + (1 − alpha) · refS[i] and s[i] = beta · sampled[128 + i]
    // + (1 − beta) · refS[128 + i], i below 128. Throws StyleTTS2Error::invalidTensorShape when either
    // vector does not hold 256 values.
    static std::pair<std::vector<float>, std::vector<float>> blendStyle(const std::vector<float>& sPred256,
                                                                        const std::vector<float>& refS256, float alpha,
                                                                        float beta);
};

}  // namespace murmel
