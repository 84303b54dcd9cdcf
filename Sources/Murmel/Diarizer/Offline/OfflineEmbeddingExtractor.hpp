#pragma once
// The speaker-embedding stage of the offline pipeline: the filter-bank model turns one window of audio
// into features, the embedding model turns features plus one weight per segmentation frame into a
// 256-value embedding, and the optional PLDA transform projects embeddings for clustering. Runs the
// per-window, per-local-speaker extraction over the segmentation stream, and embeds arbitrary spans of
// audio. Copies share the models and the memory optimiser; one extractor runs one extraction at a time.
#include "Murmel/Diarizer/Offline/OfflineDiarizerConfig.hpp"
#include "Murmel/Diarizer/Offline/PLDATransform.hpp"
#include "Murmel/Diarizer/Offline/SegmentationChunkStream.hpp"
#include "Murmel/Diarizer/Offline/SegmentationOutput.hpp"
#include "Murmel/Diarizer/Offline/TimedEmbedding.hpp"
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"
#include "Platform/ML/MLFeatureDescription.hpp"
#include "Platform/Net/CancellationToken.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
}

namespace murmel {

class OfflineEmbeddingExtractor {
public:
    // The filter bank takes "audio" and gives "fbank_features"; the embedding model takes
    // "fbank_features" and "weights" and gives "embedding". Throws modelNotLoaded naming the first
    // missing input or output (after logging it), so a wrong model is refused where it is installed.
    OfflineEmbeddingExtractor(std::shared_ptr<const platform::MLModel> fbankModel,
                              std::shared_ptr<const platform::MLModel> embeddingModel,
                              std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

    // One embedding of the first window of [start, end) seconds (not normalised). Throws invalidSpan for a
    // non-finite, reversed or late span, processingFailed for a span without samples, and the models'
    // errors.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds, double endSeconds) const;
    // One embedding per span, each the mean of the embeddings of equal pieces no longer than a window.
    // The first failing span fails the call; an empty list runs nothing.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans,
                                               const platform::CancellationToken& cancellation = {}) const;

    // One timed embedding per window and local speaker that qualifies, in stream order and then by local
    // speaker, with its PLDA projection. Consumes the stream until it ends; its error ends the call.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource, SegmentationChunkStream& stream,
                                                  const platform::CancellationToken& cancellation = {}) const;
    // The same over a finished segmentation of in-memory audio.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio, const SegmentationOutput& segmentation,
                                                  const platform::CancellationToken& cancellation = {}) const;

    // Seconds → a half-open sample range, checked as embedSpan describes.
    static std::pair<std::int64_t, std::int64_t> sampleRange(double startSeconds, double endSeconds, int sampleRate,
                                                             std::int64_t sampleCount);
    // [a, b) cut into ceil((b − a) / windowLength) equal pieces; none for an empty range or a window below 1.
    static std::vector<std::pair<std::int64_t, std::int64_t>> spanPieces(std::pair<std::int64_t, std::int64_t> range,
                                                                         std::int64_t windowLength);

    // Shape helpers over a model's declared constraint.
    static std::int64_t resolveElementCount(const std::optional<platform::MLMultiArrayConstraint>& constraint,
                                            std::int64_t fallback);
    static std::size_t dimensionHint(const platform::MLMultiArrayConstraint& constraint);
    static std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& dimensions,
                                                    const std::vector<std::int64_t>& fallback);
    static std::vector<std::int64_t> sanitizedShape(const platform::MLMultiArrayConstraint& constraint,
                                                    const std::vector<std::int64_t>& fallback);

    const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
    std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
    int modelBatchLimit() const noexcept { return modelBatchLimit_; }

private:
    using Array = std::shared_ptr<platform::MLMultiArray>;
    struct Piece {
        std::size_t span;
        std::pair<std::int64_t, std::int64_t> samples;
    };

    std::int64_t windowLength() const;
    Array prepareFbankInput(const float* samples, std::int64_t length) const;
    Array prepareWeightsInput(const std::vector<float>& weights) const;
    std::vector<Array> runFbankBatch(const std::vector<Array>& audioArrays) const;
    Array runFbankModel(const Array& audioArray) const;
    std::vector<std::vector<float>> runEmbeddingBatch(const std::vector<Array>& fbankFeatures, const Array& weights) const;
    std::vector<float> runEmbeddingModel(const Array& fbankFeatures, const Array& weights) const;
    static void recenterOnSignal(platform::MLMultiArray& features, const platform::MLMultiArray& audio);
    std::vector<std::vector<float>> embedWindows(const AudioSampleSource& audioSource, const std::vector<Piece>& pieces,
                                                 std::size_t spanCount, const platform::CancellationToken& cancellation) const;

    std::shared_ptr<const platform::MLModel> fbankModel_;
    std::shared_ptr<const platform::MLModel> embeddingModel_;
    std::optional<PLDATransform> pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 0;
    std::int64_t weightFrameCount_ = 0;
    int modelBatchLimit_ = 1;
};

}  // namespace murmel
