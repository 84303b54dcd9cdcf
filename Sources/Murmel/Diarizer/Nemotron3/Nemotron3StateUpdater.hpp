#pragma once
// After every Nemotron 3 model call: cuts the chunk's core frames out of the model's outputs (their 10 ms
// probabilities are the chunk's result) and moves frames through the model's memory. The core frames join
// the FIFO; when the FIFO overflows its oldest frames move to the speaker cache (the whole FIFO when a
// chunk brings no frame); a cache that would overflow is compressed back to spkcacheLen frames by a
// per-speaker score, every speaker's block ending with slots of the learned silence embedding.
#include "Murmel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Murmel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

#include <span>
#include <utility>
#include <vector>

namespace murmel {

class Nemotron3StateUpdater {
public:
    // `silenceEmbedding`: preEncoderDims floats written into the cache's silence slots.
    Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

    // `chunkEmbeddings`: preEncoderDims floats per encoder frame of the model window (left context, core,
    // right context); `chunkEncLength`: its valid frames; `predictions` and `highResPredictions`: the
    // model's probabilities for the live cache frames, the live FIFO frames and the window's frames, per
    // encoder frame and per 10 ms frame; `lc`, `rc`: the window's context in encoder frames. The model's
    // outputs must cover those frames (the model runner's fixed output sizes always do). Returns the core's
    // 10 ms frames.
    Nemotron3ChunkResult update(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                                int chunkEncLength, std::span<const float> predictions,
                                std::span<const float> highResPredictions, int lc, int rc) const;

    // The compression of `frameCount` candidate frames (embeddings, predictions) to spkcacheLen frames.
    std::pair<std::vector<float>, std::vector<float>> compressSpkcache(std::span<const float> embs,
                                                                       std::span<const float> preds,
                                                                       int frameCount) const;

    const Nemotron3Config& config() const noexcept { return config_; }
    const std::vector<float>& silenceEmbedding() const noexcept { return silenceEmbedding_; }

private:
    Nemotron3Config config_;
    std::vector<float> silenceEmbedding_;
};

}  // namespace murmel
