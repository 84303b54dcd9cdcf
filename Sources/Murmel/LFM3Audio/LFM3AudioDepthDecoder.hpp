#pragma once
// The depth decoder turns one backbone hidden row into one audio frame of twelve codebook codes: "depth_in"
// spreads the row into one 1024-value row per codebook, then three "depth_pass" calls score all 2017
// values of every codebook, each deciding four codebooks in a per-frame random order, the decided ones
// fed back through the depth tables. Codes are drawn with temperature, a presence penalty over recent
// frames, a top-k cut and Gumbel noise drawn in advance from a seeded SplitMix64 generator.
//
// Around it: the generator, the per-frame draw of order and noise, the presence history of recent frames
// and the codebook embedding that turns a frame back into a backbone input row. None has a lock: the
// speech runtime uses them from one synthesis at a time.
#include "Murmel/LFM3Audio/LFM3AudioInputs.hpp"
#include "Murmel/LFM3Audio/LFM3AudioTables.hpp"
#include "Murmel/LFM3Audio/LFM3AudioSpeechModels.hpp"

#include "Platform/ML/MLPredictionOptions.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace murmel {

namespace LFM3AudioCodes {
inline constexpr int codebooks = 12;
inline constexpr int values = 2017;           // 0 to 2015 audio codes, 2016 end of audio
inline constexpr std::int32_t endOfAudio = 2016;
inline constexpr int flat = codebooks * values;  // 24204
}  // namespace LFM3AudioCodes

// SplitMix64.
struct LFM3AudioRandom {
    std::uint64_t state = 0;
    std::uint64_t next();
};

// One frame's codebook order and noise.
struct LFM3AudioDepthFrame {
    std::vector<int> order;            // a permutation of 0 to 11; entries 4p to 4p + 3 decided in pass p
    std::vector<std::uint16_t> noise;  // 24204 half-precision Gumbel samples, codebook-major

    // Draws the order (11 steps, Fisher–Yates from the end) and the noise (12102 steps, two uniforms per
    // step from bits 40–63 and 16–39); `scratch` is resized to 24204 values once and overwritten. The
    // uniforms lie strictly inside (0, 1) and the noise −ln(−ln u) is formed in double precision, so every
    // value is finite.
    static LFM3AudioDepthFrame draw(LFM3AudioRandom& random, std::vector<float>& scratch);
    // The uniform of value 2k (`high`) or 2k + 1 of one generator output, and its Gumbel noise.
    static double uniform(std::uint64_t z, bool high);
    static float gumbel(double uniform);
};

// Which codebook values appeared in the last `window` frames.
struct LFM3AudioPresenceHistory {
    int window = 4096;
    std::vector<std::vector<std::int32_t>> ring;
    int head = 0;
    std::vector<std::int32_t> counts = std::vector<std::int32_t>(LFM3AudioCodes::flat, 0);

    // Records a frame of twelve codes in 0 to 2016 (codes outside are not counted).
    void push(const std::vector<std::int32_t>& frame);
    // 1.0 where a value appeared in the window, else 0.0 (half precision, 24204 values).
    std::vector<std::uint16_t> mask() const;
};

// The codebook embedding table: row c × 2017 + v is codebook c's 2048-value row for value v.
struct LFM3AudioCodebookEmbedding {
    static constexpr int width = 2048;
    LFM3AudioBytes table;

    // The sum of the twelve codebooks' rows, in single precision, rounded to half. Throws
    // LFM3AudioError::processingFailed ("codebook code <code>") for a code outside 0 to 2016 or fewer
    // than twelve codes.
    std::vector<std::uint16_t> embed(const std::vector<std::int32_t>& codes) const;
};

class LFM3AudioDepthDecoder {
public:
    static constexpr int hiddenSize = 2048;
    static constexpr int rowWidth = 1024;
    static constexpr std::int64_t undecidedRow = LFM3AudioCodes::flat;  // 24204

    // Throws LFM3AudioError::invalidModel ("missing tensor h", "missing tensor din", "missing tensor slots",
    // "missing tensor logits", "unexpected depth decoder shapes", "depth tables size") and the array
    // factories' errors.
    LFM3AudioDepthDecoder(std::shared_ptr<platform::MLModel> depthIn, std::shared_ptr<platform::MLModel> depthPass,
                          LFM3AudioBytes tables, LFM3AudioSpeechSampling sampling);
    ~LFM3AudioDepthDecoder();

    // The twelve codes of one frame for the hidden row (2048 half values). Throws processingFailed
    // ("depth decoder hidden size <n>") and the runtime's prediction errors; stays usable after either.
    std::vector<std::int32_t> frame(const std::vector<std::uint16_t>& hidden, const LFM3AudioDepthFrame& frame,
                                    const LFM3AudioPresenceHistory& history);

    // The k-th largest of `values[0..count)` (k clamped to 1..count; −∞ for count < 1); reorders the buffer.
    static float kthLargest(float* values, int count, int k);
    // One codebook's code from its 2017 half-precision scores.
    std::int32_t sample(const std::uint16_t* scores, int codebook, const std::vector<std::uint16_t>& noise,
                        const std::vector<std::int32_t>& counts);

    const LFM3AudioSpeechSampling& sampling() const noexcept { return sampling_; }

private:
    std::shared_ptr<platform::MLModel> depthIn_, depthPass_;
    std::unique_ptr<LFM3AudioInputs> inInputs_, passInputs_;
    platform::MLPredictionOptions inOptions_, passOptions_;
    std::shared_ptr<platform::MLMultiArray> hidden_, depthInput_, slots_, logits_;
    LFM3AudioBytes tables_;
    LFM3AudioSpeechSampling sampling_;
    std::vector<float> row_;
    std::vector<float> selection_;
};

}  // namespace murmel
