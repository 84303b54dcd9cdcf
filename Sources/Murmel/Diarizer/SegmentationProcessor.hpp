#pragma once
// Runs the online segmentation model on one chunk of 16 kHz audio and turns its per-frame scores of the
// seven powerset classes (none; speaker 0, 1, 2 alone; pairs 0+1, 0+2, 1+2) into 0/1 activity flags of
// three local speakers: the best class per frame (the first of equal scores) switches its speakers on.
#include "Murmel/Shared/ANEMemoryOptimizer.hpp"
#include "Murmel/Shared/AppLogger.hpp"

#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace platform {
class MLModel;
class MLFeatureProvider;
}  // namespace platform

namespace murmel {

class SegmentationProcessor {
public:
    // [batch][frame][speaker], one batch, three 0/1 values per frame.
    using BinarizedSegments = std::vector<std::vector<std::vector<float>>>;

    struct Output {
        BinarizedSegments segments;
        std::shared_ptr<platform::MLFeatureProvider> featureProvider;  // the model's raw output
    };

    SegmentationProcessor() = default;
    SegmentationProcessor(const SegmentationProcessor&) = delete;
    SegmentationProcessor& operator=(const SegmentationProcessor&) = delete;

    // The first min(count, chunkSize) samples, zero-padded to chunkSize, as input "audio"
    // [1, 1, chunkSize]. The output "segments" [batch, frames, classes] may have any element type and
    // strides. Throws DiarizerError::processingFailed when it is missing, has fewer than three
    // dimensions, no batch, or more than seven classes; the aligned-memory error of the input; the
    // model's errors unchanged.
    Output getSegments(std::span<const float> audioChunk, const platform::MLModel& segmentationModel,
                       std::int64_t chunkSize);

    // Class scores [batch][frame][class] to speaker flags (exposed for tests); a frame without scores
    // stays all zero. Throws DiarizerError::processingFailed for a class index above 6.
    BinarizedSegments powersetConversion(const std::vector<std::vector<std::vector<float>>>& scores);

private:
    AppLogger logger_{"Segmentation"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace murmel
