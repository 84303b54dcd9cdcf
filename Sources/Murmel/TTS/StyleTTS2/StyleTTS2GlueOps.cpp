/*
 * Implements the glue steps that turn one model's output into the next model's input. Durations
 * are rounded from duration logits and expanded into a 0/1 token-by-frame matrix, and features are
 * multiplied by that matrix to stretch them over frames. Transposition, the one-frame shift and
 * the style blend reshape tensors between stages. Every matrix is a flat row-major float vector,
 * checked against its stated rows and columns before use, and every bad size is reported as
 * invalidTensorShape.
 */
#include "Murmel/TTS/StyleTTS2/StyleTTS2GlueOps.hpp"

#include "Murmel/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Murmel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Platform/ML/MLMultiArray.hpp"

#include <cblas.h>

#include <cmath>
#include <string>

namespace murmel {
namespace {

std::string styleGlueCount(std::size_t count) { return std::to_string(count) + " values"; }

// Example: 2 and 3 give "2 × 3 = 6 values", the expected side of a shape error.
std::string styleGlueMatrix(std::int64_t rows, std::int64_t cols) {
    return std::to_string(rows) + " × " + std::to_string(cols) + " = " + std::to_string(rows * cols) + " values";
}

void styleGlueRequire(const std::vector<float>& values, std::int64_t rows, std::int64_t cols, const char* what) {
    // Negative counts are refused first, so a product of two negatives cannot pass as a matching
    // size.
    if (rows < 0 || cols < 0 || static_cast<std::int64_t>(values.size()) != rows * cols) {
        throw StyleTTS2Error::invalidTensorShape(what, styleGlueMatrix(rows, cols), styleGlueCount(values.size()));
    }
}

}  // namespace

std::vector<std::int64_t> StyleTTS2GlueOps::roundDurations(const platform::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    // Rank 3 with a first row to read from (an empty first axis has no [0, i, j]).
    if (shape.size() != 3 || (shape[0] < 1 && shape[1] * shape[2] > 0)) {
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::shapeDescription(shape));
    }
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    const auto& strides = logits.strides();
    std::vector<std::int64_t> durations(static_cast<std::size_t>(tokens));
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < classes; ++j) {
            const std::int64_t offset = i * strides[1] + j * strides[2];
            float x;
            switch (logits.dataType()) {
                case platform::MLMultiArrayDataType::float32: x = logits.data<float>()[offset]; break;
                // Other element types go through valueAt, which takes the index rather than the
                // raw offset.
                default: x = static_cast<float>(logits.valueAt({0, i, j})); break;
            }
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // A NaN would round to an undefined frame count and size the alignment from garbage.
        if (std::isnan(sum)) {
            throw StyleTTS2Error::inferenceFailed("duration_logits", "non-finite logit for token " + std::to_string(i));
        }
        const auto rounded = static_cast<std::int64_t>(std::round(sum));
        // Example: sigmoids 0.9, 0.8 and 0.3 sum to 2.0, giving 2. A sum of 0.4 rounds to 0 and is
        // raised to 1, so every token keeps at least one frame.
        durations[static_cast<std::size_t>(i)] = rounded < 1 ? 1 : rounded;
    }
    return durations;
}

StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(const std::vector<std::int64_t>& durations) {
    std::int64_t total = 0;
    for (const auto d : durations) {
        if (d < 1) throw StyleTTS2Error::invalidTensorShape("alignment", "durations of at least 1", std::to_string(d));
        total += d;
    }
    const auto n = static_cast<std::int64_t>(durations.size());
    Alignment alignment{std::vector<float>(static_cast<std::size_t>(n * total), 0.0f), total};
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        float* row = alignment.matrix.data() + i * total;
        // Example: durations {2, 1} give F = 3 and rows [1, 1, 0] and [0, 0, 1]. Each frame column
        // holds exactly one 1, for the token it belongs to.
        for (std::int64_t t = start; t < start + durations[static_cast<std::size_t>(i)]; ++t) row[t] = 1.0f;
        start += durations[static_cast<std::size_t>(i)];
    }
    return alignment;
}

std::vector<float> StyleTTS2GlueOps::matmulAligned(const std::vector<float>& features, std::int64_t channels,
                                                   std::int64_t realN, const std::vector<float>& alignment,
                                                   std::int64_t totalFrames) {
    styleGlueRequire(features, channels, realN, "features");
    styleGlueRequire(alignment, realN, totalFrames, "alignment");
    std::vector<float> out(static_cast<std::size_t>(channels * totalFrames), 0.0f);
    // With any dimension 0, the zero-filled output already is the product, so BLAS is never called
    // with empty matrices.
    if (channels == 0 || totalFrames == 0 || realN == 0) return out;
    // Computes out = 1 · features · alignment + 0 · out in row-major order. Each leading dimension
    // equals its matrix's column count, and the sizes are narrowed to int for the call.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(channels), static_cast<int>(totalFrames),
                static_cast<int>(realN), 1.0f, features.data(), static_cast<int>(realN), alignment.data(),
                static_cast<int>(totalFrames), 0.0f, out.data(), static_cast<int>(totalFrames));
    return out;
}

std::vector<float> StyleTTS2GlueOps::transposeLast2D(const std::vector<float>& matrix, std::int64_t rows, std::int64_t cols) {
    styleGlueRequire(matrix, rows, cols, "transpose");
    std::vector<float> out(matrix.size());
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* in = matrix.data() + r * cols;
        for (std::int64_t c = 0; c < cols; ++c) out[static_cast<std::size_t>(c * rows + r)] = in[c];
    }
    return out;
}

std::vector<float> StyleTTS2GlueOps::hifiganShift(const std::vector<float>& matrix, std::int64_t channels,
                                                  std::int64_t frames) {
    styleGlueRequire(matrix, channels, frames, "hifigan_shift");
    // Channels with no frame would make row[0] point past the buffer, so that case is refused
    // here.
    if (channels > 0 && frames < 1) {
        throw StyleTTS2Error::invalidTensorShape("hifigan_shift", "at least 1 frame", std::to_string(frames) + " frames");
    }
    std::vector<float> out(matrix.size());
    for (std::int64_t c = 0; c < channels; ++c) {
        const float* in = matrix.data() + c * frames;
        float* row = out.data() + c * frames;
        row[0] = in[0];
        // Example: a row [a, b, c] becomes [a, a, b]; the last frame is dropped and the length is
        // unchanged.
        for (std::int64_t t = 1; t < frames; ++t) row[t] = in[t - 1];
    }
    return out;
}

std::pair<std::vector<float>, std::vector<float>> StyleTTS2GlueOps::blendStyle(const std::vector<float>& sPred256,
                                                                               const std::vector<float>& refS256,
                                                                               float alpha, float beta) {
    constexpr auto dim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
    constexpr auto split = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
    if (sPred256.size() != dim) {
        throw StyleTTS2Error::invalidTensorShape("fused_diffusion_sampler", "[1, 256]", styleGlueCount(sPred256.size()));
    }
    if (refS256.size() != dim) {
        throw StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", styleGlueCount(refS256.size()));
    }
    std::vector<float> ref(split), s(dim - split);
    // The first refSplit values are weighted by alpha: alpha 1 takes only the sampled style, alpha
    // 0 only the reference. For example, alpha 0.3 gives 0.3 · sampled + 0.7 · reference.
    for (std::size_t i = 0; i < split; ++i) ref[i] = alpha * sPred256[i] + (1.0f - alpha) * refS256[i];
    for (std::size_t i = 0; i < dim - split; ++i) {
        // The remaining values use beta the same way, reading both inputs from index refSplit on.
        s[i] = beta * sPred256[split + i] + (1.0f - beta) * refS256[split + i];
    }
    return {std::move(ref), std::move(s)};
}

}  // namespace murmel
