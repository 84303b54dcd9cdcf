#pragma once
// Wall-clock seconds a diarization run spent in each stage.
#include <map>
#include <string>
#include <string_view>

namespace murmel {

struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;   // segmentation + embedding + clustering, at construction
    double totalProcessingSeconds = 0;  // all six stages added in order, at construction

    PipelineTimings() = default;
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    // Stage display name → percent of totalProcessingSeconds; empty unless that total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // Display name of the slowest stage; ties go to the earlier stage ("Model Compilation" when all are 0).
    std::string bottleneckStage() const;

    bool operator==(const PipelineTimings&) const = default;

    // One JSON object with the eight keys, in field order.
    std::string toJSON() const;
    // All eight keys required; the totals are kept as written. Throws JSONDecodingError.
    static PipelineTimings fromJSON(std::string_view text);
};

}  // namespace murmel
