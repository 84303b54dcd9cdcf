/*
 * Stores the seconds spent in each of six stages and derives two totals once, at construction. It
 * reports each stage's percentage of the total and names the longest stage. Both reports read the
 * stages through one helper that fixes their order and display names, so a new stage must be added
 * there and the array size raised. The totals are not recomputed if a stage field is changed
 * later.
 */
#include "Murmel/Diarizer/PipelineTimings.hpp"

#include <array>
#include <utility>

namespace murmel {
namespace {

// The six stages in their fixed order, with their display names.
std::array<std::pair<const char*, double>, 6> stages(const PipelineTimings& t) {
    // This order decides ties in bottleneckStage, where the earlier stage wins. These exact
    // strings are the keys of the percentage map.
    return {{{"Model Compilation", t.modelCompilationSeconds},
             {"Audio Loading", t.audioLoadingSeconds},
             {"Segmentation", t.segmentationSeconds},
             {"Embedding Extraction", t.embeddingExtractionSeconds},
             {"Speaker Clustering", t.speakerClusteringSeconds},
             {"Post Processing", t.postProcessingSeconds}}};
}

}  // namespace

PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                                 double embeddingExtractionSeconds, double speakerClusteringSeconds,
                                 double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds((segmentationSeconds + embeddingExtractionSeconds) + speakerClusteringSeconds),
      totalProcessingSeconds(((((modelCompilationSeconds + audioLoadingSeconds) + segmentationSeconds) +
                               embeddingExtractionSeconds) +
                              speakerClusteringSeconds) +
                             postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Zero, negative and NaN totals all give an empty map, so nothing is divided by them.
    if (!(totalProcessingSeconds > 0)) return percentages;
    // Example: 2 s of stage time in an 8 s total gives 25.
    for (const auto& [name, seconds] : stages(*this)) percentages[name] = (seconds / totalProcessingSeconds) * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const auto all = stages(*this);
    auto best = all[0];
    for (std::size_t index = 1; index < all.size(); ++index) {
        // A strict comparison keeps the first of equal stages. When all stages are zero the result
        // is "Model Compilation".
        if (all[index].second > best.second) best = all[index];
    }
    return best.first;
}

}  // namespace murmel
