#pragma once
// Everything the clustering stage needs of one prepared recording; it can be clustered more than once.
#include "Murmel/Diarizer/Offline/SegmentationOutput.hpp"
#include "Murmel/Diarizer/Offline/TimedEmbedding.hpp"
#include "Murmel/Shared/Audio/AudioSampleSource.hpp"

#include <memory>
#include <vector>

namespace murmel {

struct PreparedDiarization {
    std::shared_ptr<const AudioSampleSource> audioSource;  // kept so that spans can be re-embedded
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;  // in production order
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    std::int64_t embeddingCount() const { return static_cast<std::int64_t>(timedEmbeddings.size()); }
    std::int64_t segmentationChunkCount() const { return segmentation.numChunks; }
};

}  // namespace murmel
