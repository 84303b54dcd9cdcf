#pragma once
// Runs the powerset segmentation model over a whole recording in overlapping windows (10 s every 2 s
// by default), batched, reading every sample about once through a rolling window buffer. Every decoded
// window goes to an optional handler at once; the whole segmentation is returned at the end.
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/SegmentationChunk.hpp"
#include "Murmel/Diarizer/Offline/SegmentationOutput.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    // Active local speakers (0, 1, 2) of each powerset class.
    static const std::vector<std::vector<int>>& powerset();

    OfflineSegmentationProcessor();

    // The model takes "audio" [B, 1, W] (Float32, B 1...batchSize, W the window in samples) and gives
    // "segments" (else "log_probs", else its first multi-array) of shape [B, F, C] or [F, C], logits or
    // log-probabilities of C ≤ 8 powerset classes, in any element type. The handler is called on this
    // thread, once per decoded window in order, until it answers stop. Throws noSpeechDetected for an
    // empty source, invalidConfiguration for a window below one sample, processingFailed for a model
    // without a usable output (no multi-array, a rank other than 2 or 3, no classes or no frames, fewer
    // values than its shape), the cancellation error at the checks before each batch and prediction
    // and after each batch, and the source's and model's own errors.
    SegmentationOutput process(const AudioSampleSource& audioSource, const platform::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               const platform::CancellationToken& cancellation = {});

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace murmel
