#pragma once
// Computes one 256-value speaker embedding per local speaker of a chunk with the embedding model: the
// model takes a 10 s waveform (row 0 of "waveform" [3, 160000]) and a per-frame weight mask (row 0 of
// "mask" [3, F]) and returns the masked speaker's embedding as row 0 of "embedding". A clip shorter
// than 10 s is tiled to fill the window, and the mask values of the frames that cover the clip are
// tiled the same way.
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <memory>
#include <span>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;  // 10 s at 16 kHz
    static constexpr std::int64_t embeddingSize = 256;

    explicit EmbeddingExtractor(std::shared_ptr<platform::MLModel> embeddingModel);
    EmbeddingExtractor(const EmbeddingExtractor&) = delete;
    EmbeddingExtractor& operator=(const EmbeddingExtractor&) = delete;

    // One embedding per mask, in mask order, as the model gives it (unnormalised). A mask whose sum is
    // below `minActivityThreshold` (frames) gives 256 zeros without a prediction, as does an output
    // without "embedding" or with fewer than 256 values. Audio beyond 480000 samples is ignored (rows 1
    // and 2 carry the surplus up to there). Throws DiarizerError::processingFailed for masks of
    // different lengths; the aligned-memory error; the model's errors unchanged.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

    const std::shared_ptr<platform::MLModel>& model() const noexcept { return wespeakerModel_; }

private:
    std::shared_ptr<platform::MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace murmel
