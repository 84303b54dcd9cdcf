#pragma once
// Keeps the memory of the streaming Sortformer model after each model call: appends the chunk's core
// frames to the FIFO, spills the oldest FIFO frames into the speaker cache when the FIFO is full, tracks
// the mean embedding of silent frames, and compresses an overfull speaker cache back to spkcacheLen
// frames by a per-speaker score that favours confident frames and reserves silence slots. It also cuts
// the model's predictions into the chunk's final (core) and tentative (right-context) parts.
#include "Murmel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Murmel/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <span>
#include <utility>
#include <vector>

namespace murmel {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // `chunk`: the chunk's embeddings (frames × preEncoderDims, left context first); `preds`: the
    // model's predictions for the cache frames, the FIFO frames (as `state` holds them) and the chunk's
    // frames, numSpeakers per frame; `leftContext`, `rightContext`: model frames of context in the chunk.
    // Throws SortformerError::insufficientPredsLength or insufficientChunkLength (also for contexts that
    // leave the chunk no core or are negative) before changing anything but the FIFO predictions.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunk,
                                          std::span<const float> preds, int leftContext, int rightContext) const;

    // 1 / (1 + e^-x), element by element.
    static std::vector<float> applySigmoid(std::span<const float> values);

    // The steps of the cache compression, exposed so their tables can be checked on their own.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embs,
                              std::span<const float> preds, int frameCount) const;
    void compressSpkcache(SortformerStreamingState& state) const;
    std::vector<float> getLogPredScores(std::span<const float> preds, int frameCount) const;
    std::vector<float> disableLowScores(std::span<const float> preds, std::vector<float> scores, int frameCount,
                                        int minPosScores) const;
    std::vector<float> boostTopKScores(std::vector<float> scores, int frameCount, int k, float scaleFactor) const;
    std::pair<std::vector<int>, std::vector<bool>> getTopKIndices(std::span<const float> scores, int frameCount,
                                                                  int k) const;

    const SortformerConfig& config() const noexcept { return config_; }

private:
    AppLogger logger_{"SortformerStateUpdater"};
    SortformerConfig config_;
};

}  // namespace murmel
